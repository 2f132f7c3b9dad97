// Character classes of the tokenizer-definition text side (internal).
#pragma once

#include <cstdint>
#include <string>


namespace vortan::hf::uni {

/// Unicode general category, as utf8proc numbers it (UTF8PROC_CATEGORY_*).
int category(char32_t cp);
/// White_Space.
bool is_space_slow(char32_t cp);
inline bool is_space(char32_t cp) {
  if (cp < 0x80) return cp == ' ' || (cp >= 0x09 && cp <= 0x0D);
  return is_space_slow(cp);
}
/// A word character of `\w` in Unicode regular expressions: Alphabetic, marks, Nd, Pc and Join_Control.
bool is_word(char32_t cp);
// The next four follow the frozen tables of the reference library (see tools/gen_hf_tables.py), not the
// current Unicode: e.g. its "nonspacing marks" include spacing marks such as U+093E DEVANAGARI VOWEL SIGN AA.
/// ASCII punctuation or a punctuation character (categories P*, Unicode 8.0).
bool is_punctuation_slow(char32_t cp);
inline bool is_punctuation(char32_t cp) {
  if (cp < 0x80) {
    return (cp >= 0x21 && cp <= 0x2F) || (cp >= 0x3A && cp <= 0x40) || (cp >= 0x5B && cp <= 0x60) ||
           (cp >= 0x7B && cp <= 0x7E);
  }
  return is_punctuation_slow(cp);
}
/// A combining mark (categories Mn, Mc, Me, Unicode 9.0): what StripAccents removes.
bool is_combining_mark(char32_t cp);
/// A nonspacing mark (category Mn, Unicode 8.0): what BertNormalizer's accent stripping removes.
bool is_nonspacing_mark(char32_t cp);
/// A control, format or private-use character (Cc, Cf, Co, Unicode 8.0).
bool is_other(char32_t cp);
/// Assigned after Unicode 9.0, the version of the reference's normalization tables: normal forms keep it as is.
bool is_after_normalization_tables(char32_t cp);
/// The CJK ideograph blocks that BERT isolates.
bool is_cjk_ideograph(char32_t cp);
/// Appends the lower case of one character (full mapping, no context: U+0130 becomes "i\u0307").
void append_lower_char(std::string& out, char32_t cp);
/// The script of `cp`, as an index into the generated script table (0: Unknown).
std::uint8_t script_of(char32_t cp);
/// Script indices of Han, Hiragana and Katakana.
std::uint8_t script_han();
std::uint8_t script_hiragana();
std::uint8_t script_katakana();

}  // namespace vortan::hf::uni
