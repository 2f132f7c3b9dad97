// The recursive split against a plain rendering of it: every placement, letter case folded or not, separator
// lists of any shape (self-overlapping, long, not starting with a line break, many line separators, matches that
// run past a piece's end).

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "chunkers/recursive.hpp"
#include "core/text.hpp"

namespace {

using vortan::RecursiveChunker;
using vortan::SeparatorPlacement;

// A cut given as an offset and size in the original text, with == and << so EXPECT_EQ can compare
// and print vectors of them.
struct Piece {
  std::size_t offset, size;
  bool operator==(const Piece&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Piece& p) { return os << "[" << p.offset << "+" << p.size << "]"; }

/// The split written the obvious way: std::string_view::find per separator and per occurrence.
class ReferenceSplit {
 public:
  // text_ gives the offsets, while matched_ is what separators are searched in. When fold is set,
  // A–Z in matched_ are lowered; this keeps every byte offset, but the separators themselves are
  // not folded.
  ReferenceSplit(std::string_view text, std::size_t chunk_size, const std::vector<std::string>& separators,
                 SeparatorPlacement placement, bool fold)
      : text_(text), chunk_size_(chunk_size), separators_(separators), placement_(placement) {
    matched_.assign(text.begin(), text.end());
    if (fold)
      for (char& c : matched_)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }

  std::vector<Piece> run() {
    split(0, text_.size(), 0);
    return out_;
  }

 private:
  // Cuts [begin, end) into pieces of at most chunk_size_ UTF-8 sequences, each step using the lead
  // byte's sequence length. The min keeps the last cut inside end if a sequence runs past it.
  void chars(std::size_t begin, std::size_t end) {
    while (begin < end) {
      std::size_t stop = begin;
      for (std::size_t k = 0; k < chunk_size_ && stop < end; ++k)
        stop += vortan::text::sequence_length(static_cast<unsigned char>(text_[stop]));
      stop = std::min(stop, end);
      out_.push_back({begin, stop - begin});
      begin = stop;
    }
  }

  // A range of at most chunk_size_ bytes is emitted whole. Otherwise the first separator from
  // index first that occurs in the range is chosen; an empty separator or the end of the list
  // falls back to chars.
  void split(std::size_t begin, std::size_t end, std::size_t first) {
    if (end - begin <= chunk_size_) {
      out_.push_back({begin, end - begin});
      return;
    }
    const std::string_view piece = std::string_view(matched_).substr(begin, end - begin);
    std::size_t k = first;
    // The search stops at an empty separator even when a later one would match, as in
    // "empty-separator-stops-the-list".
    for (; k < separators_.size() && !separators_[k].empty(); ++k)
      if (piece.find(separators_[k]) != std::string_view::npos) break;
    if (k == separators_.size() || separators_[k].empty()) {
      chars(begin, end);
      return;
    }
    const std::string& sep = separators_[k];
    // Empty ranges are dropped. A range that fits is emitted; one that does not is split with the
    // next separator, or cut by chars if sep was the last in the list.
    auto take = [&](std::size_t from, std::size_t to) {
      if (from == to) return;
      if (to - from <= chunk_size_) out_.push_back({from, to - from});
      else if (k + 1 == separators_.size()) chars(from, to);
      else split(from, to, k + 1);
    };
    std::size_t open = begin;
    // Each search resumes after the whole match, so occurrences do not overlap: in "\n\n\n" the
    // separator "\n\n" matches only at 0.
    for (std::size_t at = piece.find(sep); at != std::string_view::npos; at = piece.find(sep, at + sep.size())) {
      const std::size_t hit = begin + at, after = hit + sep.size();
      // Start opens the next piece with the separator, End closes the current piece with it, and
      // Drop leaves it out of both.
      if (placement_ == SeparatorPlacement::Start) {
        take(open, hit);
        open = hit;
      } else if (placement_ == SeparatorPlacement::End) {
        take(open, after);
        open = after;
      } else {
        take(open, hit);
        open = after;
      }
    }
    // Whatever follows the last match forms the final range.
    take(open, end);
  }

