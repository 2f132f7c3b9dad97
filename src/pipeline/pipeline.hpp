// Post-processing of chunk lists: filter, de-duplicate, pack, enrich.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/document.hpp"
#include "pipeline/dedup.hpp"
#include "pipeline/enrich.hpp"
#include "pipeline/filter.hpp"
#include "pipeline/packer.hpp"

namespace vortan {

/// Up to four stages, each absent until configured, always run in the same order whatever the order of the
/// configuring calls: filter, de-duplication, packing, enrichment. So the de-duplicator sees only chunks that
/// passed the filters, and enrichment (its "chunk_id" positions included) describes the packed chunks.
///
/// No stage fails. The configuring calls change the pipeline in place and need exclusive access; `process`
/// and `par_process` only read it, so a configured pipeline may serve several threads.
class ChunkPipeline {
 public:
  /// Each creates the filter (all criteria off) if absent, then sets one criterion.
  ChunkPipeline& filter_min_chars(std::size_t min_chars);
  ChunkPipeline& filter_max_chars(std::size_t max_chars);
  ChunkPipeline& filter_min_words(std::size_t min_words);
  /// `ratio` is clamped to [0, 1]. Precondition: not NaN.
  ChunkPipeline& filter_min_alpha_ratio(double ratio);
  /// Sets the de-duplicator's comparison; it always counts duplicates.
  ChunkPipeline& deduplicate(bool exact = true, bool case_sensitive = true);
  /// Replaces any earlier packer by one of `max_characters` bytes with the separator "\n\n".
  ChunkPipeline& pack(std::size_t max_characters);
  /// Creates the enricher (all outputs on, no prefix) if absent; a given prefix replaces an earlier one,
  /// none keeps it.
  ChunkPipeline& enrich(std::optional<std::string> id_prefix = std::nullopt);

  /// The processed list.
  std::vector<Document> process(std::span<const Document> docs) const;
  /// The same for documents held elsewhere, which the call only reads.
  std::vector<Document> process(std::span<const Document* const> docs) const;
  /// The same with the per-document work (the filter's tests, the de-duplication keys and their hashes, the
  /// building of packed chunks and their enrichment) spread over the worker pool; the de-duplicator's
  /// bookkeeping and the packer's grouping stay sequential. Equal results.
  std::vector<Document> par_process(std::span<const Document> docs) const;
  std::vector<Document> par_process(std::span<const Document* const> docs) const;

  const std::optional<ChunkFilter>& filter() const { return filter_; }
  const std::optional<ChunkDeduplicator>& deduplicator() const { return dedup_; }
  const std::optional<ChunkPacker>& packer() const { return packer_; }
  const std::optional<MetadataEnricher>& enricher() const { return enricher_; }

 private:
  std::vector<Document> run(std::span<const Document* const> docs, bool parallel) const;
  ChunkFilter& filter_stage();

  std::optional<ChunkFilter> filter_;
  std::optional<ChunkDeduplicator> dedup_;
  std::optional<ChunkPacker> packer_;
  std::optional<MetadataEnricher> enricher_;
};

}  // namespace vortan
