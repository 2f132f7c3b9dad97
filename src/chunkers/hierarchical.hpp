// Parent/child chunking for parent-document retrieval: large parents for context, small children to match.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chunkers/recursive.hpp"
#include "core/chunker.hpp"

namespace vortan {

/// One parent chunk and the children cut from it, in order.
struct HierarchicalChunkPair {
  Document parent;
  Chunks children;
};

/// A node of the three-level tree of `HierarchicalChunker::chunk_tree`: the root holds the whole text, its
/// children the parents, their children the child chunks.
///
/// Invariant: `depth` is 0 for the root (no `parent_id`), 1 for a parent node (`parent_id` "root"), 2 for a
/// child node (`parent_id` the parent node's id, no children).
struct HierarchyNode {
  std::string id;
  std::optional<std::string> parent_id;
  std::size_t depth = 0;
  Document document;
  std::vector<HierarchyNode> children;
};

/// Cuts a text into parents with one `RecursiveChunker` and each parent into children with another, and links
/// them through metadata.
///
/// Parent metadata: the recursive chunker's keys plus "chunk_type" ("parent"), "parent_id" ("parent-{p}"),
/// "child_count", "depth" (0). Child metadata: the recursive chunker's keys (its "chunk_index" counts within
/// the parent) plus "chunk_type" ("child"), "parent_id", "child_index", "depth" (1) and "parent_preview" (the
/// parent's first 100 characters).
///
/// `with_sizes` checks only that children are smaller than parents; the sizes and overlaps themselves are
/// checked by the recursive chunkers when a text is chunked (`EmptyInput`, `InvalidChunkSize`,
/// `InvalidOverlap`). Immutable after construction; safe to share between threads.
class HierarchicalChunker final : public Chunker {
 public:
  /// Characters of the parent's content a child carries as "parent_preview".
  static constexpr std::size_t kPreviewChars = 100;

  /// The chunker with parents included in the flat list, or `Generic` ("child_size must be smaller than
  /// parent_size") when `child_size >= parent_size`. Sizes and overlaps are bytes of UTF-8.
  static Result<HierarchicalChunker> with_sizes(std::size_t parent_size, std::size_t parent_overlap,
                                                std::size_t child_size, std::size_t child_overlap);

  /// The same chunker with `include_parents` replaced.
  HierarchicalChunker with_include_parents(bool include_parents) const {
    HierarchicalChunker copy = *this;
    copy.include_parents_ = include_parents;
    return copy;
  }

  /// The flat list: each parent followed by its children, or the children alone without parents.
  Result<Chunks> chunk(std::string_view text) const override;

  /// One pair per parent, whatever `include_parents` says.
  Result<std::vector<HierarchicalChunkPair>> chunk_hierarchical(std::string_view text) const;

  /// The root node (the whole text, unstripped) over one node per parent over one node per child.
  Result<HierarchyNode> chunk_tree(std::string_view text) const;

  const RecursiveChunker& parent_chunker() const { return parent_; }
  const RecursiveChunker& child_chunker() const { return child_; }
  bool include_parents() const { return include_parents_; }

 private:
  HierarchicalChunker(RecursiveChunker parent, RecursiveChunker child)
      : parent_(std::move(parent)), child_(std::move(child)) {}

  RecursiveChunker parent_;
  RecursiveChunker child_;
  bool include_parents_ = true;
};

}  // namespace vortan
