#include "chunkers/semantic.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "chunkers/sentence.hpp"
#include "core/parallel.hpp"
#include "core/text.hpp"

namespace vortan {

static_assert(std::numeric_limits<float>::is_iec559, "the cutoff arithmetic assumes IEEE single precision");

namespace {

// Texts (or windows) embedded per task of the work pool: one text takes well under a microsecond to a few
// microseconds, so single-text tasks would spend more on scheduling than on hashing.
constexpr std::size_t kEmbedBlock = 64;

// Adding 1.0f to a float count stops changing it at 2^24; integer counts are capped there to give the same
// vector as counting in single precision.
constexpr std::uint64_t kFloatCountLimit = std::uint64_t{1} << 24;

inline bool is_ascii_white_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

/// Calls `emit(hash)` for every token of `s` (a run between White_Space characters) that holds at least one
/// ASCII letter or digit: djb2 over its ASCII letters (lower-cased) and digits, skipping every other byte.
template <class Emit>
void for_each_token_hash(std::string_view s, Emit&& emit) {
  std::uint64_t h = 5381;
  bool any = false;
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      if (is_ascii_white_space(c)) {
        if (any) emit(h);
        h = 5381;
        any = false;
        continue;
      }
      if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
      if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
        h = h * 33 + c;
        any = true;
      }
      continue;
    }
    std::size_t next = i;
    char32_t cp = text::decode_next(s, next);
    i = next;
    if (text::is_white_space(cp)) {
      if (any) emit(h);
      h = 5381;
      any = false;
    }
  }
  if (any) emit(h);
}

/// L2-normalises `v` in place, accumulating the sum of squares in order; an all-zero vector stays zero.
void normalise(Embedding& v) {
  float sum_of_squares = 0.0f;
  for (float x : v) sum_of_squares += x * x;
  if (sum_of_squares > 0.0f) {
    const float norm = std::sqrt(sum_of_squares);
    for (float& x : v) x /= norm;
  }
}

/// Runs `fn(begin, end)` over [0, n) in blocks of `kEmbedBlock` on the work pool.
template <class Fn>
void for_each_block(std::size_t n, Fn&& fn) {
  const std::size_t blocks = (n + kEmbedBlock - 1) / kEmbedBlock;
  Status done = parallel_for_each(blocks, [&](std::size_t b) -> Status {
    fn(b * kEmbedBlock, std::min(n, (b + 1) * kEmbedBlock));
    return {};
  });
  VORTAN_CHECK(done.has_value());
}

/// Sorts `v` ascending, stably, with NaN comparing equal to everything: a bottom-up merge sort that takes
/// from the right run only when its element is strictly smaller. Well defined for any input.
void stable_sort_nan_equal(std::vector<float>& v) {
  const std::size_t n = v.size();
  std::vector<float> buffer(n);
  for (std::size_t width = 1; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      const std::size_t mid = std::min(n, lo + width), hi = std::min(n, lo + 2 * width);
      std::size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) buffer[k++] = v[j] < v[i] ? v[j++] : v[i++];
      while (i < mid) buffer[k++] = v[i++];
      while (j < hi) buffer[k++] = v[j++];
    }
    v.swap(buffer);
  }
}

/// The index round(position) clamped to [0, last]; negative and NaN positions give 0.
std::size_t clamped_index(float position, std::size_t last) {
  const float rounded = std::round(position);  // halves away from zero
  if (!(rounded > 0.0f)) return 0;
  if (rounded >= static_cast<float>(last)) return last;
  return static_cast<std::size_t>(rounded);
}

}  // namespace

// ------------------------------------------------------------------------------------------------- embedders

Result<std::vector<Embedding>> Embedder::embed_windows(std::span<const std::string_view> sentences,
                                                       std::size_t radius) const {
  if (radius == 0) return embed(sentences);
  const std::size_t m = sentences.size();
  std::vector<std::string> windows(m);
  std::vector<std::string_view> views(m);
  for (std::size_t i = 0; i < m; ++i) {
    const std::size_t lo = i > radius ? i - radius : 0;
    const std::size_t hi = m - 1 - i > radius ? i + radius : m - 1;
    windows[i] = text::join(sentences.subspan(lo, hi - lo + 1), " ");
    views[i] = windows[i];
  }
  return embed(views);
}

