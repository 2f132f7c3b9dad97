// Glyph names to Unicode, and the base encodings of simple fonts.
//
// A compact glyph list: a table of the names that no rule derives (punctuation, symbols, ligatures, Greek),
// plus rules for single letters, "uniXXXX", "uXXXX[XX]", accented Latin letters (base letter + accent name,
// composed), the "afii100NN" Cyrillic letters, suffixes (".sc", ".alt") and ligature names ("f_f_i").
#include "loaders/pdf_glyphs.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>

namespace vortan::pdf {

namespace {

// Pairs a glyph name with one code point; `kGlyphs` holds the names that the rules in `component`
// cannot derive.
struct NamedGlyph {
  std::string_view name;
  char32_t cp;
};

// Sorted by name, byte-wise (binary search).
constexpr NamedGlyph kGlyphs[] = {
    {"A", 'A'}, {"AE", 0xC6}, {"Alpha", 0x391}, {"Beta", 0x392}, {"Chi", 0x3A7}, {"Dcroat", 0x110},
    {"Delta", 0x394}, {"Epsilon", 0x395}, {"Eta", 0x397}, {"Eth", 0xD0}, {"Euro", 0x20AC}, {"Gamma", 0x393},
    {"Iota", 0x399}, {"Kappa", 0x39A}, {"Lambda", 0x39B}, {"Lslash", 0x141}, {"Mu", 0x39C}, {"Nu", 0x39D},
    {"OE", 0x152}, {"Omega", 0x3A9}, {"Omicron", 0x39F}, {"Oslash", 0xD8}, {"Phi", 0x3A6}, {"Pi", 0x3A0},
    {"Psi", 0x3A8}, {"Rho", 0x3A1}, {"Sigma", 0x3A3}, {"Tau", 0x3A4}, {"Theta", 0x398}, {"Thorn", 0xDE},
    {"Upsilon", 0x3A5}, {"Xi", 0x39E}, {"Zeta", 0x396}, {"acute", 0xB4}, {"ae", 0xE6}, {"alpha", 0x3B1},
    {"ampersand", '&'}, {"angleleft", 0x2329}, {"angleright", 0x232A}, {"approxequal", 0x2248},
    {"arrowboth", 0x2194}, {"arrowdown", 0x2193}, {"arrowleft", 0x2190}, {"arrowright", 0x2192},
    {"arrowup", 0x2191}, {"asciicircum", '^'}, {"asciitilde", '~'}, {"asterisk", '*'},
    {"asteriskmath", 0x2217}, {"at", '@'}, {"backslash", '\\'}, {"bar", '|'}, {"beta", 0x3B2},
    {"braceleft", '{'}, {"braceright", '}'}, {"bracketleft", '['}, {"bracketright", ']'}, {"breve", 0x2D8},
    {"brokenbar", 0xA6}, {"bullet", 0x2022}, {"caron", 0x2C7}, {"cedilla", 0xB8}, {"cent", 0xA2},
    {"chi", 0x3C7}, {"circlecopyrt", 0xA9}, {"circumflex", 0x2C6}, {"colon", ':'}, {"comma", ','},
    {"copyright", 0xA9}, {"currency", 0xA4}, {"dagger", 0x2020}, {"daggerdbl", 0x2021}, {"dcroat", 0x111},
    {"degree", 0xB0}, {"delta", 0x3B4}, {"dieresis", 0xA8}, {"divide", 0xF7}, {"dollar", '$'},
    {"dotaccent", 0x2D9}, {"dotlessi", 0x131}, {"dotlessj", 0x237}, {"eight", '8'}, {"element", 0x2208},
    {"ellipsis", 0x2026}, {"emdash", 0x2014}, {"emptyset", 0x2205}, {"endash", 0x2013}, {"epsilon", 0x3B5},
    {"equal", '='}, {"equivalence", 0x2261}, {"eta", 0x3B7}, {"eth", 0xF0}, {"exclam", '!'},
    {"exclamdown", 0xA1}, {"existential", 0x2203}, {"ff", 0xFB00}, {"ffi", 0xFB03}, {"ffl", 0xFB04},
    {"fi", 0xFB01}, {"five", '5'}, {"fl", 0xFB02}, {"florin", 0x192}, {"four", '4'}, {"fraction", 0x2044},
    {"gamma", 0x3B3}, {"germandbls", 0xDF}, {"grave", '`'}, {"greater", '>'}, {"greaterequal", 0x2265},
    {"guillemotleft", 0xAB}, {"guillemotright", 0xBB}, {"guilsinglleft", 0x2039}, {"guilsinglright", 0x203A},
    {"hungarumlaut", 0x2DD}, {"hyphen", '-'}, {"infinity", 0x221E}, {"integral", 0x222B},
    {"intersection", 0x2229}, {"iota", 0x3B9}, {"kappa", 0x3BA}, {"lambda", 0x3BB}, {"less", '<'},
    {"lessequal", 0x2264}, {"logicaland", 0x2227}, {"logicalnot", 0xAC}, {"logicalor", 0x2228},
    {"lozenge", 0x25CA}, {"lslash", 0x142}, {"macron", 0xAF}, {"minus", 0x2212}, {"minute", 0x2032},
    {"mu", 0x3BC}, {"multiply", 0xD7}, {"nine", '9'}, {"notelement", 0x2209}, {"notequal", 0x2260},
    {"nu", 0x3BD}, {"numbersign", '#'}, {"oe", 0x153}, {"ogonek", 0x2DB}, {"omega", 0x3C9},
    {"omicron", 0x3BF}, {"one", '1'}, {"onehalf", 0xBD}, {"onequarter", 0xBC}, {"onesuperior", 0xB9},
    {"ordfeminine", 0xAA}, {"ordmasculine", 0xBA}, {"oslash", 0xF8}, {"paragraph", 0xB6}, {"parenleft", '('},
    {"parenright", ')'}, {"partialdiff", 0x2202}, {"percent", '%'}, {"period", '.'}, {"periodcentered", 0xB7},
    {"perpendicular", 0x22A5}, {"perthousand", 0x2030}, {"phi", 0x3C6}, {"pi", 0x3C0}, {"plus", '+'},
    {"plusminus", 0xB1}, {"product", 0x220F}, {"propersubset", 0x2282}, {"propersuperset", 0x2283},
    {"proportional", 0x221D}, {"psi", 0x3C8}, {"question", '?'}, {"questiondown", 0xBF}, {"quotedbl", '"'},
    {"quotedblbase", 0x201E}, {"quotedblleft", 0x201C}, {"quotedblright", 0x201D}, {"quoteleft", 0x2018},
    {"quoteright", 0x2019}, {"quotesinglbase", 0x201A}, {"quotesingle", '\''}, {"radical", 0x221A},
    {"reflexsubset", 0x2286}, {"reflexsuperset", 0x2287}, {"registered", 0xAE}, {"rho", 0x3C1},
    {"ring", 0x2DA}, {"second", 0x2033}, {"section", 0xA7}, {"semicolon", ';'}, {"seven", '7'},
    {"sigma", 0x3C3}, {"sigma1", 0x3C2}, {"similar", 0x223C}, {"six", '6'}, {"slash", '/'}, {"space", ' '},
    {"sterling", 0xA3}, {"suchthat", 0x220B}, {"summation", 0x2211}, {"tau", 0x3C4}, {"therefore", 0x2234},
    {"theta", 0x3B8}, {"thorn", 0xFE}, {"three", '3'}, {"threequarters", 0xBE}, {"threesuperior", 0xB3},
    {"tilde", 0x2DC}, {"trademark", 0x2122}, {"two", '2'}, {"twosuperior", 0xB2}, {"underscore", '_'},
    {"union", 0x222A}, {"universal", 0x2200}, {"upsilon", 0x3C5}, {"visiblespace", 0x2423}, {"xi", 0x3BE},
    {"yen", 0xA5}, {"zero", '0'}, {"zeta", 0x3B6},
};

// Pairs an accent name with its combining mark; `component` adds this mark to a base letter and
// composes the pair into one character where Unicode has one.
struct Accent {
  std::string_view name;
  char32_t combining;
};
// Scanned in order by `component`; a name is tried against each accent in turn, and the first
// accent whose name ends it and leaves exactly one leading character wins.
constexpr Accent kAccents[] = {
    {"acute", 0x301},     {"grave", 0x300}, {"circumflex", 0x302},   {"dieresis", 0x308},  {"tilde", 0x303},
    {"ring", 0x30A},      {"cedilla", 0x327}, {"caron", 0x30C},      {"macron", 0x304},    {"breve", 0x306},
    {"ogonek", 0x328},    {"dotaccent", 0x307}, {"hungarumlaut", 0x30B}, {"commaaccent", 0x326},
};

// The Russian alphabet in the order of the "afii10017".."afii10049" (capitals) and "afii10065".."afii10097"
// (small letters) names: А..Е, Ё, Ж..Я.
constexpr char32_t kCyrillicCapitals[33] = {0x410, 0x411, 0x412, 0x413, 0x414, 0x415, 0x401, 0x416, 0x417,
                                            0x418, 0x419, 0x41A, 0x41B, 0x41C, 0x41D, 0x41E, 0x41F, 0x420,
                                            0x421, 0x422, 0x423, 0x424, 0x425, 0x426, 0x427, 0x428, 0x429,
                                            0x42A, 0x42B, 0x42C, 0x42D, 0x42E, 0x42F};

// Encodes one code point as UTF-8, in 1 to 4 bytes chosen by its range; for example U+00E9 gives
// 0xC3 0xA9, and U+20AC gives 0xE2 0x82 0xAC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // Surrogate code points cannot stand alone in UTF-8, so they become U+FFFD.
    if (cp >= 0xD800 && cp < 0xE000) cp = 0xFFFD;
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x110000) {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    // Values past U+10FFFF become U+FFFD; this recursion ends at once because 0xFFFD takes the
    // three-byte branch.
    append_utf8(out, 0xFFFD);
  }
}

