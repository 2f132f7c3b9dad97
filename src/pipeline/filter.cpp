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

bool ChunkFilter::passes(const Document& doc) const { return passes_text(text::trim(doc.content)); }

bool ChunkFilter::passes_text(std::string_view text) const {
  // A text of b bytes has between b/4 and b characters, which settles the length tests of most texts
  // without counting.
  const std::size_t bytes = text.size();
  std::optional<std::size_t> counted;
  auto chars = [&] {
    if (!counted) counted = text::count_chars(text);
    return *counted;
  };
  if (min_chars && (bytes < *min_chars || (bytes / 4 < *min_chars && chars() < *min_chars))) return false;
  if (max_chars && bytes > *max_chars && chars() > *max_chars) return false;
  if (min_words && text::count_words(text) < *min_words) return false;
  if (min_alpha_ratio) {
    if (bytes == 0) return false;
    float ratio = static_cast<float>(text::count_alphanumeric(text)) / static_cast<float>(chars());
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

}  // namespace vortan
