/*
 * Implements the pre-tokenizers, which cut the text of a PreTokenizeBuffer into pieces (spans),
 * and parse_pre_tokenizer, which builds one from its JSON object by type name. Splitting steps
 * only rewrite spans. For each piece without an id they compute cuts by a character predicate, by
 * runs of character classes, or by a regex or literal. They apply a delimiter behaviour and write
 * the kept ranges to next_spans, then swap. Rewriting steps (ByteLevel, Metaspace) also build new
 * text in next_text, copying pieces with an id unchanged, and swap both buffers. Each step passes
 * `first` only to a piece that begins where its source piece began.
 */
#include "tokenizers/hf/pre_tokenizers.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "core/text.hpp"
#include "tokenizers/bpe/scanner.hpp"
#include "tokenizers/hf/json_fields.hpp"
#include "tokenizers/hf/regex.hpp"
#include "tokenizers/hf/unicode.hpp"

namespace vortan::hf {

// Maps every byte to a visible character. Bytes in the three listed ranges keep their own code
// point; each other byte, in increasing order, takes the next code point from 256 up. The ranges
// hold 188 bytes, leaving 68 others, so the highest code point is 323 and every entry is at most
// two UTF-8 bytes. The table is built once, on the first call.
const std::array<std::string, 256>& byte_level_alphabet() {
  static const std::array<std::string, 256> alphabet = [] {
    std::array<std::string, 256> a;
    int extra = 0;
    for (int b = 0; b < 256; ++b) {
      bool printable = (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
      char32_t cp = printable ? static_cast<char32_t>(b) : static_cast<char32_t>(256 + extra++);
      text::append_utf8(a[b], cp);
    }
    return a;
  }();
  return alphabet;
}

namespace {

using text::decode_next;

// Delimiter behaviours as named by the JSON "behavior" setting; behavior_or maps the names.
enum class Behavior { Removed, Isolated, MergedWithPrevious, MergedWithNext, Contiguous };

// One cut of a piece: a byte range and whether it matched the delimiter pattern.
struct Cut {
  ByteRange range;
  bool match;
};

// Per-thread scratch of the splitting steps.
struct Scratch {
  std::vector<Cut> cuts;
  std::vector<Cut> merged;
  std::vector<ByteRange> matches;
  std::string text;
};
// thread_local, so concurrent const pre_tokenize calls never share buffers, while each thread
// reuses their capacity across calls. Different stages use the members at the same time: cuts and
// merged by split_pieces, matches inside Split's cut function, text by ByteLevel. None may be
// borrowed for another purpose in the middle of a step.
Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

// The matches of a character predicate: every matching character is a match of its own.
template <class Pred>
void cuts_by_char(std::string_view s, Pred pred, std::vector<Cut>& cuts) {
  cuts.clear();
  // An empty piece yields one empty non-match, which split_pieces later drops because its range is
  // empty.
  if (s.empty()) {
    cuts.push_back({{0, 0}, false});
    return;
  }
  std::uint32_t last = 0;
  std::size_t i = 0;
  // Example with a predicate true for ',' and the piece "a,b": cuts [0,1) non-match, [1,2) match,
  // [2,3) non-match.
  while (i < s.size()) {
    auto b = static_cast<std::uint32_t>(i);
    char32_t cp = decode_next(s, i);
    if (pred(cp)) {
      if (last < b) cuts.push_back({{last, b}, false});
      cuts.push_back({{b, static_cast<std::uint32_t>(i)}, true});
      last = static_cast<std::uint32_t>(i);
    }
  }
  if (last < s.size()) cuts.push_back({{last, static_cast<std::uint32_t>(s.size())}, false});
}

// Matches (from a regular expression or a literal) with the gaps between them.
void cuts_from_matches(std::string_view s, const std::vector<ByteRange>& matches, std::vector<Cut>& cuts) {
  cuts.clear();
  if (s.empty()) {
    cuts.push_back({{0, 0}, false});
    return;
  }
  // Expects matches sorted and non-overlapping within the piece; the gaps before, between and
  // after them become non-matches.
  std::uint32_t prev = 0;
  for (const ByteRange& m : matches) {
    if (prev != m.begin) cuts.push_back({{prev, m.begin}, false});
    cuts.push_back({m, true});
    prev = m.end;
  }
  if (prev != s.size()) cuts.push_back({{prev, static_cast<std::uint32_t>(s.size())}, false});
}

// Applies a delimiter behaviour: `merged` receives the ranges to keep (match == false) and to drop (true).
void apply_behavior(Behavior behavior, const std::vector<Cut>& cuts, std::vector<Cut>& merged) {
  merged.clear();
  switch (behavior) {
    // Isolated keeps every cut, delimiters included, as a piece of its own.
    case Behavior::Isolated:
      for (const Cut& c : cuts) merged.push_back({c.range, false});
      return;
    // Removed keeps the flags, so split_pieces later drops the matches and keeps only the gaps.
    case Behavior::Removed:
      merged = cuts;
      return;
    case Behavior::Contiguous:
    case Behavior::MergedWithPrevious: {
      // Contiguous joins runs of matches and runs of non-matches; MergedWithPrevious joins each match (but the
      // second of two matches in a row) to what came before it.
      const bool contiguous = behavior == Behavior::Contiguous;
      bool previous = false;
      for (const Cut& c : cuts) {
        // Example with cuts "a", ",", ",", "b" (the commas match): Contiguous gives "a", ",,",
        // "b"; MergedWithPrevious gives "a,", ",", "b". A match at the very start has nothing to
        // join and opens its own range.
        const bool joins = contiguous ? c.match == previous : c.match && !previous;
        if (joins && !merged.empty()) {
          merged.back().range.end = c.range.end;
        } else {
          merged.push_back({c.range, false});
        }
        previous = c.match;
      }
      return;
    }
    case Behavior::MergedWithNext: {
      // Walks backward so a match can join the range after it, then reverses. For "a", ",", ",",
      // "b" this gives "a", ",", ",b": the second comma joins "b", and the first stands alone
      // because a match follows it.
      bool previous = false;
      for (std::size_t k = cuts.size(); k-- > 0;) {
        const Cut& c = cuts[k];
        if (c.match && !previous && !merged.empty()) {
          merged.back().range.begin = c.range.begin;
        } else {
          merged.push_back({c.range, false});
        }
        previous = c.match;
      }
      std::reverse(merged.begin(), merged.end());
      return;
    }
  }
}

// Runs `cut(piece_text, cuts)` on every piece without an id and keeps the resulting ranges per `behavior`.
template <class CutFn>
Status split_pieces(PreTokenizeBuffer& buf, Behavior behavior, bool invert, CutFn cut) {
  Scratch& s = scratch();
  // Pieces with an id pass through untouched; other pieces are cut in piece-relative offsets,
  // which are shifted by span.begin when pushed.
  buf.next_spans.clear();
  for (const Span& span : buf.spans) {
    if (span.id != kNoId) {
      buf.next_spans.push_back(span);
      continue;
    }
    std::string_view piece(buf.text.data() + span.begin, span.end - span.begin);
    if (auto st = cut(piece, s.cuts); !st) return st;
    // Flipping before the behaviour makes the text the pattern does not match act as the
    // delimiter.
    if (invert) {
      for (Cut& c : s.cuts) c.match = !c.match;
    }
    apply_behavior(behavior, s.cuts, s.merged);
    for (const Cut& c : s.merged) {
      // Drops ranges still marked as matches (delimiters under Removed) and empty ranges; only a
      // range at piece offset 0 inherits `first`.
      if (c.match || c.range.begin == c.range.end) continue;
      buf.next_spans.push_back({span.begin + c.range.begin, span.begin + c.range.end, kNoId,
                                span.first && c.range.begin == 0});
    }
  }
  // The swap leaves the old spans in next_spans, which the next step clears before use.
  std::swap(buf.spans, buf.next_spans);
  return {};
}

// A splitting step by a character predicate.
template <class Pred>
Status split_by_char(PreTokenizeBuffer& buf, Behavior behavior, Pred pred) {
  return split_pieces(buf, behavior, false, [&](std::string_view piece, std::vector<Cut>& cuts) -> Status {
    cuts_by_char(piece, pred, cuts);
    return {};
  });
}

// Maximal runs of characters of one class; characters of class 0 are dropped.
template <class Classify>
void split_runs(PreTokenizeBuffer& buf, Classify classify) {
  // No cut list is built here: a run closes when the class changes and is pushed unless its class
  // is 0.
  buf.next_spans.clear();
  for (const Span& span : buf.spans) {
    if (span.id != kNoId) {
      buf.next_spans.push_back(span);
      continue;
    }
    std::string_view piece(buf.text.data() + span.begin, span.end - span.begin);
    std::size_t i = 0;
    int run_class = 0;
    std::size_t run_begin = 0;
    auto close = [&](std::size_t end) {
      if (run_class != 0 && end > run_begin) {
        buf.next_spans.push_back({span.begin + static_cast<std::uint32_t>(run_begin),
                                  span.begin + static_cast<std::uint32_t>(end), kNoId,
                                  span.first && run_begin == 0});
      }
    };
    while (i < piece.size()) {
      std::size_t at = i;
      unsigned char b = static_cast<unsigned char>(piece[i]);
      int c;
      // ASCII bytes are classified without UTF-8 decoding.
      if (b < 0x80) {
        ++i;
        c = classify(static_cast<char32_t>(b));
      } else {
        c = classify(decode_next(piece, i));
      }
      // Example with Whitespace's classes and "hi, yo": 'h','i' are class 1, ',' class 2, ' '
      // class 0, 'y','o' class 1, giving "hi", ",", "yo".
      if (c != run_class) {
        close(at);
        run_class = c;
        run_begin = at;
      }
    }
    close(piece.size());
  }
  std::swap(buf.spans, buf.next_spans);
}

// Sets ok to false for an unknown name; the returned value means nothing then.
Behavior behavior_or(bool& ok, std::string_view name) {
  ok = true;
  if (name == "Removed") return Behavior::Removed;
  if (name == "Isolated") return Behavior::Isolated;
  if (name == "MergedWithPrevious") return Behavior::MergedWithPrevious;
  if (name == "MergedWithNext") return Behavior::MergedWithNext;
  if (name == "Contiguous") return Behavior::Contiguous;
  ok = false;
  return Behavior::Removed;
}

// A missing or null "behavior" takes the fallback when one is given (Punctuation passes Isolated)
// and fails otherwise; Split passes none, so Split requires the setting.
Result<Behavior> parse_behavior(const Json& json, std::string_view component, std::optional<Behavior> fallback) {
  const Json* v = json.find("behavior");
  if (!v || v->is_null()) {
    if (fallback) return *fallback;
    return fail(fields::malformed(component, "missing \"behavior\""));
  }
  if (v->kind() != Json::Kind::String) return fail(fields::malformed(component, "\"behavior\" must be a string"));
  bool ok;
  Behavior b = behavior_or(ok, v->as_string());
  if (!ok) return fail(fields::malformed(component, "unknown behavior \"" + v->as_string() + "\""));
  return b;
}

// ---------------------------------------------------------------------------------------------------------

class Whitespace final : public PreTokenizer {
 public:
  Status pre_tokenize(PreTokenizeBuffer& buf) const override {
    // \w+|[^\w\s]+ with the gaps removed: runs of word characters and runs of other non-space characters.
    split_runs(buf, [](char32_t cp) { return uni::is_space(cp) ? 0 : uni::is_word(cp) ? 1 : 2; });
    return {};
  }
};

// Every maximal run of non-space characters becomes one piece, and the spaces are dropped.
class WhitespaceSplit final : public PreTokenizer {
 public:
  Status pre_tokenize(PreTokenizeBuffer& buf) const override {
    split_runs(buf, [](char32_t cp) { return uni::is_space(cp) ? 0 : 1; });
    return {};
  }
};

class BertPreTokenizer final : public PreTokenizer {
 public:
  Status pre_tokenize(PreTokenizeBuffer& buf) const override {
    // Whitespace removed, then every punctuation character isolated: a punctuation character is a class of
    // its own, distinct from its neighbours, so give each one a fresh class.
    int toggle = 2;
    // Example "a,,b": 'a' is class 1, the commas get 3 and then 2, and 'b' is 1, giving runs "a",
    // ",", ",", "b". The toggle is local to each call, so no state is shared between calls or
    // threads.
    split_runs(buf, [&toggle](char32_t cp) {
      if (uni::is_space(cp)) return 0;
      if (uni::is_punctuation(cp)) {
        toggle = toggle == 2 ? 3 : 2;
        return toggle;
      }
      return 1;
    });
    return {};
  }
};

class Punctuation final : public PreTokenizer {
 public:
  explicit Punctuation(Behavior b) : behavior_(b) {}
  Status pre_tokenize(PreTokenizeBuffer& buf) const override {
    // Splits at each punctuation character with the configured behaviour; the parser's default is
    // Isolated.
    return split_by_char(buf, behavior_, [](char32_t cp) { return uni::is_punctuation(cp); });
  }

 private:
  Behavior behavior_;
};

class Digits final : public PreTokenizer {
 public:
  explicit Digits(bool individual) : individual_(individual) {}
  Status pre_tokenize(PreTokenizeBuffer& buf) const override {
    // Numeric characters of any kind (Nd, Nl, No), not only ASCII digits.
    return split_by_char(buf, individual_ ? Behavior::Isolated : Behavior::Contiguous, [](char32_t cp) {
      return (cp >= '0' && cp <= '9') || (cp >= 0x80 && text::is_numeric(cp));
    });
  }

 private:
  bool individual_;
};

class CharDelimiterSplit final : public PreTokenizer {
 public:
  explicit CharDelimiterSplit(char32_t delimiter) : delimiter_(delimiter) {}
  Status pre_tokenize(PreTokenizeBuffer& buf) const override {
    // Delimiter characters are dropped and the text between them kept; adjacent delimiters leave
    // empty gaps, which are not emitted.
    return split_by_char(buf, Behavior::Removed, [d = delimiter_](char32_t cp) { return cp == d; });
  }

 private:
  char32_t delimiter_;
};

class FixedLength final : public PreTokenizer {
 public:
  explicit FixedLength(std::size_t length) : length_(length) {}
  // Cuts each piece into chunks of length_ characters, not bytes, stepping over whole UTF-8
  // sequences by their lead byte; the last chunk may be shorter. Example with length 2 and
  // "abcde": "ab", "cd", "e". A length of 0 leaves pieces whole.
  Status pre_tokenize(PreTokenizeBuffer& buf) const override {
    buf.next_spans.clear();
    for (const Span& span : buf.spans) {
      if (span.id != kNoId || length_ == 0) {
        buf.next_spans.push_back(span);
        continue;
      }
      std::string_view piece(buf.text.data() + span.begin, span.end - span.begin);
      std::size_t start = 0, i = 0, count = 0;
      while (i < piece.size()) {
        i += text::sequence_length(static_cast<unsigned char>(piece[i]));
        if (++count == length_) {
          buf.next_spans.push_back({span.begin + static_cast<std::uint32_t>(start),
                                    span.begin + static_cast<std::uint32_t>(i), kNoId, span.first && start == 0});
          start = i;
          count = 0;
        }
      }
      if (start < piece.size()) {
        buf.next_spans.push_back({span.begin + static_cast<std::uint32_t>(start), span.end, kNoId,
                                  span.first && start == 0});
      }
    }
    std::swap(buf.spans, buf.next_spans);
    return {};
  }

 private:
  std::size_t length_;
};

class UnicodeScripts final : public PreTokenizer {
 public:
  Status pre_tokenize(PreTokenizeBuffer& buf) const override {
    // kAny marks characters that sit with any script and never start a new piece.
    constexpr int kAny = -1;
    const int han = uni::script_han();
    auto fixed_script = [&](char32_t cp) -> int {
      if (cp == 0x30FC) return han;
      if (cp == ' ') return kAny;
      int s = uni::script_of(cp);
      // Code points without a script (unassigned, private use) belong to any script, like spaces.
      if (s == 0) return kAny;
      // Japanese kana go with Han (Hangul does not).
      if (s == uni::script_hiragana() || s == uni::script_katakana()) return han;
      return s;
    };
    buf.next_spans.clear();
    for (const Span& span : buf.spans) {
      if (span.id != kNoId) {
        buf.next_spans.push_back(span);
        continue;
      }
      std::string_view piece(buf.text.data() + span.begin, span.end - span.begin);
      // Cut before every character whose script differs from the last one seen (spaces belong to any script).
      // As in the reference, text before the first cut (leading spaces) is dropped.
      std::optional<int> last;
      std::optional<std::uint32_t> open;
      std::size_t i = 0;
      while (i < piece.size()) {
        auto at = static_cast<std::uint32_t>(i);
        int script = fixed_script(decode_next(piece, i));
        // `last` only ever holds real scripts, because kAny characters do not update it. Example
        // "ab cd", all one script: 'a' opens a piece at 0 because no script was seen yet, the
        // space is kAny, and nothing else differs, so the result is one piece "ab cd".
        if (script != kAny && last != kAny && last != script) {
          if (open && *open < at) {
            buf.next_spans.push_back({span.begin + *open, span.begin + at, kNoId, span.first && *open == 0});
          }
          open = at;
        }
        if (script != kAny) last = script;
      }
      // Closes the piece still open at the end of the text.
      if (open && *open < piece.size()) {
        buf.next_spans.push_back({span.begin + *open, span.end, kNoId, span.first && *open == 0});
      }
    }
    std::swap(buf.spans, buf.next_spans);
    return {};
  }
};

class Split final : public PreTokenizer {
 public:
  // pre_tokenize uses regex_ when it is set and literal_ otherwise; the parser never builds an
  // empty literal without a regex.
  Split(std::string literal, std::optional<Regex> regex, Behavior behavior, bool invert)
      : literal_(std::move(literal)), regex_(std::move(regex)), behavior_(behavior), invert_(invert) {}

  Status pre_tokenize(PreTokenizeBuffer& buf) const override {
    return split_pieces(buf, behavior_, invert_, [&](std::string_view piece, std::vector<Cut>& cuts) -> Status {
      std::vector<ByteRange>& matches = scratch().matches;
      matches.clear();
      if (regex_) {
        if (!piece.empty()) {
          if (auto st = regex_->find_all(piece, matches); !st) return st;
        }
      } else {
        // Finds non-overlapping occurrences left to right, resuming just after each hit.
        std::size_t pos = 0;
        while (true) {
          std::size_t hit = piece.find(literal_, pos);
          if (hit == std::string_view::npos) break;
          matches.push_back({static_cast<std::uint32_t>(hit), static_cast<std::uint32_t>(hit + literal_.size())});
          pos = hit + literal_.size();
        }
      }
      cuts_from_matches(piece, matches, cuts);
      return {};
    });
  }

 private:
  std::string literal_;
  std::optional<Regex> regex_;
  Behavior behavior_;
  bool invert_;
};

// ---------------------------------------------------------------------------------------------------------
// Rewriting steps: they write every piece's new text into `next_text`.

// Piece offsets are 32-bit; rewriting steps refuse to grow the text past them.
constexpr std::size_t kMaxTextBytes = UINT32_MAX - 16;
std::unexpected<VortanError> too_long() { return fail(VortanError::tokenizer("Text too long to tokenize")); }

// Copies a piece unchanged into the next buffer.
void carry(PreTokenizeBuffer& buf, const Span& span) {
  // Offsets are taken in the new text, so an id span stays valid after the buffers swap.
  auto begin = static_cast<std::uint32_t>(buf.next_text.size());
  buf.next_text.append(buf.text, span.begin, span.end - span.begin);
  buf.next_spans.push_back({begin, static_cast<std::uint32_t>(buf.next_text.size()), span.id, span.first});
}

// After the swap the old text and spans sit in the next_ buffers, which the next rewriting step
// clears.
void swap_buffers(PreTokenizeBuffer& buf) {
  std::swap(buf.text, buf.next_text);
  std::swap(buf.spans, buf.next_spans);
}

class ByteLevel final : public PreTokenizer {
 public:
  ByteLevel(bool add_prefix_space, bool use_regex) : add_prefix_space_(add_prefix_space), use_regex_(use_regex) {}

  Status pre_tokenize(PreTokenizeBuffer& buf) const override {
    const auto& alphabet = byte_level_alphabet();
    buf.next_text.clear();
    // Each byte becomes at most two output bytes (see the alphabet), so twice the input size is an
    // upper bound.
    buf.next_text.reserve(buf.text.size() * 2);
    buf.next_spans.clear();
    std::string& prefixed = scratch().text;
    auto emit = [&](std::string_view piece, bool first) {
      if (piece.empty()) return;
      auto begin = static_cast<std::uint32_t>(buf.next_text.size());
      for (char c : piece) {
        auto b = static_cast<unsigned char>(c);
        // Visible ASCII bytes map to themselves, so they are copied without the table lookup.
        if (b >= '!' && b <= '~') {
          buf.next_text += static_cast<char>(b);
        } else {
          buf.next_text += alphabet[b];
        }
      }
      buf.next_spans.push_back({begin, static_cast<std::uint32_t>(buf.next_text.size()), kNoId, first});
    };
    for (const Span& span : buf.spans) {
      if (span.id != kNoId) {
        carry(buf, span);
        continue;
      }
      std::string_view piece(buf.text.data() + span.begin, span.end - span.begin);
      // With add_prefix_space, a piece that does not start with a space gets one in a scratch
      // copy, so the source text stays unchanged.
      if (add_prefix_space_ && piece.front() != ' ') {
        prefixed.resize(piece.size() + 1);
        prefixed[0] = ' ';
        std::memcpy(prefixed.data() + 1, piece.data(), piece.size());
        piece = prefixed;
      }
      // Checked before writing, with the doubled size, so offsets keep within 32 bits.
      if (buf.next_text.size() + piece.size() * 2 >= kMaxTextBytes) return too_long();
      // Without the regex, the whole piece, possibly prefixed, becomes one span.
      if (!use_regex_) {
        emit(piece, span.first);
        continue;
      }
      // The GPT-2 pattern 's|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+ (the p50k
      // scanner implements it by hand); every character starts a match, so the pieces cover the text.
      std::size_t ends[64];
      std::size_t pos = 0;
      while (pos < piece.size()) {
        // piece_ends fills at most 64 end offsets starting from pos. The loop resumes at the last
        // end and stops when the count is zero. Only a piece starting at offset 0 keeps `first`.
        std::size_t n = bpe::piece_ends(bpe::PatternKind::P50k, piece, pos, ends, 64);
        if (n == 0) break;
        for (std::size_t k = 0; k < n; ++k) {
          emit(piece.substr(pos, ends[k] - pos), span.first && pos == 0);
          pos = ends[k];
        }
      }
    }
    swap_buffers(buf);
    return {};
  }

 private:
  bool add_prefix_space_;
  bool use_regex_;
};

// Which pieces get a replacement prepended: every piece, only the piece marked first, or none.
enum class PrependScheme { Always, First, Never };

class Metaspace final : public PreTokenizer {
 public:
  // The replacement is stored UTF-8 encoded once, so pre_tokenize can compare and copy it as
  // bytes.
  Metaspace(char32_t replacement, PrependScheme scheme, bool split) : scheme_(scheme), split_(split) {
    text::append_utf8(replacement_, replacement);
  }

  Status pre_tokenize(PreTokenizeBuffer& buf) const override {
    buf.next_text.clear();
    buf.next_text.reserve(buf.text.size() + buf.text.size() / 4 + 8);
    buf.next_spans.clear();
    const std::string_view rep = replacement_;
    for (const Span& span : buf.spans) {
      if (span.id != kNoId) {
        carry(buf, span);
        continue;
      }
      std::string_view piece(buf.text.data() + span.begin, span.end - span.begin);
      // Each input byte yields at most rep.size() bytes, plus one replacement for a prepend, hence
      // (size + 1) * rep.size().
      if (buf.next_text.size() + (piece.size() + 1) * rep.size() >= kMaxTextBytes) return too_long();
      auto begin = static_cast<std::uint32_t>(buf.next_text.size());
      // Checked after spaces became replacements, as the reference does.
      bool starts_with_rep = piece.starts_with(rep) || piece.front() == ' ';
      // With First, only the piece marked first gets a prepended replacement. A piece starting
      // with a space or with the replacement gets none, since its first character already becomes
      // one.
      bool prepend = (scheme_ == PrependScheme::Always || (scheme_ == PrependScheme::First && span.first)) &&
                     !starts_with_rep;
      // One pass: spaces become replacements, and with `split` a piece starts at every replacement (merged
      // with what follows it).
      std::size_t piece_start = begin;
      // cut_before closes the open span at `at` when split is on and that span is non-empty, so
      // the replacement written next starts the next span. Example with replacement "_", scheme
      // Always, split on: "a b" becomes "_a_b", cut into "_a" and "_b". Without split it stays one
      // span.
      auto cut_before = [&](std::size_t at) {
        if (split_ && at > piece_start) {
          buf.next_spans.push_back({static_cast<std::uint32_t>(piece_start), static_cast<std::uint32_t>(at), kNoId,
                                    span.first && piece_start == begin});
          piece_start = at;
        }
      };
      if (prepend) buf.next_text += rep;
      const char rep_lead = rep.front();
      for (std::size_t k = 0; k < piece.size(); ++k) {
        char c = piece[k];
        if (c == ' ') {
          cut_before(buf.next_text.size());
          buf.next_text += rep;
        } else if (c == rep_lead && piece.compare(k, rep.size(), rep) == 0) {
          cut_before(buf.next_text.size());
          buf.next_text += rep;
          k += rep.size() - 1;
        } else {
          buf.next_text += c;
        }
      }
      auto end = static_cast<std::uint32_t>(buf.next_text.size());
      // The last span is empty, and skipped, only for an empty piece with no prepend.
      if (end > piece_start) {
        buf.next_spans.push_back({static_cast<std::uint32_t>(piece_start), end, kNoId,
                                  span.first && piece_start == begin});
      }
    }
    swap_buffers(buf);
    return {};
  }

 private:
  std::string replacement_;
  PrependScheme scheme_;
  bool split_;
};

class Sequence final : public PreTokenizer {
 public:
  // Steps run in order on the same buffer; the first failing status stops the sequence and is
  // returned.
  explicit Sequence(std::vector<std::unique_ptr<PreTokenizer>> steps) : steps_(std::move(steps)) {}
  Status pre_tokenize(PreTokenizeBuffer& buf) const override {
    for (const auto& step : steps_) {
      if (auto st = step->pre_tokenize(buf); !st) return st;
    }
    return {};
  }

 private:
  std::vector<std::unique_ptr<PreTokenizer>> steps_;
};

// A one-character string setting.
Result<char32_t> get_char(const Json& json, std::string_view key, std::string_view component) {
  auto s = fields::get_string(json, key, component);
  if (!s) return fail(s.error());
  // Requires exactly one character, which decoding from offset 0 then returns.
  if (s->empty() || text::count_chars(*s) != 1) {
    return fail(fields::malformed(component, fields::key_must(key, "a single character")));
  }
  std::size_t i = 0;
  return decode_next(*s, i);
}

}  // namespace

// Dispatches on "type". Each branch reads its own settings with their defaults, and malformed
// settings fail with the component name built here.
Result<std::unique_ptr<PreTokenizer>> parse_pre_tokenizer(const Json& json) {
  auto type = fields::type_of(json, "pre-tokenizer");
  if (!type) return fail(type.error());
  std::string component = "pre-tokenizer " + std::string(*type);
  std::unique_ptr<PreTokenizer> out;
  if (*type == "Whitespace") {
    out = std::make_unique<Whitespace>();
  } else if (*type == "WhitespaceSplit") {
    out = std::make_unique<WhitespaceSplit>();
  } else if (*type == "BertPreTokenizer") {
    out = std::make_unique<BertPreTokenizer>();
  } else if (*type == "UnicodeScripts") {
    out = std::make_unique<UnicodeScripts>();
  } else if (*type == "ByteLevel") {
    // add_prefix_space and use_regex both default to true when absent.
    auto prefix = fields::get_bool(json, "add_prefix_space", true, component);
    if (!prefix) return fail(prefix.error());
    auto regex = fields::get_bool(json, "use_regex", true, component);
    if (!regex) return fail(regex.error());
    out = std::make_unique<ByteLevel>(*prefix, *regex);
  } else if (*type == "Punctuation") {
    auto behavior = parse_behavior(json, component, Behavior::Isolated);
    if (!behavior) return fail(behavior.error());
    out = std::make_unique<Punctuation>(*behavior);
  } else if (*type == "Digits") {
    auto individual = fields::get_bool(json, "individual_digits", false, component);
    if (!individual) return fail(individual.error());
    out = std::make_unique<Digits>(*individual);
  } else if (*type == "CharDelimiterSplit") {
    auto delimiter = get_char(json, "delimiter", component);
    if (!delimiter) return fail(delimiter.error());
    out = std::make_unique<CharDelimiterSplit>(*delimiter);
  } else if (*type == "FixedLength") {
    // Defaults to 5 characters; a given length must be an unsigned integer.
    std::size_t length = 5;
    if (const Json* v = json.find("length"); v && !v->is_null()) {
      if (v->kind() != Json::Kind::U64) return fail(fields::malformed(component, "\"length\" must be a count"));
      length = static_cast<std::size_t>(v->as_u64());
    }
    out = std::make_unique<FixedLength>(length);
  } else if (*type == "Metaspace") {
    auto replacement = get_char(json, "replacement", component);
    if (!replacement) return fail(replacement.error());
    // Starts at Always, may be changed by prepend_scheme, and add_prefix_space false then forces
    // Never.
    PrependScheme scheme = PrependScheme::Always;
    if (const Json* v = json.find("prepend_scheme"); v && !v->is_null()) {
      if (v->kind() != Json::Kind::String) {
        return fail(fields::malformed(component, "\"prepend_scheme\" must be a string"));
      }
      const std::string& name = v->as_string();
      if (name == "always") {
        scheme = PrependScheme::Always;
      } else if (name == "first") {
        scheme = PrependScheme::First;
      } else if (name == "never") {
        scheme = PrependScheme::Never;
      } else {
        return fail(fields::malformed(component, "unknown prepend_scheme \"" + name + "\""));
      }
    }
    // The legacy add_prefix_space: false means never, whatever the scheme says.
    auto legacy = fields::get_bool(json, "add_prefix_space", true, component);
    if (!legacy) return fail(legacy.error());
    if (!*legacy) scheme = PrependScheme::Never;
    auto split = fields::get_bool(json, "split", true, component);
    if (!split) return fail(split.error());
    out = std::make_unique<Metaspace>(*replacement, scheme, *split);
  } else if (*type == "Split") {
    const Json* pattern = json.find("pattern");
    if (!pattern || pattern->kind() != Json::Kind::Object) {
      return fail(fields::malformed(component, "\"pattern\" must be an object with \"String\" or \"Regex\""));
    }
    auto behavior = parse_behavior(json, component, std::nullopt);
    if (!behavior) return fail(behavior.error());
    auto invert = fields::get_bool(json, "invert", false, component);
    if (!invert) return fail(invert.error());
    const Json* literal = pattern->find("String");
    const Json* regex = pattern->find("Regex");
    // A non-empty "String" becomes a literal search; otherwise a string pattern is compiled into a
    // Regex, and a compile error is returned unchanged.
    if (literal && literal->kind() == Json::Kind::String && !literal->as_string().empty()) {
      out = std::make_unique<Split>(literal->as_string(), std::nullopt, *behavior, *invert);
    } else if ((literal && literal->kind() == Json::Kind::String) || (regex && regex->kind() == Json::Kind::String)) {
      auto compiled = literal ? Regex::literal("") : Regex::compile(regex->as_string());
      if (!compiled) return fail(compiled.error());
      out = std::make_unique<Split>("", std::move(*compiled), *behavior, *invert);
    } else {
      return fail(fields::malformed(component, "\"pattern\" must be an object with \"String\" or \"Regex\""));
    }
  } else if (*type == "Sequence") {
    // Each entry of "pretokenizers" is parsed recursively; the first failure is returned and the
    // steps built so far are discarded.
    auto items = fields::get_array(json, "pretokenizers", component);
    if (!items) return fail(items.error());
    std::vector<std::unique_ptr<PreTokenizer>> steps;
    for (const Json& item : **items) {
      auto step = parse_pre_tokenizer(item);
      if (!step) return fail(step.error());
      steps.push_back(std::move(*step));
    }
    out = std::make_unique<Sequence>(std::move(steps));
  } else {
    return fail(VortanError::tokenizer("Unsupported pre-tokenizer type: " + std::string(*type)));
  }
  return out;
}

}  // namespace vortan::hf
