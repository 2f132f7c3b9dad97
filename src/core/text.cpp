#include "core/text.hpp"

#include <array>
#include <cstring>

namespace vortan::text {

namespace {
inline bool ascii_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
}  // namespace

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::size_t count_chars(std::string_view s) {
  // A character starts at every byte that is not a continuation byte (10xxxxxx).
  std::size_t continuation = 0;
  for (unsigned char c : s) continuation += (c & 0xC0) == 0x80;
  return s.size() - continuation;
}

bool is_ascii(std::string_view s) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size(), i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    if (word & 0x8080808080808080ULL) return false;
  }
  for (; i < n; ++i)
    if (p[i] & 0x80) return false;
  return true;
}

std::size_t byte_offset_of_char(std::string_view s, std::size_t char_index) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < char_index && i < s.size(); ++k) i += sequence_length(static_cast<unsigned char>(s[i]));
  return i < s.size() ? i : s.size();
}

std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (!ascii_space(c)) break;
      ++i;
      continue;
    }
    std::size_t next = i;
    if (!is_white_space(decode_next(s, next))) break;
    i = next;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  std::size_t i = s.size();
  while (i > 0) {
    unsigned char c = static_cast<unsigned char>(s[i - 1]);
    if (c < 0x80) {
      if (!ascii_space(c)) break;
      --i;
      continue;
    }
    std::size_t prev = i;
    if (!is_white_space(decode_prev(s, prev))) break;
    i = prev;
  }
  return s.substr(0, i);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0, start = 0;
  bool in_word = false;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t next = i + 1;
    bool space = c < 0x80 ? ascii_space(c) : is_white_space(decode_next(s, next = i));
    if (space) {
      if (in_word) words.push_back(s.substr(start, i - start));
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      start = i;
    }
    i = next;
  }
  if (in_word) words.push_back(s.substr(start));
  return words;
}

namespace {
// 1 for the ASCII White_Space bytes (tab, line feed, vertical tab, form feed, carriage return, space).
constexpr auto kAsciiSpace = [] {
  std::array<std::uint8_t, 128> table{};
  for (unsigned char c : {'\t', '\n', '\v', '\f', '\r', ' '}) table[c] = 1;
  return table;
}();

// 1 for A-Z, a-z and 0-9.
constexpr auto kAsciiAlnum = [] {
  std::array<std::uint8_t, 128> table{};
  for (int c = 0; c < 128; ++c) table[c] = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  return table;
}();

// Whether the character starting at byte `i` is White_Space; advances `i` past it.
inline bool next_is_space(std::string_view s, std::size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return kAsciiSpace[c];
  }
  return is_white_space(decode_next(s, i));
}
}  // namespace

std::size_t count_words(std::string_view s) {
  std::size_t words = 0, i = 0;
  bool prev_space = true;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  while (i < s.size()) {
    // ASCII runs: a word starts at every non-space byte that follows a space.
    std::size_t n = s.size();
    while (i < n && p[i] < 0x80) {
      bool space = kAsciiSpace[p[i]];
      words += prev_space & !space;
      prev_space = space;
      ++i;
    }
    if (i == n) break;
    bool space = is_white_space(decode_next(s, i));
    words += prev_space & !space;
    prev_space = space;
  }
  return words;
}

std::size_t count_alphanumeric(std::string_view s) {
  std::size_t count = 0, i = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  while (i < n) {
    while (i < n && p[i] < 0x80) count += kAsciiAlnum[p[i++]];
    if (i == n) break;
    count += is_alphanumeric(decode_next(s, i));
  }
  return count;
}

void append_collapsed_words(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size());
  std::size_t i = 0;
  bool first = true;
  while (i < s.size()) {
    std::size_t start = i;
    if (next_is_space(s, i)) continue;
    std::size_t end = i;
    while (end < s.size()) {
      std::size_t next = end;
      if (next_is_space(s, next)) break;
      end = next;
    }
    if (!first) out.push_back(' ');
    out.append(s.data() + start, end - start);
    first = false;
    i = end;
  }
}

std::string join(std::span<const std::string_view> items, std::string_view separator) {
  std::size_t total = items.empty() ? 0 : separator.size() * (items.size() - 1);
  for (auto item : items) total += item.size();
  std::string out;
  out.reserve(total);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out.append(separator);
    out.append(items[i]);
  }
  return out;
}

}  // namespace vortan::text
