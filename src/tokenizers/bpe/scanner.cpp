#include "tokenizers/bpe/scanner.hpp"

#include <utf8proc.h>

#include <array>
#include <cstdint>
#include <memory>

#include "core/text.hpp"

// Each function below follows one alternative of the published patterns; the comments quote it. "Greedy with
// backtracking" is resolved by hand: e.g. `\s*[\r\n]` over a whitespace run ends after the run's last CR or LF.
// tests/cpp/test_bpe_scanner.cpp compares every piece with PCRE2 running the published patterns.
//
// Why by hand: with PCRE2 (JIT) running the published patterns, pre-tokenization took 40-55% of the engine's
// time (perf, bench/cpp/bench_bpe); with this scanner, count_tokens went from 101 to 142 MB/s on English prose
// with cl100k_base and from 49 to 114 MB/s with o200k_base, and CJK text sped up about threefold (2 shared
// cores, so the figures are approximate). Character classes come from utf8proc (a table for the BMP, built once).
//
// Unicode version: utf8proc's tables are Unicode 15. tiktoken's regular expressions follow a newer Unicode, so
// a character assigned after Unicode 15 (say U+1389A, an Egyptian hieroglyph of Unicode 16) is a letter there
// and unassigned here, and text containing one can tokenize differently.

namespace vortan::bpe {

namespace {

// Character classes, as bits.
enum : std::uint16_t {
  kL = 1 << 0,    // \p{L}
  kN = 1 << 1,    // \p{N}
  kWS = 1 << 2,   // \s (White_Space)
  kLu = 1 << 3,
  kLt = 1 << 4,
  kLm = 1 << 5,
  kLo = 1 << 6,
  kLl = 1 << 7,
  kM = 1 << 8,    // \p{M}
  kUpper = kLu | kLt | kLm | kLo | kM,  // [\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]
  kLower = kLl | kLm | kLo | kM,        // [\p{Ll}\p{Lm}\p{Lo}\p{M}]
};

// The classes of ASCII, for the loops' fast path.
constexpr std::array<std::uint16_t, 128> kAsciiClasses = [] {
  std::array<std::uint16_t, 128> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] = kL | kLl;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = kL | kLu;
  for (int c = '0'; c <= '9'; ++c) t[c] = kN;
  for (int c : {'\t', '\n', '\v', '\f', '\r', ' '}) t[c] = kWS;
  return t;
}();

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

std::uint16_t classify(char32_t cp) {
  std::uint16_t c = is_white_space(cp) ? kWS : 0;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_LU: return c | kL | kLu;
    case UTF8PROC_CATEGORY_LL: return c | kL | kLl;
    case UTF8PROC_CATEGORY_LT: return c | kL | kLt;
    case UTF8PROC_CATEGORY_LM: return c | kL | kLm;
    case UTF8PROC_CATEGORY_LO: return c | kL | kLo;
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME: return c | kM;
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO: return c | kN;
    default: return c;
  }
}

// The classes of the Basic Multilingual Plane, built once; other planes are classified on the fly.
const std::uint16_t* bmp_classes() {
  static const std::unique_ptr<std::uint16_t[]> table = [] {
    std::unique_ptr<std::uint16_t[]> t(new std::uint16_t[0x10000]);
    for (char32_t cp = 0; cp < 0x10000; ++cp) t[cp] = classify(cp);
    return t;
  }();
  return table.get();
}

struct Char {
  std::uint16_t cls;
  std::uint8_t len;
  char32_t cp;
};

class Scanner {
 public:
  explicit Scanner(std::string_view text) : s_(text), n_(text.size()), bmp_(bmp_classes()) {}

  Char at(std::size_t i) const {
    const unsigned char b = static_cast<unsigned char>(s_[i]);
    if (b < 0x80) return {kAsciiClasses[b], 1, b};
    std::size_t k = i;
    const char32_t cp = text::decode_next(s_, k);
    return {cp < 0x10000 ? bmp_[cp] : classify(cp), static_cast<std::uint8_t>(k - i), cp};
  }
  std::size_t prev(std::size_t i) const {
    do --i;
    while (i > 0 && (static_cast<unsigned char>(s_[i]) & 0xC0) == 0x80);
    return i;
  }
  bool byte_is(std::size_t i, char c) const { return i < n_ && s_[i] == c; }