  std::string_view text_;
  std::string matched_;
  std::size_t chunk_size_;
  // A reference, so the separator vector passed in must outlive the object; each test keeps it
  // alive for the whole run.
  const std::vector<std::string>& separators_;
  SeparatorPlacement placement_;
  std::vector<Piece> out_;
};

// Turns each view from RecursiveChunker::split into an offset by pointer difference, which needs
// the views to point into text. The overlap is 0.
std::vector<Piece> engine_split(std::string_view text, std::size_t chunk_size, std::vector<std::string> separators,
                                SeparatorPlacement placement, bool fold) {
  RecursiveChunker chunker(chunk_size, 0, std::move(separators), placement);
  std::vector<Piece> out;
  for (std::string_view piece : chunker.split(text, fold))
    out.push_back({static_cast<std::size_t>(piece.data() - text.data()), piece.size()});
  return out;
}

constexpr SeparatorPlacement kPlacements[] = {SeparatorPlacement::Start, SeparatorPlacement::End,
                                              SeparatorPlacement::Drop};

struct Case {
  const char* name;
  std::string text;
  std::size_t chunk_size;
  std::vector<std::string> separators;
};

// Cases where a split that looks at line breaks could go wrong.
const Case kCases[] = {
    {"blank-line-run-is-cut-greedily", "a\n\n\nb\n\n\n\nc", 3, {"\n\n", "\n", ""}},
    {"three-break-separator", "ab\n\n\ncd\n\n\n\n\nef\n\ngh", 4, {"\n\n\n", "\n\n", "\n"}},
    {"match-runs-past-the-piece-end", "xxxx\n\nyy\nzzzz\n\nw", 5, {"x\n", "\n\nw", "\n\n", "\n"}},
    {"separator-longer-than-nine-bytes", "a\nexport function f\nexport functio\nb", 6,
     {"\nexport function ", "\n", " "}},
    {"separator-cut-off-by-the-text-end", "some text\nexport func", 5, {"\nexport function ", " ", ""}},
    {"scanned-before-line-separator", "a-b\nc-d\ne", 3, {"-", "\n", ""}},
    {"scanned-letters-and-lines", "Ab\nAB\naB ab", 2, {"ab", "\nA", "\n", " "}},
    {"duplicate-separators", "a\nb\n\nc\nd", 1, {"\n", "\n", "\n\n", ""}},
    {"line-separator-at-piece-start", "\n\nab\n\ncd\n\nef", 4, {"\n\n", "\nc", "\n", ""}},
    {"no-empty-separator", "aaaaaaaa\nbbbbbbbbb", 3, {"\n"}},
    {"empty-separator-stops-the-list", "aa\nbb cc\ndd", 3, {" ", "", "\n"}},
};

// Each case is checked in all three placements, with and without folding.
TEST(RecursiveSplit, CasesMatchTheReference) {
  for (const Case& c : kCases) {
    for (SeparatorPlacement placement : kPlacements) {
      for (bool fold : {false, true}) {
        ReferenceSplit reference(c.text, c.chunk_size, c.separators, placement, fold);
        EXPECT_EQ(engine_split(c.text, c.chunk_size, c.separators, placement, fold), reference.run())
            << c.name << " placement " << static_cast<int>(placement) << " fold " << fold;
      }
    }
  }
}

TEST(RecursiveSplit, CaseFoldingMatchesCapitalsOnlyAgainstLowerCaseSeparators) {
  const std::string text = "head\n<DIV>one</DIV>\n<Div>two\n<p>three";
  const std::vector<std::string> separators{"\n<div", "\n<P", "\n", ""};
  // Cut at both spellings of "\n<div"; the last piece is cut at its plain line break, as "\n<P" (with a
  // capital) never occurs in the folded text.
  EXPECT_EQ(engine_split(text, 12, separators, SeparatorPlacement::End, true),
            (std::vector<Piece>{{0, 9}, {9, 11}, {20, 4}, {24, 5}, {29, 8}}));
  // Without folding, neither "\n<div" nor "\n<P" occurs, so the text is cut at each "\n" (4, 19,
  // 28). [5, 20) is 15 bytes and the next separator is "", so chars cuts it into 12 + 3.
  EXPECT_EQ(engine_split(text, 12, separators, SeparatorPlacement::End, false),
            (std::vector<Piece>{{0, 5}, {5, 12}, {17, 3}, {20, 9}, {29, 8}}));
}

TEST(RecursiveSplit, ManyLineSeparators) {
  std::vector<std::string> separators;
  // Seventy line-prefixed separators, then "\n" and "". The items run from 69 down to 0, so the
  // first separator, "\n0:", occurs only near the text's end.
  for (int i = 0; i < 70; ++i) separators.push_back("\n" + std::to_string(i) + ":");
  separators.push_back("\n");
  separators.push_back("");
  std::string text;
  for (int i = 69; i >= 0; --i) text += "\n" + std::to_string(i) + ": item " + std::to_string(i) + " text";
  for (std::size_t size : {5, 20, 200}) {
    for (SeparatorPlacement placement : kPlacements) {
      ReferenceSplit reference(text, size, separators, placement, false);
      EXPECT_EQ(engine_split(text, size, separators, placement, false), reference.run()) << size;
    }
  }
}

TEST(RecursiveSplit, RandomTextsAndListsMatchTheReference) {
  // The tokens mix capitals, multi-byte UTF-8, and prefixes of the code separators that may or may
  // not complete.
  const std::vector<std::string> tokens{"a",  "b",   "A",   "ab",  "AB",  " ",   "\n",       "\n\n", "\n\n\n",
                                        ".",  ". ",  "é",   "日",  "\t",  "-",   "\nclass ", "\nCLASS x", "\n ",
                                        "\n    def ", "\nexport function g", "x\n", "aa", "\n<div", "\n<DIV>"};
  const std::vector<std::string> pool{"\n\n", "\n",   " ",    "",     ". ",       "\n\n\n", "aa",
                                      "a",    "\nclass ", "\n    def ", "\nexport function ", "-", "x\n",
                                      "\n ",  "\n<div", "\nA",   "é",    "\n\n\n\n"};
  std::mt19937 rng(20240611);
  // Draws uniformly from 0 to n - 1 with the seeded generator, so rounds are repeatable.
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    const std::size_t length = pick(60);
    for (std::size_t i = 0; i < length; ++i) text += tokens[pick(tokens.size())];
    // Long texts too, so the line breaks are found a block at a time as well as one by one.
    if (round % 10 == 0)
      for (int r = 0; r < 8; ++r) text += text.substr(0, 40);
    std::vector<std::string> separators;
    // From 0 to 6 separators drawn with repeats allowed, so empty lists and duplicates both occur.
    const std::size_t count = pick(7);
    for (std::size_t i = 0; i < count; ++i) separators.push_back(pool[pick(pool.size())]);
    // Chunk sizes run from 1 to 30 bytes.
    const std::size_t size = 1 + pick(30);
    const SeparatorPlacement placement = kPlacements[pick(3)];
    const bool fold = pick(2) == 1;
    ReferenceSplit reference(text, size, separators, placement, fold);
    ASSERT_EQ(engine_split(text, size, separators, placement, fold), reference.run())
        << "round " << round << " size " << size << " placement " << static_cast<int>(placement) << " fold "
        << fold;
  }
}

}  // namespace
