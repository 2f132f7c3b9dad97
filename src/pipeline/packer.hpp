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
/// forms a packed chunk by itself, never split.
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

  explicit ChunkPacker(std::size_t max_characters = 1000, std::string separator = "\n\n")
      : max_characters_(max_characters), separator_(std::move(separator)) {}

  /// The packed chunks of `docs`, in order.
  std::vector<Document> pack(std::span<const Document> docs) const;
  /// The same, taking the documents over: single-member groups reuse their content and metadata.
  std::vector<Document> pack(std::vector<Document>&& docs) const;

  std::size_t max_characters() const { return max_characters_; }  ///< bytes of UTF-8
  const std::string& separator() const { return separator_; }

 private:
  template <bool kOwned, class Docs>
  std::vector<Document> pack_impl(Docs& docs) const;

  std::size_t max_characters_;
  std::string separator_;
};

}  // namespace vortan