Result<std::vector<Embedding>> FastLexicalEmbedder::embed(std::span<const std::string_view> texts) const {
  const std::size_t dimension = std::max<std::size_t>(dimension_, 1);
  std::vector<Embedding> out(texts.size());
  for_each_block(texts.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t t = begin; t < end; ++t) {
      Embedding v(dimension, 0.0f);
      for_each_token_hash(texts[t], [&](std::uint64_t h) { v[h % dimension] += 1.0f; });
      normalise(v);
      out[t] = std::move(v);
    }
  });
  return out;
}

Result<std::vector<Embedding>> FastLexicalEmbedder::embed_windows(std::span<const std::string_view> sentences,
                                                                  std::size_t radius) const {
  if (radius == 0) return embed(sentences);
  const std::size_t dimension = std::max<std::size_t>(dimension_, 1);
  const std::size_t m = sentences.size();

  // The joined window's tokens are the tokens of its sentences in turn (the joining space separates them), so
  // its counts are the sums of its sentences' counts. Each sentence's elements are found once.
  std::vector<std::vector<std::uint32_t>> elements(m);
  for_each_block(m, [&](std::size_t begin, std::size_t end) {
    for (std::size_t s = begin; s < end; ++s)
      for_each_token_hash(sentences[s],
                          [&](std::uint64_t h) { elements[s].push_back(static_cast<std::uint32_t>(h % dimension)); });
  });

  std::vector<Embedding> out(m);
  for_each_block(m, [&](std::size_t begin, std::size_t end) {
    std::vector<std::uint64_t> counts(dimension, 0);
    auto add = [&](std::size_t s) {
      for (std::uint32_t e : elements[s]) ++counts[e];
    };
    auto remove = [&](std::size_t s) {
      for (std::uint32_t e : elements[s]) --counts[e];
    };
    // The window of `begin`, then slide: window i covers [i - radius, i + radius] clipped to the sentences.
    const std::size_t lo = begin > radius ? begin - radius : 0;
    const std::size_t hi = m - 1 - begin > radius ? begin + radius : m - 1;
    for (std::size_t s = lo; s <= hi; ++s) add(s);
    for (std::size_t i = begin; i < end; ++i) {
      if (i > begin) {
        if (i - 1 >= radius) remove(i - 1 - radius);
        if (m - 1 - i >= radius) add(i + radius);
      }
      Embedding v(dimension);
      for (std::size_t e = 0; e < dimension; ++e) v[e] = static_cast<float>(std::min(counts[e], kFloatCountLimit));
      normalise(v);
      out[i] = std::move(v);
    }
  });
  return out;
}

// ----------------------------------------------------------------------------------------- distances, cutoff

float cosine_distance(std::span<const float> a, std::span<const float> b) {
  const std::size_t k = std::min(a.size(), b.size());
  float dot = 0.0f, sa = 0.0f, sb = 0.0f;
  for (std::size_t i = 0; i < k; ++i) {
    dot += a[i] * b[i];
    sa += a[i] * a[i];
    sb += b[i] * b[i];
  }
  if (k == 0 || !(sa > 0.0f) || !(sb > 0.0f)) return 1.0f;
  float distance = 1.0f - dot / (std::sqrt(sa) * std::sqrt(sb));
  if (distance < 0.0f) distance = 0.0f;
  if (distance > 2.0f) distance = 2.0f;
  return distance;
}

