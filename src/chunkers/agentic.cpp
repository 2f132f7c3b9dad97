#include "chunkers/agentic.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>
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

/// Calls `fn(word)` for every content word of `s`, in text order (repeats included): its normalised words of
/// at least 3 bytes that are not stop words. `word` is the scratch buffer the words are written into.
template <class Fn>
void for_each_content_word(std::string_view s, std::string& word, Fn&& fn) {
  for (std::string_view raw : text::split_words(s)) {
    normalise_word(raw, word);
    if (word.size() < kMinContentWordBytes) continue;
    if (std::find(kStopWords.begin(), kStopWords.end(), word) != kStopWords.end()) continue;
    fn(static_cast<const std::string&>(word));
  }
}

bool same_slice(std::string_view a, std::string_view b) { return a.data() == b.data() && a.size() == b.size(); }

/// The heuristic rules, remembering the content words of the chunk under construction between questions.
class HeuristicSession final : public AgenticDecisionMaker::Session {
 public:
  explicit HeuristicSession(const HeuristicAgenticDecisionMaker& maker) : maker_(maker) {}

  Result<std::optional<AgenticDecision>> decide(std::span<const std::string_view> current,
                                                std::string_view next) override {
    if (current.empty()) return std::nullopt;

    std::size_t joined_bytes = current.size() - 1;  // the joining spaces
    for (std::string_view s : current) joined_bytes += s.size();
    if (joined_bytes + next.size() >= maker_.max_chars())
      return AgenticDecision{"Size Boundary", "Exceeded max character size limit"};
    if (joined_bytes < maker_.min_chars()) return std::nullopt;

    const std::string lowered = text::to_lower(next);
    for (const Transition& t : kTransitions) {
      if (lowered.starts_with(t.phrase) || lowered.find(t.after_comma) != std::string::npos)
        return AgenticDecision{std::string(t.label),
                               "Detected discourse transition marker '" + std::string(t.phrase) + "'"};
    }

    if (joined_bytes / 2 < maker_.min_chars()) return std::nullopt;  // needs L >= 2 * min_chars
    sync(current);  // first: it may take the words of the previous `next` from `next_words_`
    std::string topic;
    next_words_.clear();
    for_each_content_word(next, word_, [&](const std::string& w) {
      if (topic.empty()) topic = w;
      next_words_.push_back(w);
    });
    std::sort(next_words_.begin(), next_words_.end());
    next_words_.erase(std::unique(next_words_.begin(), next_words_.end()), next_words_.end());
    next_slice_ = next;
    if (next_words_.empty() || words_.empty()) return std::nullopt;
    std::size_t shared = 0;
    for (const std::string& w : next_words_) shared += words_.contains(w);
    const double overlap = static_cast<double>(shared) / static_cast<double>(words_.size() + next_words_.size() - shared);
    if (overlap < kMaxDivergentOverlap)
      return AgenticDecision{"Topic on " + topic, "Low lexical overlap and topic divergence detected"};
    return std::nullopt;
  }

 private:
  /// Brings `words_` to the content words of `current`. The words of sentences joined by spaces are those of
  /// each sentence, so when `current` extends the sentences already counted only the new ones are read.
  void sync(std::span<const std::string_view> current) {
    const bool extends = counted_ > 0 && counted_ <= current.size() && same_slice(current.front(), first_) &&
                         same_slice(current[counted_ - 1], last_);
    if (!extends) {
      words_.clear();
      counted_ = 0;
    }
    for (std::size_t k = counted_; k < current.size(); ++k) {
      if (same_slice(current[k], next_slice_)) {  // the sentence asked about last time: its words are known
        words_.insert(next_words_.begin(), next_words_.end());
        continue;
      }
      for_each_content_word(current[k], word_, [&](const std::string& w) { words_.insert(w); });
    }
    counted_ = current.size();
    first_ = current.front();
    last_ = current.back();
  }

  const HeuristicAgenticDecisionMaker& maker_;
  std::unordered_set<std::string> words_;  // content words of the first `counted_` sentences
  std::size_t counted_ = 0;
  std::string_view first_, last_;  // the first and last of those sentences
  std::vector<std::string> next_words_;  // content words of `next_slice_`, sorted and distinct
  std::string_view next_slice_;
  std::string word_;
};

/// The session of a maker that keeps nothing between questions.
class ForwardingSession final : public AgenticDecisionMaker::Session {
 public:
  explicit ForwardingSession(const AgenticDecisionMaker& maker) : maker_(maker) {}
  Result<std::optional<AgenticDecision>> decide(std::span<const std::string_view> current,
                                                std::string_view next) override {
    return maker_.decide(current, next);
  }

 private:
  const AgenticDecisionMaker& maker_;
};

}  // namespace

std::unique_ptr<AgenticDecisionMaker::Session> AgenticDecisionMaker::start_session() const {
  return std::make_unique<ForwardingSession>(*this);
}

Result<std::optional<AgenticDecision>> HeuristicAgenticDecisionMaker::decide(
    std::span<const std::string_view> current, std::string_view next) const {
  HeuristicSession session(*this);
  return session.decide(current, next);
}

std::unique_ptr<AgenticDecisionMaker::Session> HeuristicAgenticDecisionMaker::start_session() const {
  return std::make_unique<HeuristicSession>(*this);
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
  const std::unique_ptr<AgenticDecisionMaker::Session> session = decision_maker_->start_session();
  for (std::size_t k = 0; k < sentences.size(); ++k) {
    auto decision = session->decide(all.subspan(start, k - start), sentences[k]);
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
