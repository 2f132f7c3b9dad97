// HTML source split at its block-level tags, then at blank lines, lines and spaces.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "chunkers/recursive.hpp"
#include "core/chunker.hpp"

namespace vortan {

/// A `RecursiveChunker` whose separators are opening block tags at the start of a line ("\n<div", "\n<p", ...),
/// matched without regard to ASCII letter case. Chunks are slices of the HTML source, markup included, in the
/// letter case of the input.
///
/// Settings are checked by `chunk` (as the recursive chunker does). Immutable; safe to share between threads.
///
/// Each chunk's metadata: "chunk_index", "length", "format" ("html").
class HtmlChunker final : public Chunker {
 public:
  static const std::vector<std::string>& separators();

  HtmlChunker(std::size_t chunk_size = 1200, std::size_t overlap = 150)
      : inner_(chunk_size, overlap, separators()) {}

  Result<Chunks> chunk(std::string_view text) const override;

  std::size_t chunk_size() const { return inner_.chunk_size(); }  ///< bytes of UTF-8
  std::size_t overlap() const { return inner_.overlap(); }        ///< bytes of UTF-8

 private:
  RecursiveChunker inner_;
};

}  // namespace vortan
