// UTF-8 walking, Unicode properties, whitespace trimming and lower-casing.
//
// Every engine text is valid UTF-8 (the binding and the loaders guarantee it); these helpers rely on that and
// never read past the end of their view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <span>
#include <string_view>
#include <vector>

namespace vortan::text {

/// Byte length of the UTF-8 sequence that starts with `lead` (1 for a stray continuation byte).
inline std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

/// Decodes the scalar value starting at byte `i` and advances `i` past it.
inline char32_t decode_next(std::string_view s, std::size_t& i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  std::size_t n = sequence_length(c);
  if (n == 1 || i + n > s.size()) {
    ++i;
    return c;
  }
  char32_t cp;
  if (n == 2) {
    cp = (char32_t(c & 0x1F) << 6) | (b(i + 1) & 0x3F);
  } else if (n == 3) {
    cp = (char32_t(c & 0x0F) << 12) | (char32_t(b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
  } else {
    cp = (char32_t(c & 0x07) << 18) | (char32_t(b(i + 1) & 0x3F) << 12) | (char32_t(b(i + 2) & 0x3F) << 6) |
         (b(i + 3) & 0x3F);
  }
  i += n;
  return cp;
}

/// Decodes the scalar value that ends just before byte `i` and moves `i` back to its first byte.
inline char32_t decode_prev(std::string_view s, std::size_t& i) {
  std::size_t start = i - 1;
  while (start > 0 && i - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  std::size_t k = start;
  char32_t cp = decode_next(s, k);
  i = start;
  return cp;
}

/// Appends the UTF-8 form of `cp` to `out`.
void append_utf8(std::string& out, char32_t cp);

/// Number of scalar values (characters) in `s`.
std::size_t count_chars(std::string_view s);

/// True when every byte of `s` is ASCII.
bool is_ascii(std::string_view s);

/// Byte offset of the character with index `char_index` (the byte length when it is at or past the end).
std::size_t byte_offset_of_char(std::string_view s, std::size_t char_index);

// Unicode properties (Unicode 15 tables generated from the Unicode Character Database).
bool is_white_space(char32_t cp);  ///< the White_Space property
bool is_alphabetic(char32_t cp);   ///< the Alphabetic derived property
bool is_numeric(char32_t cp);      ///< general category Nd, Nl or No
/// Alphabetic or numeric. No character from U+0080 to U+00A9 is either, and none below U+00B2 is numeric
/// outside ASCII, so the tables are consulted only above those points.
inline bool is_alphanumeric(char32_t cp) {
  if (cp < 0x80) return (cp >= '0' && cp <= '9') || ((cp | 0x20) >= 'a' && (cp | 0x20) <= 'z');
  if (cp < 0xAA) return false;
  return is_alphabetic(cp) || (cp >= 0xB2 && is_numeric(cp));
}

/// Full lower-casing (SpecialCasing included, with the final-sigma rule for U+03A3), appended to `out`.
void append_lower(std::string& out, std::string_view s);
std::string to_lower(std::string_view s);

/// True when `s` is well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF). Unlike the other
/// helpers here, this one accepts any bytes.
bool is_valid_utf8(std::string_view s);

/// `s` without leading and trailing White_Space characters.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

/// True when `s` is empty or only White_Space characters.
inline bool is_blank(std::string_view s) { return trim_start(s).empty(); }

/// The maximal runs of non-White_Space characters of `s`, in order.
std::vector<std::string_view> split_words(std::string_view s);

/// Number of words of `s` (maximal runs of non-White_Space characters), without building them.
std::size_t count_words(std::string_view s);

/// Characters (scalar values), words and line feeds of a text, counted in one pass.
struct TextCounts {
  std::size_t chars = 0;
  std::size_t words = 0;
  std::size_t line_feeds = 0;
};
TextCounts count_text(std::string_view s);

/// Number of alphanumeric characters of `s` (see `is_alphanumeric`).
std::size_t count_alphanumeric(std::string_view s);

/// The words of `s` joined by single spaces, appended to `out`.
void append_collapsed_words(std::string& out, std::string_view s);

/// `items` joined with `separator` between them, in one allocation.
std::string join(std::span<const std::string_view> items, std::string_view separator);

}  // namespace vortan::text
