// The tokenizer-definition text side from many threads at once, and on JSON of every shape.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "tokenizers/hf/hf.hpp"

namespace {

using vortan::Json;
namespace hf = vortan::hf;

// A failed parse is reported but returns an empty Json, so the test can continue.
Json parse(std::string_view text) {
  auto j = vortan::parse_json(text);
  EXPECT_TRUE(j.has_value()) << text;
  return j ? std::move(*j) : Json();
}

// Every kind of per-thread state: a regex normalizer, a regex split, Metaspace, byte mapping, added tokens.
constexpr std::string_view kNormalizer = R"({"type": "Sequence", "normalizers": [
  {"type": "NFKC"}, {"type": "Replace", "pattern": {"Regex": "\\s{2,}"}, "content": " "}]})";
// The Split regex isolates contractions, letter runs with an optional leading non-letter, groups
// of up to three digits, and whitespace. ByteLevel then runs without a regex of its own.
constexpr std::string_view kPreTokenizer = R"({"type": "Sequence", "pretokenizers": [
  {"type": "Split", "pattern": {"Regex": "(?i:'s|'t)|[^\\r\\n\\p{L}\\p{N}]?\\p{L}+|\\p{N}{1,3}|\\s+(?!\\S)|\\s+"},
   "behavior": "Isolated", "invert": false},
  {"type": "ByteLevel", "add_prefix_space": false, "use_regex": false}]})";
// The word list below includes "helloo", in which "hello" is followed by another letter.
constexpr std::string_view kAdded = R"([
  {"id": 7, "content": "<|end|>", "special": true, "normalized": false},
  {"id": 8, "content": "hello", "special": false, "normalized": true, "single_word": true}])";

// Appends each piece's bytes followed by a marker: '|' for a piece without an id, or the digit '0'
// + id for an added token ('7' or '8'). Two outputs are equal only if both the piece boundaries
// and the ids agree.
std::string flatten(const hf::PreTokenized& p) {
  std::string out;
  for (const hf::Piece& piece : p.pieces) {
    out.append(p.text, piece.begin, piece.end - piece.begin);
    out += piece.id == hf::kNoId ? '|' : static_cast<char>('0' + piece.id);
  }
  return out;
}

TEST(HfTextPipeline, ManyThreadsGetTheSamePiecesAsOne) {
  Json norm = parse(kNormalizer), pre = parse(kPreTokenizer), added = parse(kAdded);
  auto tokens = hf::parse_added_tokens(&added);
  ASSERT_TRUE(tokens);
  // Takes pointers to the normalizer and pre-tokenizer JSON, either of which may be null as in the
  // next test, plus the parsed added tokens.
  auto pipeline = hf::build_text_pipeline(&norm, &pre, *tokens);
  ASSERT_TRUE(pipeline) << pipeline.error().message();

  std::mt19937 rng(7);
  const std::vector<std::string> words = {"hello", " ", "  ", "World", "<|end|>", "123456", "\xEF\xAC\x81", "it's",
                                          "\n", "caf\xC3\xA9", "\xE4\xB8\xAD\xE6\x96\x87", "helloo"};
  std::vector<std::string> texts(200);
  for (std::string& t : texts) {
    for (int k = 0; k < 40; ++k) t += words[rng() % words.size()];
  }
  // The expected results are computed on one thread first, reusing a single PreTokenized output
  // across runs.
  std::vector<std::string> expected(texts.size());
  hf::PreTokenized out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    ASSERT_TRUE((*pipeline)->run(texts[i], out));
    expected[i] = flatten(out);
  }
  // Each thread counts its failures in its own slot, so no synchronisation is needed until after
  // the joins.
  std::vector<int> failures(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Every thread shares the one pipeline but has its own output object.
      hf::PreTokenized local;
      for (int round = 0; round < 5; ++round) {
        for (std::size_t i = 0; i < texts.size(); ++i) {
          // Since 7 and 200 share no factor, i * 7 visits every text once per round; the thread
          // and round terms shift the starting point for each thread and round.
          std::size_t k = (i * 7 + static_cast<std::size_t>(t) * 13 + static_cast<std::size_t>(round)) % texts.size();
          if (!(*pipeline)->run(texts[k], local) || flatten(local) != expected[k]) ++failures[t];
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

// Components of every JSON shape: each is built or refused with an error, never a crash.
TEST(HfTextPipeline, AnyJsonShapeIsBuiltOrRefused) {
  const std::vector<std::string> types = {"NFC", "NFD", "NFKC", "NFKD", "Lowercase", "StripAccents", "Strip",
                                          "Replace", "Prepend", "BertNormalizer", "Nmt", "Precompiled", "Sequence",
                                          "ByteLevel", "Whitespace", "WhitespaceSplit", "BertPreTokenizer",
                                          "Metaspace", "Split", "Punctuation", "Digits", "CharDelimiterSplit",
                                          "UnicodeScripts", "FixedLength"};
  // The values include wrong types, empty strings, a regex that does not compile, and nested
  // components.
  const std::vector<std::string> values = {"null", "true", "0", "-1", "1.5", "\"\"", "\"x\"", "\"ab\"", "[]", "{}",
                                           "[{}]", "{\"String\": 1}", "{\"Regex\": \"(\"}", "{\"String\": \"\"}",
                                           "\"Isolated\"", "\"first\"", "\"AAAA\"", "[{\"type\": \"NFC\"}]"};
  const std::vector<std::string> keys = {"pattern", "content", "prepend", "normalizers", "pretokenizers",
                                         "behavior", "replacement", "prepend_scheme", "split", "delimiter",
                                         "precompiled_charsmap", "strip_left", "lowercase", "length", "invert",
                                         "add_prefix_space", "use_regex", "strip_accents"};
  std::mt19937 rng(11);
  hf::PreTokenized out;
  for (int round = 0; round < 3000; ++round) {
    std::string json = "{\"type\": \"" + types[rng() % types.size()] + "\"";
    // The three keys are drawn independently, so one key can repeat within a component.
    for (int k = 0; k < 3; ++k) json += ", \"" + keys[rng() % keys.size()] + "\": " + values[rng() % values.size()];
    json += "}";
    Json component = parse(json);
    bool as_normalizer = rng() % 2 == 0;
    // Each component is tried as a normalizer or a pre-tokenizer at random, with no added tokens.
    auto pipeline = as_normalizer ? hf::build_text_pipeline(&component, nullptr, {})
                                  : hf::build_text_pipeline(nullptr, &component, {});
    if (!pipeline) {
      // A refused component must give a TokenizerError with non-empty text.
      EXPECT_EQ(pipeline.error().kind(), vortan::ErrorKind::TokenizerError);
      EXPECT_FALSE(pipeline.error().text().empty());
      continue;
    }
    // A component that is accepted must then run successfully on text with punctuation, multi-byte
    // UTF-8, runs of spaces and a line break.
    EXPECT_TRUE((*pipeline)->run("Some text, \xC3\xA9 and   spaces\n", out)) << json;
  }
}

}  // namespace
