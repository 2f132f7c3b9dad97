// Merging runs of small chunks into larger ones.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/document.hpp"

namespace vortan {

/// Merges runs of consecutive small chunks, joined by `separator`, into chunks of at most `max_characters`
/// bytes of UTF-8 (the name says characters; for ASCII text the two agree). Greedy and order-keeping: a packed
/// chunk is always a run of consecutive non-blank input chunks, and a chunk longer than the limit on its own
/// forms a packed chunk by itself, never split. Chunks are measured and merged with leading and trailing
/// White_Space removed.
///
/// Each packed chunk carries the first member's metadata; for two or more members the position-like keys
/// (`kSpanKeys`) are reconciled: a value shared by every member that has the key survives, differing values
/// are replaced by "merged_<key>", an array with one entry per member (null where a member lacks the key).
/// Then "merged_chunk_count", "source_indices" (input positions of the members), "length" (bytes) and
/// "chunk_index" (position among the packed chunks) are set.
///
/// Never fails; blank chunks are dropped. Immutable; safe to share between threads.
class ChunkPacker {
 public:
  static constexpr std::array<std::string_view, 17> kSpanKeys = {
      "page_number", "header_path", "headers",     "start_row",      "end_row",      "start_char",
      "end_char",    "start_word",  "end_word",    "token_start",    "token_end",    "char_start",
      "char_end",    "start_sentence", "end_sentence", "start_paragraph", "end_paragraph"};

  /// Which input positions go into which packed chunk: group `g` is `members[starts[g] .. starts[g + 1])`.
  struct Plan {
    std::vector<std::size_t> members;
    std::vector<std::size_t> starts;  // one more entry than there are groups
    std::vector<std::size_t> lengths;  // merged byte length of each group

    std::size_t group_count() const { return lengths.size(); }
    std::span<const std::size_t> group(std::size_t g) const {
      return std::span(members).subspan(starts[g], starts[g + 1] - starts[g]);
    }
  };

  explicit ChunkPacker(std::size_t max_characters = 1000, std::string separator = "\n\n")
      : max_characters_(max_characters), separator_(std::move(separator)) {}

  /// The packed chunks of `docs`, in order.
  std::vector<Document> pack(std::span<const Document> docs) const;
  /// The same for documents held elsewhere, which the call only reads.
  std::vector<Document> pack(std::span<const Document* const> docs) const;

  /// The grouping of chunks whose stripped texts are `texts` (blank ones belong to no group).
  Plan plan(std::span<const std::string_view> texts) const;
  /// Packed chunk `g` of `plan`. `metadata_of(i)` gives the metadata of input chunk `i`. Room is made for
  /// `extra_keys` more metadata entries that the caller will add.
  template <class MetadataOf>
  Document build(const Plan& plan, std::size_t g, std::span<const std::string_view> texts,
                 MetadataOf&& metadata_of, std::size_t extra_keys = 0) const;

  std::size_t max_characters() const { return max_characters_; }  ///< bytes of UTF-8
  const std::string& separator() const { return separator_; }

 private:
  Document build_from(std::span<const std::size_t> members, std::size_t length, std::size_t chunk_index,
                      std::span<const std::string_view> texts, std::span<const Metadata* const> metadata,
                      std::size_t extra_keys) const;

  std::size_t max_characters_;
  std::string separator_;
};

template <class MetadataOf>
Document ChunkPacker::build(const Plan& plan, std::size_t g, std::span<const std::string_view> texts,
                            MetadataOf&& metadata_of, std::size_t extra_keys) const {
  std::span<const std::size_t> members = plan.group(g);
  constexpr std::size_t kInline = 16;
  std::array<const Metadata*, kInline> inline_metadata;
  std::vector<const Metadata*> heap_metadata;
  std::span<const Metadata*> metadata;
  if (members.size() <= kInline) {
    metadata = std::span(inline_metadata).first(members.size());
  } else {
    heap_metadata.resize(members.size());
    metadata = heap_metadata;
  }
  for (std::size_t m = 0; m < members.size(); ++m) metadata[m] = &metadata_of(members[m]);
  return build_from(members, plan.lengths[g], g, texts, metadata, extra_keys);
}

}  // namespace vortan
