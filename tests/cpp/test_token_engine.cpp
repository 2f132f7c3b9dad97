// Engine-only behaviour of the token encodings and chunkers: the shared tokenizer cache, and the late
// chunker's builder operations, which Python does not expose.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "chunkers/char.hpp"
#include "chunkers/late.hpp"
#include "chunkers/token.hpp"

namespace vortan {
namespace {

// Sixteen threads ask for the four encodings at once, four threads per encoding. Every answer must
// match a later lookup, and exactly four distinct tokenizers may exist.
TEST(TokenCache, OneTokenizerPerEncodingEvenUnderConcurrentFirstUse) {
  std::vector<const BpeTokenizer*> seen(16);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&seen, i] { seen[i] = shared_bpe(kTokenEncodings[i % 4]).get(); });
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i], shared_bpe(kTokenEncodings[i % 4]).get());
    // Each cached tokenizer reports the encoding it was requested for.
    EXPECT_EQ(seen[i]->encoding(), kTokenEncodings[i % 4]);
  }
  EXPECT_EQ(std::set<const BpeTokenizer*>(seen.begin(), seen.end()).size(), 4u);
  // Chunkers with different sizes but the same encoding hold the same shared tokenizer.
  TokenChunker a(10, 2, TokenEncoding::O200kBase), b(20, 0, TokenEncoding::O200kBase);
  EXPECT_EQ(&a.tokenizer(), &b.tokenizer());
  // get_bpe builds a separate, equal tokenizer.
  auto own = get_bpe(TokenEncoding::O200kBase);
  ASSERT_TRUE(own.has_value());
  EXPECT_NE(own->get(), &a.tokenizer());
  EXPECT_EQ((*own)->encode_ordinary("Hello, world"), a.tokenizer().encode_ordinary("Hello, world"));
}

TEST(LateChunkerEngine, BuildersReplaceEncodingAndBaseChunker) {
  // A default LateChunker uses cl100k_base with normalization on. with_encoding returns a Result,
  // and chunk metadata then names the new encoding.
  const LateChunker late;
  EXPECT_EQ(late.encoding(), TokenEncoding::Cl100kBase);
  EXPECT_TRUE(late.normalize());
  auto other = late.with_encoding(TokenEncoding::R50kBase);
  ASSERT_TRUE(other.has_value());
  auto spans = other->chunk_spans("One two three.");
  ASSERT_TRUE(spans.has_value());
  ASSERT_EQ(spans->size(), 1u);
  EXPECT_EQ(spans->front().first.metadata.find("encoding")->as_string(), "r50k_base");

  // With CharacterChunker(5, 0) as the base, ten characters split into two pieces, the second
  // starting at character 5 and holding 5 characters.
  const LateChunker by_chars = late.with_base_chunker(std::make_shared<const CharacterChunker>(5, 0));
  auto pieces = by_chars.chunk_spans("abcdefghij");
  ASSERT_TRUE(pieces.has_value());
  ASSERT_EQ(pieces->size(), 2u);
  EXPECT_EQ((*pieces)[1].first.metadata.find("char_start")->as_u64(), 5u);
  EXPECT_EQ((*pieces)[1].first.metadata.find("char_count")->as_u64(), 5u);  // the base chunker's keys remain
}

}  // namespace
}  // namespace vortan
