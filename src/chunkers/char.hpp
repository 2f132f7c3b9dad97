// Fixed windows of characters.
#pragma once

#include <cstddef>

#include "core/chunker.hpp"

namespace vortan {

/// Cuts a text into windows of `chunk_size` characters (Unicode scalar values), consecutive windows sharing
/// `overlap` characters. Each window is trimmed of whitespace; a window that trims to nothing is skipped.
///
/// Settings are checked by `chunk`, not on construction. Immutable; safe to share between threads.
///
/// Each chunk's metadata: "length" (bytes of the trimmed content), "char_count" (the window's characters before
/// trimming), "start_char" and "end_char" (character positions of the window in the whole text, end exclusive),
/// "chunk_index".
class CharacterChunker final : public Chunker {
 public:
  CharacterChunker(std::size_t chunk_size = 1000, std::size_t overlap = 200)
      : chunk_size_(chunk_size), overlap_(overlap) {}

  Result<Chunks> chunk(std::string_view text) const override;

  std::size_t chunk_size() const { return chunk_size_; }  ///< characters
  std::size_t overlap() const { return overlap_; }        ///< characters

 private:
  std::size_t chunk_size_;
  std::size_t overlap_;
};

}  // namespace vortan
