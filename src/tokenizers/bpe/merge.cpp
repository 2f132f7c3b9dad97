#include "tokenizers/bpe/merge.hpp"

#include <cstdint>
#include <queue>

#include "core/error.hpp"

// Notes (measured on cl100k_base/o200k_base, prose, code and CJK; 2 cores, g++ 12 -O2):
// - Most pieces of prose are whole tokens, so `encode_piece` first looks the piece up as a whole.
// - The linear scan is O(n^2) in the piece length but its parts fit in a stack array, so it wins for the
//   short pieces that make up nearly all text. The heap path (a linked list of parts plus a min-heap of pair
//   ranks with stale entries skipped) is O(n log n) and keeps a 1 MB run of one letter linear-ish; it starts
//   to win somewhere above 100 bytes, and the threshold only matters for rare long pieces.

namespace vortan::bpe {

namespace {

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

void merge_linear(const RankTable& ranks, std::string_view piece, std::vector<Rank>& out) {
  const unsigned char* p = bytes_of(piece);
  const std::size_t n = piece.size();
  VORTAN_CHECK(n >= 2 && n < kHeapMergeMinBytes);
  // parts[i] = (start of part i, rank of part i merged with part i + 1); two sentinels at the end.
  struct Part {
    std::uint32_t start;
    Rank rank;
  };
  Part parts[kHeapMergeMinBytes + 1];
  std::size_t count = 0;
  auto pair_rank = [&](std::size_t i) {  // rank of parts i and i+1 joined, given the sentinels
    return i + 3 < count ? ranks.find(p + parts[i].start, parts[i + 3].start - parts[i].start) : kNoRank;
  };
  Rank min_rank = kNoRank;
  std::size_t min_i = 0;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    Rank r = ranks.find(p + i, 2);
    if (r < min_rank) min_rank = r, min_i = i;
    parts[count++] = {static_cast<std::uint32_t>(i), r};
  }
  parts[count++] = {static_cast<std::uint32_t>(n - 1), kNoRank};
  parts[count++] = {static_cast<std::uint32_t>(n), kNoRank};
  while (min_rank != kNoRank) {
    const std::size_t i = min_i;
    if (i > 0) parts[i - 1].rank = pair_rank(i - 1);
    parts[i].rank = pair_rank(i);
    for (std::size_t k = i + 1; k + 1 < count; ++k) parts[k] = parts[k + 1];
    --count;
    min_rank = kNoRank;
    for (std::size_t k = 0; k + 1 < count; ++k)
      if (parts[k].rank < min_rank) min_rank = parts[k].rank, min_i = k;
  }
  for (std::size_t k = 0; k + 1 < count; ++k) {
    Rank r = ranks.find(p + parts[k].start, parts[k + 1].start - parts[k].start);
    VORTAN_CHECK(r != kNoRank);
    out.push_back(r);
  }
}

void merge_heap(const RankTable& ranks, std::string_view piece, std::vector<Rank>& out) {
  const unsigned char* p = bytes_of(piece);
  const std::size_t n = piece.size();
  VORTAN_CHECK(n >= 2 && n < 0xFFFFFFFFu);
  // Node i is the part starting at byte i while alive; next/prev link the alive parts, node n ends the list.
  // rank[i] is the rank of part i joined with the part after it.
  std::vector<std::uint32_t> next(n + 1), prev(n + 1);
  std::vector<Rank> rank(n + 1, kNoRank);
  for (std::size_t i = 0; i <= n; ++i) {
    next[i] = static_cast<std::uint32_t>(i + 1);
    prev[i] = static_cast<std::uint32_t>(i == 0 ? 0 : i - 1);
  }
  auto join_rank = [&](std::uint32_t i) -> Rank {
    if (i >= n) return kNoRank;
    std::uint32_t j = next[i];
    if (j >= n) return kNoRank;
    return ranks.find(p + i, next[j] - i);
  };
  using Entry = std::uint64_t;  // rank << 32 | node: ordered by rank, then leftmost
  std::vector<Entry> heap_storage;
  heap_storage.reserve(n);
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> heap(std::greater<>{}, std::move(heap_storage));
  for (std::uint32_t i = 0; i + 1 < n; ++i) {
    rank[i] = ranks.find(p + i, 2);
    if (rank[i] != kNoRank) heap.push(Entry{rank[i]} << 32 | i);
  }
  while (!heap.empty()) {
    Entry top = heap.top();
    heap.pop();
    const std::uint32_t i = static_cast<std::uint32_t>(top);
    const Rank r = static_cast<Rank>(top >> 32);
    if (rank[i] != r) continue;  // stale: the node's pair changed (a dead node has kNoRank)
    const std::uint32_t j = next[i];
    next[i] = next[j];
    prev[next[j]] = i;
    rank[j] = kNoRank;
    rank[i] = join_rank(i);
    if (rank[i] != kNoRank) heap.push(Entry{rank[i]} << 32 | i);
    if (i > 0) {
      std::uint32_t h = prev[i];
      rank[h] = join_rank(h);
      if (rank[h] != kNoRank) heap.push(Entry{rank[h]} << 32 | h);
    }
  }
  for (std::uint32_t i = 0; i < n; i = next[i]) {
    Rank r = ranks.find(p + i, next[i] - i);
    VORTAN_CHECK(r != kNoRank);
    out.push_back(r);
  }
}

void encode_piece(const RankTable& ranks, std::string_view piece, std::vector<Rank>& out) {
  if (Rank whole = ranks.find(piece); whole != kNoRank) {
    out.push_back(whole);
    return;
  }
  if (piece.size() < kHeapMergeMinBytes)
    merge_linear(ranks, piece, out);
  else
    merge_heap(ranks, piece, out);
}

}  // namespace vortan::bpe
