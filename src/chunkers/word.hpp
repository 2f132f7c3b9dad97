// Fixed windows of words.
#pragma once

#include <cstddef>

#include "core/chunker.hpp"

namespace vortan {

/// Cuts a text into windows of `chunk_size` words (maximal runs of non-White_Space characters), consecutive
/// windows sharing `overlap` words. A chunk is its words joined by single spaces.
///
/// Settings are checked by `chunk`, not on construction. Immutable; safe to share between threads.
///
/// Each chunk's metadata: "length" (bytes), "word_count", "start_word" and "end_word" (word positions, end
/// exclusive), "chunk_index".
class WordChunker final : public Chunker {
 public:
  WordChunker(std::size_t chunk_size = 200, std::size_t overlap = 20) : chunk_size_(chunk_size), overlap_(overlap) {}

  Result<Chunks> chunk(std::string_view text) const override;

  std::size_t chunk_size() const { return chunk_size_; }  ///< words
  std::size_t overlap() const { return overlap_; }        ///< words

 private:
  std::size_t chunk_size_;
  std::size_t overlap_;
};

}  // namespace vortan
