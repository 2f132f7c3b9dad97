#include "core/text.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t continuation = 0, i = 0;
#if defined(__SSE2__)
  // As signed bytes, continuation bytes are exactly those below -64. Byte counters are folded into 64-bit
  // sums every 255 blocks, before they can wrap.
  const __m128i below = _mm_set1_epi8(-64);
  while (i + 16 <= n) {
    __m128i counters = _mm_setzero_si128();
    for (std::size_t blocks = 0; blocks < 255 && i + 16 <= n; ++blocks, i += 16) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      counters = _mm_sub_epi8(counters, _mm_cmplt_epi8(x, below));
    }
    __m128i sums = _mm_sad_epu8(counters, _mm_setzero_si128());
    continuation += static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
                    static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  for (; i < n; ++i) continuation += (p[i] & 0xC0) == 0x80;
  return n - continuation;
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

// Number of set bits of a 16-bit mask (without relying on a popcount instruction being available).
inline std::size_t popcount16(unsigned x) {
  x = x - ((x >> 1) & 0x5555u);
  x = (x & 0x3333u) + ((x >> 2) & 0x3333u);
  x = (x + (x >> 4)) & 0x0F0Fu;
  return (x + (x >> 8)) & 0x1Fu;
}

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

std::size_t count_words(std::string_view s) { return count_text(s).words; }

TextCounts count_text(std::string_view s) {
  TextCounts counts;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  bool prev_space = true;  // a word starts at every non-space character that follows a space (or the start)

  // One character at a time. Outside ASCII only sequences led by C2, E1, E2 or E3 can be White_Space
  // (U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000); others are skipped
  // without decoding.
  auto scalar_step = [&] {
    const unsigned char c = p[i];
    if ((c & 0xC0) == 0x80) {  // the rest of a character a block began (never White_Space, see below)
      ++i;
      return;
    }
    bool space;
    if (c < 0x80) {
      space = kAsciiSpace[c] != 0;
      counts.line_feeds += c == '\n';
      ++i;
    } else if (c == 0xC2 || (c >= 0xE1 && c <= 0xE3)) {
      space = is_white_space(decode_next(s, i));
    } else {
      i += std::min(sequence_length(c), n - i);
      space = false;
    }
    counts.chars += 1;
    counts.words += prev_space & !space;
    prev_space = space;
  };

#if defined(__SSE2__)
  // Sixteen bytes at a time while no White_Space character outside ASCII is among them: characters are the
  // bytes that are not continuation bytes, and a word starts at every such byte that is not an ASCII space
  // and follows one (a continuation byte belongs to a character that is not a space). A block holding a
  // White_Space character beyond ASCII is walked character by character up to the first boundary past it.
  // Each block looks two bytes ahead, to see whole three-byte sequences that start near its end.
  const __m128i nine = _mm_set1_epi8(9), four = _mm_set1_epi8(4), blank = _mm_set1_epi8(' '),
                line_feed = _mm_set1_epi8('\n'), below = _mm_set1_epi8(-64);
  auto eq = [](__m128i a, int byte) { return _mm_cmpeq_epi8(a, _mm_set1_epi8(static_cast<char>(byte))); };
  while (i + 18 <= n) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    if (_mm_movemask_epi8(x) != 0) {
      const __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
      const __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 2));
      // C2 85, C2 A0; E1 9A 80; E2 80 80..8A, E2 80 A8, E2 80 A9, E2 80 AF; E2 81 9F; E3 80 80.
      const __m128i x2_low = _mm_cmpeq_epi8(_mm_max_epu8(x2, _mm_set1_epi8(static_cast<char>(0x8A))),
                                            _mm_set1_epi8(static_cast<char>(0x8A)));
      __m128i ws = _mm_and_si128(eq(x, 0xC2), _mm_or_si128(eq(x1, 0x85), eq(x1, 0xA0)));
      ws = _mm_or_si128(ws, _mm_and_si128(eq(x, 0xE1), _mm_and_si128(eq(x1, 0x9A), eq(x2, 0x80))));
      const __m128i e2_80 = _mm_and_si128(eq(x, 0xE2), eq(x1, 0x80));
      ws = _mm_or_si128(ws, _mm_and_si128(e2_80, _mm_or_si128(_mm_or_si128(x2_low, eq(x2, 0xA8)),
                                                               _mm_or_si128(eq(x2, 0xA9), eq(x2, 0xAF)))));
      ws = _mm_or_si128(ws, _mm_and_si128(eq(x, 0xE2), _mm_and_si128(eq(x1, 0x81), eq(x2, 0x9F))));
      ws = _mm_or_si128(ws, _mm_and_si128(eq(x, 0xE3), _mm_and_si128(eq(x1, 0x80), eq(x2, 0x80))));
      if (_mm_movemask_epi8(ws) != 0) {
        const std::size_t end = i + 16;
        while (i < end) scalar_step();
        continue;
      }
    }
    // Tab to carriage return are 9..13: x - 9 is at most 4 unsigned.
    const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(_mm_sub_epi8(x, nine), four), four);
    const unsigned space =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(control, _mm_cmpeq_epi8(x, blank))));
    const unsigned continuation = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(x, below)));
    const unsigned starts = ~space & ~continuation & ((space << 1) | (prev_space ? 1u : 0u)) & 0xFFFFu;
    counts.words += popcount16(starts);
    counts.line_feeds += popcount16(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, line_feed))));
    counts.chars += 16 - popcount16(continuation);
    prev_space = (space >> 15) & 1u;
    i += 16;
  }
#endif
  while (i < n) scalar_step();
  return counts;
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

bool is_valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    // ASCII runs, eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (i + len > n) return false;
    if (p[i + 1] < lo || p[i + 1] > hi) return false;
    for (std::size_t k = 2; k < len; ++k)
      if ((p[i + k] & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

}  // namespace vortan::text
