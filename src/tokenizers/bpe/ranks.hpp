// The embedded rank table of one encoding: token bytes to rank and back, read in place.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace vortan::bpe {

/// A token's rank; the rank is also the token id.
using Rank = std::uint32_t;
inline constexpr Rank kNoRank = 0xFFFFFFFFu;

/// The hash the build-time table generator (tools/embed_bpe.py, `token_hash`) uses; the two must agree.
inline std::uint64_t token_hash(const unsigned char* p, std::size_t n) {
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
  std::uint64_t x = 0x243F6A8885A308D3ull ^ n;
  for (std::size_t i = 0; i < n; i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, p + i, n - i < 8 ? n - i : 8);  // little-endian targets only
    x = (x ^ word) * kMul;
    x ^= x >> 29;
  }
  x *= kMul;
  return x ^ (x >> 32);
}

/// A read-only view of a table laid out by tools/embed_bpe.py (see there): an open-addressing hash table
/// from token bytes to rank, and the token bytes of every rank. Trivially copyable; the bytes it views are
/// static, so a table is safe to use from any number of threads.
class RankTable {
 public:
  /// Checks the header and sizes of `[data, end)`; nullopt when they do not describe a valid table.
  static std::optional<RankTable> open(const unsigned char* data, const unsigned char* end);

  /// The rank of the token with exactly these bytes, or `kNoRank`.
  Rank find(const unsigned char* p, std::size_t n) const {
    std::uint64_t h = token_hash(p, n);
    std::uint32_t tag = static_cast<std::uint32_t>(h >> 32);
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      std::uint64_t entry = table_[i];
      if (entry == ~std::uint64_t{0}) return kNoRank;
      if (static_cast<std::uint32_t>(entry >> 32) != tag) continue;
      Rank r = static_cast<Rank>(entry);
      if (offsets_[r + 1] - offsets_[r] == n && std::memcmp(blob_ + offsets_[r], p, n) == 0) return r;
    }
  }
  Rank find(std::string_view bytes) const {
    return find(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  }

  /// The bytes of `rank`; empty for a rank the encoding does not use. Precondition: `rank < rank_count()`.
  std::string_view bytes(Rank rank) const {
    return {reinterpret_cast<const char*>(blob_) + offsets_[rank], offsets_[rank + 1] - offsets_[rank]};
  }

  /// One more than the highest rank.
  std::uint32_t rank_count() const { return rank_count_; }
  /// Number of tokens (ranks in use).
  std::uint32_t token_count() const { return token_count_; }

 private:
  const std::uint64_t* table_ = nullptr;
  const std::uint32_t* offsets_ = nullptr;
  const unsigned char* blob_ = nullptr;
  std::size_t mask_ = 0;
  std::uint32_t rank_count_ = 0;
  std::uint32_t token_count_ = 0;
};

}  // namespace vortan::bpe
