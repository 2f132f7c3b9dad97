// Markdown split at its ATX headers, one chunk per section, with the path of headers above each chunk.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "chunkers/recursive.hpp"
#include "core/chunker.hpp"

namespace vortan {

/// A section of a Markdown text: its header line (if any) and the text up to the next header. All text
/// fields are slices of the input.
struct MarkdownSection {
  std::vector<std::pair<int, std::string_view>> headers;  ///< (level 1-6, title), outermost first
  std::string_view content;
  bool has_code_block = false;  ///< a code-fence line occurred inside the section
};

/// Cuts Markdown at its ATX header lines ("#" to "######") into sections; lines inside fenced code blocks
/// ("```" or "~~~") are never headers. A section longer than `chunk_size` bytes is cut further by an inner
/// `RecursiveChunker` with the default separators, `chunk_size` and `overlap`.
///
/// Construction checks nothing: bad sizes fail only when a section has to be cut. Immutable; safe to share
/// between threads.
///
/// Each chunk's metadata: "length", "headers" (array of titles, outermost first), "header_path" (titles
/// joined by " > "), "has_code_block", "chunk_index".
class MarkdownChunker final : public Chunker {
 public:
  MarkdownChunker(std::size_t chunk_size = 1000, std::size_t overlap = 150, bool include_header_in_content = true)
      : inner_(chunk_size, overlap), include_header_in_content_(include_header_in_content) {}

  Result<Chunks> chunk(std::string_view text) const override;

  /// The first pass alone: the non-blank sections of `text`, in order. Never fails.
  static std::vector<MarkdownSection> sections(std::string_view text);

  std::size_t chunk_size() const { return inner_.chunk_size(); }  ///< bytes of UTF-8
  std::size_t overlap() const { return inner_.overlap(); }        ///< bytes of UTF-8, for the inner chunker
  bool include_header_in_content() const { return include_header_in_content_; }

 private:
  RecursiveChunker inner_;
  bool include_header_in_content_;
};

}  // namespace vortan
