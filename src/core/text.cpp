#include "core/text.hpp"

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
