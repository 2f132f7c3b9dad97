/*
 * Validates an embedded rank table and builds its token filter. `open` checks the magic bytes and
 * second header word, and requires the buffer to be exactly the header, the hash slots, rank_count
 * + 1 offsets and the blob. It then checks that the offsets never decrease and that every occupied
 * slot names a rank whose byte span has the slot's length.
 */
#include "tokenizers/bpe/ranks.hpp"

#include <algorithm>

namespace vortan::bpe {

std::optional<RankTable> RankTable::open(const unsigned char* data, const unsigned char* end) {
  constexpr std::size_t kHeaderBytes = 32;
  if (data == nullptr || end < data || static_cast<std::size_t>(end - data) < kHeaderBytes) return std::nullopt;
  if (reinterpret_cast<std::uintptr_t>(data) % alignof(Entry) != 0) return std::nullopt;
  std::uint32_t header[8];
  std::memcpy(header, data, sizeof header);
  if (std::memcmp(data, "VBPE", 4) != 0 || header[1] != 2) return std::nullopt;
  const std::uint32_t rank_count = header[2], token_count = header[3], table_size = header[4], blob_size = header[5];
  // A power-of-two size lets `mask_` serve as the probe index mask, and token_count < table_size
  // leaves an empty slot, which ends every probe loop in `find_hashed`.
  if (table_size == 0 || (table_size & (table_size - 1)) != 0 || token_count >= table_size) return std::nullopt;
  const std::size_t need = kHeaderBytes + std::size_t{table_size} * sizeof(Entry) + (std::size_t{rank_count} + 1) * 4 + blob_size;
  if (static_cast<std::size_t>(end - data) != need) return std::nullopt;
  RankTable t;
  t.table_ = reinterpret_cast<const Entry*>(data + kHeaderBytes);
  t.offsets_ = reinterpret_cast<const std::uint32_t*>(data + kHeaderBytes + std::size_t{table_size} * sizeof(Entry));
  t.blob_ = data + kHeaderBytes + std::size_t{table_size} * sizeof(Entry) + (std::size_t{rank_count} + 1) * 4;
  t.mask_ = table_size - 1;
  t.rank_count_ = rank_count;
  t.token_count_ = token_count;
  if (t.offsets_[0] != 0 || t.offsets_[rank_count] != blob_size) return std::nullopt;
  for (std::uint32_t r = 0; r < rank_count; ++r)
    if (t.offsets_[r + 1] < t.offsets_[r]) return std::nullopt;
  for (std::size_t i = 0; i < table_size; ++i) {
    const Entry& e = t.table_[i];
    if (e.length != 0 && (e.rank >= rank_count || t.offsets_[e.rank + 1] - t.offsets_[e.rank] != e.length))
      return std::nullopt;
  }
  return t;
}

std::size_t RankTable::filter_words() const {
  std::size_t bits = 64;
  while (bits < std::size_t{token_count_} * 8) bits *= 2;
  return bits / 64;
}

void RankTable::filter_fill(std::uint64_t* filter) const {
  const std::size_t words = filter_words();
  const std::uint64_t mask = words * 64 - 1;
  std::fill(filter, filter + words, 0);
  for (std::size_t i = 0; i <= mask_; ++i) {
    if (table_[i].length == 0) continue;
    // These are the hash bits `find_hashed` tests, so every token's bit is set and a clear bit
    // proves a miss.
    const std::uint64_t bit = (table_[i].hash >> 40) & mask;
    filter[bit >> 6] |= std::uint64_t{1} << (bit & 63);
  }
}

}  // namespace vortan::bpe
