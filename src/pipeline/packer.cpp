/*
 * Packs chunks in two steps: plan walks the stripped texts once and greedily groups consecutive
 * non-blank ones by byte length, and build_from joins each group's texts with the separator and
 * derives its metadata. Position-like keys are found with span_key_index and reconciled across a
 * group's members in reconcile_span_metadata. pack trims every document, plans, then builds the
 * groups in order; the overload on documents makes a pointer list and calls the one on pointers.
 */
#include "pipeline/packer.hpp"

#include <cstring>

#include "core/text.hpp"

namespace vortan {

namespace {

constexpr std::size_t kSpanKeyCount = ChunkPacker::kSpanKeys.size();

/// The position of `key` in `kSpanKeys`, or kSpanKeyCount when it is not a span key.
std::size_t span_key_index(std::string_view key) {
  // Compared by length first, then by content with a length known at compile time (no library call).
  auto is = [&key]<std::size_t N>(const char (&literal)[N]) {
    // N counts the literal's terminating null, hence N - 1.
    return key.size() == N - 1 && std::memcmp(key.data(), literal, N - 1) == 0;
  };
  // The returned indices must match the order of kSpanKeys; a key added there needs a case here
  // under its length.
  switch (key.size()) {
    case 7: return is("headers") ? 2 : is("end_row") ? 4 : kSpanKeyCount;
    case 8: return is("end_char") ? 6 : is("end_word") ? 8 : is("char_end") ? 12 : kSpanKeyCount;
    case 9: return is("start_row") ? 3 : is("token_end") ? 10 : kSpanKeyCount;
    case 10: return is("start_char") ? 5 : is("start_word") ? 7 : is("char_start") ? 11 : kSpanKeyCount;
    case 11: return is("page_number") ? 0 : is("header_path") ? 1 : is("token_start") ? 9 : kSpanKeyCount;
    case 12: return is("end_sentence") ? 14 : kSpanKeyCount;
    case 13: return is("end_paragraph") ? 16 : kSpanKeyCount;
    case 14: return is("start_sentence") ? 13 : kSpanKeyCount;
    case 15: return is("start_paragraph") ? 15 : kSpanKeyCount;
    default: return kSpanKeyCount;
  }
}

/// Keeps span values shared by every member that has them; replaces differing ones by "merged_<key>".
void reconcile_span_metadata(Metadata& out, std::span<const Metadata* const> members) {
  // One pass over the members' entries records each member's value of each span key (null where absent).
  thread_local std::vector<const Json*> table;  // [member][span key]
  // The table is reused across calls on the same thread; assign resets every slot to null, so
  // nothing from an earlier group survives.
  table.assign(members.size() * kSpanKeyCount, nullptr);
  std::array<const Json*, kSpanKeyCount> first{};
  std::array<bool, kSpanKeyCount> differs{};
  for (std::size_t m = 0; m < members.size(); ++m) {
    for (const auto& [key, value] : *members[m]) {
      const std::size_t k = span_key_index(key);
      if (k == kSpanKeyCount) continue;
      table[m * kSpanKeyCount + k] = &value;
      // A member lacking a key does not count as differing; only a present value unequal to the
      // first one sets differs.
      if (!first[k]) {
        first[k] = &value;
      } else if (!differs[k] && !(value == *first[k])) {
        differs[k] = true;
      }
    }
  }
  for (std::size_t k = 0; k < kSpanKeyCount; ++k) {
    if (!first[k]) continue;
    const std::string_view key = ChunkPacker::kSpanKeys[k];
    // A shared value is written even when the first member lacked the key, since out starts from
    // the first member's entries only.
    if (!differs[k]) {
      out.insert(std::string(key), *first[k]);
      continue;
    }
    // Example: page_number 1, 2 and absent in three members leaves no page_number and gives
    // merged_page_number [1, 2, null].
    out.erase(key);
    Json::Array merged;
    merged.reserve(members.size());
    for (std::size_t m = 0; m < members.size(); ++m) {
      const Json* value = table[m * kSpanKeyCount + k];
      merged.push_back(value ? *value : Json());
    }
    std::string merged_key;
    merged_key.reserve(7 + key.size());
    merged_key.append("merged_").append(key);
    out.insert(std::move(merged_key), Json(std::move(merged)));  // replaces one from an earlier packing
  }
}

}  // namespace

ChunkPacker::Plan ChunkPacker::plan(std::span<const std::string_view> texts) const {
  Plan plan;
  // starts opens with 0 so group g spans starts[g] to starts[g + 1]; with no non-blank text it
  // stays [0] and there are no groups.
  plan.starts.push_back(0);
  std::size_t length = 0;
  bool open = false;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::size_t n = texts[i].size();
    if (n == 0) continue;
    // The open test keeps a text longer than the limit from closing an empty group, so it starts
    // its own group whole. With limit 10 and a two-byte separator, lengths 4, 4, 3 give 4, then 4
    // + 2 + 4 = 10, which fits, then 10 + 2 + 3 = 15, which closes the group: starts [0, 2, 3],
    // lengths [10, 3].
    if (open && length + separator_.size() + n > max_characters_) {
      plan.starts.push_back(plan.members.size());
      plan.lengths.push_back(length);
      open = false;
    }
    length = open ? length + separator_.size() + n : n;
    open = true;
    plan.members.push_back(i);
  }
  if (open) {
    plan.starts.push_back(plan.members.size());
    plan.lengths.push_back(length);
  }
  return plan;
}

