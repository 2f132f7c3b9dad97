#include "pipeline/pipeline.hpp"

namespace vortan {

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

std::vector<Document> ChunkPipeline::run(std::vector<Document>&& docs, bool parallel) const {
  // Each stage takes the previous list over and releases it, so at most two lists are alive at a time.
  if (filter_) docs = filter_->filter(std::move(docs));
  if (dedup_) docs = dedup_->deduplicate(std::move(docs));
  if (packer_) docs = packer_->pack(std::move(docs));
  if (enricher_) {
    if (parallel) {
      enricher_->par_enrich_all(docs);
    } else {
      enricher_->enrich_all(docs);
    }
  }
  return std::move(docs);
}

std::vector<Document> ChunkPipeline::process(std::span<const Document> docs) const {
  return run(std::vector<Document>(docs.begin(), docs.end()), false);
}

std::vector<Document> ChunkPipeline::process(std::vector<Document>&& docs) const { return run(std::move(docs), false); }

std::vector<Document> ChunkPipeline::par_process(std::span<const Document> docs) const {
  return run(std::vector<Document>(docs.begin(), docs.end()), true);
}

std::vector<Document> ChunkPipeline::par_process(std::vector<Document>&& docs) const {
  return run(std::move(docs), true);
}

}  // namespace vortan