  /// End of the maximal run from `i` of characters whose class has a bit of `any`.
  std::size_t run(std::size_t i, std::uint16_t any) const {
    while (i < n_) {
      const unsigned char b = static_cast<unsigned char>(s_[i]);
      if (b < 0x80) {
        if (!(kAsciiClasses[b] & any)) break;
        ++i;
        continue;
      }
      Char c = at(i);
      if (!(c.cls & any)) break;
      i += c.len;
    }
    return i;
  }
  /// End of the maximal run from `i` of characters in none of `none`.
  std::size_t run_not(std::size_t i, std::uint16_t none) const {
    while (i < n_) {
      const unsigned char b = static_cast<unsigned char>(s_[i]);
      if (b < 0x80) {
        if (kAsciiClasses[b] & none) break;
        ++i;
        continue;
      }
      Char c = at(i);
      if (c.cls & none) break;
      i += c.len;
    }
    return i;
  }
  /// End of up to `max` characters of class `any` from `i`.
  std::size_t run_max(std::size_t i, std::uint16_t any, int max) const {
    for (int k = 0; k < max && i < n_; ++k) {
      Char c = at(i);
      if (!(c.cls & any)) break;
      i += c.len;
    }
    return i;
  }

  /// Case-insensitive contraction after an apostrophe at `i - 1`: the letters of `'(?i:[sdmt]|ll|ve|re)`
  /// (cl100k_base), or of `(?i:'s|'t|'re|'ve|'m|'ll|'d)` (o200k_base, the same set). Case-insensitive
  /// matching lets `s` also match U+017F (long s). Returns the end, or 0.
  std::size_t contraction_ci(std::size_t i) const {
    auto lower = [&](std::size_t k) -> int { return k < n_ ? (s_[k] | 0x20) : -1; };
    const int a = lower(i);
    if (a == 's' || a == 'd' || a == 'm' || a == 't') return i + 1;
    if (i + 1 < n_ && static_cast<unsigned char>(s_[i]) == 0xC5 && static_cast<unsigned char>(s_[i + 1]) == 0xBF)
      return i + 2;  // U+017F
    const int b = lower(i + 1);
    if ((a == 'l' && b == 'l') || (a == 'v' && b == 'e') || (a == 'r' && b == 'e')) return i + 2;
    return 0;
  }
  /// The same, case-sensitive: `'(?:[sdmt]|ll|ve|re)` of p50k_base and r50k_base.
  std::size_t contraction(std::size_t i) const {
    const char a = i < n_ ? s_[i] : 0, b = i + 1 < n_ ? s_[i + 1] : 0;
    if (a == 's' || a == 'd' || a == 'm' || a == 't') return i + 1;
    if ((a == 'l' && b == 'l') || (a == 'v' && b == 'e') || (a == 'r' && b == 'e')) return i + 2;
    return 0;
  }

  /// The whitespace alternatives shared by all patterns, from a whitespace character at `pos`:
  /// `\s++$` (when `end_alternative`), then `\s*[\r\n]` (when `newline_alternative`), `\s+(?!\S)`, `\s`.
  std::size_t white_space(std::size_t pos, bool newline_alternative) const {
    const std::size_t j = run(pos, kWS);
    if (j == pos) return 0;  // not whitespace (cannot happen: every other character matched earlier)
    if (j == n_) return j;  // `\s++$`, and `\s+(?!\S)` at the end of the text
    if (newline_alternative) {
      for (std::size_t k = j; k > pos;) {  // `\s*[\r\n]`: after the run's last CR or LF
        k = prev(k);
        if (s_[k] == '\r' || s_[k] == '\n') return k + 1;
      }
    }
    const std::size_t last = prev(j);
    return last > pos ? last : j;  // `\s+(?!\S)` leaves the last character; a single one is `\s`
  }

  std::size_t cl100k(std::size_t pos) const;
  std::size_t o200k(std::size_t pos) const;
  std::size_t p50k(std::size_t pos) const;

 private:
  std::size_t o200k_letters(std::size_t q, bool upper_first) const;

  std::string_view s_;
  std::size_t n_;
  const std::uint16_t* bmp_;
};

// '(?i:[sdmt]|ll|ve|re)|[^\r\n\p{L}\p{N}]?+\p{L}++|\p{N}{1,3}+| ?[^\s\p{L}\p{N}]++[\r\n]*+|\s++$|\s*[\r\n]|
// \s+(?!\S)|\s
std::size_t Scanner::cl100k(std::size_t pos) const {
  const Char c = at(pos);
  if (c.cp == '\'')
    if (std::size_t e = contraction_ci(pos + 1)) return e;
  {  // [^\r\n\p{L}\p{N}]?+\p{L}++ (possessive: a prefix taken is never given back)
    const bool prefix = !(c.cls & (kL | kN)) && c.cp != '\r' && c.cp != '\n';
    const std::size_t q = prefix ? pos + c.len : pos;
    const std::size_t e = run(q, kL);
    if (e > q) return e;
  }
  if (c.cls & kN) return run_max(pos, kN, 3);  // \p{N}{1,3}+
  {  //  ?[^\s\p{L}\p{N}]++[\r\n]*+
    const std::size_t q = c.cp == ' ' ? pos + 1 : pos;
    std::size_t e = run_not(q, kWS | kL | kN);
    if (e > q) {
      while (byte_is(e, '\r') || byte_is(e, '\n')) ++e;
      return e;
    }
  }
  return white_space(pos, true);
}

