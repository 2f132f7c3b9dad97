// Fixed windows of paragraphs.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "core/chunker.hpp"

namespace vortan {

/// The paragraphs of `text`: the pieces between occurrences of "\n\n", stripped of whitespace, empty ones
/// dropped (so three or more line feeds in a row give no empty paragraph).
std::vector<std::string_view> split_paragraphs(std::string_view text);

/// Groups `paragraphs_per_chunk` consecutive paragraphs into each chunk (joined by "\n\n"), consecutive chunks
/// sharing `overlap` paragraphs.
///
/// Settings are checked by `chunk`, not on construction. Immutable; safe to share between threads.
///
/// Each chunk's metadata: "length" (bytes), "paragraph_count", "start_paragraph", "end_paragraph" (end
/// exclusive), "chunk_index".
class ParagraphChunker final : public Chunker {
 public:
  ParagraphChunker(std::size_t paragraphs_per_chunk = 2, std::size_t overlap = 0)
      : paragraphs_per_chunk_(paragraphs_per_chunk), overlap_(overlap) {}

  Result<Chunks> chunk(std::string_view text) const override;

  std::size_t paragraphs_per_chunk() const { return paragraphs_per_chunk_; }
  std::size_t overlap() const { return overlap_; }  ///< paragraphs

 private:
  std::size_t paragraphs_per_chunk_;
  std::size_t overlap_;
};

}  // namespace vortan
