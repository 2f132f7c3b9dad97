/*
 * Tests vortan::text::for_each_match, find and first_present against plain std::string_view
 * searches. for_each_match reports each non-overlapping occurrence to a callback that decides
 * whether to go on. The reference restarts each search just past the previous match. Fixed cases
 * cover empty inputs, self-overlapping needles and matches near the 16- and 32-byte marks. Seeded
 * random texts drawn from small alphabets make failures repeatable. first_present returns the
 * index of the first needle in list order that occurs, or the needle count if none does.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/find.hpp"

namespace {

std::vector<std::size_t> all_matches(std::string_view hay, std::string_view needle) {
  std::vector<std::size_t> out;
  // Returning true asks the scan to continue; StopsWhereTheCallbackSays shows that false ends it.
  vortan::text::for_each_match(hay, needle, [&](std::size_t pos) {
    out.push_back(pos);
    return true;
  });
  return out;
}

// Non-overlapping occurrences, the slow obvious way.
std::vector<std::size_t> reference_matches(std::string_view hay, std::string_view needle) {
  std::vector<std::size_t> out;
  // An empty needle gives no matches, in line with the {"a", ""} table case.
  if (needle.empty()) return out;
  for (std::size_t pos = hay.find(needle); pos != std::string_view::npos; pos = hay.find(needle, pos + needle.size()))
    out.push_back(pos);
  return out;
}

struct Case {
  const char* hay;
  const char* needle;
  std::vector<std::size_t> expected;
};

// "aaa" with "aa" gives only {0}: after the match at 0 the scan resumes at 2, where a single 'a'
// remains.
const Case kCases[] = {
    {"", "a", {}},
    {"a", "", {}},
    {"aaa", "aa", {0}},
    {"aaaa", "aa", {0, 2}},
    {"x\n\n\ny\n\nz", "\n\n", {1, 5}},
    {"Hello world. This is a test. ", ". ", {11, 27}},
    {"abcabcabcabcabcabcabcabcabcabc", "cab", {2, 5, 8, 11, 14, 17, 20, 23, 26}},
    {"0123456789abcdef0123456789abcdefXY", "XY", {32}},
    {"0123456789abcdef0123456789abcdef", "ef0", {14}},
};

TEST(Find, Table) {
  for (const Case& c : kCases) EXPECT_EQ(all_matches(c.hay, c.needle), c.expected) << c.hay << " / " << c.needle;
}

TEST(Find, AgreesWithReferenceOnRandomText) {
  std::mt19937 rng(7);
  const std::string alphabet = "ab. \n";
  for (int round = 0; round < 2000; ++round) {
    // The haystack has 0 to 79 bytes and the needle 1 to 4 bytes, so empty haystacks are covered.
    std::string hay(rng() % 80, ' '), needle(1 + rng() % 4, ' ');
    for (char& c : hay) c = alphabet[rng() % alphabet.size()];
    for (char& c : needle) c = alphabet[rng() % alphabet.size()];
    ASSERT_EQ(all_matches(hay, needle), reference_matches(hay, needle)) << '"' << hay << "\" / \"" << needle << '"';
    std::size_t from = hay.empty() ? 0 : rng() % hay.size();
    // find with a start offset must agree with std::string_view::find, npos included.
    ASSERT_EQ(vortan::text::find(hay, needle, from), std::string_view(hay).find(needle, from));
  }
}

TEST(Find, AgreesWithReferenceOnLongText) {
  // Long enough for whole 64-byte blocks, with matches on block edges and runs of a self-overlapping needle.
  std::mt19937 rng(13);
  // 'a' appears twice in the alphabet, which doubles its weight and makes runs of a
  // self-overlapping needle like "aa" common.
  const std::string alphabet = "aab\n";
  for (int round = 0; round < 500; ++round) {
    std::string hay(64 + rng() % 300, ' '), needle(1 + rng() % 5, ' ');
    for (char& c : hay) c = alphabet[rng() % alphabet.size()];
    for (char& c : needle) c = alphabet[rng() % alphabet.size()];
    ASSERT_EQ(all_matches(hay, needle), reference_matches(hay, needle)) << '"' << hay << "\" / \"" << needle << '"';
  }
}

TEST(Find, StopsWhereTheCallbackSays) {
  // Matches sit at 100 and 202. The callback returns false at the first, so only 100 is recorded.
  const std::string hay = std::string(100, 'x') + "ab" + std::string(100, 'x') + "ab";
  std::vector<std::size_t> seen;
  vortan::text::for_each_match(hay, "ab", [&](std::size_t pos) {
    seen.push_back(pos);
    return false;
  });
  EXPECT_EQ(seen, std::vector<std::size_t>{100});
}

}  // namespace

namespace {

// The first needle in list order that occurs, the slow obvious way.
std::size_t reference_first_present(std::string_view hay, const std::vector<std::string>& needles) {
  for (std::size_t j = 0; j < needles.size(); ++j) {
    // An empty needle counts as present right away, so its index is returned.
    if (needles[j].empty()) return j;
    if (hay.find(needles[j]) != std::string_view::npos) return j;
  }
  return needles.size();
}

TEST(FirstPresent, AgreesWithReference) {
  std::mt19937 rng(11);
  const std::string alphabet = "ab. \n\t";
  for (int round = 0; round < 3000; ++round) {
    std::string hay(rng() % 120, ' ');
    for (char& c : hay) c = alphabet[rng() % alphabet.size()];
    std::vector<std::string> needles(1 + rng() % 12);
    for (auto& needle : needles) {
      needle.assign(rng() % 4, ' ');  // sometimes empty
      for (char& c : needle) c = alphabet[rng() % alphabet.size()];
    }
    ASSERT_EQ(vortan::text::first_present(hay, needles), reference_first_present(hay, needles)) << hay;
  }
}

TEST(FirstPresent, ManyDistinctFirstBytesUseTheScalarScan) {
  std::vector<std::string> needles;
  for (char c = 'a'; c <= 'l'; ++c) needles.push_back(std::string(1, c) + "!");
  // "l!" (index 11) comes earlier in the text than "k!" (index 10), yet the result is 10: list
  // order wins over text position.
  EXPECT_EQ(vortan::text::first_present("xxxxxxxxxxxxxxxxxxxl!xxxxk!", needles), 10u);
  // When no needle occurs, the result is the needle count, here 12.
  EXPECT_EQ(vortan::text::first_present("no match here at all, none", needles), needles.size());
}

}  // namespace
