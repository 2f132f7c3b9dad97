// Tokenizers built from definitions in the Hugging Face `tokenizer.json` format.
//
// Encoding runs in two halves that meet at `PreTokenized`:
//   text side  (text_pipeline.*, normalizers.*, pre_tokenizers.*, added_tokens.*): added tokens are found, the
//              rest is normalized and pre-tokenized into pieces;
//   model side (models.*, decoders.*, tokenizer.*): every piece without an id is cut into tokens by the model
//              (BPE, WordPiece, WordLevel, Unigram); decoding maps ids back to token strings and runs the decoders.
// Only ids matter: no offsets into the input are kept. Everything here is immutable after construction and safe
// for concurrent use by any number of threads.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace vortan::hf {

using TokenId = std::uint32_t;
/// Marks a piece that the model still has to tokenize.
inline constexpr TokenId kNoId = UINT32_MAX;

/// One entry of the definition's "added_tokens" array.
struct AddedToken {
  std::string content;
  TokenId id = 0;
  bool special = false;
  bool single_word = false;
  bool lstrip = false;
  bool rstrip = false;
  bool normalized = true;
};

/// Reads the "added_tokens" array (absent or null: none). `TokenizerError` naming the fault otherwise.
Result<std::vector<AddedToken>> parse_added_tokens(const Json* added_tokens);

/// A piece of pre-tokenized text: the bytes `text[begin, end)` of its `PreTokenized`, and either the id of an
/// added token found there or `kNoId` when the model must tokenize it.
struct Piece {
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
  TokenId id = kNoId;
};

/// The text side's output: one buffer holding every piece's (normalized, pre-tokenized) bytes, and the pieces in
/// order. Reused across calls to avoid allocations.
struct PreTokenized {
  std::string text;
  std::vector<Piece> pieces;
  void clear() {
    text.clear();
    pieces.clear();
  }
};

/// The text side: added-token matching, the normalizer and the pre-tokenizer of one definition.
class TextPipeline {
 public:
  virtual ~TextPipeline() = default;
  /// Replaces `out` with the pieces of `input` (valid UTF-8).
  virtual Status run(std::string_view input, PreTokenized& out) const = 0;
};

/// Builds the text side from the definition's "normalizer" and "pre_tokenizer" values (nullptr or a JSON null:
/// none) and its added tokens. `TokenizerError` naming the component for a type we do not support or a malformed
/// setting, e.g. "Unsupported normalizer type: Foo".
Result<std::unique_ptr<TextPipeline>> build_text_pipeline(const Json* normalizer, const Json* pre_tokenizer,
                                                          std::span<const AddedToken> added_tokens);

/// A loaded definition: the text side, the model, the decoder and the added tokens.
class Tokenizer {
 public:
  virtual ~Tokenizer() = default;
  /// The JSON text the tokenizer was loaded from, kept so that an equal tokenizer can be rebuilt elsewhere.
  virtual std::string_view definition() const = 0;
  /// Appends the ids of `text` (valid UTF-8), without special tokens added around them, to `ids`.
  virtual Status encode(std::string_view text, std::vector<TokenId>& ids) const = 0;
  /// The number of ids `encode` would give.
  virtual Result<std::size_t> count(std::string_view text) const = 0;
  /// The text of `ids`, special tokens skipped, through the definition's decoder (none: tokens joined by " ").
  virtual Result<std::string> decode(std::span<const TokenId> ids) const = 0;
};

/// Loads a definition from its JSON text. `TokenizerError` with a message for malformed JSON, a missing or
/// malformed part, or a component we do not support (named in the message).
Result<std::shared_ptr<const Tokenizer>> load_tokenizer_json(std::string_view json);
/// Reads the file at `path` and loads it; an unreadable or non-UTF-8 file is a `TokenizerError` too.
Result<std::shared_ptr<const Tokenizer>> load_tokenizer_file(const std::string& path);

}  // namespace vortan::hf
