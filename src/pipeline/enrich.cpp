/*
 * enrich_in_place does all the work on one document; enrich_document, enrich_all and enrich copy
 * or walk the list and pass each document its position as the index, and the par_ forms do the
 * same on the worker pool. Each call writes only its own document, so positions share no state and
 * both forms give equal results.
 */
#include "pipeline/enrich.hpp"

#include <algorithm>

#include "core/hash.hpp"
#include "core/parallel.hpp"
#include "core/text.hpp"

namespace vortan {

std::uint64_t reading_time_secs(std::size_t word_count) {
  // word_count * 60 / 200 seconds, rounded half away from zero, in exact integer arithmetic: the same
  // quotient in float lands just below the half for some counts (105 words, 31.5 s, would give 31).
  const std::uint64_t words = word_count;
  constexpr std::uint64_t kNum = 60, kDen = MetadataEnricher::kWordsPerMinute;
  // Dividing before multiplying keeps words * 60 from overflowing, and the remainder term stays
  // below 200 * 120. For 105 words: 0 * 60 + (105 * 120 + 200) / 400 = 12800 / 400 = 32.
  return words / kDen * kNum + (words % kDen * kNum * 2 + kDen) / (2 * kDen);
}

void MetadataEnricher::enrich_in_place(Document& doc, std::size_t index) const {
  const std::string_view t = text::trim(doc.content);
  Metadata& meta = doc.metadata;
  if (compute_hash) meta.insert("chunk_hash", sha256_hex(t));
  if (compute_stats) {
    const text::TextCounts counts = text::count_text(t);
    meta.insert("char_count", counts.chars);
    meta.insert("word_count", counts.words);
    // A non-empty text with no line feeds counts as one line.
    meta.insert("line_count", t.empty() ? 0 : counts.line_feeds + 1);
    meta.insert("reading_time_secs", reading_time_secs(counts.words));
  }
  if (assign_ids) {
    std::string id = id_prefix ? *id_prefix : std::string(kDefaultIdPrefix);
    id += std::to_string(index);
    meta.insert("chunk_id", std::move(id));
  }
}

Document MetadataEnricher::enrich_document(const Document& doc, std::size_t index) const {
  Document out = doc;
  enrich_in_place(out, index);
  return out;
}

void MetadataEnricher::enrich_all(std::span<Document> docs) const {
  for (std::size_t i = 0; i < docs.size(); ++i) enrich_in_place(docs[i], i);
}

void MetadataEnricher::par_enrich_all(std::span<Document> docs) const {
  // Each task writes only docs[i], so tasks need no locking; the task never fails, so the status
  // must hold a value.
  Status status = parallel_for_each(docs.size(), [&](std::size_t i) -> Status {
    enrich_in_place(docs[i], i);
    return {};
  });
  VORTAN_CHECK(status.has_value());
}

std::vector<Document> MetadataEnricher::enrich(std::span<const Document> docs) const {
  std::vector<Document> out(docs.begin(), docs.end());
  enrich_all(out);
  return out;
}

std::vector<Document> MetadataEnricher::par_enrich(std::span<const Document> docs) const {
  std::vector<Document> out(docs.begin(), docs.end());
  par_enrich_all(out);
  return out;
}

}  // namespace vortan