float compute_cutoff_threshold(std::span<const float> distances, CutoffRule rule) {
  const std::size_t n = distances.size();
  VORTAN_CHECK(n > 0);
  const float p = rule.parameter;
  switch (rule.kind) {
    case CutoffKind::Percentile: {
      std::vector<float> sorted(distances.begin(), distances.end());
      stable_sort_nan_equal(sorted);
      const float position = p / 100.0f * static_cast<float>(n - 1);
      return sorted[clamped_index(position, n - 1)];
    }
    case CutoffKind::StandardDeviation: {
      const float count = static_cast<float>(n);
      float sum = 0.0f;
      for (float d : distances) sum += d;
      const float mean = sum / count;
      float squares = 0.0f;
      for (float d : distances) squares += (d - mean) * (d - mean);
      return mean + p * std::sqrt(squares / count);
    }
    case CutoffKind::Interquartile: {
      std::vector<float> sorted(distances.begin(), distances.end());
      stable_sort_nan_equal(sorted);
      const float q1 = sorted[n / 4], q3 = sorted[3 * n / 4];
      return q3 + 1.5f * (q3 - q1);
    }
    case CutoffKind::Fixed:
      return p;
  }
  return p;
}

// ------------------------------------------------------------------------------------------------- chunker

SemanticChunker::SemanticChunker(CutoffRule rule, std::size_t min_size, std::size_t max_size,
                                 std::size_t buffer_size, std::shared_ptr<const Embedder> embedder)
    : rule_(rule),
      min_size_(min_size),
      max_size_(max_size),
      buffer_size_(buffer_size),
      embedder_(std::move(embedder)) {
  VORTAN_CHECK(embedder_ != nullptr);
}

SemanticChunker SemanticChunker::with_embedder(std::shared_ptr<const Embedder> embedder) const {
  return SemanticChunker(rule_, min_size_, max_size_, buffer_size_, std::move(embedder));
}

Result<Chunks> SemanticChunker::chunk(std::string_view text) const {
  if (text::is_blank(text)) return fail(VortanError::empty_input());
  const std::vector<std::string_view> sentences = split_sentences(text);
  const std::size_t m = sentences.size();
  Chunks chunks;
  if (m < 2) {
    // "length" counts the content, as everywhere else; the text as passed in may carry surrounding whitespace.
    Document doc{std::string(text::trim(text)), {}};
    doc.metadata.insert("length", doc.content.size());
    doc.metadata.insert("chunk_index", 0);
    chunks.push_back(std::move(doc));
    return chunks;
  }

  auto vectors = embedder_->embed_windows(sentences, buffer_size_);
  if (!vectors) return fail(std::move(vectors.error()));
  if (vectors->size() != m)
    return fail(VortanError::generic("embedder returned " + std::to_string(vectors->size()) + " vectors for " +
                                     std::to_string(m) + " texts"));

  std::vector<float> distances(m - 1);
  for (std::size_t i = 0; i + 1 < m; ++i) distances[i] = cosine_distance((*vectors)[i], (*vectors)[i + 1]);
  const float cutoff = compute_cutoff_threshold(distances, rule_);
  const Json cutoff_value(static_cast<double>(cutoff));  // null when not finite

  const std::span<const std::string_view> all(sentences);
  std::size_t group_start = 0;
  std::size_t running_size = 0;
  for (std::size_t k = 0; k < m; ++k) {
    running_size += sentences[k].size() + 1;
    const bool close = k + 1 == m || running_size >= max_size_ ||
                       (running_size >= min_size_ && distances[k] > cutoff);
    if (!close) continue;
    const std::size_t count = k + 1 - group_start;
    std::string joined = text::join(all.subspan(group_start, count), " ");
    std::string_view content = text::trim(joined);
    if (!content.empty()) {
      Document doc{content.size() == joined.size() ? std::move(joined) : std::string(content), {}};
      doc.metadata.reserve(6);
      doc.metadata.insert("length", doc.content.size());
      doc.metadata.insert("sentence_count", count);
      doc.metadata.insert("chunk_index", chunks.size());
      doc.metadata.insert("cutoff_threshold", cutoff_value);
      chunks.push_back(std::move(doc));
    }
    group_start = k + 1;
    running_size = 0;
  }
  return chunks;
}

}  // namespace vortan
