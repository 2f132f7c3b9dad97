// The block-wise counters of core/text against character-by-character references, and the digests of
// core/hash against published values.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/hash.hpp"
#include "core/text.hpp"

namespace {

using namespace vortan::text;

struct Reference {
  std::size_t chars = 0, words = 0, line_feeds = 0, alphanumeric = 0;
};

// Decodes one code point at a time. prev_space starts true, so a word at the very start is
// counted, and each bool adds 0 or 1.
Reference count_slowly(const std::string& s) {
  Reference r;
  bool prev_space = true;
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = decode_next(s, i);
    bool space = is_white_space(cp);
    ++r.chars;
    r.words += prev_space && !space;
    r.line_feeds += cp == '\n';
    r.alphanumeric += is_alphabetic(cp) || is_numeric(cp);
    prev_space = space;
  }
  return r;
}

// White_Space characters of every UTF-8 length, characters that share their lead bytes, and others.
const char32_t kAlphabet[] = {'a',    'Z',    '7',    ' ',    '\t',   '\n',   '\r',   '.',    0x85,   0xA0,   0xA9,
                              0xAA,   0xB2,   0xE9,   0x100,  0x1680, 0x1681, 0x2000, 0x200A, 0x200B, 0x2010, 0x201C,
                              0x2028, 0x2029, 0x202F, 0x205F, 0x2060, 0x3000, 0x3001, 0x3042, 0x65E5, 0x1F600};

// 20000 strings of 0 to 89 code points from kAlphabet, with a fixed seed so a failure can be
// replayed; each ASSERT stops at the first mismatch and prints the string.
TEST(TextCounts, MatchCharacterByCharacterReference) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    const std::size_t length = rng() % 90;
    for (std::size_t k = 0; k < length; ++k) append_utf8(s, kAlphabet[rng() % std::size(kAlphabet)]);
    const Reference want = count_slowly(s);
    const TextCounts got = count_text(s);
    ASSERT_EQ(got.chars, want.chars) << s;
    ASSERT_EQ(got.words, want.words) << s;
    ASSERT_EQ(got.line_feeds, want.line_feeds) << s;
    ASSERT_EQ(count_chars(s), want.chars) << s;
    ASSERT_EQ(count_words(s), want.words) << s;
    ASSERT_EQ(count_alphanumeric(s), want.alphanumeric) << s;
  }
}

// Leading whitespace is dropped and each run of whitespace, non-ASCII spaces included, becomes one
// ASCII space. Trailing whitespace vanishes, and everything is appended after the existing x.
TEST(TextCounts, CollapsedWords) {
  std::string out = "x";
  append_collapsed_words(out, "\u3000 a\u2003\u2003b\n\nc\t ");
  EXPECT_EQ(out, "xa b c");
}

TEST(Hash, Sha256OfKnownStrings) {
  EXPECT_EQ(vortan::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(vortan::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A million bytes runs through many 64-byte SHA-256 blocks.
  EXPECT_EQ(vortan::sha256_hex(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// Changing any single byte of a 100-byte string must change the hash.
TEST(Hash, FastHashSeesEveryByte) {
  std::string s(100, 'x');
  const std::uint64_t base = vortan::hash_bytes(s);
  for (std::size_t i = 0; i < s.size(); ++i) {
    std::string t = s;
    t[i] = 'y';
    EXPECT_NE(vortan::hash_bytes(t), base) << i;
  }
  // Sixteen and seventeen zero bytes differ only in length, so the length itself must affect the
  // hash.
  EXPECT_NE(vortan::hash_bytes(std::string(16, '\0')), vortan::hash_bytes(std::string(17, '\0')));
}

}  // namespace
