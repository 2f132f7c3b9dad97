// The models of a `tokenizer.json` definition: they cut one pre-tokenized piece into token ids (BPE, WordPiece,
// WordLevel, Unigram) and map ids back to token strings for decoding.
//
// The builders take plain settings whose strings view the caller's parsed definition; the models copy what
// they keep. Every model is immutable after construction and safe for concurrent use by any number of threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "tokenizers/hf/hf.hpp"

namespace vortan::hf {

class Model {
 public:
  virtual ~Model() = default;
  /// Appends the ids of `piece` (valid UTF-8; an empty piece has none) to `ids`. `TokenizerError` when the
  /// model cannot represent a character and has no unknown token to stand for it.
  virtual Status tokenize(std::string_view piece, std::vector<TokenId>& ids) const = 0;
  /// The token string of `id`, or nullopt for an id the model does not have.
  virtual std::optional<std::string_view> id_to_token(TokenId id) const = 0;
  /// The id of the token string `token`, or `kNoId`.
  virtual TokenId token_to_id(std::string_view token) const = 0;
  /// The number of vocabulary entries (distinct token strings; for Unigram, all entries).
  virtual std::size_t vocab_size() const = 0;
};

/// One vocabulary entry: a token string and its id.
using VocabEntry = std::pair<std::string_view, TokenId>;

struct BpeSettings {
  std::vector<VocabEntry> vocab;
  /// Merges in rank order: the two token strings joined by each merge.
  std::vector<std::pair<std::string_view, std::string_view>> merges;
  std::optional<std::string_view> unk_token;
  std::optional<std::string_view> continuing_subword_prefix;
  std::optional<std::string_view> end_of_word_suffix;
  bool fuse_unk = false;
  bool byte_fallback = false;
  /// A piece that is itself a token is emitted whole, without merging.
  bool ignore_merges = false;
};

struct WordPieceSettings {
  std::vector<VocabEntry> vocab;
  std::string_view unk_token = "[UNK]";
  std::string_view continuing_subword_prefix = "##";
  /// Longer pieces (in characters) become the unknown token.
  std::size_t max_input_chars_per_word = 100;
};

struct WordLevelSettings {
  std::vector<VocabEntry> vocab;
  std::string_view unk_token = "<unk>";
};

struct UnigramSettings {
  /// Token strings with their log-probability scores; the id is the position.
  std::vector<std::pair<std::string_view, double>> vocab;
  std::optional<std::size_t> unk_id;
  bool byte_fallback = false;
};

/// `TokenizerError` for a merge whose tokens (or joined token) are not in the vocabulary, or an unknown token
/// missing from it.
Result<std::unique_ptr<Model>> make_bpe(const BpeSettings& settings);
Result<std::unique_ptr<Model>> make_wordpiece(const WordPieceSettings& settings);
Result<std::unique_ptr<Model>> make_wordlevel(const WordLevelSettings& settings);
/// `TokenizerError` for an `unk_id` outside the vocabulary.
Result<std::unique_ptr<Model>> make_unigram(const UnigramSettings& settings);

}  // namespace vortan::hf
