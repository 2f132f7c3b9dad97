// Substring search for short needles (separators), vectorised where the target allows.
//
// The scan compares the needle's first and last bytes against 16 positions at once and checks the middle only
// for positions where both match, so text without near-misses is skipped a block at a time. Callers get every
// match of one scan through a callback, which avoids re-entering a search routine per occurrence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vortan::text {

namespace detail {
inline bool middle_equal(const char* at, std::string_view needle) {
  // First and last bytes are known to match.
  for (std::size_t k = 1; k + 1 < needle.size(); ++k)
    if (at[k] != needle[k]) return false;
  return true;
}
}  // namespace detail

/// Calls `on_match(position)` for every occurrence of `needle` in `hay`, left to right and without overlaps.
/// `on_match` returns false to stop the scan. An empty needle matches nothing.
///
/// The candidates of 64 positions are gathered into one mask before any of them is looked at, so the vector
/// registers are dead while `on_match` runs (it may call out, and no vector register survives a call): they
/// are reloaded once per 64 bytes instead of being spilled and reloaded every 16.
template <class OnMatch>
void for_each_match(std::string_view hay, std::string_view needle, OnMatch&& on_match) {
  const std::size_t n = hay.size(), m = needle.size();
  if (m == 0 || n < m) return;
  const char* h = hay.data();
  const char first = needle[0], last = needle[m - 1];
  std::size_t next = 0;  // matches before this position would overlap the previous one
  std::size_t i = 0;
  // Reports the candidates in `mask` (bit k for position base + k); false when `on_match` stopped the scan.
  auto report = [&](std::size_t base, std::uint64_t mask) {
    for (; mask; mask &= mask - 1) {
      const std::size_t pos = base + static_cast<std::size_t>(__builtin_ctzll(mask));
      if (pos < next || (m > 2 && !detail::middle_equal(h + pos, needle))) continue;
      if (!on_match(pos)) return false;
      next = pos + m;
    }
    return true;
  };
#if defined(__SSE2__)
  auto candidates_16 = [&](std::size_t at) {
    const __m128i want_first = _mm_set1_epi8(first), want_last = _mm_set1_epi8(last);
    const __m128i at_first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + at));
    const __m128i at_last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + at + m - 1));
    return static_cast<std::uint64_t>(static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(at_first, want_first), _mm_cmpeq_epi8(at_last, want_last)))));
  };
  for (; i + m - 1 + 64 <= n; i += 64) {
    const std::uint64_t mask = candidates_16(i) | candidates_16(i + 16) << 16 | candidates_16(i + 32) << 32 |
                               candidates_16(i + 48) << 48;
    if (mask && !report(i, mask)) return;
  }
  for (; i + m - 1 + 16 <= n; i += 16)
    if (const std::uint64_t mask = candidates_16(i); mask && !report(i, mask)) return;
#endif
  for (; i + m <= n; ++i) {
    if (i < next || h[i] != first || h[i + m - 1] != last || (m > 2 && !detail::middle_equal(h + i, needle)))
      continue;
    if (!on_match(i)) return;
    next = i + m;
  }
}

/// Of `needles` in list order, the index of the first one that occurs in `hay`; needles after the first empty
/// one are not considered (the empty one's index is returned when none before it occurs), and
/// `needles.size()` when none occurs at all.
///
/// One scan serves all needles: positions holding the first byte of a needle still in the running are
/// checked against the needles in list order, and each hit narrows the running to the needles before it, so
/// the scan ends as soon as the first needle is found. This replaces one scan per absent needle, which is
/// what a list of declaration separators (most of them absent from any given piece) would cost.
std::size_t first_present(std::string_view hay, std::span<const std::string> needles);

/// The first occurrence of `needle` in `hay` at or after `from`, or npos.
inline std::size_t find(std::string_view hay, std::string_view needle, std::size_t from = 0) {
  if (from > hay.size()) return std::string_view::npos;
  std::size_t found = std::string_view::npos;
  for_each_match(hay.substr(from), needle, [&](std::size_t pos) {
    found = from + pos;
    return false;
  });
  return found;
}

}  // namespace vortan::text
