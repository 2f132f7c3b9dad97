// Unicode properties and full lower-casing over the generated tables in unicode_tables.inc.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "core/text.hpp"

namespace vortan::text {

namespace {

// Every `stride`-th code point of [first, last] lower-cases to cp + delta; the ones in between are unchanged.
struct LowerRun {
  char32_t first;
  char32_t last;
  std::int32_t delta;
  std::uint32_t stride;
};

// A lower-case mapping to more than one character, already in UTF-8.
struct LowerSpecial {
  char32_t cp;
  const char* utf8;
};

#include "core/unicode_tables.inc"

template <typename Index, std::size_t IndexSize, std::size_t BlockCount>
inline bool lookup(const Index (&index)[IndexSize], const std::uint64_t (&blocks)[BlockCount][kWordsPerBlock],
                   char32_t cp) {
  std::size_t hi = cp >> kBlockShift;
  if (hi >= IndexSize) return false;
  unsigned lo = cp & ((1u << kBlockShift) - 1);
  return (blocks[index[hi]][lo >> 6] >> (lo & 63)) & 1;
}

inline bool is_cased(char32_t cp) { return lookup(kCasedIndex, kCasedBlocks, cp); }
inline bool is_case_ignorable(char32_t cp) { return lookup(kCaseIgnorableIndex, kCaseIgnorableBlocks, cp); }
inline bool has_lower(char32_t cp) { return lookup(kHasLowerIndex, kHasLowerBlocks, cp); }

// The single-character lower-case of `cp` (itself when it has none).
char32_t simple_lower(char32_t cp) {
  auto it = std::upper_bound(std::begin(kLowerRuns), std::end(kLowerRuns), cp,
                             [](char32_t c, const LowerRun& run) { return c < run.first; });
  if (it == std::begin(kLowerRuns)) return cp;
  const LowerRun& run = *std::prev(it);
  if (cp > run.last || (cp - run.first) % run.stride != 0) return cp;
  return static_cast<char32_t>(static_cast<std::int32_t>(cp) + run.delta);
}

const char* special_lower(char32_t cp) {
  for (const LowerSpecial& entry : kLowerSpecial)
    if (entry.cp == cp) return entry.utf8;
  return nullptr;
}

// Whether the first character that is not Case_Ignorable, walking back from byte `i`, is Cased.
bool cased_before(std::string_view s, std::size_t i) {
  while (i > 0) {
    char32_t cp = decode_prev(s, i);
    if (!is_case_ignorable(cp)) return is_cased(cp);
  }
  return false;
}

// Whether the first character that is not Case_Ignorable, walking forward from byte `i`, is Cased.
bool cased_after(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    char32_t cp = decode_next(s, i);
    if (!is_case_ignorable(cp)) return is_cased(cp);
  }
  return false;
}

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;

// Lower-cases the ASCII letters of `p[0, n)` in place, eight bytes at a time; bytes >= 0x80 are left alone.
void lower_ascii_in_place(char* p, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    // Per byte, with the top bit masked off so nothing carries into the neighbour: top bit of
    // x + (0x80 - 'A') is set when x >= 'A', top bit of x + (0x80 - 'Z' - 1) when x > 'Z'.
    std::uint64_t x = word & ~kHighBits;
    std::uint64_t ge_a = x + kOnes * (0x80 - 'A');
    std::uint64_t gt_z = x + kOnes * (0x80 - 'Z' - 1);
    std::uint64_t upper = ge_a & ~gt_z & ~word & kHighBits;
    if (upper == 0) continue;
    word |= upper >> 2;  // 0x80 >> 2 == 0x20, the case bit
    std::memcpy(p + i, &word, 8);
  }
  for (; i < n; ++i)
    if (p[i] >= 'A' && p[i] <= 'Z') p[i] = static_cast<char>(p[i] + ('a' - 'A'));
}

// Index of the first byte >= 0x80 in s[i, end), or s.size().
inline std::size_t skip_ascii(std::string_view s, std::size_t i) {
  const char* p = s.data();
  std::size_t n = s.size();
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    if (word & kHighBits) break;
  }
  while (i < n && static_cast<unsigned char>(p[i]) < 0x80) ++i;
  return i;
}

}  // namespace

bool is_white_space(char32_t cp) { return lookup(kWhiteSpaceIndex, kWhiteSpaceBlocks, cp); }
bool is_alphabetic(char32_t cp) { return lookup(kAlphabeticIndex, kAlphabeticBlocks, cp); }
bool is_numeric(char32_t cp) { return lookup(kNumericIndex, kNumericBlocks, cp); }

void append_lower(std::string& out, std::string_view s) {
  // Copy `s` across in runs, substituting only the non-ASCII characters that have a lower-case mapping;
  // the ASCII letters are lowered afterwards in one pass over everything appended (substitutions are
  // already lower-case, so that pass leaves them alone).
  const std::size_t base = out.size();
  out.reserve(base + s.size());
  std::size_t copied = 0, i = 0;
  while ((i = skip_ascii(s, i)) < s.size()) {
    std::size_t next = i;
    char32_t cp = decode_next(s, next);
    if (next == i + 1 || !has_lower(cp)) {  // unchanged (or a stray byte, copied as it is)
      i = next;
      continue;
    }
    out.append(s.data() + copied, i - copied);
    if (cp == 0x03A3) {
      // Capital sigma ends a word (final form) when a cased letter comes before it and none after,
      // skipping case-ignorable characters both ways.
      append_utf8(out, cased_before(s, i) && !cased_after(s, next) ? 0x03C2 : 0x03C3);
    } else if (const char* special = special_lower(cp)) {
      out.append(special);
    } else {
      append_utf8(out, simple_lower(cp));
    }
    copied = i = next;
  }
  out.append(s.data() + copied, s.size() - copied);
  lower_ascii_in_place(out.data() + base, out.size() - base);
}

std::string to_lower(std::string_view s) {
  std::string out;
  append_lower(out, s);
  return out;
}

}  // namespace vortan::text
