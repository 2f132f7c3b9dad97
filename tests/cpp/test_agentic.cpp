/*
 * Tests agentic decision makers and the chunker that drives them. A randomized check runs a
 * HeuristicAgenticDecisionMaker session against stateless decide in the chunker's question order,
 * with out-of-order questions interleaved, across four limit pairs including zeros. A
 * keyword-driven custom maker then checks chunk boundaries, labels and indices, and that a failing
 * maker makes chunk return an error.
 */
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "chunkers/agentic.hpp"

namespace {

using vortan::AgenticDecision;
using vortan::HeuristicAgenticDecisionMaker;

// Reduces a decision to its label and reason, so that two optional decisions can be compared with
// ASSERT_EQ.
std::optional<std::pair<std::string, std::string>> plain(const std::optional<AgenticDecision>& d) {
  if (!d) return std::nullopt;
  return std::make_pair(d->topic_label, d->reason);
}

// A session must answer as the stateless `decide` does, along the chunker's sequence of questions and also when
// asked out of that order.
TEST(HeuristicAgenticDecisionMaker, SessionAnswersAsDecide) {
  const char* words[] = {"garden", "water", "the", "Light", "soil,", "quantum", "atoms", "and", "seeds", "rain",
                         "Finally,", "meanwhile", "orbit", "planet", "x"};
  std::mt19937 rng(11);
  std::vector<std::string> storage;
  for (int i = 0; i < 400; ++i) {
    std::string s;
    // Each sentence has 2 to 11 words from the list, joined by spaces, with a period after the
    // last word.
    for (int w = 0, n = 2 + rng() % 10; w < n; ++w) s += std::string(words[rng() % 15]) + (w + 1 < n ? " " : ".");
    storage.push_back(s);
  }
  // These views point into storage, so storage must not grow or change after this line.
  std::vector<std::string_view> sentences(storage.begin(), storage.end());
  for (auto [max_chars, min_chars] : {std::pair<std::size_t, std::size_t>{1200, 150}, {400, 20}, {100000, 30}, {0, 0}}) {
    HeuristicAgenticDecisionMaker maker(max_chars, min_chars);
    auto session = maker.start_session();
    std::size_t start = 0, decisions = 0;
    for (std::size_t k = 0; k < sentences.size(); ++k) {
      // current holds the sentences since the last split, from start up to but not including k.
      std::span<const std::string_view> current(sentences.data() + start, k - start);
      auto a = session->decide(current, sentences[k]);
      auto b = maker.decide(current, sentences[k]);
      ASSERT_TRUE(a && b);
      ASSERT_EQ(plain(*a), plain(*b)) << "sentence " << k;
      // On a split, sentence k begins the new current chunk; the comma operator resets start and
      // counts the decision together.
      if (*a) start = k, ++decisions;
      // An out-of-order question in between must not disturb the session.
      if (k % 7 == 3) {
        // other covers k/2+1 sentences from k/2. For k = 10 that is sentences 5 to 10, which
        // includes sentence k itself.
        std::span<const std::string_view> other(sentences.data() + k / 2, k / 2 + 1);
        ASSERT_EQ(plain(*session->decide(other, sentences[k])), plain(*maker.decide(other, sentences[k])));
      }
    }
    // Every limit pair, including {0, 0}, must yield at least one split over the 400 sentences.
    EXPECT_GT(decisions, 0u);
  }
}

// A maker that splits before every sentence mentioning "new", and fails on "boom".
class KeywordMaker final : public vortan::AgenticDecisionMaker {
 public:
  vortan::Result<std::optional<AgenticDecision>> decide(std::span<const std::string_view> current,
                                                        std::string_view next) const override {
    // The failure check comes first, so a sentence with both words fails rather than splits.
    if (next.find("boom") != std::string_view::npos) return vortan::fail(vortan::VortanError::generic("boom"));
    if (next.find("new") != std::string_view::npos) return AgenticDecision{"New", "keyword"};
    return std::nullopt;
  }
};

TEST(AgenticChunker, CustomDecisionMaker) {
  const auto chunker = vortan::AgenticChunker().with_decision_maker(std::make_shared<KeywordMaker>());
  // The first sentence holds "new" and only labels the first chunk; "Another new one." opens the
  // second.
  auto chunks = chunker.chunk("A new start. More. Another new one.");
  ASSERT_TRUE(chunks.has_value());
  ASSERT_EQ(chunks->size(), 2u);
  // A decision before the first sentence emits nothing but labels the first chunk.
  EXPECT_EQ((*chunks)[0].content, "A new start. More.");
  EXPECT_EQ((*chunks)[0].metadata.find("topic_label")->as_string(), "New");
  EXPECT_EQ((*chunks)[1].metadata.find("chunk_index")->as_u64(), 1u);
  // The maker's error reaches the caller through chunk instead of a partial result.
  auto failed = chunker.chunk("Fine. Then boom.");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "Generic error: boom");
}

}  // namespace