// Parses 1 to 6 hex digits of either case into `out`; `out` is written only on success.
bool hex_value(std::string_view s, char32_t& out) {
  // Six digits at most keep the value below 0x1000000, so the accumulation below cannot overflow
  // `char32_t`.
  if (s.empty() || s.size() > 6) return false;
  char32_t v = 0;
  for (char c : s) {
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
    if (d < 0) return false;
    v = v * 16 + static_cast<char32_t>(d);
  }
  out = v;
  return true;
}

// Returns base plus combining mark in composed form; for example 'e' with U+0301 gives U+00E9.
std::string compose(char32_t base, char32_t combining) {
  std::string raw;
  append_utf8(raw, base);
  append_utf8(raw, combining);
  utf8proc_uint8_t* out = nullptr;
  // `utf8proc_map` allocates `out` with malloc; the caller must release it, as the `std::free`
  // below does.
  utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(raw.data()),
                                    static_cast<utf8proc_ssize_t>(raw.size()), &out, UTF8PROC_COMPOSE);
  // On a negative result (a utf8proc error), the uncomposed pair of characters is returned
  // instead.
  std::string result = n >= 0 ? std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(n)) : raw;
  std::free(out);
  return result;
}

/// One component of a glyph name (no suffix, no underscore).
std::string component(std::string_view name) {
  // An empty result means the name is not known, and callers treat it as unmapped.
  std::string out;
  if (name.empty()) return out;
  // Binary search with a byte-wise `string_view` comparison, so it needs `kGlyphs` sorted in that
  // same order.
  auto it = std::lower_bound(std::begin(kGlyphs), std::end(kGlyphs), name,
                             [](const NamedGlyph& g, std::string_view n) { return g.name < n; });
  if (it != std::end(kGlyphs) && it->name == name) {
    append_utf8(out, it->cp);
    return out;
  }
  // A single ASCII letter stands for itself, so "A" and "z" need no table entry.
  if (name.size() == 1 && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    out += name[0];
    return out;
  }
  char32_t cp = 0;
  // "uni" followed by one or more groups of four hex digits, each group one code point:
  // "uni00410042" gives "AB". This test comes before the "u" rule, so "uni0041" is read here.
  if (name.size() >= 7 && name.starts_with("uni") && (name.size() - 3) % 4 == 0) {
    for (std::size_t i = 3; i + 4 <= name.size(); i += 4) {
      // One bad group drops the whole name, including groups already appended.
      if (!hex_value(name.substr(i, 4), cp)) return {};
      append_utf8(out, cp);
    }
    return out;
  }
  // "u" followed by 4 to 6 hex digits, for example "u1F600"; `hex_value` rejects any non-hex
  // character.
  if (name.size() >= 5 && name.size() <= 7 && name[0] == 'u' && hex_value(name.substr(1), cp)) {
    append_utf8(out, cp);
    return out;
  }
  if (name.size() == 9 && name.starts_with("afii100")) {
    // The last two characters are read as decimal digits. For example "afii10023" gives n = 23 and
    // index 6, which is Ё (U+0401).
    int n = (name[7] - '0') * 10 + (name[8] - '0');
    int code = 10000 + n;  // afii10017.. and afii10065..
    (void)code;
    if (n >= 17 && n <= 49) append_utf8(out, kCyrillicCapitals[n - 17]);
    else if (n >= 65 && n <= 97) append_utf8(out, kCyrillicCapitals[n - 65] == 0x401 ? 0x451 : kCyrillicCapitals[n - 65] + 0x20);
    // A number outside both ranges appends nothing, so the name stays unmapped.
    return out;
  }
  if (name.size() == 9 && name.starts_with("afii")) {
    // A few more Cyrillic letters of Ukrainian, Belarusian and Serbian.
    static constexpr std::pair<std::string_view, char32_t> kMore[] = {
        {"afii10050", 0x490}, {"afii10051", 0x402}, {"afii10052", 0x403}, {"afii10053", 0x404},
        {"afii10054", 0x405}, {"afii10055", 0x406}, {"afii10056", 0x407}, {"afii10057", 0x408},
        {"afii10058", 0x409}, {"afii10059", 0x40A}, {"afii10060", 0x40B}, {"afii10061", 0x40C},
        {"afii10062", 0x40E}, {"afii10098", 0x491}, {"afii10099", 0x452}, {"afii10100", 0x453},
        {"afii10101", 0x454}, {"afii10102", 0x455}, {"afii10103", 0x456}, {"afii10104", 0x457},
        {"afii10105", 0x458}, {"afii10106", 0x459}, {"afii10107", 0x45A}, {"afii10108", 0x45B},
        {"afii10109", 0x45C}, {"afii10110", 0x45E}, {"afii61352", 0x2116}};
    // A linear scan over the nine-character "afii" names that do not start with "afii100"; no
    // match leaves the result empty.
    for (auto [n, c] : kMore)
      if (n == name) append_utf8(out, c);
    return out;
  }
  // An accented Latin letter: base letter(s) followed by an accent name ("eacute", "Scaron", "ccedilla").
  for (const Accent& a : kAccents) {
    // The name must be exactly one character longer than the accent name, so "eacute" matches
    // "acute" but "Aogonek" does not match "acute".
    if (name.size() == a.name.size() + 1 && name.ends_with(a.name)) {
      char b = name[0];
      if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) return compose(static_cast<char32_t>(b), a.combining);
      if (name.starts_with("dotlessi")) return compose('i', a.combining);
    }
  }
  // Any name that no rule covers ends here with an empty string.
  return out;
}

}  // namespace

