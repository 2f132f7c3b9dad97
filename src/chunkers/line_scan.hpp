// Line scanning shared by the chunkers of line-based formats (tables, Markdown).
#pragma once

#include <cstddef>
#include <string_view>

#include "core/find.hpp"
#include "core/text.hpp"

namespace vortan::line_scan {

/// Calls `on_line(line, start)` for every line of `text` split at "\n" (line feed excluded; `start` is the
/// line's offset), in order, the last one after the last line feed included even when empty. The line feeds
/// are found a block at a time rather than with one search per line.
template <class OnLine>
void for_each_line(std::string_view text, OnLine&& on_line) {
  std::size_t start = 0;
  text::for_each_match(text, "\n", [&](std::size_t newline) {
    on_line(text.substr(start, newline - start), start);
    start = newline + 1;
    return true;
  });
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
