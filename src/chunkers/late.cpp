/*
 * Turns base chunks into token spans and averages caller-supplied token embeddings over them.
 * `chunk_spans` encodes the whole text once and builds a prefix table of token byte offsets. It
 * then runs the base chunker, finds each chunk's trimmed content in the text, converts that byte
 * range to token positions and records them in the metadata. `chunk` keeps only the documents.
 * `pool_embeddings` reads the spans back from the metadata, and `pool_spans` averages each one
 * through `pool_span` and `add_row`.
 */
#include "chunkers/late.hpp"

#include <algorithm>
#include <cmath>

#include "chunkers/recursive.hpp"
#include "core/parallel.hpp"
#include "core/text.hpp"

namespace vortan {

// Element (i, k) of a matrix sits at `data_ + i*row_stride_ + k*col_stride_`. Clipping to
// `acc.size()` means a vector longer than `acc` adds only its first `acc.size()` entries, and a
// shorter one adds fewer.
void TokenEmbeddings::add_row(std::size_t i, std::span<float> acc) const {
  const std::size_t n = std::min(acc.size(), row_length(i));
  switch (kind_) {
    case Kind::Rows: {
      const float* row = rows_[i].data();
      for (std::size_t k = 0; k < n; ++k) acc[k] += row[k];
      return;
    }
    case Kind::Float: {
      const float* row = static_cast<const float*>(data_) + static_cast<std::ptrdiff_t>(i) * row_stride_;
      for (std::size_t k = 0; k < n; ++k) acc[k] += row[static_cast<std::ptrdiff_t>(k) * col_stride_];
      return;
    }
    case Kind::Double: {
      const double* row = static_cast<const double*>(data_) + static_cast<std::ptrdiff_t>(i) * row_stride_;
      for (std::size_t k = 0; k < n; ++k) acc[k] += static_cast<float>(row[static_cast<std::ptrdiff_t>(k) * col_stride_]);
      return;
    }
  }
}

LateChunker::LateChunker()
    : LateChunker(std::make_shared<const RecursiveChunker>(500, 50), TokenEncoding::Cl100kBase, true) {}

// The tokenizer is the process-wide one of the encoding: tokenizers are immutable, so a private copy would
// only cost construction time.
LateChunker::LateChunker(std::shared_ptr<const Chunker> base, TokenEncoding encoding, bool normalize)
    : base_(std::move(base)), tokenizer_(shared_bpe(encoding)), encoding_(encoding), normalize_(normalize) {}

LateChunker LateChunker::with_base_chunker(std::shared_ptr<const Chunker> base) const {
  // The copy keeps the tokenizer, encoding and normalisation flag, and swaps only the base
  // chunker.
  LateChunker copy = *this;
  copy.base_ = std::move(base);
  return copy;
}

Result<LateChunker> LateChunker::with_encoding(TokenEncoding encoding) const {
  // Going through the constructor makes the tokenizer match the new encoding.
  return LateChunker(base_, encoding, normalize_);
}

Result<Chunks> LateChunker::chunk(std::string_view text) const {
  auto spans = chunk_spans(text);
  if (!spans) return fail(std::move(spans.error()));
  Chunks chunks;
  chunks.reserve(spans->size());
  for (auto& [doc, span] : *spans) chunks.push_back(std::move(doc));
  return chunks;
}

Result<std::vector<std::pair<Document, TokenSpan>>> LateChunker::chunk_spans(std::string_view text) const {
  if (text::is_blank(text)) return fail(VortanError::empty_input());
  // Encoding the whole text once makes every span a position in the whole text's token sequence,
  // not in the chunk's.
  const std::vector<TokenId> ids = tokenizer_->encode_ordinary(text);
  const std::size_t token_total = ids.size();
  // offsets[i] = byte offset of token i, counting a token whose bytes are not valid UTF-8 on their own (a piece
  // of a character) as 0 bytes. Checking a token of at most a few dozen bytes is cheaper than a memo lookup.
  std::vector<std::size_t> offsets(token_total + 1, 0);
  for (std::size_t i = 0; i < token_total; ++i) {
    std::string_view bytes = tokenizer_->token_bytes(ids[i]);
    // Example: tokens of 2 bytes, a piece of a character, and 1 byte give offsets [0, 2, 2, 3].
    offsets[i + 1] = offsets[i] + (is_valid_utf8(bytes) ? bytes.size() : 0);
  }
  auto base = base_->chunk(text);
  if (!base) return fail(std::move(base.error()));
  // Number of offsets strictly below `byte`.
  auto tokens_before = [&](std::size_t byte) {
    // Example: with offsets [0, 2, 5, 9], byte 5 gives 2 and byte 7 gives 3, so a range ending
    // inside token 2 still includes that token.
    return static_cast<std::size_t>(std::lower_bound(offsets.begin(), offsets.end(), byte) - offsets.begin());
  };
  const std::string_view encoding_name = canonical_name(encoding_);
  std::vector<std::pair<Document, TokenSpan>> out;
  out.reserve(base->size());
  std::size_t search_from = 0;
  for (std::size_t i = 0; i < base->size(); ++i) {
    Document& doc = (*base)[i];
    std::string_view s = text::trim(doc.content);
    // A chunk that trims to nothing is skipped, but `chunk_index` still records the base position
    // `i`, so indices may have gaps.
    if (s.empty()) continue;
    std::size_t start = 0, end = text.size();
    std::size_t found = text.find(s, search_from);
    // The search starts after the previous match so that repeated text maps to successive
    // occurrences. If the content is not found at all, the span falls back to the whole text [0,
    // size).
    if (found == std::string_view::npos) found = text.find(s);
    if (found != std::string_view::npos) {
      start = found;
      end = found + s.size();
      // The search advances by one UTF-8 sequence past the match start, not past the whole match,
      // because overlapping chunks can begin inside the previous one.
      search_from = std::min(text.size(), found + text::sequence_length(static_cast<unsigned char>(text[found])));
    }
    std::size_t token_start = tokens_before(start);
    std::size_t token_end = std::min(tokens_before(end), token_total);
    // An empty range is widened to one token. When `token_start` already equals `token_total`,
    // both stay there and `token_count` is 0.
    if (token_end <= token_start) token_end = std::min(token_start + 1, token_total);
    doc.metadata.insert("token_start", token_start);
    doc.metadata.insert("token_end", token_end);
    doc.metadata.insert("char_start", start);
    doc.metadata.insert("char_end", end);
    doc.metadata.insert("token_count", token_end > token_start ? token_end - token_start : 0);
    doc.metadata.insert("encoding", std::string(encoding_name));
    doc.metadata.insert("chunk_index", i);
    out.emplace_back(std::move(doc), TokenSpan{token_start, token_end});
  }
  return out;
}

std::vector<float> LateChunker::pool_span(const TokenEmbeddings& embeddings, std::size_t start, std::size_t end) const {
  const std::size_t count = embeddings.size();
  // These guards make `stop - start` positive below, so the division never divides by zero.
  if (start >= count || start >= end) return {};
  // The result length is fixed by the first vector, even for ragged rows.
  const std::size_t dim = embeddings.row_length(0);
  const std::size_t stop = std::min(end, count);
  std::vector<float> acc(dim, 0.0f);
  for (std::size_t i = start; i < stop; ++i) embeddings.add_row(i, acc);
  const float n = static_cast<float>(stop - start);
  for (float& x : acc) x /= n;
  if (normalize_) {
    float sum = 0.0f;
    for (float x : acc) sum += x * x;
    // An all-zero mean is returned unnormalised rather than divided by zero.
    if (sum > 0.0f) {
      const float norm = std::sqrt(sum);
      for (float& x : acc) x /= norm;
    }
  }
  return acc;
}

std::vector<std::vector<float>> LateChunker::pool_spans(const TokenEmbeddings& embeddings,
                                                        std::span<const TokenSpan> spans) const {
  auto pooled = parallel_map(spans, [&](const TokenSpan& span) -> Result<std::vector<float>> {
    return pool_span(embeddings, span.start, span.end);
  });
  // The lambda always returns a value, so `pooled` can hold no error.
  VORTAN_CHECK(pooled.has_value());  // pooling never fails
  return std::move(*pooled);
}

namespace {

std::size_t span_bound(const Metadata& metadata, std::string_view key) {
  const Json* value = metadata.find(key);
  // Only an unsigned integer is accepted; any other kind, or a missing key, gives 0.
  return value && value->kind() == Json::Kind::U64 ? static_cast<std::size_t>(value->as_u64()) : 0;
}

}  // namespace

std::vector<std::vector<float>> LateChunker::pool_embeddings(const TokenEmbeddings& embeddings,
                                                             std::span<const Document> chunks) const {
  std::vector<TokenSpan> spans;
  spans.reserve(chunks.size());
  for (const Document& doc : chunks)
    spans.push_back({span_bound(doc.metadata, "token_start"), span_bound(doc.metadata, "token_end")});
  return pool_spans(embeddings, spans);
}

}  // namespace vortan
