// Fixed windows of BPE tokens.
#pragma once

#include <cstddef>
#include <memory>

#include "core/chunker.hpp"
#include "tokenizers/bpe/bpe.hpp"

namespace vortan {

/// Encodes the whole text once, then cuts the ids into windows of `chunk_size` tokens with `overlap` tokens
/// shared by consecutive windows, and decodes every window back to text. Each window is trimmed of whitespace;
/// a window that trims to nothing is skipped. A window boundary may fall inside a character whose bytes are
/// spread over several tokens; that window does not decode and the call fails with `TokenizerError`.
///
/// `chunk` reports `EmptyInput` (blank text, or text without tokens), `InvalidChunkSize`, `InvalidOverlap` and
/// `TokenizerError`. Immutable; safe to share between threads. The tokenizer is the process-wide one of the
/// encoding.
///
/// Each chunk's metadata: "token_count" (ids in the window, before trimming), "length" (bytes of the trimmed
/// content), "chunk_index", "encoding" (the canonical name).
class TokenChunker final : public Chunker {
 public:
  TokenChunker(std::size_t chunk_size = 512, std::size_t overlap = 50,
               TokenEncoding encoding = TokenEncoding::Cl100kBase)
      : tokenizer_(shared_bpe(encoding)), chunk_size_(chunk_size), overlap_(overlap), encoding_(encoding) {}

  /// The settings check that `chunk` repeats: `InvalidChunkSize` for a zero size, then `InvalidOverlap`.
  static Status check_settings(std::size_t chunk_size, std::size_t overlap);

  Result<Chunks> chunk(std::string_view text) const override;

  /// Number of tokens of `text`; 0 for an empty text.
  std::size_t count_tokens(std::string_view text) const { return tokenizer_->count_tokens(text); }

  const BpeTokenizer& tokenizer() const { return *tokenizer_; }
  std::size_t chunk_size() const { return chunk_size_; }  ///< tokens
  std::size_t overlap() const { return overlap_; }        ///< tokens
  TokenEncoding encoding() const { return encoding_; }

 private:
  std::shared_ptr<const BpeTokenizer> tokenizer_;
  std::size_t chunk_size_;
  std::size_t overlap_;
  TokenEncoding encoding_;
};

}  // namespace vortan
