#include "pipeline/dedup.hpp"

#include <bit>

#include "core/error.hpp"
#include "core/parallel.hpp"
#include "core/text.hpp"

namespace vortan {

// g++ 12 wrongly warns that moving the new integer value may read the variant's inactive vector members.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
void set_duplicate_count(Document& doc, std::uint64_t count) { doc.metadata.insert("duplicate_count", count); }
#pragma GCC diagnostic pop

std::string_view ChunkDeduplicator::key(std::string_view stripped, std::string& storage) const {
  if (plain_keys() || stripped.empty()) return stripped;
  storage.clear();
  if (exact) {
    text::append_lower(storage, stripped);
  } else if (case_sensitive) {
    text::append_collapsed_words(storage, stripped);
  } else {
    std::string collapsed;
    text::append_collapsed_words(collapsed, stripped);
    text::append_lower(storage, collapsed);
  }
  return storage;
}

namespace {

constexpr std::uint64_t kTagMask = 0xFFFFFFFF00000000ULL;

/// First occurrences among the keys that `member(i)` accepts (non-empty ones), in input order: sets
/// `count_at[i]` of each first occurrence to the number of accepted keys equal to it.
///
/// Open addressing, at most half full. A slot holds the upper half of its key's hash and 1 + the input
/// position of its first occurrence (0 when empty), so most mismatches are settled without touching a key.
/// Slots and keys are prefetched a few items ahead: comparing a repeat with its first occurrence reads two
/// texts that are usually no longer in cache.
template <class Member>
void first_occurrences(std::span<const std::string_view> keys, std::span<const std::uint64_t> hashes,
                       std::span<std::uint64_t> count_at, Member&& member) {
  constexpr std::size_t kAhead = 8;
  const std::size_t n = keys.size();
  std::size_t members = 0;
  for (std::size_t i = 0; i < n; ++i) members += member(i);
  const std::size_t mask = std::bit_ceil(2 * members + 2) - 1;
  std::vector<std::uint64_t> slots(mask + 1, 0);
  for (std::size_t i = 0; i < n; ++i) {
    if (i + 2 * kAhead < n && member(i + 2 * kAhead)) __builtin_prefetch(&slots[hashes[i + 2 * kAhead] & mask]);
    if (i + kAhead < n && member(i + kAhead)) {
      const std::uint64_t ahead = hashes[i + kAhead];
      const std::uint64_t slot = slots[ahead & mask];
      if (slot != 0 && (slot & kTagMask) == (ahead & kTagMask)) {
        __builtin_prefetch(keys[(slot & ~kTagMask) - 1].data());
        __builtin_prefetch(keys[i + kAhead].data());
      }
    }
    if (!member(i)) continue;
    const std::uint64_t hash = hashes[i];
    const std::uint64_t tag = hash & kTagMask;
    for (std::size_t s = hash & mask;; s = (s + 1) & mask) {
      const std::uint64_t slot = slots[s];
      if (slot == 0) {
        slots[s] = tag | (i + 1);
        count_at[i] = 1;
        break;
      }
      if ((slot & kTagMask) != tag) continue;
      const std::size_t first = (slot & ~kTagMask) - 1;
      if (keys[first] == keys[i]) {
        ++count_at[first];
        break;
      }
    }
  }
}

ChunkDeduplicator::Kept collect(std::span<const std::uint64_t> count_at) {
  ChunkDeduplicator::Kept kept;
  for (std::size_t i = 0; i < count_at.size(); ++i) {
    if (count_at[i] == 0) continue;
    kept.positions.push_back(i);
    kept.counts.push_back(count_at[i]);
  }
  return kept;
}

}  // namespace

ChunkDeduplicator::Kept ChunkDeduplicator::select(std::span<const std::string_view> keys,
                                                  std::span<const std::uint64_t> hashes) {
  VORTAN_CHECK(keys.size() < 0xFFFFFFFFULL);  // positions fit the low half of a slot
  std::vector<std::uint64_t> count_at(keys.size(), 0);
  first_occurrences(keys, hashes, count_at, [&](std::size_t i) { return !keys[i].empty(); });
  return collect(count_at);
}

ChunkDeduplicator::Kept ChunkDeduplicator::par_select(std::span<const std::string_view> keys,
                                                      std::span<const std::uint64_t> hashes) {
  // Groups by hash bits 28 and 29: below the tags of the slots, above any table index in practice.
  constexpr std::size_t kGroups = 4;  // each group scans every hash: few groups, enough to share out
  VORTAN_CHECK(keys.size() < 0xFFFFFFFFULL);
  std::vector<std::uint64_t> count_at(keys.size(), 0);
  Status status = parallel_for_each(kGroups, [&](std::size_t group) -> Status {
    first_occurrences(keys, hashes, count_at, [&](std::size_t i) {
      return !keys[i].empty() && ((hashes[i] >> 28) & (kGroups - 1)) == group;
    });
    return {};
  });
  VORTAN_CHECK(status.has_value());
  return collect(count_at);
}

std::vector<Document> ChunkDeduplicator::deduplicate(std::span<const Document* const> docs) const {
  // Normalised keys live in `storage`, one string per document, so no view moves.
  std::vector<std::string> storage(plain_keys() ? 1 : docs.size());
  std::vector<std::string_view> keys(docs.size());
  std::vector<std::uint64_t> hashes(docs.size());
  for (std::size_t i = 0; i < docs.size(); ++i) {
    keys[i] = key(text::trim(docs[i]->content), storage[plain_keys() ? 0 : i]);
    hashes[i] = hash_key(keys[i]);
  }
  const Kept kept = select(keys, hashes);
  std::vector<Document> out;
  out.reserve(kept.positions.size());
  for (std::size_t k = 0; k < kept.positions.size(); ++k) {
    Document doc = *docs[kept.positions[k]];
    if (count_duplicates) set_duplicate_count(doc, kept.counts[k]);
    out.push_back(std::move(doc));
  }
  return out;
}

std::vector<Document> ChunkDeduplicator::deduplicate(std::span<const Document> docs) const {
  std::vector<const Document*> refs(docs.size());
  for (std::size_t i = 0; i < docs.size(); ++i) refs[i] = &docs[i];
  return deduplicate(std::span<const Document* const>(refs));
}

}  // namespace vortan
