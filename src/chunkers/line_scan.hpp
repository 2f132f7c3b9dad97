// Line scanning shared by the chunkers of line-based formats (tables, Markdown).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/text.hpp"

namespace vortan::line_scan {

/// Calls `on_line(line, start)` for every line of `text` split at "\n" (line feed excluded; `start` is the
/// line's offset), in order, the last one after the last line feed included even when empty. The line feeds
/// are found 64 bytes at a time rather than with one search per line.
template <class OnLine>
void for_each_line(std::string_view text, OnLine&& on_line) {
  const char* const p = text.data();
  const std::size_t n = text.size();
  std::size_t start = 0, i = 0;
  auto line_feed_at = [&](std::size_t newline) {
    on_line(text.substr(start, newline - start), start);
    start = newline + 1;
  };
#if defined(__SSE2__)
  const __m128i feed = _mm_set1_epi8('\n');
  auto mask16 = [&](std::size_t at) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, feed))));
  };
  for (; i + 64 <= n; i += 64) {
    std::uint64_t mask = mask16(i) | mask16(i + 16) << 16 | mask16(i + 32) << 32 | mask16(i + 48) << 48;
    for (; mask != 0; mask &= mask - 1) line_feed_at(i + static_cast<std::size_t>(std::countr_zero(mask)));
  }
#endif
  for (; i < n; ++i) {
    if (p[i] == '\n') line_feed_at(i);
  }
  on_line(text.substr(start), start);
}

/// Whether `c` is a byte that `text::trim` never strips: ASCII and not white space.
inline bool is_plain_ascii(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x80 && u != ' ' && (u < '\t' || u > '\r');
}

/// `text::trim(s)`, settled without a call when `s` neither starts nor ends with anything it could strip.
inline std::string_view trim(std::string_view s) {
  if (s.empty() || (is_plain_ascii(s.front()) && is_plain_ascii(s.back()))) return s;
  return text::trim(s);
}

}  // namespace vortan::line_scan
