#include "tokenizers/bpe/merge.hpp"

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <functional>

#include "core/error.hpp"

// Notes (measured with perf on cl100k_base and o200k_base over prose, code and CJK text, 2 shared cores):
// - Most pieces of prose and code are whole tokens, so `encode_piece` first looks the piece up as a whole.
// - The time goes to rank lookups that miss the cache, not to arithmetic. What helped, in this order: a
//   table slot that holds the full 64-bit hash and the length (a key of up to 8 bytes is then identified
//   without reading the token's bytes); a 65,536-entry table for the first lookups of every merge, the byte
//   pairs; a filter of about 8 bits per token that answers most lookups of non-tokens (frequent in CJK text,
//   where pairs across characters are rarely tokens) from cache; and keeping the token of each part during the
//   merge instead of looking it up again at the end (a part merged at rank r is token r).
// - The linear scan is O(n^2) in the piece length, but its arrays sit on the stack and the scan for the lowest
//   rank is a vectorised minimum. The heap path (parts in a linked list, a min-heap of (rank, position) with
//   stale entries skipped, scratch buffers reused per thread) is O(n log n). On pieces of random CJK
//   characters the two cross between 48 and 96 bytes (linear 24 vs heap 22 MB/s at 48 bytes, 14 vs 20 MB/s at
//   192), hence kHeapMergeMinBytes = 64. A 1 MB run of one letter takes about 0.2 s through the heap.
// - bpe.cpp memoises the merges of short pieces per thread (most words of prose and code repeat), and the
//   parts are shifted by a plain loop: calls to memmove for a few dozen bytes showed up at 6% in perf.
// - Tried and dropped: memoising whole-token pieces as well (the direct-mapped memo then thrashes on the many
//   distinct words of prose: 97 -> 89 MB/s with o200k_base); the heap path for everything (prose at a third of the speed: it pays its setup on
//   every short word that is not a whole token).

namespace vortan::bpe {

namespace {

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

void merge_linear(const RankTable& ranks, std::string_view piece, std::vector<Rank>& out) {
  const unsigned char* p = bytes_of(piece);
  const std::size_t n = piece.size();
  VORTAN_CHECK(n >= 2 && n < kHeapMergeMinBytes);
  // Part k starts at byte start[k] and is token[k]; rank[k] is the rank of parts k and k + 1 joined. Two
  // sentinel parts end the arrays. Starts and ranks live in separate arrays so that the scan for the lowest
  // rank is a plain, vectorisable minimum over 32-bit values. A merged part's token is the rank it merged at.
  std::uint32_t start[kHeapMergeMinBytes + 1];
  Rank rank[kHeapMergeMinBytes + 1];
  Rank token[kHeapMergeMinBytes + 1];
  std::size_t count = n + 1;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    start[i] = static_cast<std::uint32_t>(i);
    rank[i] = ranks.find_pair(p + i);
    token[i] = ranks.find_byte(p[i]);
  }
  token[n - 1] = ranks.find_byte(p[n - 1]);
  start[n - 1] = static_cast<std::uint32_t>(n - 1);
  rank[n - 1] = kNoRank;
  start[n] = static_cast<std::uint32_t>(n);
  rank[n] = kNoRank;
  // Rank of parts k and k + 1 joined, computed before part k + 1 is removed (so it ends at start[k + 3]).
  auto joined_rank = [&](std::size_t k) {
    return k + 3 < count ? ranks.find(p + start[k], start[k + 3] - start[k]) : kNoRank;
  };
  for (;;) {
    Rank min_rank = kNoRank;
    for (std::size_t k = 0; k + 1 < count; ++k) min_rank = rank[k] < min_rank ? rank[k] : min_rank;
    if (min_rank == kNoRank) break;
    std::size_t i = 0;
    while (rank[i] != min_rank) ++i;  // the leftmost pair of that rank
    if (i > 0) rank[i - 1] = joined_rank(i - 1);
    rank[i] = joined_rank(i);
    token[i] = min_rank;
    for (std::size_t k = i + 1; k + 1 < count; ++k) {  // short: a loop beats a call to memmove
      start[k] = start[k + 1];
      rank[k] = rank[k + 1];
      token[k] = token[k + 1];
    }
    --count;
  }
  out.insert(out.end(), token, token + (count - 1));
}

void merge_heap(const RankTable& ranks, std::string_view piece, std::vector<Rank>& out) {
  const unsigned char* p = bytes_of(piece);
  const std::size_t n = piece.size();
  VORTAN_CHECK(n >= 2 && n < 0xFFFFFFFFu);
  // Node i is the part starting at byte i while alive; next/prev link the alive parts, node n ends the list.
  // rank[i] is the rank of part i joined with the part after it. The buffers are reused by the thread's later
  // long pieces.
  struct Scratch {
    std::vector<std::uint32_t> next, prev;
    std::vector<Rank> rank, token;
    std::vector<std::uint64_t> heap;
  };
  thread_local Scratch scratch;
  std::vector<std::uint32_t>& next = scratch.next;
  std::vector<std::uint32_t>& prev = scratch.prev;
  std::vector<Rank>& rank = scratch.rank;
  std::vector<Rank>& token = scratch.token;  // token[i]: the token of part i while alive
  next.resize(n + 1);
  prev.resize(n + 1);
  rank.assign(n + 1, kNoRank);
  token.resize(n + 1);
  for (std::size_t i = 0; i < n; ++i) token[i] = ranks.find_byte(p[i]);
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
  // Entries are rank << 32 | node: ordered by rank, then leftmost. A min-heap on the reused vector.
  using Entry = std::uint64_t;
  std::vector<Entry>& heap_items = scratch.heap;
  heap_items.clear();
  struct Heap {
    std::vector<Entry>& v;
    bool empty() const { return v.empty(); }
    Entry top() const { return v.front(); }
    void push(Entry e) {
      v.push_back(e);
      std::push_heap(v.begin(), v.end(), std::greater<>{});
    }
    void pop() {
      std::pop_heap(v.begin(), v.end(), std::greater<>{});
      v.pop_back();
    }
  } heap{heap_items};
  for (std::uint32_t i = 0; i + 1 < n; ++i) {
    rank[i] = ranks.find_pair(p + i);
    if (rank[i] != kNoRank) heap_items.push_back(Entry{rank[i]} << 32 | i);
  }
  std::make_heap(heap_items.begin(), heap_items.end(), std::greater<>{});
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
    token[i] = r;
    rank[i] = join_rank(i);
    if (rank[i] != kNoRank) heap.push(Entry{rank[i]} << 32 | i);
    if (i > 0) {
      std::uint32_t h = prev[i];
      rank[h] = join_rank(h);
      if (rank[h] != kNoRank) heap.push(Entry{rank[h]} << 32 | h);
    }
  }
  for (std::uint32_t i = 0; i < n; i = next[i]) out.push_back(token[i]);
}

void encode_piece(const RankTable& ranks, std::string_view piece, std::vector<Rank>& out) {
  if (Rank whole = ranks.find(piece); whole != kNoRank) {
    out.push_back(whole);
    return;
  }
  merge_piece(ranks, piece, out);
}

void merge_piece(const RankTable& ranks, std::string_view piece, std::vector<Rank>& out) {
  if (piece.size() < kHeapMergeMinBytes)
    merge_linear(ranks, piece, out);
  else
    merge_heap(ranks, piece, out);
}

}  // namespace vortan::bpe
