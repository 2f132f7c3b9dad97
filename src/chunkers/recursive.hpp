// The general-purpose recursive separator splitter, and the base splitter many other chunkers embed.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/chunker.hpp"

namespace vortan {

namespace detail {
struct SplitPlan;
}

/// Where a separator goes when a text is cut at it.
enum class SeparatorPlacement {
  Start,  ///< at the beginning of the piece that follows it
  End,    ///< at the end of the piece before it
  Drop,   ///< removed
};

/// Cuts a text at the coarsest separator that occurs in it, recursing with finer separators into pieces that
/// are still too long, then merges the pieces back into chunks of at most `chunk_size` bytes with up to
/// `overlap` bytes of whole pieces carried into the next chunk. An empty separator stands for the character
/// split (runs of `chunk_size` characters); separators after it are never used.
///
/// Construction checks nothing; `chunk` reports `EmptyInput`, `InvalidChunkSize` and `InvalidOverlap`, in that
/// order. Immutable after construction; share as `std::shared_ptr<const RecursiveChunker>`.
///
/// Separators that start with a line break are looked up in one pass over the text's line breaks, which lists
/// where each of them begins; a piece then asks each list whether the separator occurs inside it and walks
/// only its positions. Other separators are found by scanning the pieces that get as far as them. The pieces
/// being cut are kept on the heap, so however long the separator list, the nesting uses no call stack.
///
/// Each chunk's metadata: "chunk_index" and "length" (bytes of the trimmed content).
class RecursiveChunker final : public Chunker {
 public:
  static const std::vector<std::string>& default_separators();

  RecursiveChunker() : RecursiveChunker(1000, 120) {}
  RecursiveChunker(std::size_t chunk_size, std::size_t overlap)
      : RecursiveChunker(chunk_size, overlap, default_separators()) {}
  RecursiveChunker(std::size_t chunk_size, std::size_t overlap, std::vector<std::string> separators,
                   SeparatorPlacement placement = SeparatorPlacement::Start)
      : chunk_size_(chunk_size),
        overlap_(overlap),
        separators_(std::move(separators)),
        placement_(placement),
        plan_(make_plan(separators_)) {}

  Result<Chunks> chunk(std::string_view text) const override;

  /// The chunk texts alone, without documents; for the chunkers that embed this one and build their own.
  Result<std::vector<std::string>> chunk_texts(std::string_view text) const;

  /// The chunk texts as slices of `text` (trimmed windows). Requires a placement that keeps separators
  /// (Start or End), under which every window is one slice of the text. With `ascii_case_insensitive` the
  /// separators are matched as if the text's ASCII capitals were lower case (the separators are compared as
  /// given), and the slices still show the text as it is.
  Result<std::vector<std::string_view>> chunk_slices(std::string_view text, bool ascii_case_insensitive = false) const;

  /// The split step alone: the pieces of `text`, in text order (`ascii_case_insensitive` as for `chunk_slices`).
  std::vector<std::string_view> split(std::string_view text, bool ascii_case_insensitive = false) const;

  std::size_t chunk_size() const { return chunk_size_; }  ///< bytes of UTF-8
  std::size_t overlap() const { return overlap_; }        ///< bytes of UTF-8
  const std::vector<std::string>& separators() const { return separators_; }
  SeparatorPlacement placement() const { return placement_; }

 private:
  static std::shared_ptr<const detail::SplitPlan> make_plan(const std::vector<std::string>& separators);
  Status check(std::string_view text) const;
  void split_into(std::string_view text, bool ascii_case_insensitive, std::vector<std::string_view>& out) const;
  template <class Emit>
  void merge(const std::vector<std::string_view>& pieces, Emit&& emit) const;

  std::size_t chunk_size_;
  std::size_t overlap_;
  std::vector<std::string> separators_;
  SeparatorPlacement placement_;
  std::shared_ptr<const detail::SplitPlan> plan_;  // the separators sorted for the split, built once
};

}  // namespace vortan
