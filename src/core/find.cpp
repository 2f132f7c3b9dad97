#include "core/find.hpp"

#include <array>

namespace vortan::text {

namespace {

/// The distinct first bytes of a list of needles, for finding the positions where one of them may start.
struct FirstBytes {
  static constexpr std::size_t kMaxVectorBytes = 8;  // more distinct bytes fall back to a table scan
  std::array<unsigned char, 256> member{};
  std::array<unsigned char, kMaxVectorBytes> bytes{};
  std::size_t count = 0;

  explicit FirstBytes(std::span<const std::string> needles) {
    for (const std::string& needle : needles) {
      const unsigned char b = static_cast<unsigned char>(needle[0]);
      if (member[b]) continue;
      member[b] = 1;
      if (count < kMaxVectorBytes) bytes[count] = b;
      ++count;
    }
  }
};

/// The index of the first needle in `needles` (all non-empty) that starts at `at`, or `needles.size()`.
std::size_t match_at(std::string_view rest, std::span<const std::string> needles) {
  for (std::size_t j = 0; j < needles.size(); ++j) {
    const std::string& needle = needles[j];
    // First and second bytes before the full comparison: separators that share a first byte (a line break,
    // say) mostly differ in the second.
    if (needle[0] == rest[0] && (needle.size() == 1 || (rest.size() > 1 && needle[1] == rest[1])) &&
        rest.starts_with(needle))
      return j;
  }
  return needles.size();
}

}  // namespace

std::size_t first_present(std::string_view hay, std::span<const std::string> needles) {
  std::size_t usable = 0;  // needles before the first empty one
  while (usable < needles.size() && !needles[usable].empty()) ++usable;
  std::size_t best = usable;  // the answer so far: only needles before it can still improve it
  const unsigned char* h = reinterpret_cast<const unsigned char*>(hay.data());
  const std::size_t n = hay.size();
  std::size_t i = 0;

  // Each pass scans with the first bytes of the needles still in the running, and ends when one of them is
  // found (the running then shrinks) or at the end of the text.
  while (best > 0 && i < n) {
    const std::span<const std::string> running = needles.first(best);
    if (running.size() == 1) {
      // One needle left: the pairwise first-and-last-byte scan filters far better than its first byte alone.
      if (find(hay, running[0], i) != std::string_view::npos) best = 0;
      break;
    }
    const FirstBytes first(running);
    auto check = [&](std::size_t pos) {
      const std::size_t j = match_at(hay.substr(pos), running);
      if (j < best) best = j;
      return j < running.size();
    };
    bool narrowed = false;
#if defined(__SSE2__)
    if (first.count <= FirstBytes::kMaxVectorBytes) {
      __m128i wanted[FirstBytes::kMaxVectorBytes];
      for (std::size_t k = 0; k < first.count; ++k) wanted[k] = _mm_set1_epi8(static_cast<char>(first.bytes[k]));
      while (!narrowed && i + 16 <= n) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i));
        __m128i hits = _mm_cmpeq_epi8(block, wanted[0]);
        for (std::size_t k = 1; k < first.count; ++k) hits = _mm_or_si128(hits, _mm_cmpeq_epi8(block, wanted[k]));
        for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits)); mask; mask &= mask - 1) {
          const std::size_t pos = i + static_cast<std::size_t>(__builtin_ctz(mask));
          if (check(pos)) {
            narrowed = true;
            i = pos;  // resumes at pos + 1 below
            break;
          }
        }
        if (!narrowed) i += 16;
      }
      if (narrowed) {
        ++i;
        continue;
      }
    }
#endif
    for (; i < n; ++i) {
      if (first.member[h[i]] && check(i)) {
        narrowed = true;
        ++i;
        break;
      }
    }
  }
  return best;
}

}  // namespace vortan::text
