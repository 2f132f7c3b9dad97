#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "chunkers/agentic.hpp"

namespace {

using vortan::AgenticDecision;
using vortan::HeuristicAgenticDecisionMaker;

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
    for (int w = 0, n = 2 + rng() % 10; w < n; ++w) s += std::string(words[rng() % 15]) + (w + 1 < n ? " " : ".");
    storage.push_back(s);
  }
  std::vector<std::string_view> sentences(storage.begin(), storage.end());
  for (auto [max_chars, min_chars] : {std::pair<std::size_t, std::size_t>{1200, 150}, {400, 20}, {100000, 30}, {0, 0}}) {
    HeuristicAgenticDecisionMaker maker(max_chars, min_chars);
    auto session = maker.start_session();
    std::size_t start = 0, decisions = 0;
    for (std::size_t k = 0; k < sentences.size(); ++k) {
      std::span<const std::string_view> current(sentences.data() + start, k - start);
      auto a = session->decide(current, sentences[k]);
      auto b = maker.decide(current, sentences[k]);
      ASSERT_TRUE(a && b);
      ASSERT_EQ(plain(*a), plain(*b)) << "sentence " << k;
      if (*a) start = k, ++decisions;
      // An out-of-order question in between must not disturb the session.
      if (k % 7 == 3) {
        std::span<const std::string_view> other(sentences.data() + k / 2, k / 2 + 1);
        ASSERT_EQ(plain(*session->decide(other, sentences[k])), plain(*maker.decide(other, sentences[k])));
      }
    }
    EXPECT_GT(decisions, 0u);
  }
}

}  // namespace
