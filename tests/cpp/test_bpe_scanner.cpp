// The hand-written pre-tokenizers cut text into exactly the pieces PCRE2 finds with the published patterns.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "tokenizers/bpe/bpe.hpp"

namespace vortan {
namespace {

// Characters that exercise every alternative: letters of each case class (Lu, Ll, Lt, Lm, Lo), marks (Mn, Mc,
// Me), numbers (Nd, Nl, No), apostrophes and the letters of contractions (with U+017F, which folds to s),
// each kind of whitespace, CR/LF, slashes, punctuation, symbols and emoji.
const char32_t kAlphabet[] = {
    'a', 'b', 'e', 'l', 'v', 'r', 's', 'd', 'm', 't', 'S', 'D', 'M', 'T', 'L', 'V', 'R', 'E', 'A', 'Z', 0x17F,
    0xC9, 0xE9, 0x1C5, 0x2B0, 0x5D0, 0x65E5, 0x3042, 0xAC00, 0x300, 0x301, 0x903, 0x20DD, 0x93F, '0', '7', 0x660,
    0x2163, 0xBD, 0xFF11, '\'', 0x2019, ' ', ' ', ' ', '\t', '\n', '\n', '\r', 0x0B, 0x0C, 0x85, 0xA0, 0x1680,
    0x2000, 0x200B, 0x2028, 0x202F, 0x3000, 0x180E, '/', '.', ',', '!', '-', '_', '(', '"', '<', '|', 0x2026,
    0x1F600, 0x1F3FD, 0x200D, 0xFE0F, 0x1D400, 0x1D7CE, 0x10400,
};

std::string random_text(std::mt19937& rng, std::size_t chars, bool any_code_point) {
  std::string out;
  for (std::size_t i = 0; i < chars; ++i) {
    char32_t cp;
    if (any_code_point && rng() % 4 == 0) {
      do cp = rng() % 0x30000;
      while (cp >= 0xD800 && cp <= 0xDFFF);
    } else {
      cp = kAlphabet[rng() % std::size(kAlphabet)];
    }
    text::append_utf8(out, cp);
  }
  return out;
}

class Scanner : public ::testing::TestWithParam<TokenEncoding> {};

TEST_P(Scanner, PiecesMatchPcre2) {
  auto tokenizer = get_bpe(GetParam());
  ASSERT_TRUE(tokenizer.has_value());
  std::mt19937 rng(7);
  for (int round = 0; round < 150; ++round) {
    const std::string text = random_text(rng, 3000, false);
    ASSERT_EQ((*tokenizer)->pretokenize(text), (*tokenizer)->pretokenize_with_pcre2(text)) << "round " << round;
  }
  // Runs that end the text, and long runs of one class.
  for (const char* tail : {"  ", " \n ", "\n", "x  \n\n  ", "AB\xC3\x89", "a'S", "'LL", "\xCC\x81\xCC\x81"}) {
    const std::string text = std::string("text ") + tail;
    EXPECT_EQ((*tokenizer)->pretokenize(text), (*tokenizer)->pretokenize_with_pcre2(text)) << tail;
  }
}

INSTANTIATE_TEST_SUITE_P(Encodings, Scanner,
                         ::testing::Values(TokenEncoding::Cl100kBase, TokenEncoding::O200kBase,
                                           TokenEncoding::P50kBase),
                         [](const auto& info) { return std::string(canonical_name(info.param)); });

}  // namespace
}  // namespace vortan
