// Byte-pair-encoding tokenizers of the published encodings cl100k_base, o200k_base, p50k_base, r50k_base.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "tokenizers/bpe/encoding.hpp"
#include "tokenizers/bpe/ranks.hpp"

namespace vortan {

using TokenId = std::uint32_t;

namespace bpe {
enum class PatternKind;
}

/// The tokenizer of one encoding: pre-tokenization into the pieces of the encoding's pattern (scanner.hpp),
/// then the rank-driven merge of every piece (merge.hpp). Its rank table is embedded in the module; nothing is
/// read at run time.
///
/// Immutable after construction and safe for concurrent use by any number of threads (each thread keeps its own
/// memo of recent merges). Building one takes a few milliseconds (it fills lookup tables); share the
/// process-wide one from `shared_bpe`.
class BpeTokenizer {
 public:
  ~BpeTokenizer();
  BpeTokenizer(const BpeTokenizer&) = delete;
  BpeTokenizer& operator=(const BpeTokenizer&) = delete;

  TokenEncoding encoding() const { return encoding_; }

  /// The token ids of `text` (valid UTF-8). Text that looks like a special token is ordinary text.
  std::vector<TokenId> encode_ordinary(std::string_view text) const;
  /// Appends the ids of `text` to `out`.
  void encode_ordinary_into(std::string_view text, std::vector<TokenId>& out) const;
  /// Appends the byte length of each token of `text` to `lengths`, in order, without keeping the ids. The
  /// tokens' bytes are the text's bytes, in order, so the lengths locate every token in the text. (A token has
  /// at most a few hundred bytes, so a length fits in 16 bits.)
  void encode_token_lengths(std::string_view text, std::vector<std::uint16_t>& lengths) const;
  /// `encode_ordinary(text).size()`, without keeping the ids.
  std::size_t count_tokens(std::string_view text) const;

  /// The text of `ids`. `TokenizerError` when an id is not a token of the encoding, or when the bytes of the
  /// ids do not form valid UTF-8 (a window that splits a character, say).
  Result<std::string> decode(std::span<const TokenId> ids) const;

  /// The raw bytes of one token; empty for an id outside the vocabulary.
  std::string_view token_bytes(TokenId id) const;

  /// The rank table, with its lookup aids attached.
  const bpe::RankTable& ranks() const { return ranks_; }

  /// The pieces of `text` that the encoding's pattern cuts it into, in order; for tests.
  std::vector<std::string_view> pretokenize(std::string_view text) const;
  /// The same pieces as found by PCRE2 running the published pattern (compiled on every call); for tests
  /// that check the hand-written pre-tokenizer.
  std::vector<std::string_view> pretokenize_with_pcre2(std::string_view text) const;

 private:
  friend Result<std::unique_ptr<BpeTokenizer>> get_bpe(TokenEncoding encoding);
  BpeTokenizer(TokenEncoding encoding, bpe::RankTable ranks);

  template <class OnPiece>
  void for_each_piece(std::string_view text, OnPiece&& on_piece) const;

  TokenEncoding encoding_;
  bpe::RankTable ranks_;
  std::unique_ptr<bpe::Rank[]> pair_ranks_;     // the ranks of all byte pairs and bytes, attached to ranks_
  std::unique_ptr<std::uint64_t[]> filter_;     // the table's filter, attached to ranks_
};

/// A new, unshared tokenizer for `encoding`. `TokenizerError` when the embedded table or the pattern cannot be
/// used (a build fault).
Result<std::unique_ptr<BpeTokenizer>> get_bpe(TokenEncoding encoding);

/// The process-wide tokenizer of `encoding`, created on first use; concurrent first users wait for the one
/// creation. Throws `InternalFault` ("embedded BPE valid") if the embedded data cannot be used.
std::shared_ptr<const BpeTokenizer> shared_bpe(TokenEncoding encoding);

/// Checks that `bytes` is valid UTF-8; on failure, the message that `decode` reports.
Status check_utf8(std::string_view bytes);
/// The same check without building a message.
bool is_valid_utf8(std::string_view bytes);

}  // namespace vortan
