#include "pipeline/dedup.hpp"

#include <string>
#include <string_view>
#include <unordered_map>

#include "core/text.hpp"

namespace vortan {

ChunkDeduplicator::Kept ChunkDeduplicator::find_kept(std::span<const Document> docs) const {
  const bool plain_keys = exact && case_sensitive;
  // Plain keys are views of the input; normalised ones live in `owned`, sized up front so no view moves.
  std::vector<std::string> owned(plain_keys ? 0 : docs.size());
  std::unordered_map<std::string_view, std::size_t> seen;  // key -> index into `kept`
  seen.reserve(docs.size());
  Kept kept;
  std::string collapsed;
  for (std::size_t i = 0; i < docs.size(); ++i) {
    std::string_view key = text::trim(docs[i].content);
    if (key.empty()) continue;
    if (!plain_keys) {
      std::string& k = owned[i];
      if (!exact) {
        collapsed.clear();
        text::append_collapsed_words(collapsed, key);
        if (case_sensitive) {
          k = collapsed;
        } else {
          text::append_lower(k, collapsed);
        }
      } else {
        text::append_lower(k, key);
      }
      key = k;
    }
    auto [it, inserted] = seen.try_emplace(key, kept.positions.size());
    if (inserted) {
      kept.positions.push_back(i);
      kept.counts.push_back(1);
    } else {
      ++kept.counts[it->second];
    }
  }
  return kept;
}

std::vector<Document> ChunkDeduplicator::deduplicate(std::span<const Document> docs) const {
  Kept kept = find_kept(docs);
  std::vector<Document> out;
  out.reserve(kept.positions.size());
  for (std::size_t k = 0; k < kept.positions.size(); ++k) {
    out.push_back(docs[kept.positions[k]]);
    if (count_duplicates) out.back().metadata.insert("duplicate_count", kept.counts[k]);
  }
  return out;
}

std::vector<Document> ChunkDeduplicator::deduplicate(std::vector<Document>&& docs) const {
  Kept kept = find_kept(docs);
  std::vector<Document> out;
  out.reserve(kept.positions.size());
  for (std::size_t k = 0; k < kept.positions.size(); ++k) {
    out.push_back(std::move(docs[kept.positions[k]]));
    if (count_duplicates) out.back().metadata.insert("duplicate_count", kept.counts[k]);
  }
  docs.clear();
  return out;
}

}  // namespace vortan
