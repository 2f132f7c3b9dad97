// Fixed windows of tokens of a tokenizer loaded from a `tokenizer.json` definition.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "core/chunker.hpp"
#include "tokenizers/hf/hf.hpp"

namespace vortan {

/// Encodes the whole text once (no special tokens added), cuts the ids into windows of `chunk_size` tokens with
/// `overlap` tokens shared by consecutive windows, and decodes every window (special tokens skipped) through the
/// definition's decoder. A chunk's content is that decoded text, trimmed of whitespace, so it may differ from
/// the input (case folded, accents stripped, spacing changed); a window that trims to nothing is skipped.
///
/// The constructors check `overlap < chunk_size` (`InvalidOverlap`, also for a zero size) before loading the
/// definition (`TokenizerError` with the loader's message). `chunk` reports `EmptyInput` (blank text, or text
/// without tokens), `InvalidChunkSize`, `InvalidOverlap` and `TokenizerError`. Immutable; one tokenizer serves
/// every thread.
///
/// Each chunk's metadata: "token_count", "token_start", "token_end" (exclusive), "length" (bytes of the trimmed
/// content), "chunk_index", "tokenizer" ("huggingface").
class HFTokenChunker final : public Chunker {
 public:
  static Result<HFTokenChunker> from_json(std::string_view json, std::size_t chunk_size, std::size_t overlap);
  static Result<HFTokenChunker> from_file(const std::string& path, std::size_t chunk_size, std::size_t overlap);

  HFTokenChunker(std::shared_ptr<const hf::Tokenizer> tokenizer, std::size_t chunk_size, std::size_t overlap)
      : tokenizer_(std::move(tokenizer)), chunk_size_(chunk_size), overlap_(overlap) {}

  Result<Chunks> chunk(std::string_view text) const override;

  /// Number of ids of `text` (no special tokens added); 0 for an empty text.
  Result<std::size_t> count_tokens(std::string_view text) const { return tokenizer_->count(text); }

  const hf::Tokenizer& tokenizer() const { return *tokenizer_; }
  std::size_t chunk_size() const { return chunk_size_; }  ///< tokens
  std::size_t overlap() const { return overlap_; }        ///< tokens

 private:
  std::shared_ptr<const hf::Tokenizer> tokenizer_;
  std::size_t chunk_size_;
  std::size_t overlap_;
};

}  // namespace vortan