// Maps a full glyph name to UTF-8: the suffix after the first dot is dropped, then each
// underscore-separated component is mapped and the results joined. An empty result means the glyph
// has no known text.
std::string glyph_to_utf8(std::string_view name) {
  if (std::size_t dot = name.find('.'); dot != std::string_view::npos) {
    // A leading dot leaves no base name, so names such as ".notdef" map to nothing.
    if (dot == 0) return {};  // ".notdef"
    name = name.substr(0, dot);
  }
  // The common case with no underscore takes this path and skips the splitting loop.
  if (name.find('_') == std::string_view::npos) return component(name);
  std::string out;
  while (!name.empty()) {
    std::size_t us = name.find('_');
    // Components that map to nothing, including empty ones from "a__b", add nothing. So "f_f_i"
    // gives the three letters "ffi" and not the ligature character.
    out += component(name.substr(0, us));
    // The last component has no underscore after it; a trailing underscore leaves an empty `name`,
    // which also ends the loop.
    if (us == std::string_view::npos) break;
    name.remove_prefix(us + 1);
  }
  return out;
}

// Exposes the file's UTF-8 encoder under a public name, with the same surrogate and range
// handling.
void utf8_append(std::string& out, char32_t cp) { append_utf8(out, cp); }

namespace {
// Entries for codes 0x80..0xFF, indexed by code - 0x80; an entry of 0 means the code has no
// character.
constexpr char16_t kWinAnsiHigh[128] = {
    0x20AC, 0x0000, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152,
    0x0000, 0x017D, 0x0000, 0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122,
    0x0161, 0x203A, 0x0153, 0x0000, 0x017E, 0x0178, 0x0020, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6,
    0x00A7, 0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x002D, 0x00AE, 0x00AF, 0x00B0, 0x00B1, 0x00B2, 0x00B3,
    0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF, 0x00C0,
    0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD,
    0x00CE, 0x00CF, 0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7, 0x00D8, 0x00D9, 0x00DA,
    0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4,
    0x00F5, 0x00F6, 0x00F7, 0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF};
// Entries for codes 0x80..0xFF, indexed by code - 0x80, in the same layout as the WinAnsi table.
constexpr char16_t kMacRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x0020, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7};
// StandardEncoding above 0xA0 (0 where the code is unused).
constexpr char16_t kStandardHigh[96] = {
    0,      0x00A1, 0x00A2, 0x00A3, 0x2044, 0x00A5, 0x0192, 0x00A7, 0x00A4, 0x0027, 0x201C, 0x00AB,
    0x2039, 0x203A, 0xFB01, 0xFB02, 0,      0x2013, 0x2020, 0x2021, 0x00B7, 0,      0x00B6, 0x2022,
    0x201A, 0x201E, 0x201D, 0x00BB, 0x2026, 0x2030, 0,      0x00BF, 0,      0x0060, 0x00B4, 0x02C6,
    0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x00A8, 0,      0x02DA, 0x00B8, 0,      0x02DD, 0x02DB, 0x02C7,
    0x2014, 0,      0,      0,      0,      0,      0,      0,      0,      0,      0,      0,
    0,      0,      0,      0,      0,      0x00C6, 0,      0x00AA, 0,      0,      0,      0,
    0x0141, 0x00D8, 0x0152, 0x00BA, 0,      0,      0,      0,      0,      0x00E6, 0,      0,
    0,      0x0131, 0,      0,      0x0142, 0x00F8, 0x0153, 0x00DF, 0,      0,      0,      0};
}  // namespace

