#include "pipeline/packer.hpp"

#include "core/text.hpp"

namespace vortan {

namespace {

/// The run of input chunks being packed: their positions and stripped texts, and the merged length so far.
struct Group {
  std::vector<std::size_t> members;
  std::vector<std::string_view> texts;
  std::size_t length = 0;  // bytes of the merged text, separators included

  bool empty() const { return members.empty(); }
  void clear() {
    members.clear();
    texts.clear();
    length = 0;
  }
};

/// Keeps span values shared by every member that has them; replaces differing ones by "merged_<key>".
void reconcile_span_metadata(Metadata& out, std::span<const Metadata* const> members) {
  std::vector<const Json*> values(members.size());
  for (std::string_view key : ChunkPacker::kSpanKeys) {
    const Json* first = nullptr;
    bool all_equal = true;
    for (std::size_t m = 0; m < members.size(); ++m) {
      values[m] = members[m]->find(key);
      if (!values[m]) continue;
      if (!first) {
        first = values[m];
      } else if (all_equal && !(*values[m] == *first)) {
        all_equal = false;
      }
    }
    if (!first) continue;
    if (all_equal) {
      out.insert(std::string(key), *first);
      continue;
    }
    out.erase(key);
    Json::Array merged;
    merged.reserve(members.size());
    for (const Json* value : values) merged.push_back(value ? *value : Json());
    out.insert("merged_" + std::string(key), Json(std::move(merged)));
  }
}

}  // namespace

template <bool kOwned, class Docs>
std::vector<Document> ChunkPacker::pack_impl(Docs& docs) const {
  std::vector<Document> out;
  Group group;
  std::vector<const Metadata*> member_metadata;

  auto emit = [&] {
    if (group.empty()) return;
    Document packed;
    const std::size_t count = group.members.size();
    auto& first = docs[group.members.front()];
    if (count == 1) {
      // Reuse the chunk itself when it needs no stripping and is ours to take.
      if constexpr (kOwned) {
        packed.content = group.texts.front().size() == first.content.size() ? std::move(first.content)
                                                                            : std::string(group.texts.front());
        packed.metadata = std::move(first.metadata);
      } else {
        packed.content = std::string(group.texts.front());
        packed.metadata = first.metadata;
      }
    } else {
      packed.content.reserve(group.length);
      for (std::size_t m = 0; m < count; ++m) {
        if (m) packed.content.append(separator_);
        packed.content.append(group.texts[m]);
      }
      member_metadata.clear();
      for (std::size_t index : group.members) member_metadata.push_back(&docs[index].metadata);
      packed.metadata = docs[group.members.front()].metadata;
      reconcile_span_metadata(packed.metadata, member_metadata);
    }
    Json::Array sources;
    sources.reserve(count);
    for (std::size_t index : group.members) sources.emplace_back(index);
    packed.metadata.insert("merged_chunk_count", count);
    packed.metadata.insert("source_indices", Json(std::move(sources)));
    packed.metadata.insert("length", packed.content.size());
    packed.metadata.insert("chunk_index", out.size());
    out.push_back(std::move(packed));
    group.clear();
  };

  for (std::size_t i = 0; i < docs.size(); ++i) {
    std::string_view text = text::trim(docs[i].content);
    if (text.empty()) continue;
    if (!group.empty()) {
      if (group.length + separator_.size() + text.size() > max_characters_) {
        emit();
      } else {
        group.length += separator_.size();
      }
    }
    group.members.push_back(i);
    group.texts.push_back(text);
    group.length += text.size();
  }
  emit();
  return out;
}

std::vector<Document> ChunkPacker::pack(std::span<const Document> docs) const { return pack_impl<false>(docs); }

std::vector<Document> ChunkPacker::pack(std::vector<Document>&& docs) const {
  std::vector<Document> out = pack_impl<true>(docs);
  docs.clear();
  return out;
}

}  // namespace vortan
