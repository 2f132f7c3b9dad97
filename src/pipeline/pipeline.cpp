#include "pipeline/pipeline.hpp"

#include <algorithm>
#include <cstdint>

#include "core/parallel.hpp"
#include "core/text.hpp"

namespace vortan {

namespace {

// Items per task on the worker pool: enough work per task to outweigh handing it out.
constexpr std::size_t kItemsPerTask = 64;
// How many documents ahead the first pass prefetches.
constexpr std::size_t kPrefetchDistance = 16;

/// Calls `fn(i)` for every i in [0, n), on the worker pool when `parallel` is set (in blocks of
/// `kItemsPerTask`), else in order on the calling thread. `fn` must not fail.
template <class Fn>
void for_each_index(std::size_t n, bool parallel, Fn&& fn) {
  if (!parallel || n <= kItemsPerTask) {
    for (std::size_t i = 0; i < n; ++i) fn(i);
    return;
  }
  const std::size_t tasks = (n + kItemsPerTask - 1) / kItemsPerTask;
  Status status = parallel_for_each(tasks, [&](std::size_t t) -> Status {
    const std::size_t end = std::min(n, (t + 1) * kItemsPerTask);
    for (std::size_t i = t * kItemsPerTask; i < end; ++i) fn(i);
    return {};
  });
  VORTAN_CHECK(status.has_value());
}

/// Asks for the cache lines of `text` (up to kPrefetchBytes of it, and its last byte) ahead of use.
inline void prefetch_text(std::string_view text) {
  constexpr std::size_t kLine = 64, kPrefetchBytes = 512;
  const char* p = text.data();
  const std::size_t n = std::min(text.size(), kPrefetchBytes);
  for (std::size_t k = 0; k < n; k += kLine) __builtin_prefetch(p + k);
  if (!text.empty()) __builtin_prefetch(p + text.size() - 1);
}

std::vector<const Document*> refs_of(std::span<const Document> docs) {
  std::vector<const Document*> refs(docs.size());
  for (std::size_t i = 0; i < docs.size(); ++i) refs[i] = &docs[i];
  return refs;
}

}  // namespace

ChunkFilter& ChunkPipeline::filter_stage() {
  if (!filter_) filter_.emplace();
  return *filter_;
}

ChunkPipeline& ChunkPipeline::filter_min_chars(std::size_t min_chars) {
  filter_stage().min_chars = min_chars;
  return *this;
}

ChunkPipeline& ChunkPipeline::filter_max_chars(std::size_t max_chars) {
  filter_stage().max_chars = max_chars;
  return *this;
}

ChunkPipeline& ChunkPipeline::filter_min_words(std::size_t min_words) {
  filter_stage().min_words = min_words;
  return *this;
}

ChunkPipeline& ChunkPipeline::filter_min_alpha_ratio(double ratio) {
  filter_stage().set_min_alpha_ratio(ratio);
  return *this;
}

ChunkPipeline& ChunkPipeline::deduplicate(bool exact, bool case_sensitive) {
  if (!dedup_) dedup_.emplace();
  dedup_->exact = exact;
  dedup_->case_sensitive = case_sensitive;
  dedup_->count_duplicates = true;
  return *this;
}

ChunkPipeline& ChunkPipeline::pack(std::size_t max_characters) {
  packer_.emplace(max_characters, "\n\n");
  return *this;
}

ChunkPipeline& ChunkPipeline::enrich(std::optional<std::string> id_prefix) {
  if (!enricher_) enricher_.emplace();
  if (id_prefix) enricher_->id_prefix = std::move(id_prefix);
  return *this;
}

std::vector<Document> ChunkPipeline::run(std::span<const Document* const> docs, bool parallel) const {
  // The four stages are fused: one pass over the input works out what each stage keeps, and each output
  // document is built once, from the input documents, never through intermediate lists. The result is the
  // one the stages give when run one after another.
  const std::size_t n = docs.size();
  const bool dedup = dedup_.has_value();
  const bool normalised_keys = dedup && !dedup_->plain_keys();

  // 1. Per document: the stripped text, the filter's verdict and, for de-duplication, the key and its hash.
  std::vector<std::string_view> texts(n);
  std::vector<std::uint8_t> passed(n, 1);
  std::vector<std::string> key_storage(normalised_keys ? n : 0);
  std::vector<std::string_view> keys(dedup ? n : 0);
  std::vector<std::uint64_t> hashes(dedup ? n : 0);
  for_each_index(n, parallel, [&](std::size_t i) {
    // Every document is two pointer hops away (its object, then its text): fetch ahead to hide the latency.
    if (i + kPrefetchDistance < n) __builtin_prefetch(docs[i + kPrefetchDistance]);
    if (i + kPrefetchDistance / 2 < n) prefetch_text(docs[i + kPrefetchDistance / 2]->content);
    texts[i] = text::trim(docs[i]->content);
    if (filter_ && !filter_->passes_text(texts[i])) {
      passed[i] = 0;
      return;
    }
    if (dedup) {
      std::string unused;
      keys[i] = dedup_->key(texts[i], normalised_keys ? key_storage[i] : unused);
      hashes[i] = ChunkDeduplicator::hash_key(keys[i]);
    }
  });

  // 2. The list that reaches the packer: input positions that passed, first occurrences only when
  // de-duplicating (documents the filter dropped have empty keys and are skipped like blank ones).
  std::vector<std::size_t> list;
  std::vector<std::uint64_t> counts;
  if (dedup) {
    ChunkDeduplicator::Kept kept = parallel && n > kItemsPerTask ? ChunkDeduplicator::par_select(keys, hashes)
                                                                 : ChunkDeduplicator::select(keys, hashes);
    list = std::move(kept.positions);
    counts = std::move(kept.counts);
  } else {
    list.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
      if (passed[i]) list.push_back(i);
  }
  const bool set_counts = dedup && dedup_->count_duplicates;
  const std::size_t extra_keys = (set_counts ? 1 : 0) + (enricher_ ? MetadataEnricher::kMaxKeys : 0);

  // 3. Packing and enrichment, one output document at a time.
  std::vector<Document> out;
  if (packer_) {
    std::vector<std::string_view> list_texts(list.size());
    for (std::size_t k = 0; k < list.size(); ++k) list_texts[k] = texts[list[k]];
    const ChunkPacker::Plan plan = packer_->plan(list_texts);
    out.resize(plan.group_count());
    for_each_index(plan.group_count(), parallel, [&](std::size_t g) {
      // The next group's texts are read from memory while this group is built.
      if (g + 1 < plan.group_count())
        for (std::size_t k : plan.group(g + 1)) prefetch_text(list_texts[k]);
      Document doc = packer_->build(
          plan, g, list_texts, [&](std::size_t k) -> const Metadata& { return docs[list[k]]->metadata; },
          extra_keys);
      // The first member's count, as the packer copies every key but the span keys from its first member.
      if (set_counts) set_duplicate_count(doc, counts[plan.group(g).front()]);
      if (enricher_) enricher_->enrich_in_place(doc, g);
      out[g] = std::move(doc);
    });
  } else {
    out.resize(list.size());
    for_each_index(list.size(), parallel, [&](std::size_t k) {
      Document doc{docs[list[k]]->content, {}};
      doc.metadata.reserve(docs[list[k]]->metadata.size() + extra_keys);
      for (const auto& entry : docs[list[k]]->metadata) doc.metadata.insert_unique(entry.first, entry.second);
      if (set_counts) set_duplicate_count(doc, counts[k]);
      if (enricher_) enricher_->enrich_in_place(doc, k);
      out[k] = std::move(doc);
    });
  }
  return out;
}

std::vector<Document> ChunkPipeline::process(std::span<const Document* const> docs) const { return run(docs, false); }

std::vector<Document> ChunkPipeline::par_process(std::span<const Document* const> docs) const {
  return run(docs, true);
}

std::vector<Document> ChunkPipeline::process(std::span<const Document> docs) const { return run(refs_of(docs), false); }

std::vector<Document> ChunkPipeline::par_process(std::span<const Document> docs) const {
  return run(refs_of(docs), true);
}

}  // namespace vortan