// Returns the code point for a one-byte code in the given base encoding, or 0 when the code has
// none.
char32_t base_encoding(BaseEncoding enc, std::uint8_t code) {
  // Control codes never map to text in any of the three encodings.
  if (code < 0x20) return 0;
  switch (enc) {
    case BaseEncoding::WinAnsi:
      if (code < 0x7F) return code;
      // 0x7F is a control code in both WinAnsi and MacRoman.
      if (code == 0x7F) return 0;
      return kWinAnsiHigh[code - 0x80];
    case BaseEncoding::MacRoman:
      if (code < 0x7F) return code;
      if (code == 0x7F) return 0;
      return kMacRomanHigh[code - 0x80];
    case BaseEncoding::Standard:
      // StandardEncoding departs from ASCII at these two codes, which are curly quotes in it.
      if (code == 0x27) return 0x2019;
      if (code == 0x60) return 0x2018;
      if (code < 0x7F) return code;
      // 0x7F..0x9F are unused in StandardEncoding; from 0xA0 the table is indexed by code - 0xA0.
      if (code < 0xA0) return 0;
      return kStandardHigh[code - 0xA0];
  }
  // Reached only for an enum value outside the three cases.
  return 0;
}

namespace {

// Reads a big-endian 16-bit value, giving 0 when the two bytes do not fit in `d`. Callers rely on
// this 0 to stop on truncated data instead of reading out of range.
std::uint32_t be16(std::string_view d, std::size_t at) {
  return at + 2 <= d.size() ? (static_cast<std::uint32_t>(static_cast<unsigned char>(d[at])) << 8) |
                                  static_cast<unsigned char>(d[at + 1])
                            : 0;
}

// Reads a big-endian 32-bit value from two 16-bit halves, giving 0 when the four bytes do not fit.
std::uint32_t be32(std::string_view d, std::size_t at) { return at + 4 <= d.size() ? (be16(d, at) << 16) | be16(d, at + 2) : 0; }

// Covers the BMP Private Use Area only.
bool private_use(char32_t c) { return c >= 0xE000 && c <= 0xF8FF; }

// Records `cp` as the text of glyph `gid`, growing `out` on demand; slots left at 0 mean no text.
// Glyph 0 is skipped, and so are invalid code points.
void map_glyph(std::vector<char32_t>& out, std::uint32_t gid, char32_t cp) {
  if (gid == 0 || gid >= 65536 || cp == 0 || cp > 0x10FFFF) return;
  if (out.size() <= gid) out.resize(gid + 1, 0);
  char32_t& slot = out[gid];
  // The first character wins, except that a private-use one gives way to a real one.
  if (slot == 0 || (private_use(slot) && !private_use(cp))) slot = cp;
}

}  // namespace

