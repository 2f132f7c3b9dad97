/*
 * Picks out sentences relevant to a query and chunks text around them. Query words are
 * lower-cased, stripped of outer punctuation and kept as distinct terms of two or more bytes. Each
 * sentence scores the share of its words that are terms, plus a bonus when it contains the whole
 * lowered query, capped at 1. The chunk loop then walks the sentences, opening a hotspot window
 * when a window's first sentence reaches the threshold and a context window otherwise, each with
 * its own size and overlap, and records the window's best score and matched terms.
 */
#include "chunkers/query_aware.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "chunkers/sentence.hpp"
#include "core/text.hpp"

namespace vortan {

namespace {

constexpr std::size_t kMinTermBytes = 2;
constexpr double kVerbatimBonus = 0.5;

/// The query's distinct terms, looked up by text. Term ids count from 0 in order of first occurrence.
class QueryTerms {
 public:
  // Terms are normalised, and ones too short or already seen are skipped; each new id is inserted
  // into sorted_ at its place by text, so find can binary-search.
  explicit QueryTerms(std::string_view query) {
    std::string word;
    for (std::string_view raw : text::split_words(query)) {
      normalise_word(raw, word);
      if (word.size() < kMinTermBytes || find(word)) continue;
      const auto id = static_cast<std::uint32_t>(terms_.size());
      terms_.push_back(word);
      auto at = std::lower_bound(sorted_.begin(), sorted_.end(), std::string_view(word),
                                 [&](std::uint32_t t, std::string_view w) { return terms_[t] < w; });
      sorted_.insert(at, id);
    }
  }

  bool empty() const { return terms_.empty(); }
  std::size_t size() const { return terms_.size(); }
  const std::string& operator[](std::uint32_t id) const { return terms_[id]; }

  /// The id of `word`, or nullptr when it is not a term.
  const std::uint32_t* find(std::string_view word) const {
    auto at = std::lower_bound(sorted_.begin(), sorted_.end(), word,
                               [&](std::uint32_t t, std::string_view w) { return terms_[t] < w; });
    return at != sorted_.end() && terms_[*at] == word ? &*at : nullptr;
  }

 private:
  std::vector<std::string> terms_;     // in order of first occurrence
  std::vector<std::uint32_t> sorted_;  // ids ordered by term text
};

struct ScoredSentence {
  double score = 0.0;
  std::vector<std::uint32_t> matched;  // distinct term ids, in order of first occurrence
};

// For example 0.33333 becomes 0.333.
double round_to_thousandths(double x) { return std::round(x * 1000.0) / 1000.0; }

}  // namespace

std::string_view strip_non_alphanumeric(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next = begin;
    if (text::is_alphanumeric(text::decode_next(s, next))) break;
    begin = next;
  }
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t prev = end;
    if (text::is_alphanumeric(text::decode_prev(s, prev))) break;
    end = prev;
  }
  return s.substr(begin, end - begin);
}

// Lower-cases, then strips outer non-alphanumeric characters in place: "(Paris)," becomes "paris".
void normalise_word(std::string_view word, std::string& out) {
  out.clear();
  text::append_lower(out, word);
  const std::string_view kept = strip_non_alphanumeric(out);
  const std::size_t begin = static_cast<std::size_t>(kept.data() - out.data());
  // The tail goes first so that begin, an offset from the front, still points at the same byte.
  out.erase(begin + kept.size());
  out.erase(0, begin);
}

QueryAwareChunker QueryAwareChunker::adjusted(std::string query, std::size_t hotspot_sentences,
                                              std::size_t hotspot_overlap, std::size_t context_sentences,
                                              double relevance_threshold) {
  // Clamps rather than fails: adjusted(q, 3, 5, 0, t) gives hotspot windows of 3 with overlap 2
  // and context windows of 1 with overlap 0.
  const std::size_t overlap = std::min(hotspot_overlap, hotspot_sentences > 0 ? hotspot_sentences - 1 : 0);
  const std::size_t context = std::max<std::size_t>(context_sentences, 1);
  return QueryAwareChunker(std::move(query), std::max<std::size_t>(hotspot_sentences, 1), overlap, context,
                           context > 1 ? 1 : 0, relevance_threshold);
}

