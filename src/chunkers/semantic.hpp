// The semantic chunker: cuts a text where consecutive sentences drift apart, as measured by an `Embedder`.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/chunker.hpp"

namespace vortan {

/// A vector of single-precision floats.
using Embedding = std::vector<float>;

/// Turns texts into vectors. Implementations must be safe to call from several threads at once; chunkers
/// hold them as `std::shared_ptr<const Embedder>` and never change them.
class Embedder {
 public:
  virtual ~Embedder() = default;

  /// Exactly one vector per text, in input order, or the embedder's error.
  virtual Result<std::vector<Embedding>> embed(std::span<const std::string_view> texts) const = 0;

  /// The vectors of the windows of `sentences`: window i is sentences max(0, i - radius) up to
  /// min(n - 1, i + radius), joined with single spaces. The default joins the windows and calls `embed` once
  /// with all of them; an embedder that can combine per-sentence work overrides it with the same results.
  virtual Result<std::vector<Embedding>> embed_windows(std::span<const std::string_view> sentences,
                                                       std::size_t radius) const;
};

/// A hashed bag of words: every whitespace-separated token, lower-cased over ASCII and reduced to its ASCII
/// letters and digits, adds 1 to element djb2(token) mod dimension; the vector is then L2-normalised (an
/// all-zero vector stays zero). Needs no model and never fails. A dimension of 0 behaves as 1.
///
/// The texts of one call are embedded in parallel on the shared work pool. Immutable; thread-safe.
class FastLexicalEmbedder final : public Embedder {
 public:
  explicit FastLexicalEmbedder(std::size_t dimension = 256) : dimension_(dimension) {}

  Result<std::vector<Embedding>> embed(std::span<const std::string_view> texts) const override;
  /// Hashes every sentence once and slides the window over per-sentence counts, so the work and memory stay
  /// linear in the text whatever the radius. Equal to `embed` of the joined windows.
  Result<std::vector<Embedding>> embed_windows(std::span<const std::string_view> sentences,
                                               std::size_t radius) const override;

  std::size_t dimension() const { return dimension_; }

 private:
  std::size_t dimension_;
};

/// How the distance cutoff of one text is derived from its list of consecutive-sentence distances.
enum class CutoffKind {
  Percentile,         ///< the element at index min(n-1, round((n-1) * p/100)) of the sorted distances
  StandardDeviation,  ///< mean + p * population standard deviation
  Interquartile,      ///< q3 + 1.5 * (q3 - q1), with q1 = sorted[n/4] and q3 = sorted[3n/4]; p unused
  Fixed,              ///< p itself
};

struct CutoffRule {
  CutoffKind kind = CutoffKind::Percentile;
  float parameter = 90.0f;

  static CutoffRule percentile(float p) { return {CutoffKind::Percentile, p}; }
  static CutoffRule standard_deviation(float factor) { return {CutoffKind::StandardDeviation, factor}; }
  static CutoffRule interquartile() { return {CutoffKind::Interquartile, 0.0f}; }
  static CutoffRule fixed(float cutoff) { return {CutoffKind::Fixed, cutoff}; }
};

/// The cutoff of `distances` (at least one) under `rule`, in single precision throughout. Percentile indices
/// round halves away from zero; a negative or NaN index selects the smallest distance. The sort is stable and
/// treats NaN as equal to everything.
float compute_cutoff_threshold(std::span<const float> distances, CutoffRule rule);

/// Cosine distance 1 - cos(a, b) over the common prefix of `a` and `b`, accumulated in single precision and
/// clamped to [0, 2]; 1 when the prefix is empty or either side has no length.
float cosine_distance(std::span<const float> a, std::span<const float> b);

/// Splits a text into sentences, embeds each sentence together with `buffer_size` neighbours on each side,
/// and closes a chunk after sentence k when its running size (bytes of each sentence plus 1) has reached
/// `min_size` and the distance from k's vector to k+1's is above the text's cutoff, or as soon as the running
/// size reaches `max_size`. Sizes are not validated. Errors: `EmptyInput` for a blank text; the embedder's
/// errors unchanged; `Generic` when the embedder returns a different number of vectors than it was given.
///
/// Each chunk's metadata: "length" (bytes), "sentence_count", "chunk_index" and "cutoff_threshold" (the
/// single-precision cutoff widened to double; null when not finite). A text of one sentence gives one chunk,
/// the stripped text, with "length" and "chunk_index" only.
///
/// Immutable; the embedder is shared and read-only, so one chunker serves any number of threads.
class SemanticChunker final : public Chunker {
 public:
  SemanticChunker(CutoffRule rule = {}, std::size_t min_size = 100, std::size_t max_size = 2000,
                  std::size_t buffer_size = 1,
                  std::shared_ptr<const Embedder> embedder = std::make_shared<const FastLexicalEmbedder>(256));

  Result<Chunks> chunk(std::string_view text) const override;

  /// A copy that embeds with `embedder` (not null).
  SemanticChunker with_embedder(std::shared_ptr<const Embedder> embedder) const;

  CutoffRule cutoff_rule() const { return rule_; }
  std::size_t min_size() const { return min_size_; }        ///< bytes
  std::size_t max_size() const { return max_size_; }        ///< bytes
  std::size_t buffer_size() const { return buffer_size_; }  ///< sentences on each side
  const std::shared_ptr<const Embedder>& embedder() const { return embedder_; }

 private:
  CutoffRule rule_;
  std::size_t min_size_;
  std::size_t max_size_;
  std::size_t buffer_size_;
  std::shared_ptr<const Embedder> embedder_;
};

}  // namespace vortan
