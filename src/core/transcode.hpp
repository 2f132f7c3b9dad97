// Conversion of fixed-width code units (Latin-1, UCS-2, UCS-4: the internal forms of Python strings) to UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vortan::text {

/// Copies the ASCII code units at the start of `s` (up to `n`) to `w`, in blocks of 16; returns how many it
/// copied (0 when the first block is not all ASCII or fewer than 16 remain).
template <class Unit>
std::size_t copy_ascii_run(const Unit* s, std::size_t n, unsigned char* w) {
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    if constexpr (sizeof(Unit) == 1) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
      if (_mm_movemask_epi8(v) != 0) break;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(w + i), v);
    } else {
      __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
      __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 8));
      __m128i high = _mm_and_si128(_mm_or_si128(a, b), _mm_set1_epi16(static_cast<short>(0xFF80)));
      if (_mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) != 0xFFFF) break;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(w + i), _mm_packus_epi16(a, b));
    }
  }
#else
  for (; i + 16 <= n; i += 16) {
    bool ascii = true;
    for (std::size_t k = 0; k < 16; ++k) ascii &= s[i + k] < 0x80;
    if (!ascii) break;
    for (std::size_t k = 0; k < 16; ++k) w[i + k] = static_cast<unsigned char>(s[i + k]);
  }
#endif
  return i;
}

/// Writes the UTF-8 form of `c` (below U+10000) at `w` without branching on its length: four bytes are
/// always stored (the buffer has slack) and the cursor advances by one, two or three.
inline unsigned char* put_bmp(unsigned char* w, std::uint32_t c) {
  const std::uint32_t two = (0xC0 | (c >> 6)) | ((0x80 | (c & 0x3F)) << 8);
  const std::uint32_t three = (0xE0 | (c >> 12)) | ((0x80 | ((c >> 6) & 0x3F)) << 8) | ((0x80 | (c & 0x3F)) << 16);
  const std::uint32_t bytes = c < 0x80 ? c : (c < 0x800 ? two : three);
  std::memcpy(w, &bytes, 4);
  return w + 1 + (c >= 0x80) + (c >= 0x800);
}

/// Encodes a string's code units (1, 2 or 4 bytes each) as UTF-8 into `out`; false on a lone surrogate.
///
/// Blocks of sixteen ASCII code units are copied at once; any other block is encoded unit by unit without
/// branching on sequence lengths, so mixed-script text does not pay for mispredicted branches. Surrogates
/// are collected in a flag checked once at the end.
template <class Unit>
inline bool encode_units(const Unit* s, std::size_t n, std::string& out) {
  constexpr std::size_t kMaxBytes = sizeof(Unit) == 1 ? 2 : sizeof(Unit) == 2 ? 3 : 4;
  constexpr std::size_t kBlock = 16;
  bool surrogate = false;
  out.resize_and_overwrite(n * kMaxBytes + 4, [&](char* begin, std::size_t) {
    unsigned char* w = reinterpret_cast<unsigned char*>(begin);
    std::size_t i = 0;
    while (i < n) {
      if constexpr (sizeof(Unit) <= 2) {
        if (std::size_t run = copy_ascii_run(s + i, n - i, w)) {
          w += run;
          i += run;
          continue;
        }
      }
      const std::size_t stop = n - i < kBlock ? n : i + kBlock;
      for (; i < stop; ++i) {
        const std::uint32_t c = s[i];
        if (sizeof(Unit) == 4 && c >= 0x10000) {
          w[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
          w[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
          w[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
          w[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
          w += 4;
          continue;
        }
        w = put_bmp(w, c);
        if constexpr (sizeof(Unit) > 1) surrogate |= (c & 0xF800) == 0xD800;
      }
    }
    return static_cast<std::size_t>(reinterpret_cast<char*>(w) - begin);
  });
  return !surrogate;
}

}  // namespace vortan::text
