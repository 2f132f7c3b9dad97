// Derived metadata: content hash, text statistics and chunk identifiers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/document.hpp"

namespace vortan {

/// Adds metadata derived from each chunk's content with leading and trailing White_Space removed (`t`):
/// - with `compute_hash`: "chunk_hash", the SHA-256 of `t` in lower-case hexadecimal;
/// - with `compute_stats`: "char_count" (scalar values), "word_count", "line_count" (line feeds + 1, 0 for an
///   empty `t`) and "reading_time_secs" (word_count / 200 * 60, rounded half away from zero);
/// - with `assign_ids`: "chunk_id", the prefix ("chunk_" when none is set) followed by the chunk's position.
/// Each replaces any earlier value under its key.
///
/// Never fails. Reads only itself and the document it enriches, so one enricher serves any number of threads,
/// and identifiers depend on positions only: parallel and sequential results are equal.
struct MetadataEnricher {
  static constexpr std::string_view kDefaultIdPrefix = "chunk_";
  static constexpr std::uint64_t kWordsPerMinute = 200;
  /// The most keys `enrich_document` adds.
  static constexpr std::size_t kMaxKeys = 6;

  std::optional<std::string> id_prefix;
  bool compute_hash = true;
  bool compute_stats = true;
  bool assign_ids = true;

  /// A copy of `doc` with the derived keys; `index` is its position in the list being enriched.
  Document enrich_document(const Document& doc, std::size_t index) const;
  /// Adds the derived keys to `doc` itself.
  void enrich_in_place(Document& doc, std::size_t index) const;

  /// `enrich_document` of every document with its position, in order.
  std::vector<Document> enrich(std::span<const Document> docs) const;
  /// The same on the worker pool; equal results.
  std::vector<Document> par_enrich(std::span<const Document> docs) const;

  /// In-place forms of the two, for lists the caller owns.
  void enrich_all(std::span<Document> docs) const;
  void par_enrich_all(std::span<Document> docs) const;
};

/// The estimated reading time of `word_count` words, in whole seconds.
std::uint64_t reading_time_secs(std::size_t word_count);

}  // namespace vortan
