// The two merge paths agree, and decoding reports invalid UTF-8.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tokenizers/bpe/bpe.hpp"
#include "tokenizers/bpe/merge.hpp"

namespace vortan {
namespace {

// Pieces drawn from a mix of scripts, so merges cross character boundaries in every way.
const char* const kAlphabet[] = {"a", "b", "e", "t", "h", " ", "\xC3\xA9", "\xE6\x97\xA5", "\xE6\x9C\xAC",
                                 "\xD0\xB4", "\xF0\x9F\x98\x80", "1", "'", "\n", "\xE3\x81\x82"};

TEST(BpeMerge, LinearAndHeapPathsAgree) {
  for (TokenEncoding encoding : kTokenEncodings) {
    auto tokenizer = get_bpe(encoding);
    ASSERT_TRUE(tokenizer.has_value());
    std::mt19937 rng(42);
    for (int round = 0; round < 3000; ++round) {
      std::string piece;
      const std::size_t target = 2 + rng() % (bpe::kHeapMergeMinBytes - 8);
      while (piece.size() < target) piece += kAlphabet[rng() % std::size(kAlphabet)];
      if (piece.size() >= bpe::kHeapMergeMinBytes) continue;
      std::vector<TokenId> linear, heap;
      bpe::merge_linear((*tokenizer)->ranks(), piece, linear);
      bpe::merge_heap((*tokenizer)->ranks(), piece, heap);
      ASSERT_EQ(linear, heap) << canonical_name(encoding) << " piece of " << piece.size() << " bytes";
    }
  }
}

}  // namespace
}  // namespace vortan

namespace vortan {
namespace {

// Expected result of check_utf8 for one byte string; message is the text after the fixed error
// prefix.
struct DecodeCase {
  const char* bytes;
  const char* message;  // empty when valid
};

// The reported length is the bytes consumed before the sequence broke. For "a\xE6\x97z", the lead
// byte at index 1 and one valid continuation make 2, and then 'z' breaks the sequence. Surrogate,
// overlong and too-large forms are rejected after 1 byte.
const DecodeCase kDecodeCases[] = {
    {"plain", ""},
    {"\xC3\xA9t\xC3\xA9", ""},
    {"\xF0\x9F\x98\x80", ""},
    {"\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 0"},
    {"ab\xE6\x97", "incomplete utf-8 byte sequence from index 2"},
    {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
    {"a\xE6\x97z", "invalid utf-8 sequence of 2 bytes from index 1"},
    {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // a surrogate
    {"\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 0"},      // overlong
    {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // above U+10FFFF
};

TEST(BpeDecode, Utf8Check) {
  for (const DecodeCase& c : kDecodeCases) {
    Status status = check_utf8(c.bytes);
    // An empty message marks a case that must decode.
    if (*c.message == 0) {
      EXPECT_TRUE(status.has_value()) << c.bytes;
    } else {
      ASSERT_FALSE(status.has_value()) << c.bytes;
      EXPECT_EQ(status.error().text(), std::string("Unable to decode into a valid UTF-8 string: ") + c.message);
    }
  }
}

// decode must reject ids outside the vocabulary, whether a hole in it or far past its end, and
// must invert encode_ordinary on mixed-script text.
TEST(BpeDecode, UnknownIdsAndRoundTrip) {
  auto tokenizer = get_bpe(TokenEncoding::P50kBase);
  ASSERT_TRUE(tokenizer.has_value());
  const std::vector<TokenId> gap = {50256};  // p50k_base has no token 50256 (it is a special token's id)
  EXPECT_FALSE((*tokenizer)->decode(gap).has_value());
  const std::vector<TokenId> beyond = {4000000000u};
  EXPECT_FALSE((*tokenizer)->decode(beyond).has_value());
  const std::string text = "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 done.";
  auto decoded = (*tokenizer)->decode((*tokenizer)->encode_ordinary(text));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, text);
}

}  // namespace
}  // namespace vortan
