// Chunks of atomic statements (propositions) extracted sentence by sentence.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/chunker.hpp"

namespace vortan {

/// Decomposes one sentence into propositions. Implementations must be callable from several threads at
/// once; share them as `std::shared_ptr<const PropositionExtractor>`.
class PropositionExtractor {
 public:
  virtual ~PropositionExtractor() = default;

  /// The propositions of `sentence`, in order. Errors end the chunking call unchanged.
  virtual Result<std::vector<std::string>> extract_propositions(std::string_view sentence) const = 0;
};

/// The built-in extractor: a few English surface rules, tried in this order on the stripped sentence S.
///
/// 1. Relative clause: at the first of ", which ", ", who ", ", where ", ", that " found in S, S becomes
///    "{main} {remainder}." and "{main} {clause}." when the clause is followed by ", {remainder}"; otherwise
///    "{main}." and "{clause}." (with the last word of main before the clause when the clause starts with a
///    relative verb such as "is" or "built"). Applies only when something stands before the marker.
/// 2. Coordination: S split at every "; " (else ", and ", ", but ", ", however, ", ", whereas ", ", while "),
///    each usable part a proposition ending in a period, the sentence's subject put before parts that start
///    with a clause verb; used when a marker gives at least two propositions.
/// 3. Otherwise S itself, unchanged.
///
/// Never fails; stateless.
class SyntacticPropositionExtractor final : public PropositionExtractor {
 public:
  Result<std::vector<std::string>> extract_propositions(std::string_view sentence) const override;

  /// The words before the first subject verb after the first word; else the first two words; else nothing.
  static std::string subject_of(std::string_view sentence);
};

/// Splits a text into sentences (`split_sentences`), asks the extractor for the propositions of each, and
/// groups them into windows of `propositions_per_chunk` propositions, consecutive windows sharing `overlap`.
///
/// `chunk` reports `EmptyInput` (blank text, or no proposition at all), `InvalidChunkSize` and
/// `InvalidOverlap`, in that order, and passes extractor errors through. Immutable; safe to share.
///
/// Each chunk's metadata: "length" (bytes), "proposition_count", "start_prop_idx", "end_prop_idx" (end
/// exclusive), "chunk_index".
class PropositionChunker final : public Chunker {
 public:
  PropositionChunker(std::size_t propositions_per_chunk = 1, std::size_t overlap = 0);
  PropositionChunker(std::shared_ptr<const PropositionExtractor> extractor, std::size_t propositions_per_chunk,
                     std::size_t overlap);

  /// The window settings' error, if any (`InvalidChunkSize`, then `InvalidOverlap`); for callers that
  /// refuse bad settings when building.
  Status check_settings() const;

  Result<Chunks> chunk(std::string_view text) const override;

  /// All propositions of `text`, in order.
  Result<std::vector<std::string>> propositions(std::string_view text) const;

  const std::shared_ptr<const PropositionExtractor>& extractor() const { return extractor_; }
  std::size_t propositions_per_chunk() const { return propositions_per_chunk_; }
  std::size_t overlap() const { return overlap_; }  ///< propositions

 private:
  std::shared_ptr<const PropositionExtractor> extractor_;
  std::size_t propositions_per_chunk_;
  std::size_t overlap_;
};

}  // namespace vortan