Result<Chunks> QueryAwareChunker::chunk(std::string_view text) const {
  if (auto ok = check_window_settings(text, hotspot_sentences_, hotspot_overlap_); !ok)
    return fail(std::move(ok.error()));
  if (context_sentences_ == 0) return fail(VortanError::invalid_chunk_size(0));
  if (context_overlap_ >= context_sentences_)
    return fail(VortanError::invalid_overlap(context_sentences_, context_overlap_));

  const QueryTerms terms(query_);
  const std::vector<std::string_view> sentences = split_sentences(text);
  const std::size_t m = sentences.size();
  if (m == 0) return fail(VortanError::empty_input());

  // Scores. `seen[t]` holds the last sentence (plus 1) in which term t was counted as matched.
  std::vector<ScoredSentence> scored(m);
  // With no terms every score stays 0, so sentences count as hotspots only when the threshold is
  // at most 0.
  if (!terms.empty()) {
    const std::string lowered_query = text::to_lower(query_);
    // Marking a term with the sentence number plus 1 dedupes terms per sentence without clearing
    // the vector each time.
    std::vector<std::size_t> seen(terms.size(), 0);
    std::string lowered;
    for (std::size_t s = 0; s < m; ++s) {
      // Lower-casing never makes or takes whitespace, and whitespace bounds every case context (a final sigma
      // sees the same neighbours), so the words of the lowered sentence are the lowered words.
      lowered.clear();
      text::append_lower(lowered, sentences[s]);
      std::size_t words = 0, hits = 0;
      for (std::string_view raw : text::split_words(lowered)) {
        const std::string_view word = strip_non_alphanumeric(raw);
        if (word.empty()) continue;
        ++words;
        if (const std::uint32_t* id = terms.find(word)) {
          ++hits;
          if (seen[*id] != s + 1) {
            seen[*id] = s + 1;
            scored[s].matched.push_back(*id);
          }
        }
      }
      // A sentence with no alphanumeric word keeps score 0 and gets no bonus.
      if (words == 0) continue;
      // Repeats count as hits: 2 hits in 10 words give 0.2, and 0.7 when the whole lowered query
      // appears verbatim.
      const double bonus = lowered.find(lowered_query) != std::string::npos ? kVerbatimBonus : 0.0;
      scored[s].score = std::min(static_cast<double>(hits) / static_cast<double>(words) + bonus, 1.0);
    }
  }

  Chunks chunks;
  const std::span<const std::string_view> all(sentences);
  // Windows are numbered from 1, so the zeroed vector marks no term as listed yet.
  std::vector<std::size_t> in_window(terms.size(), 0);  // last window (plus 1) that listed term t
  for (std::size_t s = 0;;) {
    // A window's kind, and so its size and step, is set by its first sentence alone.
    const bool hotspot = scored[s].score >= relevance_threshold_;
    const std::size_t size = hotspot ? hotspot_sentences_ : context_sentences_;
    const std::size_t step = size - (hotspot ? hotspot_overlap_ : context_overlap_);
    // When the remaining sentences fit, the window takes them all: m = 10, s = 8 and size 3 give a
    // last window of sentences 8 and 9.
    const bool last = size >= m - s;
    const std::size_t e = last ? m : s + size;

    double best = 0.0;
    Json::Array matched;
    const std::size_t window = chunks.size() + 1;
    for (std::size_t k = s; k < e; ++k) {
      best = std::max(best, scored[k].score);
      for (std::uint32_t id : scored[k].matched) {
        if (in_window[id] == window) continue;
        in_window[id] = window;
        matched.emplace_back(terms[id]);
      }
    }
    Document doc{text::join(all.subspan(s, e - s), " "), {}};
    doc.metadata.reserve(9);
    doc.metadata.insert("length", doc.content.size());
    doc.metadata.insert("chunk_index", chunks.size());
    doc.metadata.insert("query", query_);
    doc.metadata.insert("is_hotspot", hotspot);
    doc.metadata.insert("chunk_type", hotspot ? "hotspot" : "context");
    doc.metadata.insert("relevance_score", round_to_thousandths(best));
    doc.metadata.insert("matched_terms", std::move(matched));
    chunks.push_back(std::move(doc));

    // Also stops when the next start would reach m, so no window begins past the last sentence.
    if (last || step >= m - s) break;
    s += step;
  }
  return chunks;
}

}  // namespace vortan
