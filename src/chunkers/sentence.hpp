// The sentence splitter and the sentence-window chunker.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "core/chunker.hpp"

namespace vortan {

/// The system's one sentence splitter: the sentences of `text`, in order, each a slice of `text` stripped of
/// whitespace. A sentence ends after ".", "!" or "?" (and a closing quote, parenthesis or bracket right after
/// it) when whitespace or the end of the text follows; a full stop after another full stop or ending one of
/// a fixed list of abbreviations ("dr.", "e.g.", ...) does not end a sentence. Never fails; a blank text gives
/// an empty list. One forward pass over the bytes; every byte tested is ASCII, so no character is cut.
std::vector<std::string_view> split_sentences(std::string_view text);

/// Groups `sentences_per_chunk` consecutive sentences into each chunk (joined by single spaces), consecutive
/// chunks sharing `overlap` sentences; with `max_characters`, a longer chunk is cut to its first
/// `max_characters` characters and stripped.
///
/// Settings are checked by `chunk`, not on construction. Immutable; safe to share between threads.
///
/// Each chunk's metadata: "length" (bytes, after any cut), "sentence_count", "start_sentence", "end_sentence"
/// (end exclusive), "chunk_index".
class SentenceChunker final : public Chunker {
 public:
  SentenceChunker(std::size_t sentences_per_chunk = 3, std::size_t overlap = 1,
                  std::optional<std::size_t> max_characters = std::nullopt)
      : sentences_per_chunk_(sentences_per_chunk), overlap_(overlap), max_characters_(max_characters) {}

  Result<Chunks> chunk(std::string_view text) const override;

  std::size_t sentences_per_chunk() const { return sentences_per_chunk_; }
  std::size_t overlap() const { return overlap_; }  ///< sentences
  std::optional<std::size_t> max_characters() const { return max_characters_; }

 private:
  std::size_t sentences_per_chunk_;
  std::size_t overlap_;
  std::optional<std::size_t> max_characters_;
};

}  // namespace vortan