// One try of the first two alternatives of o200k_base from `q` (after any prefix):
//   [\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]*[\p{Ll}\p{Lm}\p{Lo}\p{M}]+   (upper_first false)
//   [\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]+[\p{Ll}\p{Lm}\p{Lo}\p{M}]*   (upper_first true)
// each followed by (?i:'s|'t|'re|'ve|'m|'ll|'d)?. Returns the end, or 0 when it does not match.
std::size_t Scanner::o200k_letters(std::size_t q, bool upper_first) const {
  const std::size_t u = run(q, kUpper);
  std::size_t e = 0;
  if (upper_first) {
    if (u == q) return 0;
    e = run(u, kLower);
  } else {
    // The upper run gives back characters until a lower-class character can start the lower run.
    for (std::size_t v = u;; v = prev(v)) {
      if (v < n_ && (at(v).cls & kLower)) {
        e = run(v, kLower);
        break;
      }
      if (v == q) return 0;
    }
  }
  if (byte_is(e, '\''))
    if (std::size_t c = contraction_ci(e + 1)) return c;
  return e;
}

// [^\r\n\p{L}\p{N}]?<upper>*<lower>+<contraction>?|[^\r\n\p{L}\p{N}]?<upper>+<lower>*<contraction>?|\p{N}{1,3}|
//  ?[^\s\p{L}\p{N}]+[\r\n/]*|\s*[\r\n]+|\s+(?!\S)|\s+
std::size_t Scanner::o200k(std::size_t pos) const {
  const Char c = at(pos);
  const bool prefix = !(c.cls & (kL | kN)) && c.cp != '\r' && c.cp != '\n';
  for (bool upper_first : {false, true}) {
    if (prefix)
      if (std::size_t e = o200k_letters(pos + c.len, upper_first)) return e;
    if (std::size_t e = o200k_letters(pos, upper_first)) return e;
  }
  if (c.cls & kN) return run_max(pos, kN, 3);
  {
    const std::size_t q = c.cp == ' ' ? pos + 1 : pos;
    std::size_t e = run_not(q, kWS | kL | kN);
    if (e > q) {
      while (byte_is(e, '\r') || byte_is(e, '\n') || byte_is(e, '/')) ++e;
      return e;
    }
  }
  // \s*[\r\n]+ ends after the run's last CR or LF, like cl100k_base's \s*[\r\n]; no `\s++$` comes first, but
  // \s+(?!\S) then takes a run that ends the text, as \s++$ would.
  if (!(c.cls & kWS)) return pos + c.len;
  const std::size_t j = run(pos, kWS);
  for (std::size_t k = j; k > pos;) {
    k = prev(k);
    if (s_[k] == '\r' || s_[k] == '\n') return k + 1;
  }
  return white_space(pos, false);
}

// '(?:[sdmt]|ll|ve|re)| ?\p{L}++| ?\p{N}++| ?[^\s\p{L}\p{N}]++|\s++$|\s+(?!\S)|\s
std::size_t Scanner::p50k(std::size_t pos) const {
  const Char c = at(pos);
  if (c.cp == '\'')
    if (std::size_t e = contraction(pos + 1)) return e;
  const std::size_t q = c.cp == ' ' ? pos + 1 : pos;
  if (std::size_t e = run(q, kL); e > q) return e;
  if (std::size_t e = run(q, kN); e > q) return e;
  if (std::size_t e = run_not(q, kWS | kL | kN); e > q) return e;
  return white_space(pos, false);
}

}  // namespace

std::size_t piece_ends(PatternKind kind, std::string_view text, std::size_t pos, std::size_t* ends,
                       std::size_t max) {
  Scanner s(text);
  std::size_t count = 0;
  while (pos < text.size() && count < max) {
    std::size_t end = 0;
    switch (kind) {
      case PatternKind::Cl100k: end = s.cl100k(pos); break;
      case PatternKind::O200k: end = s.o200k(pos); break;
      case PatternKind::P50k: end = s.p50k(pos); break;
    }
    if (end <= pos) end = pos + text::sequence_length(static_cast<unsigned char>(text[pos]));
    ends[count++] = end;
    pos = end;
  }
  return count;
}

}  // namespace vortan::bpe
