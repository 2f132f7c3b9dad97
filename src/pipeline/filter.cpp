#include "pipeline/filter.hpp"

#include <algorithm>

#include "core/error.hpp"
#include "core/text.hpp"

namespace vortan {

void ChunkFilter::set_min_alpha_ratio(double ratio) {
  VORTAN_CHECK(ratio == ratio);
  // Clamped as a double first: converting a double outside the float range is undefined.
  min_alpha_ratio = static_cast<float>(std::clamp(ratio, 0.0, 1.0));
}

bool ChunkFilter::passes(const Document& doc) const {
  const std::string_view text = text::trim(doc.content);
  const bool need_chars = min_chars || max_chars || min_alpha_ratio;
  const std::size_t chars = need_chars ? text::count_chars(text) : 0;
  if (min_chars && chars < *min_chars) return false;
  if (max_chars && chars > *max_chars) return false;
  if (min_words && text::count_words(text) < *min_words) return false;
  if (min_alpha_ratio) {
    if (chars == 0) return false;
    float ratio = static_cast<float>(text::count_alphanumeric(text)) / static_cast<float>(chars);
    if (ratio < *min_alpha_ratio) return false;
  }
  return true;
}

std::vector<Document> ChunkFilter::filter(std::span<const Document> docs) const {
  std::vector<Document> out;
  for (const Document& doc : docs)
    if (passes(doc)) out.push_back(doc);
  return out;
}

std::vector<Document> ChunkFilter::filter(std::vector<Document>&& docs) const {
  std::vector<Document> out;
  out.reserve(docs.size());
  for (Document& doc : docs)
    if (passes(doc)) out.push_back(std::move(doc));
  docs.clear();
  return out;
}

}  // namespace vortan
