#include "chunkers/agentic.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "chunkers/query_aware.hpp"
#include "chunkers/sentence.hpp"
#include "core/text.hpp"

namespace vortan {

namespace {

struct Transition {
  std::string_view phrase;
  std::string_view after_comma;
  std::string_view label;
};

constexpr std::array<Transition, 9> kTransitions{{
    {"in conclusion", ", in conclusion", "Conclusion"},
    {"in summary", ", in summary", "Summary"},
    {"on the other hand", ", on the other hand", "Counter-argument"},
    {"in contrast", ", in contrast", "Contrast"},
    {"furthermore", ", furthermore", "Continuation"},
    {"secondly", ", secondly", "Subsequent Point"},
    {"finally", ", finally", "Final Section"},
    {"moving on to", ", moving on to", "Topic Shift"},
    {"meanwhile", ", meanwhile", "Parallel Topic"},
}};

constexpr std::array<std::string_view, 10> kStopWords{"the", "are", "was", "and", "for",
                                                      "were", "with", "from", "this", "that"};

constexpr std::size_t kMinContentWordBytes = 3;
constexpr double kMaxDivergentOverlap = 0.05;

/// Adds the content words of `s` to `words` (kept sorted and unique): normalised words of at least 3 bytes
/// that are not stop words. `first`, when given, receives the first content word in text order.
void add_content_words(std::string_view s, std::vector<std::string>& words, std::string* first = nullptr) {
  std::string word;
  for (std::string_view raw : text::split_words(s)) {
    normalise_word(raw, word);
    if (word.size() < kMinContentWordBytes) continue;
    if (std::find(kStopWords.begin(), kStopWords.end(), word) != kStopWords.end()) continue;
    if (first && first->empty()) *first = word;
    auto at = std::lower_bound(words.begin(), words.end(), word);
    if (at == words.end() || *at != word) words.insert(at, word);
  }
}

}  // namespace

Result<std::optional<AgenticDecision>> HeuristicAgenticDecisionMaker::decide(
    std::span<const std::string_view> current, std::string_view next) const {
  if (current.empty()) return std::nullopt;

  std::size_t joined_bytes = current.size() - 1;  // the joining spaces
  for (std::string_view s : current) joined_bytes += s.size();
  if (joined_bytes + next.size() >= max_chars_)
    return AgenticDecision{"Size Boundary", "Exceeded max character size limit"};
  if (joined_bytes < min_chars_) return std::nullopt;

  const std::string lowered = text::to_lower(next);
  for (const Transition& t : kTransitions) {
    if (lowered.starts_with(t.phrase) || lowered.find(t.after_comma) != std::string::npos)
      return AgenticDecision{std::string(t.label),
                             "Detected discourse transition marker '" + std::string(t.phrase) + "'"};
  }

  if (joined_bytes / 2 < min_chars_) return std::nullopt;  // needs L >= 2 * min_chars
  // The joining spaces only separate words, so the words of the joined sentences are those of each one.
  std::vector<std::string> a, b;
  for (std::string_view s : current) add_content_words(s, a);
  std::string topic;
  add_content_words(next, b, &topic);
  if (a.empty() || b.empty()) return std::nullopt;
  std::size_t shared = 0;
  for (auto i = a.begin(), j = b.begin(); i != a.end() && j != b.end();) {
    if (*i < *j) {
      ++i;
    } else if (*j < *i) {
      ++j;
    } else {
      ++shared, ++i, ++j;
    }
  }
  const double overlap = static_cast<double>(shared) / static_cast<double>(a.size() + b.size() - shared);
  if (overlap < kMaxDivergentOverlap)
    return AgenticDecision{"Topic on " + topic, "Low lexical overlap and topic divergence detected"};
  return std::nullopt;
}

AgenticChunker::AgenticChunker() : decision_maker_(std::make_shared<const HeuristicAgenticDecisionMaker>()) {}

AgenticChunker::AgenticChunker(std::shared_ptr<const AgenticDecisionMaker> decision_maker)
    : decision_maker_(std::move(decision_maker)) {
  VORTAN_CHECK(decision_maker_ != nullptr);
}

AgenticChunker AgenticChunker::with_decision_maker(std::shared_ptr<const AgenticDecisionMaker> decision_maker) const {
  return AgenticChunker(std::move(decision_maker));
}

Result<Chunks> AgenticChunker::chunk(std::string_view text) const {
  if (text::is_blank(text)) return fail(VortanError::empty_input());
  const std::vector<std::string_view> sentences = split_sentences(text);
  if (sentences.empty()) return fail(VortanError::empty_input());

  Chunks chunks;
  const std::span<const std::string_view> all(sentences);
  std::string label = "Initial Topic", reason = "Document start";
  std::size_t start = 0;  // first sentence of the current chunk
  auto emit = [&](std::size_t end) {
    Document doc{text::join(all.subspan(start, end - start), " "), {}};
    doc.metadata.reserve(7);
    doc.metadata.insert("length", doc.content.size());
    doc.metadata.insert("sentence_count", end - start);
    doc.metadata.insert("topic_label", label);
    doc.metadata.insert("split_reason", reason);
    doc.metadata.insert("chunk_index", chunks.size());
    chunks.push_back(std::move(doc));
  };
  for (std::size_t k = 0; k < sentences.size(); ++k) {
    auto decision = decision_maker_->decide(all.subspan(start, k - start), sentences[k]);
    if (!decision) return fail(std::move(decision.error()));
    if (*decision) {
      if (k > start) emit(k);
      start = k;
      label = std::move((*decision)->topic_label);
      reason = std::move((*decision)->reason);
    }
  }
  emit(sentences.size());
  return chunks;
}

}  // namespace vortan
