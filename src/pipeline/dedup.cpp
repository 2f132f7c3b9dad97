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

ChunkDeduplicator::Kept ChunkDeduplicator::select(std::span<const std::string_view> keys,
                                                  std::span<const std::uint64_t> hashes) {
  // Open addressing, at most half full. A slot holds the upper half of its key's hash and 1 + the key's index
  // among the kept items (0 when empty), so most mismatches are settled without touching the key.
  VORTAN_CHECK(keys.size() < 0xFFFFFFFFULL);  // positions fit the low half of a slot
  const std::size_t capacity = std::bit_ceil(2 * keys.size() + 2);
  const std::size_t mask = capacity - 1;
  std::vector<std::uint64_t> slots(capacity, 0);
  Kept kept;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::string_view key = keys[i];
    if (key.empty()) continue;
    const std::uint64_t hash = hashes[i];
    const std::uint64_t tag = hash & 0xFFFFFFFF00000000ULL;
    for (std::size_t s = hash & mask;; s = (s + 1) & mask) {
      const std::uint64_t slot = slots[s];
      if (slot == 0) {
        slots[s] = tag | (kept.positions.size() + 1);
        kept.positions.push_back(i);
        kept.counts.push_back(1);
        break;
      }
      if ((slot & 0xFFFFFFFF00000000ULL) != tag) continue;
      const std::size_t k = (slot & 0xFFFFFFFFULL) - 1;
      if (keys[kept.positions[k]] == key) {
        ++kept.counts[k];
        break;
      }
    }
  }
  return kept;
}

ChunkDeduplicator::Kept ChunkDeduplicator::par_select(std::span<const std::string_view> keys,
                                                      std::span<const std::uint64_t> hashes) {
  // Groups by hash bits 28..31: below the tags of `select`'s slots, above any table index in practice.
  constexpr std::size_t kGroups = 16;
  auto group_of = [](std::uint64_t hash) { return (hash >> 28) & (kGroups - 1); };
  const std::size_t n = keys.size();
  VORTAN_CHECK(n < 0xFFFFFFFFULL);  // positions fit the low half of a slot
  std::vector<std::uint64_t> count_at(n, 0);  // per input position: its key's count if it is kept, else 0
  Status status = parallel_for_each(kGroups, [&](std::size_t group) -> Status {
    std::size_t members = 0;
    for (std::size_t i = 0; i < n; ++i) members += !keys[i].empty() && group_of(hashes[i]) == group;
    const std::size_t mask = std::bit_ceil(2 * members + 2) - 1;
    std::vector<std::uint64_t> slots(mask + 1, 0);  // tag | (1 + input position), 0 when empty
    for (std::size_t i = 0; i < n; ++i) {
      if (keys[i].empty() || group_of(hashes[i]) != group) continue;
      const std::uint64_t hash = hashes[i];
      const std::uint64_t tag = hash & 0xFFFFFFFF00000000ULL;
      for (std::size_t s = hash & mask;; s = (s + 1) & mask) {
        const std::uint64_t slot = slots[s];
        if (slot == 0) {
          slots[s] = tag | (i + 1);
          count_at[i] = 1;
          break;
        }
        if ((slot & 0xFFFFFFFF00000000ULL) != tag) continue;
        const std::size_t first = (slot & 0xFFFFFFFFULL) - 1;
        if (keys[first] == keys[i]) {
          ++count_at[first];
          break;
        }
      }
    }
    return {};
  });
  VORTAN_CHECK(status.has_value());
  Kept kept;
  for (std::size_t i = 0; i < n; ++i) {
    if (count_at[i] == 0) continue;
    kept.positions.push_back(i);
    kept.counts.push_back(count_at[i]);
  }
  return kept;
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
