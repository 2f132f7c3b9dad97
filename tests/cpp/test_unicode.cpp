// Unicode properties and lower-casing against hand-picked characters from the Unicode 15 database.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/text.hpp"

namespace {

using namespace vortan::text;

std::string hex(char32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
  return buf;
}

struct PropertyCase {
  char32_t cp;
  bool white_space;
  bool alphabetic;
  bool numeric;
};

// Each row pins all three properties, so a character leaking into the wrong table shows up too.
static const PropertyCase kProperties[] = {
    // White_Space: the ASCII controls, the C1 next-line, the no-break and typographic spaces, line and
    // paragraph separators.
    {0x0009, true, false, false},
    {0x000D, true, false, false},
    {0x0020, true, false, false},
    {0x0085, true, false, false},
    {0x00A0, true, false, false},
    {0x1680, true, false, false},
    {0x2000, true, false, false},
    {0x2007, true, false, false},
    {0x200A, true, false, false},
    {0x2028, true, false, false},
    {0x2029, true, false, false},
    {0x202F, true, false, false},
    {0x205F, true, false, false},
    {0x3000, true, false, false},
    // Separators and format characters that look like space but are not White_Space.
    {0x001C, false, false, false},  // information separator (Python's isspace says yes)
    {0x001F, false, false, false},
    {0x200B, false, false, false},  // zero width space
    {0x180E, false, false, false},  // Mongolian vowel separator, no longer a space
    {0xFEFF, false, false, false},  // byte order mark
    {0x00AD, false, false, false},  // soft hyphen
    {0x2060, false, false, false},  // word joiner
    // Alphabetic letters across scripts.
    {0x0041, false, true, false},
    {0x00AA, false, true, false},  // feminine ordinal indicator (Lo)
    {0x00B5, false, true, false},  // micro sign
    {0x00C0, false, true, false},
    {0x00D7, false, false, false},  // multiplication sign, between Latin-1 letters
    {0x00F7, false, false, false},
    {0x05D0, false, true, false},   // Hebrew alef
    {0x0627, false, true, false},   // Arabic alef
    {0x3042, false, true, false},   // hiragana a
    {0x4E2D, false, true, false},   // CJK ideograph
    {0x4E00, false, true, false},   // CJK "one": a numeric value in Unihan, but category Lo
    {0xAC00, false, true, false},   // first Hangul syllable
    {0xD7A3, false, true, false},   // last Hangul syllable
    {0x20000, false, true, false},  // CJK extension B
    {0x31350, false, true, false},  // CJK extension H, new in Unicode 15
    {0x10400, false, true, false},  // Deseret
    {0x1D400, false, true, false},  // mathematical bold capital A
    {0x24B6, false, true, false},   // circled Latin capital A (So, but Alphabetic)
    // Combining marks: Alphabetic when they are vowel signs and the like, not otherwise.
    {0x0345, false, true, false},  // combining Greek ypogegrammeni
    {0x0903, false, true, false},  // Devanagari visarga (Mc)
    {0x093F, false, true, false},  // Devanagari vowel sign i
    {0x0E31, false, true, false},  // Thai mai han-akat (Mn)
    {0x0300, false, false, false},  // combining grave accent
    {0x094D, false, false, false},  // Devanagari virama
    // Numbers: Nd, Nl (which is also Alphabetic) and No.
    {0x0030, false, false, true},
    {0x0660, false, false, true},   // Arabic-Indic zero
    {0xFF10, false, false, true},   // fullwidth zero
    {0x1D7CE, false, false, true},  // mathematical bold zero
    {0x00B2, false, false, true},   // superscript two (No)
    {0x00BD, false, false, true},   // one half
    {0x2070, false, false, true},   // superscript zero
    {0x0BF0, false, false, true},   // Tamil ten
    {0x1F100, false, false, true},  // digit zero full stop
    {0x2164, false, true, true},    // Roman numeral five (Nl)
    {0x3007, false, true, true},    // ideographic zero (Nl)
    // Nothing.
    {0x005F, false, false, false},
    {0x2014, false, false, false},
    {0x1F600, false, false, false},
    {0xE000, false, false, false},  // private use
    {0xE0041, false, false, false},  // tag letter
    {0x10FFFF, false, false, false},
};

TEST(Unicode, Properties) {
  for (const PropertyCase& c : kProperties) {
    EXPECT_EQ(is_white_space(c.cp), c.white_space) << hex(c.cp);
    EXPECT_EQ(is_alphabetic(c.cp), c.alphabetic) << hex(c.cp);
    EXPECT_EQ(is_numeric(c.cp), c.numeric) << hex(c.cp);
    EXPECT_EQ(is_alphanumeric(c.cp), c.alphabetic || c.numeric) << hex(c.cp);
  }
}

struct LowerCase {
  const char* input;
  const char* expected;
};

static const LowerCase kLower[] = {
    {"", ""},
    {"Hello, WORLD! 123", "hello, world! 123"},
    // The neighbours of A-Z, at every position of an 8-byte word.
    {"@AZ[`az{ ABCDEFGHIJKLMNOPQRSTUVWXYZ@[", "@az[`az{ abcdefghijklmnopqrstuvwxyz@["},
    // Latin-1 and Latin Extended-A (alternating upper/lower), titlecase digraphs, Ÿ -> ÿ across blocks.
    {"ÀÉÎÕÜÝÞ ß ÿ ×÷", "àéîõüýþ ß ÿ ×÷"},
    {"ĀāĂĄĆ ĲĹĽŁ Ÿ", "āāăąć ĳĺľł ÿ"},
    {"Ǆǅǆ Ǉ", "ǆǆǆ ǉ"},
    // Mappings that change the UTF-8 length: Kelvin and Ohm signs, Ångström, Ⱥ, capital sharp s.
    {"\u212A \u2126 \u212B \u023A \u1E9E", "k ω å \u2C65 ß"},
    // Dotted capital I lowers to i + combining dot above.
    {"İSTANBUL", "i\u0307stanbul"},
    // Greek, with final sigma: a cased letter before and none after, skipping case-ignorables.
    {"ΌΣΟΣ", "όσος"},
    {"Σ", "σ"},
    {"ΑΣ Β", "ας β"},
    {"ΑΣΒ", "ασβ"},
    {"ΣΣ", "σς"},
    {" Σ ", " σ "},
    {"1Σ", "1σ"},
    {"ΑΣ.", "ας."},
    {"Α'Σ", "α'ς"},
    {"ΑΣ'Β", "ασ'β"},
    {"ΑΣ\u0301", "ας\u0301"},
    {"\u24B6Σ", "\u24D0ς"},     // a circled letter is cased
    {"\u0345Σ", "\u0345σ"},     // ypogegrammeni is cased but also case-ignorable, so skipped
    {"ᾈΣ", "ᾀς"},              // titlecase with prosgegrammeni lowers to a single character
    // Scripts whose lower case lives elsewhere: Cherokee (to U+AB70 and U+13F8), Georgian Mtavruli,
    // Deseret and Adlam (4 bytes), fullwidth, circled and Roman-numeral letters.
    {"ᎠᎡᏰ ꭰ", "ꭰꭱᏸ ꭰ"},
    {"\u1C90\u1CBF", "\u10D0\u10FF"},
    {"𐐀𐐔𐐯 𞤀", "𐐨𐐼𐐯 𞤢"},
    {"ＡＺ Ⓐ Ⅻ", "ａｚ ⓐ ⅻ"},
    // No lower case at all: left byte for byte.
    {"中文 😀 ﬁ ǰ ʰ", "中文 😀 ﬁ ǰ ʰ"},
    // Everything at once, with ASCII runs long enough for the word-at-a-time path between the rest.
    {"THE QUICK İ ΟΔΥΣΣΕΥΣ, ᎠᏰ 𐐀DESERET 中文 ÀÉ ΣΑΣ. END OF LINE",
     "the quick i\u0307 οδυσσευς, ꭰᏸ 𐐨deseret 中文 àé σας. end of line"},
};

TEST(Unicode, ToLower) {
  for (const LowerCase& c : kLower) EXPECT_EQ(to_lower(c.input), c.expected) << c.input;
}

TEST(Unicode, AppendLowerLeavesExistingTextAlone) {
  // Only the appended part is lowered, and sigma looks at its own input, not at what precedes it in `out`.
  std::string out = "KEEP Α";
  append_lower(out, "Σ ABC İ");
  EXPECT_EQ(out, "KEEP Ασ abc i\u0307");
}

}  // namespace