// Builds a glyph id → Unicode vector from a TrueType font's cmap: it finds the table, picks the
// best Unicode subtable and walks its format 4 or format 12 mappings. Empty when no usable
// subtable exists.
std::vector<char32_t> truetype_glyph_unicode(std::string_view d) {
  std::vector<char32_t> out;
  // The table count sits at byte 4 of the font header; the table records start at byte 12, 16
  // bytes each.
  std::uint32_t tables = be16(d, 4);
  std::size_t cmap = 0, cmap_len = 0;
  // The loop also stops at the first record that does not fit, whatever the count claims.
  for (std::uint32_t i = 0; i < tables && 12 + 16 * (i + 1) <= d.size(); ++i) {
    std::size_t rec = 12 + 16 * static_cast<std::size_t>(i);
    if (d.substr(rec, 4) == "cmap") {
      // Each record holds the tag, a checksum, then the offset at +8 and the length at +12.
      cmap = be32(d, rec + 8);
      cmap_len = be32(d, rec + 12);
      break;
    }
  }
  // An offset of 0 means the table was not found, since the font header itself occupies byte 0.
  if (cmap == 0 || cmap >= d.size()) return out;
  // A length of 0, or a length past the end, is clipped to the bytes that remain.
  std::string_view c = d.substr(cmap, std::min<std::size_t>(cmap_len ? cmap_len : d.size(), d.size() - cmap));
  // The best Unicode subtable: full repertoire (3,10 or 0,4+) first, then the BMP ones (3,1 or 0,x).
  std::size_t best = 0;
  int best_rank = 0;
  // The cmap header holds version and count; the 8-byte encoding records start at byte 4 and hold
  // platform, encoding and subtable offset.
  std::uint32_t subtables = be16(c, 2);
  for (std::uint32_t i = 0; i < subtables && 4 + 8 * (i + 1) <= c.size(); ++i) {
    std::size_t rec = 4 + 8 * static_cast<std::size_t>(i);
    std::uint32_t platform = be16(c, rec), encoding = be16(c, rec + 2), offset = be32(c, rec + 4);
    std::uint32_t format = be16(c, offset);
    // `be16` gives 0 for an offset past the end, so such a subtable is rejected by either test;
    // only formats 4 and 12 are read.
    if (offset >= c.size() || (format != 4 && format != 12)) continue;
    // Full-repertoire subtables rank 2 and BMP subtables rank 1. Anything else, such as platform 3
    // encoding 0, ranks 0 and is never chosen.
    int rank = (platform == 3 && encoding == 10) || (platform == 0 && encoding >= 4) ? 2
               : (platform == 3 && encoding == 1) || platform == 0                   ? 1
                                                                                      : 0;
    // The strict comparison keeps the first subtable among equal ranks.
    if (rank > best_rank) best = offset, best_rank = rank;
  }
  if (best_rank == 0) return out;
  std::string_view t = c.substr(best);
  // The limit is 1,048,576 characters, shared by all segments or groups, so one bogus range cannot
  // stall the loop.
  constexpr std::size_t kMaxSteps = 1u << 20;  // characters visited: bounded whatever the table claims
  std::size_t steps = 0;
  if (be16(t, 0) == 4) {
    // Format 4 stores the segment count doubled at byte 6. End codes start at byte 14 and are
    // followed by a 2-byte pad, then the start codes, deltas and range offsets, each array `segs`
    // entries of 2 bytes.
    std::size_t segs = be16(t, 6) / 2;
    std::size_t ends = 14, starts = ends + 2 * segs + 2, deltas = starts + 2 * segs, ranges = deltas + 2 * segs;
    // All four arrays must fit before any segment is read.
    if (ranges + 2 * segs > t.size()) return out;
    for (std::size_t s = 0; s < segs; ++s) {
      std::uint32_t start = be16(t, starts + 2 * s), end = be16(t, ends + 2 * s);
      std::uint32_t delta = be16(t, deltas + 2 * s), range = be16(t, ranges + 2 * s);
      // 0xFFFF is the closing sentinel of format 4 and never a real character.
      for (std::uint32_t ch = start; ch <= end && ch != 0xFFFF && steps < kMaxSteps; ++ch, ++steps) {
        std::uint32_t gid;
        if (range == 0) {
          // The delta is added modulo 65536; for example ch 0x41 with delta 0xFFE3 (−29) gives
          // glyph 0x24.
          gid = (ch + delta) & 0xFFFF;
        } else {
          // A range offset counts in bytes from its own slot in the range-offset array, so the
          // glyph id is read relative to that slot, 2 bytes per character past `start`.
          std::size_t at = ranges + 2 * s + range + 2 * static_cast<std::size_t>(ch - start);
          gid = be16(t, at);
          // A glyph id of 0 there means no glyph and is left unchanged. A read past the end also
          // gives 0 and is then skipped by `map_glyph`.
          if (gid != 0) gid = (gid + delta) & 0xFFFF;
        }
        map_glyph(out, gid, static_cast<char32_t>(ch));
      }
    }
  } else {
    // Format 12: the group count sits at byte 12, and 12-byte groups of start code, end code and
    // first glyph id follow from byte 16.
    std::uint32_t groups = be32(t, 12);
    for (std::uint32_t g = 0; g < groups && 16 + 12 * (static_cast<std::size_t>(g) + 1) <= t.size(); ++g) {
      std::size_t at = 16 + 12 * static_cast<std::size_t>(g);
      std::uint32_t start = be32(t, at), end = be32(t, at + 4), gid = be32(t, at + 8);
      // Glyph ids rise in step with character codes. The 0x10FFFF bound also ends the loop before
      // `ch` could wrap when `end` is at its maximum.
      for (std::uint32_t ch = start; ch <= end && ch <= 0x10FFFF && steps < kMaxSteps; ++ch, ++gid, ++steps)
        map_glyph(out, gid, static_cast<char32_t>(ch));
    }
  }
  return out;
}

