// The query-aware chunker: short windows where sentences match a query, longer ones elsewhere.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/chunker.hpp"

namespace vortan {

/// Scores every sentence by the share of its words that are query terms (plus 0.5 when it holds the whole
/// query, lower-cased; at most 1.0), then walks the sentences in windows: a window whose first sentence scores
/// at least `relevance_threshold` is a hotspot of `hotspot_sentences`, any other a context window of
/// `context_sentences`; each window steps on by its size minus its overlap.
///
/// Query terms are the query's words (split at whitespace, fully lower-cased, stripped of non-alphanumeric
/// characters at both ends) of at least 2 bytes; sentence words are normalised the same way.
///
/// Errors, checked in this order: `EmptyInput` (blank text), `InvalidChunkSize` (zero hotspot size),
/// `InvalidOverlap` (hotspot overlap not below its size), then the same two for the context window.
///
/// Each chunk's metadata: "length" (bytes), "chunk_index", "query", "is_hotspot", "chunk_type" ("hotspot" or
/// "context"), "relevance_score" (the best sentence score of the window, rounded to 3 decimals) and
/// "matched_terms" (the terms matched in the window, in order of first occurrence).
///
/// Immutable; safe to share between threads.
class QueryAwareChunker final : public Chunker {
 public:
  QueryAwareChunker(std::string query, std::size_t hotspot_sentences = 2, std::size_t hotspot_overlap = 1,
                    std::size_t context_sentences = 5, std::size_t context_overlap = 1,
                    double relevance_threshold = 0.1)
      : query_(std::move(query)),
        hotspot_sentences_(hotspot_sentences),
        hotspot_overlap_(hotspot_overlap),
        context_sentences_(context_sentences),
        context_overlap_(context_overlap),
        relevance_threshold_(relevance_threshold) {}

  /// A chunker whose settings are made valid instead of refused: hotspot and context sizes of at least 1, a
  /// hotspot overlap of at most the given hotspot size minus 1 (0 for a size of 0), and a context overlap of
  /// 1 for context windows of more than one sentence, else 0.
  static QueryAwareChunker adjusted(std::string query, std::size_t hotspot_sentences, std::size_t hotspot_overlap,
                                    std::size_t context_sentences, double relevance_threshold);

  Result<Chunks> chunk(std::string_view text) const override;

  const std::string& query() const { return query_; }
  std::size_t hotspot_sentences() const { return hotspot_sentences_; }
  std::size_t hotspot_overlap() const { return hotspot_overlap_; }  ///< sentences
  std::size_t context_sentences() const { return context_sentences_; }
  std::size_t context_overlap() const { return context_overlap_; }  ///< sentences
  double relevance_threshold() const { return relevance_threshold_; }

 private:
  std::string query_;
  std::size_t hotspot_sentences_;
  std::size_t hotspot_overlap_;
  std::size_t context_sentences_;
  std::size_t context_overlap_;
  double relevance_threshold_;
};

/// A word for term matching: fully lower-cased, then stripped at both ends of every character that is not
/// alphanumeric (Unicode Alphabetic or Numeric). Written into `out`, which is cleared first.
void normalise_word(std::string_view word, std::string& out);
/// `s` without the characters at either end that are not alphanumeric.
std::string_view strip_non_alphanumeric(std::string_view s);

}  // namespace vortan
