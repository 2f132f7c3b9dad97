/*
 * Classifies single code points for the tokenizer-definition text path. ASCII is decided inline,
 * while wider code points go to utf8proc, the core text helpers or generated range tables searched
 * by binary search. in_ranges and script_of both need each included table sorted by first code
 * point, with no overlapping ranges.
 */
#include "tokenizers/hf/unicode.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>

#include "core/text.hpp"

namespace vortan::hf::uni {

namespace {
#include "tokenizers/hf/legacy_categories.inc"
#include "tokenizers/hf/scripts.inc"

// upper_bound finds the first range starting after cp, and the range before it is the only one
// that can hold cp. For example, with ranges {0x300..0x36F} and {0x483..0x489}, cp 0x400 lands
// after the first range, and 0x400 > 0x36F, so the result is false. A cp below every range returns
// false.
template <std::size_t N>
bool in_ranges(const CodeRange (&ranges)[N], char32_t cp) {
  const CodeRange* it = std::upper_bound(std::begin(ranges), std::end(ranges), cp,
                                         [](char32_t c, const CodeRange& r) { return c < r.first; });
  return it != std::begin(ranges) && cp <= (it - 1)->last;
}
}  // namespace

int category(char32_t cp) { return utf8proc_category(static_cast<utf8proc_int32_t>(cp)); }

bool is_space_slow(char32_t cp) { return text::is_white_space(cp); }

bool is_word(char32_t cp) {
  if (cp < 0x80) {
    // OR-ing 0x20 folds ASCII upper case onto lower case ('A' 0x41 becomes 'a' 0x61), so one range
    // test covers both cases.
    return (cp >= '0' && cp <= '9') || ((cp | 0x20) >= 'a' && (cp | 0x20) <= 'z') || cp == '_';
  }
  // U+200C and U+200D are the Join_Control characters, which count as word characters here.
  if (cp == 0x200C || cp == 0x200D) return true;
  if (text::is_alphabetic(cp)) return true;
  switch (category(cp)) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_PC:
      return true;
    default:
      return false;
  }
}

bool is_punctuation_slow(char32_t cp) { return in_ranges(kLegacyPunctuation, cp); }

// Code points below 0x300 are rejected without searching the table.
bool is_combining_mark(char32_t cp) { return cp >= 0x300 && in_ranges(kLegacyCombiningMarks, cp); }

bool is_nonspacing_mark(char32_t cp) { return cp >= 0x300 && in_ranges(kLegacyNonspacingMarks, cp); }

bool is_other(char32_t cp) { return in_ranges(kLegacyOther, cp); }

bool is_after_normalization_tables(char32_t cp) {
  // Anything before the table's first entry is rejected before the search.
  return cp >= kAfterNormalizationTables[0].first && in_ranges(kAfterNormalizationTables, cp);
}

bool is_cjk_ideograph(char32_t cp) {
  return (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x20000 && cp <= 0x2A6DF) ||
         (cp >= 0x2A700 && cp <= 0x2B73F) || (cp >= 0x2B740 && cp <= 0x2B81F) || (cp >= 0x2B920 && cp <= 0x2CEAF) ||
         (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0x2F800 && cp <= 0x2FA1F);
}

void append_lower_char(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    // Only 'A' to 'Z' get bit 0x20 set; other ASCII passes through unchanged.
    out += static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp | 0x20 : cp);
    return;
  }
  // U+0130 lowers to two code points (i plus U+0307), which the single code point result of
  // utf8proc_tolower cannot express.
  if (cp == 0x130) {
    out += "i\xCC\x87";
    return;
  }
  text::append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp))));
}

std::uint8_t script_of(char32_t cp) {
  const auto* end = std::end(kScriptRanges);
  const auto* it = std::upper_bound(std::begin(kScriptRanges), end, cp,
                                    [](char32_t c, const ScriptRange& r) { return c < r.first; });
  // Returns 0 (Unknown) both before the first range and, below, for a cp in a gap between ranges.
  if (it == std::begin(kScriptRanges)) return 0;
  --it;
  return cp <= it->last ? static_cast<std::uint8_t>(it->script) : 0;
}

std::uint8_t script_han() { return static_cast<std::uint8_t>(Script::Han); }
std::uint8_t script_hiragana() { return static_cast<std::uint8_t>(Script::Hiragana); }
std::uint8_t script_katakana() { return static_cast<std::uint8_t>(Script::Katakana); }

}  // namespace vortan::hf::uni