namespace {

// The names of the standard string ids 0..390 of CFF (Adobe Technical Note 5176, appendix A).
constexpr std::array<std::string_view, 391> kCffStandardStrings = {
    ".notdef", "space", "exclam", "quotedbl", "numbersign", "dollar", "percent", "ampersand", "quoteright",
    "parenleft", "parenright", "asterisk", "plus", "comma", "hyphen", "period", "slash", "zero", "one", "two",
    "three", "four", "five", "six", "seven", "eight", "nine", "colon", "semicolon", "less", "equal", "greater",
    "question", "at", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q", "R", "S",
    "T", "U", "V", "W", "X", "Y", "Z", "bracketleft", "backslash", "bracketright", "asciicircum", "underscore",
    "quoteleft", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p", "q", "r", "s", "t",
    "u", "v", "w", "x", "y", "z", "braceleft", "bar", "braceright", "asciitilde", "exclamdown", "cent", "sterling",
    "fraction", "yen", "florin", "section", "currency", "quotesingle", "quotedblleft", "guillemotleft",
    "guilsinglleft", "guilsinglright", "fi", "fl", "endash", "dagger", "daggerdbl", "periodcentered", "paragraph",
    "bullet", "quotesinglbase", "quotedblbase", "quotedblright", "guillemotright", "ellipsis", "perthousand",
    "questiondown", "grave", "acute", "circumflex", "tilde", "macron", "breve", "dotaccent", "dieresis", "ring",
    "cedilla", "hungarumlaut", "ogonek", "caron", "emdash", "AE", "ordfeminine", "Lslash", "Oslash", "OE",
    "ordmasculine", "ae", "dotlessi", "lslash", "oslash", "oe", "germandbls", "onesuperior", "logicalnot", "mu",
    "trademark", "Eth", "onehalf", "plusminus", "Thorn", "onequarter", "divide", "brokenbar", "degree", "thorn",
    "threequarters", "twosuperior", "registered", "minus", "eth", "multiply", "threesuperior", "copyright", "Aacute",
    "Acircumflex", "Adieresis", "Agrave", "Aring", "Atilde", "Ccedilla", "Eacute", "Ecircumflex", "Edieresis",
    "Egrave", "Iacute", "Icircumflex", "Idieresis", "Igrave", "Ntilde", "Oacute", "Ocircumflex", "Odieresis",
    "Ograve", "Otilde", "Scaron", "Uacute", "Ucircumflex", "Udieresis", "Ugrave", "Yacute", "Ydieresis", "Zcaron",
    "aacute", "acircumflex", "adieresis", "agrave", "aring", "atilde", "ccedilla", "eacute", "ecircumflex",
    "edieresis", "egrave", "iacute", "icircumflex", "idieresis", "igrave", "ntilde", "oacute", "ocircumflex",
    "odieresis", "ograve", "otilde", "scaron", "uacute", "ucircumflex", "udieresis", "ugrave", "yacute", "ydieresis",
    "zcaron", "exclamsmall", "Hungarumlautsmall", "dollaroldstyle", "dollarsuperior", "ampersandsmall", "Acutesmall",
    "parenleftsuperior", "parenrightsuperior", "twodotenleader", "onedotenleader", "zerooldstyle", "oneoldstyle",
    "twooldstyle", "threeoldstyle", "fouroldstyle", "fiveoldstyle", "sixoldstyle", "sevenoldstyle", "eightoldstyle",
    "nineoldstyle", "commasuperior", "threequartersemdash", "periodsuperior", "questionsmall", "asuperior",
    "bsuperior", "centsuperior", "dsuperior", "esuperior", "isuperior", "lsuperior", "msuperior", "nsuperior",
    "osuperior", "rsuperior", "ssuperior", "tsuperior", "ff", "ffi", "ffl", "parenleftinferior",
    "parenrightinferior", "Circumflexsmall", "hyphensuperior", "Gravesmall", "Asmall", "Bsmall", "Csmall", "Dsmall",
    "Esmall", "Fsmall", "Gsmall", "Hsmall", "Ismall", "Jsmall", "Ksmall", "Lsmall", "Msmall", "Nsmall", "Osmall",
    "Psmall", "Qsmall", "Rsmall", "Ssmall", "Tsmall", "Usmall", "Vsmall", "Wsmall", "Xsmall", "Ysmall", "Zsmall",
    "colonmonetary", "onefitted", "rupiah", "Tildesmall", "exclamdownsmall", "centoldstyle", "Lslashsmall",
    "Scaronsmall", "Zcaronsmall", "Dieresissmall", "Brevesmall", "Caronsmall", "Dotaccentsmall", "Macronsmall",
    "figuredash", "hypheninferior", "Ogoneksmall", "Ringsmall", "Cedillasmall", "questiondownsmall", "oneeighth",
    "threeeighths", "fiveeighths", "seveneighths", "onethird", "twothirds", "zerosuperior", "foursuperior",
    "fivesuperior", "sixsuperior", "sevensuperior", "eightsuperior", "ninesuperior", "zeroinferior", "oneinferior",
    "twoinferior", "threeinferior", "fourinferior", "fiveinferior", "sixinferior", "seveninferior", "eightinferior",
    "nineinferior", "centinferior", "dollarinferior", "periodinferior", "commainferior", "Agravesmall",
    "Aacutesmall", "Acircumflexsmall", "Atildesmall", "Adieresissmall", "Aringsmall", "AEsmall", "Ccedillasmall",
    "Egravesmall", "Eacutesmall", "Ecircumflexsmall", "Edieresissmall", "Igravesmall", "Iacutesmall",
    "Icircumflexsmall", "Idieresissmall", "Ethsmall", "Ntildesmall", "Ogravesmall", "Oacutesmall",
    "Ocircumflexsmall", "Otildesmall", "Odieresissmall", "OEsmall", "Oslashsmall", "Ugravesmall", "Uacutesmall",
    "Ucircumflexsmall", "Udieresissmall", "Yacutesmall", "Thornsmall", "Ydieresissmall", "001.000", "001.001",
    "001.002", "001.003", "Black", "Bold", "Book", "Light", "Medium", "Regular", "Roman", "Semibold",

};

/// A CFF INDEX at `pos`: the byte ranges of its items; `pos` moves past it. False when it does not fit.
bool cff_index(std::string_view d, std::size_t& pos, std::vector<std::pair<std::size_t, std::size_t>>& items) {
  // `items` is cleared first, so on failure it may hold only part of the index.
  items.clear();
  // `be16` gives 0 when the count does not fit, and the next check rejects that case.
  std::uint32_t count = be16(d, pos);
  if (pos + 2 > d.size()) return false;
  // An empty INDEX is only its 2-byte count, with no offset size and no offsets.
  if (count == 0) {
    pos += 2;
    return true;
  }
  if (pos + 3 > d.size()) return false;
  unsigned off_size = static_cast<unsigned char>(d[pos + 2]);
  if (off_size < 1 || off_size > 4) return false;
  // Offsets are 1-based, so `data` lies one byte before the first item. For example, at pos 4 with
  // count 2 and offset size 1, `data` is 9 and offsets 1, 4, 6 give the items [10,13) and [13,15).
  std::size_t offsets = pos + 3, data = offsets + (static_cast<std::size_t>(count) + 1) * off_size - 1;
  // The offset array ends at byte `data`, so requiring `data` inside `d` keeps every offset read
  // in range.
  if (data >= d.size()) return false;
  auto offset = [&](std::size_t i) {
    std::size_t v = 0;
    for (unsigned k = 0; k < off_size; ++k) v = (v << 8) | static_cast<unsigned char>(d[offsets + i * off_size + k]);
    return v;
  };
  // The reservation is capped so that a bogus count cannot force a large allocation up front.
  items.reserve(std::min<std::size_t>(count, 65536));
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t a = data + offset(i), b = data + offset(i + 1);
    // Each item must have a non-negative length and lie within `d`.
    if (b < a || b > d.size()) return false;
    items.emplace_back(a, b);
  }
  // Moves `pos` past the last item, where the next INDEX begins.
  pos = data + offset(count);
  return pos <= d.size();
}

}  // namespace