Document ChunkPacker::build_from(std::span<const std::size_t> members, std::size_t length, std::size_t chunk_index,
                                 std::span<const std::string_view> texts,
                                 std::span<const Metadata* const> metadata, std::size_t extra_keys) const {
  Document packed;
  // The planned length is the exact byte size of the joined content.
  packed.content.reserve(length);
  for (std::size_t m = 0; m < members.size(); ++m) {
    if (m) packed.content.append(separator_);
    packed.content.append(texts[members[m]]);
  }
  // Room for the first member's entries, the "merged_" keys of reconciled spans (usually few), the four
  // keys set below and the caller's.
  packed.metadata.reserve(metadata.front()->size() + 4 + extra_keys + (members.size() > 1 ? 2 : 0));
  for (const auto& entry : *metadata.front()) packed.metadata.insert_unique(entry.first, entry.second);
  if (members.size() > 1) reconcile_span_metadata(packed.metadata, metadata);
  Json::Array sources;
  sources.reserve(members.size());
  for (std::size_t index : members) sources.emplace_back(index);
  packed.metadata.insert("merged_chunk_count", members.size());
  packed.metadata.insert("source_indices", Json(std::move(sources)));
  packed.metadata.insert("length", packed.content.size());
  // The group's position among the packed chunks, not an input position.
  packed.metadata.insert("chunk_index", chunk_index);
  return packed;
}

std::vector<Document> ChunkPacker::pack(std::span<const Document* const> docs) const {
  std::vector<std::string_view> texts(docs.size());
  for (std::size_t i = 0; i < docs.size(); ++i) texts[i] = text::trim(docs[i]->content);
  const Plan p = plan(texts);
  std::vector<Document> out;
  out.reserve(p.group_count());
  for (std::size_t g = 0; g < p.group_count(); ++g)
    out.push_back(build(p, g, texts, [&](std::size_t i) -> const Metadata& { return docs[i]->metadata; }));
  return out;
}

std::vector<Document> ChunkPacker::pack(std::span<const Document> docs) const {
  std::vector<const Document*> refs(docs.size());
  for (std::size_t i = 0; i < docs.size(); ++i) refs[i] = &docs[i];
  return pack(std::span<const Document* const>(refs));
}

}  // namespace vortan
