// Late chunking: token spans of base chunks, and pooling of caller-supplied token embeddings over them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "core/chunker.hpp"
#include "tokenizers/bpe/bpe.hpp"

namespace vortan {

/// A token span: token positions [start, end) in the token sequence of a whole text.
struct TokenSpan {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const TokenSpan&, const TokenSpan&) = default;
};

/// A read-only view of token embeddings, one vector per token in token order: either ragged rows of floats,
/// or a strided 2-D matrix of `float` or `double` (a NumPy array viewed in place, say). The viewed memory must
/// outlive the view and stay unchanged while it is used; then the view may be read from several threads.
class TokenEmbeddings {
 public:
  static TokenEmbeddings rows(std::span<const std::vector<float>> rows) {
    TokenEmbeddings e;
    e.kind_ = Kind::Rows;
    e.rows_ = rows;
    e.count_ = rows.size();
    return e;
  }
  /// `data` points at element (0, 0); strides count elements, not bytes, and may be negative.
  template <class T>
    requires(std::same_as<T, float> || std::same_as<T, double>)
  static TokenEmbeddings matrix(const T* data, std::size_t count, std::size_t dim, std::ptrdiff_t row_stride,
                                std::ptrdiff_t col_stride) {
    TokenEmbeddings e;
    e.kind_ = std::same_as<T, float> ? Kind::Float : Kind::Double;
    e.data_ = data;
    e.count_ = count;
    e.dim_ = dim;
    e.row_stride_ = row_stride;
    e.col_stride_ = col_stride;
    return e;
  }

  /// Number of token vectors.
  std::size_t size() const { return count_; }
  /// Length of vector `i`.
  std::size_t row_length(std::size_t i) const { return kind_ == Kind::Rows ? rows_[i].size() : dim_; }
  /// Adds the first `min(acc.size(), row_length(i))` elements of vector `i` into `acc`, as floats.
  void add_row(std::size_t i, std::span<float> acc) const;

 private:
  enum class Kind : std::uint8_t { Rows, Float, Double };
  Kind kind_ = Kind::Rows;
  std::span<const std::vector<float>> rows_;
  const void* data_ = nullptr;
  std::size_t count_ = 0;
  std::size_t dim_ = 0;
  std::ptrdiff_t row_stride_ = 0;
  std::ptrdiff_t col_stride_ = 0;
};

/// Cuts a text with a base chunker and reports, for every chunk, the token positions of the whole text that it
/// covers (measured with a BPE encoding); pools token embeddings over such spans by averaging, with optional
/// L2 normalisation. Computes no embeddings itself.
///
/// `chunk`/`chunk_spans` report `EmptyInput` for a blank text and pass the base chunker's errors through.
/// Pooling never fails. Immutable; safe to share between threads.
///
/// Each chunk keeps the base chunker's content and metadata, with these keys added or replaced:
/// "token_start", "token_end", "char_start" and "char_end" (byte offsets of the chunk's stripped content in the
/// text), "token_count", "encoding" (the canonical name), "chunk_index" (position in the base chunker's list).
class LateChunker final : public Chunker {
 public:
  /// A `RecursiveChunker` of 500 bytes with 50 bytes of overlap, cl100k_base, normalisation on.
  LateChunker();
  LateChunker(std::shared_ptr<const Chunker> base, TokenEncoding encoding, bool normalize);

  /// The same chunker with another base chunker.
  LateChunker with_base_chunker(std::shared_ptr<const Chunker> base) const;
  /// The same chunker with the tokenizer of `encoding`.
  Result<LateChunker> with_encoding(TokenEncoding encoding) const;

  Result<Chunks> chunk(std::string_view text) const override;
  /// The base chunks with their token spans, in base-chunk order.
  Result<std::vector<std::pair<Document, TokenSpan>>> chunk_spans(std::string_view text) const;

  /// The mean of the vectors [start, min(end, size)), L2-normalised when `normalize` is on (an all-zero mean
  /// stays zero). Its length is the length of the first vector; empty when `start >= size` or `start >= end`.
  std::vector<float> pool_span(const TokenEmbeddings& embeddings, std::size_t start, std::size_t end) const;
  /// `pool_span` of every span, computed on the worker pool, in input order.
  std::vector<std::vector<float>> pool_spans(const TokenEmbeddings& embeddings, std::span<const TokenSpan> spans) const;
  /// `pool_span` of the span in each chunk's "token_start"/"token_end" metadata (a missing key or a value that
  /// is not a non-negative integer counts as 0).
  std::vector<std::vector<float>> pool_embeddings(const TokenEmbeddings& embeddings,
                                                  std::span<const Document> chunks) const;

  TokenEncoding encoding() const { return encoding_; }
  bool normalize() const { return normalize_; }
  const Chunker& base_chunker() const { return *base_; }

 private:
  std::shared_ptr<const Chunker> base_;
  std::shared_ptr<const BpeTokenizer> tokenizer_;
  TokenEncoding encoding_;
  bool normalize_;
};

}  // namespace vortan