// Reads the built-in encoding of a bare CFF font: code → glyph id comes from the encoding, glyph
// id → string id from the charset, and string id → name → UTF-8. On success, only the codes that
// got text overwrite `out`; on failure `out` is untouched.
bool cff_builtin_encoding(std::string_view d, std::array<std::string, 256>& out) {
  if (d.size() < 4) return false;
  // Byte 2 of the CFF header is the header size, so the first INDEX starts there.
  std::size_t pos = static_cast<unsigned char>(d[2]);
  std::vector<std::pair<std::size_t, std::size_t>> names, top, strings, charstrings;
  // The Name, Top DICT and String INDEXes follow each other in that order, each call moving `pos`
  // past its INDEX; a missing Top DICT fails.
  if (!cff_index(d, pos, names) || !cff_index(d, pos, top) || top.empty() || !cff_index(d, pos, strings)) return false;
  // The top dictionary: operands, then their operator.
  long long charset = 0, encoding = 0, charstrings_at = -1;
  std::vector<long long> operands;
  // Only the first Top DICT is read.
  for (std::size_t p = top[0].first; p < top[0].second;) {
    unsigned b = static_cast<unsigned char>(d[p]);
    if (b >= 32 && b <= 246) {
      // One-byte operands cover −107..107; for example byte 139 gives 0.
      operands.push_back(static_cast<long long>(b) - 139), p += 1;
    } else if (b >= 247 && b <= 254 && p + 1 < top[0].second) {
      long long w = static_cast<long long>(static_cast<unsigned char>(d[p + 1]));
      // Two-byte operands: 247..250 give 108..1131 and 251..254 give −108..−1131. For example 247
      // followed by 0 gives 108, and 251 followed by 0 gives −108.
      operands.push_back(b <= 250 ? (b - 247) * 256LL + w + 108 : -(b - 251) * 256LL - w - 108), p += 2;
    } else if (b == 28) {
      // The cast sign-extends, so bytes 28 0xFF 0xFE give −2.
      operands.push_back(static_cast<std::int16_t>(be16(d, p + 1))), p += 3;
    } else if (b == 29) {
      operands.push_back(static_cast<std::int32_t>(be32(d, p + 1))), p += 5;
    } else if (b == 30) {  // a real number: nibbles up to an 0xf
      // The real value is not needed for any operator read here, so 0 stands in its place and its
      // bytes are skipped.
      operands.push_back(0);
      for (++p; p < top[0].second; ++p)
        if ((static_cast<unsigned char>(d[p]) & 0x0F) == 0x0F || (static_cast<unsigned char>(d[p]) & 0xF0) == 0xF0) {
          ++p;
          break;
        }
    } else if (b == 12) {
      // Escape 12 30 is the ROS operator of a CID-keyed font, for which this function reports no
      // encoding.
      if (p + 1 < top[0].second && static_cast<unsigned char>(d[p + 1]) == 30) return false;  // ROS: CID-keyed
      // Any other two-byte operator clears the operands without being read.
      operands.clear(), p += 2;
    } else {
      if (!operands.empty()) {
        // Operator 15 is charset, 16 is Encoding and 17 is CharStrings; each takes the last
        // operand pushed before it.
        if (b == 15) charset = operands.back();
        else if (b == 16) encoding = operands.back();
        else if (b == 17) charstrings_at = operands.back();
      }
      operands.clear(), p += 1;
    }
  }
  // Encoding 0 and 1 name the predefined Standard and Expert encodings, so there is no built-in
  // one to read; a CharStrings offset is also required.
  if (encoding <= 1 || static_cast<std::size_t>(encoding) >= d.size() || charstrings_at <= 0 ||
      static_cast<std::size_t>(charstrings_at) >= d.size())
    return false;
  std::size_t cs = static_cast<std::size_t>(charstrings_at);
  if (!cff_index(d, cs, charstrings) || charstrings.empty()) return false;
  // The glyph count comes from the CharStrings INDEX, capped at 65536.
  const std::size_t glyphs = std::min<std::size_t>(charstrings.size(), 65536);
  // Glyph id → string id, from the charset.
  std::vector<std::uint32_t> sid(glyphs, 0);
  if (charset == 0) {
    // The predefined charset 0 maps glyph id g to string id g for ids 0 through 228; later glyphs
    // keep string id 0.
    for (std::size_t g = 0; g < glyphs && g < 229; ++g) sid[g] = static_cast<std::uint32_t>(g);
  } else if (charset > 2 && static_cast<std::size_t>(charset) < d.size()) {
    std::size_t p = static_cast<std::size_t>(charset);
    unsigned format = static_cast<unsigned char>(d[p++]);
    // Glyph 0 is always .notdef, so custom charsets list names from glyph 1.
    std::size_t g = 1;
    if (format == 0) {
      for (; g < glyphs && p + 2 <= d.size(); ++g, p += 2) sid[g] = be16(d, p);
    } else if (format == 1 || format == 2) {
      while (g < glyphs && p + (format == 1 ? 3 : 4) <= d.size()) {
        std::uint32_t first = be16(d, p);
        std::uint32_t left = format == 1 ? static_cast<unsigned char>(d[p + 2]) : be16(d, p + 2);
        p += format == 1 ? 3 : 4;
        // Format 1 stores the range size in one byte and format 2 in two. For example first = 34
        // with 2 left at g = 1 gives string ids 34, 35, 36 ("A", "B", "C") to glyphs 1..3.
        for (std::uint32_t k = 0; k <= left && g < glyphs; ++k) sid[g++] = first + k;
      }
    } else {
      return false;
    }
  } else {
    // The predefined charsets 1 and 2, and offsets past the end, fail here.
    return false;
  }
  // Standard string ids below 391 name standard strings; higher ids index the String INDEX at id −
  // 391. An unknown id gives an empty name, which `assign` ignores.
  auto name_of = [&](std::uint32_t s) -> std::string_view {
    if (s < kCffStandardStrings.size()) return kCffStandardStrings[s];
    std::size_t i = s - kCffStandardStrings.size();
    if (i >= strings.size()) return {};
    return d.substr(strings[i].first, strings[i].second - strings[i].first);
  };
  // Code → glyph id, from the encoding, then the supplements (code → string id).
  std::array<std::string, 256> codes;
  bool any = false;
  // Codes above 255, empty names and names with no known text (".notdef") are skipped. A later
  // call for the same code replaces the earlier text.
  auto assign = [&](std::uint32_t code, std::string_view glyph_name) {
    if (code > 255 || glyph_name.empty()) return;
    std::string text = glyph_to_utf8(glyph_name);
    if (text.empty()) return;
    codes[code] = std::move(text);
    any = true;
  };
  std::size_t p = static_cast<std::size_t>(encoding);
  // The low 7 bits give the encoding format; the high bit marks supplements after the main data.
  unsigned format = static_cast<unsigned char>(d[p++]);
  if ((format & 0x7F) == 0) {
    std::size_t n = p < d.size() ? static_cast<unsigned char>(d[p++]) : 0;
    // Format 0 gives one code per glyph, starting at glyph 1.
    for (std::size_t g = 1; g <= n && p < d.size(); ++g, ++p)
      if (g < glyphs) assign(static_cast<unsigned char>(d[p]), name_of(sid[g]));
  } else if ((format & 0x7F) == 1) {
    std::size_t ranges = p < d.size() ? static_cast<unsigned char>(d[p++]) : 0;
    std::size_t g = 1;
    for (std::size_t r = 0; r < ranges && p + 2 <= d.size(); ++r, p += 2) {
      std::uint32_t first = static_cast<unsigned char>(d[p]), left = static_cast<unsigned char>(d[p + 1]);
      // Format 1 ranges give consecutive codes to consecutive glyphs; codes that run past 255 are
      // dropped by `assign`.
      for (std::uint32_t k = 0; k <= left; ++k, ++g)
        if (g < glyphs) assign(first + k, name_of(sid[g]));
    }
  } else {
    return false;
  }
  if (format & 0x80) {
    std::size_t sups = p < d.size() ? static_cast<unsigned char>(d[p++]) : 0;
    // Each supplement is a code byte and a 2-byte string id, applied after the main encoding so it
    // overrides it.
    for (std::size_t k = 0; k < sups && p + 3 <= d.size(); ++k, p += 3)
      assign(static_cast<unsigned char>(d[p]), name_of(be16(d, p + 1)));
  }
  // With no code mapped, the function fails and the caller's `out` is left as it was.
  if (!any) return false;
  // Only codes that got text are written, so the other entries of `out` keep their values.
  for (std::size_t c = 0; c < 256; ++c)
    if (!codes[c].empty()) out[c] = std::move(codes[c]);
  return true;
}

}  // namespace vortan::pdf
