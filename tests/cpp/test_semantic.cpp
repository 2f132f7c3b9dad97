/*
 * Checks the semantic chunking pieces from the bottom up: FastLexicalEmbedder's sliding-window
 * embeddings against windows joined and embedded one at a time, the cutoff rules that turn
 * distances into a threshold, cosine distance on degenerate vectors, and SemanticChunker's
 * reaction to failing embedders and to each cutoff rule. The chunker tests only call chunk(). They
 * swap the embedder with with_embedder or the rule through the constructor, and judge the result
 * by its error message, its chunk count or the rejoined chunk contents.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "chunkers/semantic.hpp"
#include "core/text.hpp"

namespace {

using vortan::CutoffRule;
using vortan::Embedding;
using vortan::FastLexicalEmbedder;

// The windows joined by hand and embedded one by one: what the sliding sums must reproduce.
std::vector<Embedding> joined_windows(const FastLexicalEmbedder& embedder, const std::vector<std::string_view>& s,
                                      std::size_t radius) {
  std::vector<std::string> joined;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Window i covers sentences i - radius to i + radius, clipped to the list: with 5 sentences
    // and radius 1, i = 0 gives [0, 1] and i = 4 gives [3, 4]. The i > radius test keeps the
    // subtraction from wrapping below zero.
    std::size_t lo = i > radius ? i - radius : 0, hi = std::min(s.size() - 1, i + radius);
    joined.push_back(vortan::text::join(std::span(s).subspan(lo, hi - lo + 1), " "));
  }
  std::vector<std::string_view> views(joined.begin(), joined.end());
  return *embedder.embed(views);
}

TEST(FastLexicalEmbedder, WindowsEqualTheJoinedWindowsEmbedded) {
  const char* words[] = {"cat", "Dog,", "mat!", "3.5", "\xc3\xa9t\xc3\xa9", "--", "x", "SUN", "rain\xe2\x80\x83"};
  std::mt19937 rng(7);
  for (std::size_t dimension : {0, 1, 7, 256}) {
    FastLexicalEmbedder embedder(dimension);
    std::vector<std::string> storage;
    for (int i = 0; i < 150; ++i) {
      std::string s;
      for (int w = 0, n = 1 + rng() % 5; w < n; ++w) s += std::string(words[rng() % 9]) + " ";
      storage.push_back(s + "end.");
    }
    std::vector<std::string_view> sentences(storage.begin(), storage.end());
    // Radius 0 embeds each sentence alone, 200 already exceeds the 150 sentences, and the maximum
    // size_t probes the largest possible window.
    for (std::size_t radius : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{200},
                               std::numeric_limits<std::size_t>::max()}) {
      auto windows = embedder.embed_windows(sentences, radius);
      ASSERT_TRUE(windows.has_value());
      // The reference is capped at 1000 because its i + radius would wrap for the maximum radius.
      // With 150 sentences, any radius of 149 or more covers every sentence, so the cap yields the
      // same windows.
      EXPECT_EQ(*windows, joined_windows(embedder, sentences, std::min<std::size_t>(radius, 1000)))
          << "dimension " << dimension << " radius " << radius;
    }
  }
}

struct CutoffCase {
  CutoffRule rule;
  std::vector<float> distances;
  float expected;
};

TEST(ComputeCutoffThreshold, Rules) {
  // The percentile cases fit taking the sorted value at index p/100 * (n - 1), rounded. For 0.1 to
  // 0.5, 50 gives index 2 (0.3) and 62.5 gives 2.5, rounded to 3 (0.4). Percentiles below 0 or
  // above 100 give the minimum or maximum.
  const CutoffCase cases[] = {
      {CutoffRule::percentile(50.0f), {0.4f, 0.1f, 0.3f, 0.2f, 0.5f}, 0.3f},
      {CutoffRule::percentile(62.5f), {0.4f, 0.1f, 0.3f, 0.2f, 0.5f}, 0.4f},  // 2.5 rounds away from zero
      {CutoffRule::percentile(-5.0f), {0.4f, 0.1f}, 0.1f},
      {CutoffRule::percentile(500.0f), {0.4f, 0.1f}, 0.4f},
      {CutoffRule::standard_deviation(1.0f), {0.0f, 1.0f}, 1.0f},  // mean 0.5 + 1 * 0.5
      {CutoffRule::standard_deviation(2.0f), {0.25f, 0.25f}, 0.25f},
      {CutoffRule::interquartile(), {0.1f, 0.2f, 0.3f, 0.4f}, 0.4f + 1.5f * (0.4f - 0.2f)},
      {CutoffRule::interquartile(), {0.7f}, 0.7f},
      {CutoffRule::fixed(0.8f), {0.1f, 0.9f}, 0.8f},
  };
  // EXPECT_EQ compares exactly, so each expected value must be the very float the rule produces.
  // The interquartile case, for example, is the upper quartile 0.4 plus 1.5 times its gap to the
  // lower quartile 0.2.
  for (const CutoffCase& c : cases)
    EXPECT_EQ(vortan::compute_cutoff_threshold(c.distances, c.rule), c.expected);
}

TEST(ComputeCutoffThreshold, NaNDistancesAreHarmless) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> distances{0.5f, nan, 0.1f, nan, 0.9f, 0.3f};
  // A NaN percentile is tried too; the threshold may be NaN but must never leave the range of the
  // finite distances.
  for (float p : {0.0f, 50.0f, 100.0f, nan}) {
    float t = vortan::compute_cutoff_threshold(distances, CutoffRule::percentile(p));
    EXPECT_TRUE(std::isnan(t) || (t >= 0.1f && t <= 0.9f));
  }
}

TEST(CosineDistance, EdgeCases) {
  const std::vector<float> zero(4, 0.0f), a{1, 0, 0, 0}, b{0, 1, 0, 0};
  // Zero and empty vectors have no direction, so they count as distance 1, like orthogonal ones; 0
  // means same direction and 2 opposite.
  EXPECT_EQ(vortan::cosine_distance(zero, a), 1.0f);
  EXPECT_EQ(vortan::cosine_distance({}, {}), 1.0f);
  EXPECT_EQ(vortan::cosine_distance(a, b), 1.0f);
  EXPECT_EQ(vortan::cosine_distance(a, a), 0.0f);
  EXPECT_EQ(vortan::cosine_distance(a, std::vector<float>{-1, 0, 0, 0}), 2.0f);
  EXPECT_EQ(vortan::cosine_distance(std::vector<float>{1, 1}, std::vector<float>{1}), 0.0f);  // common prefix only
}

// An embedder that fails, or returns one vector too few.
class BrokenEmbedder final : public vortan::Embedder {
 public:
  explicit BrokenEmbedder(bool fail) : fail_(fail) {}
  vortan::Result<std::vector<Embedding>> embed(std::span<const std::string_view> texts) const override {
    if (fail_) return vortan::fail(vortan::VortanError::generic("model offline"));
    // One vector fewer than texts makes the chunker's count check fail.
    return std::vector<Embedding>(texts.size() - 1, Embedding{1.0f});
  }

 private:
  bool fail_;
};

TEST(SemanticChunker, EmbedderErrorsEndTheCall) {
  const vortan::SemanticChunker base;
  auto failing = base.with_embedder(std::make_shared<BrokenEmbedder>(true)).chunk("One here. Two here. Three.");
  ASSERT_FALSE(failing.has_value());
  EXPECT_EQ(failing.error().message(), "Generic error: model offline");
  auto short_list = base.with_embedder(std::make_shared<BrokenEmbedder>(false)).chunk("One here. Two here.");
  ASSERT_FALSE(short_list.has_value());
  EXPECT_EQ(short_list.error().message(), "Generic error: embedder returned 1 vectors for 2 texts");
  // One sentence needs no embedding.
  EXPECT_TRUE(base.with_embedder(std::make_shared<BrokenEmbedder>(true)).chunk("Only one.").has_value());
}

TEST(SemanticChunker, OtherCutoffRules) {
  const std::string text = "Cats purr. Cats purr softly. Stocks fell. Bonds fell too. Bread rises.";
  for (CutoffRule rule : {CutoffRule::standard_deviation(0.5f), CutoffRule::interquartile(), CutoffRule::fixed(0.5f)}) {
    vortan::SemanticChunker chunker(rule, 0, 10000, 0);
    auto chunks = chunker.chunk(text);
    ASSERT_TRUE(chunks.has_value());
    std::string joined;
    // Rejoining with single spaces must give back the text, so no rule may drop, reorder or
    // duplicate sentences.
    for (const auto& c : *chunks) joined += (joined.empty() ? "" : " ") + c.content;
    EXPECT_EQ(joined, text);
  }
  // A fixed cutoff of 2 closes nothing (no distance exceeds it); -1 closes after every sentence.
  EXPECT_EQ(vortan::SemanticChunker(CutoffRule::fixed(2.0f), 0, 10000, 0).chunk(text)->size(), 1u);
  EXPECT_EQ(vortan::SemanticChunker(CutoffRule::fixed(-1.0f), 0, 10000, 0).chunk(text)->size(), 5u);
}

}  // namespace
