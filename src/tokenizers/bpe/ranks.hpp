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

/// Loads `n` bytes (n <= 8) as a little-endian word, zero-padded; no library call, no read outside [p, p + n).
inline std::uint64_t load_word(const unsigned char* p, std::size_t n) {
  std::uint64_t w;
  if (n >= 8) {
    std::memcpy(&w, p, 8);
  } else if (n >= 4) {
    std::uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + n - 4, 4);
    w = lo | (std::uint64_t{hi} << ((n - 4) * 8));  // the overlapping bytes are the same bytes
  } else if (n > 0) {
    w = std::uint64_t{p[0]} | (std::uint64_t{p[n >> 1]} << (8 * (n >> 1))) | (std::uint64_t{p[n - 1]} << (8 * (n - 1)));
  } else {
    w = 0;
  }
  return w;
}

/// The hash the build-time table generator (tools/embed_bpe.py, `token_hash`) uses; the two must agree.
inline std::uint64_t token_hash(const unsigned char* p, std::size_t n) {
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
  std::uint64_t x = 0x243F6A8885A308D3ull ^ n;
  for (std::size_t i = 0; i < n; i += 8) {
    x = (x ^ load_word(p + i, n - i)) * kMul;  // little-endian targets only
    x ^= x >> 29;
  }
  x *= kMul;
  return x ^ (x >> 32);
}

/// `memcmp(a, b, n) == 0` for the short keys of a rank table, inline.
inline bool bytes_equal(const unsigned char* a, const unsigned char* b, std::size_t n) {
  for (std::size_t i = 0; i < n; i += 8)
    if (load_word(a + i, n - i) != load_word(b + i, n - i)) return false;
  return true;
}

/// A read-only view of a table laid out by tools/embed_bpe.py (see there): an open-addressing hash table
/// from token bytes to rank, and the token bytes of every rank. A lookup of a key of up to 8 bytes reads one
/// table slot (usually); only longer keys compare their remaining bytes with the stored token. Trivially copyable; the bytes it views are
/// static, so a table is safe to use from any number of threads.
class RankTable {
 public:
  /// One slot of the hash table; `length` 0 marks an empty slot.
  struct Entry {
    std::uint64_t hash;
    Rank rank;
    std::uint32_t length;
  };
  static_assert(sizeof(Entry) == 16);

  /// Checks the header and sizes of `[data, end)`; nullopt when they do not describe a valid table.
  static std::optional<RankTable> open(const unsigned char* data, const unsigned char* end);

  /// The rank of the token with exactly these bytes, or `kNoRank`.
  Rank find(const unsigned char* p, std::size_t n) const { return find_hashed(p, n, token_hash(p, n)); }
  /// `find` given `h == token_hash(p, n)`.
  Rank find_hashed(const unsigned char* p, std::size_t n, std::uint64_t h) const {
    if (filter_) {
      const std::uint64_t bit = (h >> 40) & filter_mask_;
      if (!(filter_[bit >> 6] >> (bit & 63) & 1)) return kNoRank;
    }
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      const Entry& e = table_[i];
      if (e.length == 0) return kNoRank;
      if (e.hash != h || e.length != n) continue;
      // Up to 8 bytes, hash and length identify the key; longer keys compare their bytes.
      if (n <= 8 || bytes_equal(blob_ + offsets_[e.rank], p, n)) return e.rank;
    }
  }
  Rank find(std::string_view bytes) const {
    return find(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  }

  /// The rank of the two bytes `p[0] p[1]`, from the pair table when one is attached.
  Rank find_pair(const unsigned char* p) const {
    return pair_ranks_ ? pair_ranks_[std::size_t{p[0]} << 8 | p[1]] : find(p, 2);
  }
  /// The rank of the single byte `b`.
  Rank find_byte(unsigned char b) const { return pair_ranks_ ? pair_ranks_[65536 + b] : find(&b, 1); }
  /// Attaches a table of the ranks of all 65,536 byte pairs (indexed by first byte << 8 | second byte) followed
  /// by the ranks of the 256 single bytes, which must outlive this view. The first lookups of every merge are
  /// pairs, and the table keeps them out of the large hash table.
  void attach_pair_ranks(const Rank* pair_ranks) { pair_ranks_ = pair_ranks; }

  /// Number of 64-bit words of a filter for `filter_fill`: about 8 bits per token, a power of two.
  std::size_t filter_words() const;
  /// Fills `filter` (`filter_words()` words) with one bit per token, chosen by hash bits the table index does
  /// not use.
  void filter_fill(std::uint64_t* filter) const;
  /// Attaches a filter filled by `filter_fill`, which must outlive this view. Most lookups during a merge are
  /// for byte strings that are not tokens; the filter (a few hundred KB, cache-resident) answers most of them
  /// without touching the large table.
  void attach_filter(const std::uint64_t* filter) {
    filter_ = filter;
    filter_mask_ = filter_words() * 64 - 1;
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
  const Entry* table_ = nullptr;
  const std::uint32_t* offsets_ = nullptr;
  const unsigned char* blob_ = nullptr;
  const Rank* pair_ranks_ = nullptr;
  const std::uint64_t* filter_ = nullptr;
  std::uint64_t filter_mask_ = 0;
  std::size_t mask_ = 0;
  std::uint32_t rank_count_ = 0;
  std::uint32_t token_count_ = 0;
};

}  // namespace vortan::bpe
