#include "chunkers/recursive.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

#include "core/find.hpp"
#include "core/scratch.hpp"
#include "core/text.hpp"

namespace vortan {

const std::vector<std::string>& RecursiveChunker::default_separators() {
  static const std::vector<std::string> separators{"\n\n", "\n", ". ", "! ", "? ", " ", ""};
  return separators;
}

Status RecursiveChunker::check(std::string_view text) const {
  return check_window_settings(text, chunk_size_, overlap_);
}

namespace detail {

/// The separators of one chunker, sorted for the split. Separators after the first empty one are never used
/// and appear nowhere here.
struct SplitPlan {
  std::size_t usable = 0;  // separators before the first empty one
  // Line separators (starting with "\n"), numbered in list order: line j is the j-th of them.
  std::vector<std::size_t> separator_of;      // per line: its index in the list
  std::vector<std::size_t> length_of;         // per line: its length
  std::vector<std::uint64_t> head;            // per line: its bytes 1 to 8, byte 1 lowest
  std::vector<std::uint64_t> head_mask;       // per line: which bytes of `head` it has
  std::vector<std::size_t> lines_before;      // [i], i up to the list's size: line separators before index i
  std::vector<std::uint32_t> bare;            // the lines that are "\n" itself
  std::array<std::uint32_t, 257> second_at{};  // the other lines with second byte c: second_lines[at[c], at[c + 1])
  std::vector<std::uint32_t> second_lines;
  // The other usable separators, found by scanning, in list order.
  std::vector<std::string> scanned;
  std::vector<std::size_t> scanned_index;  // their indices in the whole list
  std::vector<std::size_t> scanned_from;   // [i]: how many scanned separators come before index i
  bool scanned_letters = false;            // some scanned separator holds an ASCII letter

  bool is_line(std::size_t index) const { return lines_before[index + 1] != lines_before[index]; }
};

}  // namespace detail

namespace {

using detail::SplitPlan;

/// Where the line separators begin in the text being split.
struct LineHits {
  std::vector<std::vector<std::size_t>> at;  // per line separator, its positions in text order
  std::vector<std::size_t> cursor;           // per line separator, an index into `at` (see `Splitter`)
};

inline unsigned char lower_ascii(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

bool has_ascii_letter(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; });
}

/// The eight bytes at `at`, first byte lowest.
inline std::uint64_t load_word(const unsigned char* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

/// `word` with its ASCII capitals lowered, eight bytes at once: a byte gets 0x20 when it is below 0x80, at
/// least 'A' and at most 'Z'.
inline std::uint64_t lower_word(std::uint64_t word) {
  constexpr std::uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
  const std::uint64_t low7 = word & ~highs;
  const std::uint64_t at_least_a = low7 + (0x80 - 'A') * ones;
  const std::uint64_t above_z = low7 + (0x80 - 'Z' - 1) * ones;
  const std::uint64_t capital = at_least_a & ~above_z & ~word & highs;
  return word | (capital >> 2);
}

/// Bit k set where byte k of `at[0..64)` is a line break.
inline std::uint64_t line_breaks_64(const unsigned char* at) {
#if defined(__SSE2__)
  const __m128i newline = _mm_set1_epi8('\n');
  std::uint64_t mask = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * k));
    mask |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, newline))))
            << (16 * k);
  }
  return mask;
#else
  std::uint64_t mask = 0;
  for (int k = 0; k < 64; ++k) mask |= std::uint64_t{at[k] == '\n'} << k;
  return mask;
#endif
}

/// Notes in `hits` the line separators that begin at the line break at `p` (`Fold`: compared with the text's
/// ASCII capitals lowered).
template <bool Fold>
inline void note_line_break(const unsigned char* h, std::size_t n, std::size_t p, const SplitPlan& plan,
                            const std::vector<std::string>& separators, LineHits& hits) {
  for (std::uint32_t line : plan.bare) hits.at[line].push_back(p);
  if (p + 1 >= n) return;
  const unsigned char second = Fold ? lower_ascii(h[p + 1]) : h[p + 1];
  const std::uint32_t* first = plan.second_lines.data() + plan.second_at[second];
  const std::uint32_t* last = plan.second_lines.data() + plan.second_at[second + 1];
  if (first == last) return;
  auto rest_equal = [&](std::size_t from, std::size_t len, const char* want) {
    for (std::size_t k = from; k < len; ++k)
      if ((Fold ? lower_ascii(h[p + k]) : h[p + k]) != static_cast<unsigned char>(want[k])) return false;
    return true;
  };
  if (p + 9 <= n) {
    // Bytes 1 to 8 in one comparison; the rest of a separator longer than nine bytes after it.
    const std::uint64_t word = Fold ? lower_word(load_word(h + p + 1)) : load_word(h + p + 1);
    for (; first != last; ++first) {
      const std::uint32_t line = *first;
      if ((word & plan.head_mask[line]) != plan.head[line]) continue;
      const std::size_t len = plan.length_of[line];
      if (len > 9 && (len > n - p || !rest_equal(9, len, separators[plan.separator_of[line]].data()))) continue;
      hits.at[line].push_back(p);
    }
  } else {
    for (; first != last; ++first) {
      const std::uint32_t line = *first;
      const std::size_t len = plan.length_of[line];
      if (len <= n - p && rest_equal(2, len, separators[plan.separator_of[line]].data())) hits.at[line].push_back(p);
    }
  }
}

/// Fills `hits` with where each line separator begins in `text`. The line breaks of 64 bytes are found first
/// and then classified, so no vector register lives across the classification.
template <bool Fold>
void find_line_separators(std::string_view text, const SplitPlan& plan, const std::vector<std::string>& separators,
                          LineHits& hits) {
  const unsigned char* h = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64)
    for (std::uint64_t found = line_breaks_64(h + i); found; found &= found - 1)
      note_line_break<Fold>(h, n, i + static_cast<std::size_t>(std::countr_zero(found)), plan, separators, hits);
  for (; i < n; ++i)
    if (h[i] == '\n') note_line_break<Fold>(h, n, i, plan, separators, hits);
}

/// Runs of `chunk_size` characters.
void split_chars(std::string_view text, std::size_t begin, std::size_t end, std::size_t chunk_size,
                 std::vector<std::string_view>& out) {
  std::size_t start = begin;
  const std::size_t run = std::max<std::size_t>(chunk_size, 1);  // a split outside `chunk` may pass 0
  while (start < end) {
    std::size_t stop = start;
    for (std::size_t k = 0; k < run && stop < end; ++k)
      stop += text::sequence_length(static_cast<unsigned char>(text[stop]));
    if (stop > end) stop = end;
    out.push_back(text.substr(start, stop - start));
    start = stop;
  }
}

/// One split of one text; pieces are byte ranges [begin, end) of it.
///
/// The pieces being cut are kept on an explicit stack rather than the call stack: a long separator list can
/// nest as deep as it is long, which would overflow a thread's stack.
///
/// Pieces are met in text order (a piece before its sub-pieces, and those before the next piece), so their
/// beginnings never decrease. Each line separator therefore keeps one cursor into its positions that only
/// moves forward: the first position at or after the current piece's beginning, which tells in one comparison
/// whether the separator occurs in the piece.
class Splitter {
 public:
  Splitter(const RecursiveChunker& chunker, const SplitPlan& plan, std::string_view text, bool fold,
           LineHits& hits, std::vector<std::string_view>& out)
      : separators_(chunker.separators()),
        plan_(plan),
        text_(text),
        chunk_size_(chunker.chunk_size()),
        placement_(chunker.placement()),
        fold_(fold),
        hits_(hits),
        out_(out) {}

  /// Splits the whole text.
  void run();

 private:
  /// A piece being cut at one separator.
  struct Cutting {
    std::size_t begin, end;  // the piece
    std::size_t separator;   // index in the list
    std::size_t length;      // of the separator
    std::size_t open;        // where the next sub-piece starts
    std::size_t next;        // matches before this would overlap the previous one
    std::size_t line_hit;    // a line separator's next position to look at (an index into its positions)
    bool scanned;            // found by scanning rather than a line separator
    std::string lowered;     // the piece with ASCII capitals lowered, when a scanned separator matches on it
  };

  /// Whether line separator `line` occurs inside [begin, end), with its cursor moved up to `begin`.
  bool occurs(std::size_t line, std::size_t begin, std::size_t end) {
    const std::vector<std::size_t>& at = hits_.at[line];
    std::size_t& c = hits_.cursor[line];
    while (c < at.size() && at[c] < begin) ++c;
    return c < at.size() && at[c] < end && plan_.length_of[line] <= end - at[c];
  }

  /// Emits [begin, end) when it fits, and otherwise starts cutting it at the first separator from `first` on
  /// that occurs in it (or into characters when none does).
  void enter(std::size_t begin, std::size_t end, std::size_t first);

  const std::vector<std::string>& separators_;
  const SplitPlan& plan_;
  std::string_view text_;
  std::size_t chunk_size_;
  SeparatorPlacement placement_;
  bool fold_;
  LineHits& hits_;
  std::vector<std::string_view>& out_;
  std::vector<Cutting> stack_;
};

void Splitter::enter(std::size_t begin, std::size_t end, std::size_t first) {
  if (end - begin <= chunk_size_) {
    out_.push_back(text_.substr(begin, end - begin));
    return;
  }
  // The first separator in list order that occurs in the piece is the one to cut at: the first line separator
  // that occurs, unless a scanned one listed before it occurs too.
  std::size_t k = plan_.usable;
  for (std::size_t line = plan_.lines_before[first]; line < plan_.separator_of.size(); ++line) {
    if (occurs(line, begin, end)) {
      k = plan_.separator_of[line];
      break;
    }
  }
  std::string lowered;
  const std::size_t scan_lo = plan_.scanned_from[first], scan_hi = plan_.scanned_from[k];
  bool scanned = false;
  if (scan_lo < scan_hi) {
    std::string_view piece = text_.substr(begin, end - begin);
    if (fold_ && plan_.scanned_letters) {
      lowered.resize(piece.size());
      std::transform(piece.begin(), piece.end(), lowered.begin(),
                     [](char c) { return static_cast<char>(lower_ascii(static_cast<unsigned char>(c))); });
      piece = lowered;
    }
    const auto candidates = std::span(plan_.scanned).subspan(scan_lo, scan_hi - scan_lo);
    const std::size_t found = text::first_present(piece, candidates);
    if (found < candidates.size()) {
      k = plan_.scanned_index[scan_lo + found];
      scanned = true;
    }
  }
  if (k >= plan_.usable) {
    split_chars(text_, begin, end, chunk_size_, out_);
    return;
  }
  const std::size_t line_hit = scanned ? 0 : hits_.cursor[plan_.lines_before[k]];
  stack_.push_back({begin, end, k, separators_[k].size(), begin, begin, line_hit, scanned,
                    scanned ? std::move(lowered) : std::string()});
}

void Splitter::run() {
  enter(0, text_.size(), 0);
  while (!stack_.empty()) {
    Cutting& c = stack_.back();
    const std::size_t begin = c.begin, end = c.end, length = c.length, finer = c.separator + 1;
    std::size_t open = c.open, next = c.next;
    // Cuts at `hit`: the sub-piece before it is [from, to), and the next one starts at the returned position.
    auto cut = [&](std::size_t hit, std::size_t& from, std::size_t& to) {
      from = open;
      switch (placement_) {
        case SeparatorPlacement::Start:
          to = hit;
          return hit;
        case SeparatorPlacement::End:
          to = hit + length;
          return to;
        case SeparatorPlacement::Drop:
        default:
          to = hit;
          return hit + length;
      }
    };
    // Cuts at `hit`. A sub-piece that fits is emitted on the spot; the first one that does not is entered, after
    // the state of this piece is saved, since entering it may grow the stack (and move `c`). True when entered.
    auto take = [&](std::size_t hit) {
      next = hit + length;
      std::size_t from, to;
      open = cut(hit, from, to);
      if (from == to) return false;
      if (to - from <= chunk_size_) {
        out_.push_back(text_.substr(from, to - from));
        return false;
      }
      c.open = open;
      c.next = next;
      enter(from, to, finer);
      return true;
    };
    bool entered = false;
    if (c.scanned) {
      const std::string_view piece = c.lowered.empty() ? text_.substr(begin, end - begin) : std::string_view(c.lowered);
      const std::string& sep = separators_[c.separator];
      for (std::size_t at; !entered && (at = text::find(piece, sep, next - begin)) != std::string_view::npos;)
        entered = take(begin + at);
    } else {
      // The pieces cut meanwhile only look at separators after this one, so its positions are walked with an
      // index of its own.
      const std::vector<std::size_t>& at = hits_.at[plan_.lines_before[c.separator]];
      for (std::size_t i = c.line_hit; !entered && i < at.size() && at[i] < end; ++i) {
        const std::size_t hit = at[i];
        if (hit < next || length > end - hit) continue;
        c.line_hit = i + 1;  // where this piece resumes if `take` enters a sub-piece; unread otherwise
        entered = take(hit);
      }
    }
    if (entered) continue;
    // No match left: the rest of the piece is its last sub-piece.
    stack_.pop_back();
    if (open < end) enter(open, end, finer);
  }
}

/// Empties `v` for the next use, and gives back its room when a very long text made it large.
template <class V>
void recycle(V& v) {
  if (v.capacity() > (std::size_t{1} << 16)) V().swap(v);
  else v.clear();
}

}  // namespace

std::shared_ptr<const SplitPlan> RecursiveChunker::make_plan(const std::vector<std::string>& separators) {
  auto plan = std::make_shared<SplitPlan>();
  while (plan->usable < separators.size() && !separators[plan->usable].empty()) ++plan->usable;
  plan->lines_before.assign(separators.size() + 1, 0);
  plan->scanned_from.assign(separators.size() + 1, 0);
  std::array<std::uint32_t, 256> second_count{};
  for (std::size_t i = 0; i < plan->usable; ++i) {
    const std::string& sep = separators[i];
    plan->lines_before[i] = plan->separator_of.size();
    plan->scanned_from[i] = plan->scanned.size();
    if (sep[0] == '\n') {
      const auto line = static_cast<std::uint32_t>(plan->separator_of.size());
      plan->separator_of.push_back(i);
      plan->length_of.push_back(sep.size());
      std::uint64_t head = 0, mask = 0;
      for (std::size_t k = 1; k < sep.size() && k <= 8; ++k) {
        head |= std::uint64_t{static_cast<unsigned char>(sep[k])} << (8 * (k - 1));
        mask |= std::uint64_t{0xff} << (8 * (k - 1));
      }
      plan->head.push_back(head);
      plan->head_mask.push_back(mask);
      if (sep.size() == 1) plan->bare.push_back(line);
      else ++second_count[static_cast<unsigned char>(sep[1])];
    } else {
      plan->scanned.push_back(sep);
      plan->scanned_index.push_back(i);
      plan->scanned_letters = plan->scanned_letters || has_ascii_letter(sep);
    }
  }
  for (std::size_t i = plan->usable; i <= separators.size(); ++i) {
    plan->lines_before[i] = plan->separator_of.size();
    plan->scanned_from[i] = plan->scanned.size();
  }
  // The lines of two bytes or more grouped by second byte, each group in list order.
  for (std::size_t c = 0; c < 256; ++c) plan->second_at[c + 1] = plan->second_at[c] + second_count[c];
  plan->second_lines.resize(plan->second_at[256]);
  std::array<std::uint32_t, 256> fill{};
  for (std::uint32_t line = 0; line < plan->separator_of.size(); ++line) {
    const std::string& sep = separators[plan->separator_of[line]];
    if (sep.size() < 2) continue;
    const auto c = static_cast<unsigned char>(sep[1]);
    plan->second_lines[plan->second_at[c] + fill[c]++] = line;
  }
  return plan;
}

void RecursiveChunker::split_into(std::string_view text, bool ascii_case_insensitive,
                                  std::vector<std::string_view>& out) const {
  if (text.size() <= chunk_size_) {
    out.push_back(text);
    return;
  }
  const SplitPlan& plan = *plan_;
  Scratch<LineHits> hits;
  const std::size_t lines = plan.separator_of.size();
  if (hits->at.size() < lines) hits->at.resize(lines);
  hits->cursor.assign(lines, 0);
  if (lines) {
    if (ascii_case_insensitive) find_line_separators<true>(text, plan, separators_, *hits);
    else find_line_separators<false>(text, plan, separators_, *hits);
  }
  Splitter(*this, plan, text, ascii_case_insensitive, *hits, out).run();
  for (std::size_t line = 0; line < lines; ++line) recycle(hits->at[line]);
  if (hits->at.size() > 64) decltype(hits->at)().swap(hits->at);  // an unusually long list's room goes too
}

std::vector<std::string_view> RecursiveChunker::split(std::string_view text, bool ascii_case_insensitive) const {
  std::vector<std::string_view> pieces;
  split_into(text, ascii_case_insensitive, pieces);
  return pieces;
}

template <class Emit>
void RecursiveChunker::merge(const std::vector<std::string_view>& pieces, Emit&& emit) const {
  // Pieces of the Start and End placements tile the text, so a window is one slice of it; dropped separators
  // leave gaps, and then the window's pieces are concatenated.
  const bool contiguous = placement_ != SeparatorPlacement::Drop;
  std::string joined;
  auto emit_window = [&](std::size_t lo, std::size_t hi) {
    std::string_view window;
    if (contiguous) {
      const char* first = pieces[lo].data();
      const char* last = pieces[hi - 1].data() + pieces[hi - 1].size();
      window = std::string_view(first, static_cast<std::size_t>(last - first));
    } else {
      joined.clear();
      for (std::size_t i = lo; i < hi; ++i) joined.append(pieces[i]);
      window = joined;
    }
    std::string_view trimmed = text::trim(window);
    if (!trimmed.empty()) emit(trimmed);
  };

  std::size_t lo = 0, total = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::size_t len = pieces[i].size();
    if (i > lo && total + len > chunk_size_) {
      emit_window(lo, i);
      while (lo < i && (total > overlap_ || total + len > chunk_size_)) total -= pieces[lo++].size();
    }
    total += len;
  }
  if (lo < pieces.size()) emit_window(lo, pieces.size());
}

Result<Chunks> RecursiveChunker::chunk(std::string_view text) const {
  if (auto ok = check(text); !ok) return fail(std::move(ok.error()));
  Scratch<std::vector<std::string_view>> pieces;
  split_into(text, false, *pieces);
  Chunks chunks;
  merge(*pieces, [&](std::string_view content) {
    Document doc{std::string(content), {}};
    doc.metadata.reserve(3);  // its two, a code chunker's "language"
    doc.metadata.insert("chunk_index", chunks.size());
    doc.metadata.insert("length", content.size());
    chunks.push_back(std::move(doc));
  });
  recycle(*pieces);
  return chunks;
}

Result<std::vector<std::string_view>> RecursiveChunker::chunk_slices(std::string_view text,
                                                                     bool ascii_case_insensitive) const {
  VORTAN_CHECK(placement_ != SeparatorPlacement::Drop);
  if (auto ok = check(text); !ok) return fail(std::move(ok.error()));
  Scratch<std::vector<std::string_view>> pieces;
  split_into(text, ascii_case_insensitive, *pieces);
  std::vector<std::string_view> out;
  merge(*pieces, [&](std::string_view content) { out.push_back(content); });
  recycle(*pieces);
  return out;
}

Result<std::vector<std::string>> RecursiveChunker::chunk_texts(std::string_view text) const {
  if (auto ok = check(text); !ok) return fail(std::move(ok.error()));
  Scratch<std::vector<std::string_view>> pieces;
  split_into(text, false, *pieces);
  std::vector<std::string> out;
  merge(*pieces, [&](std::string_view content) { out.emplace_back(content); });
  recycle(*pieces);
  return out;
}

}  // namespace vortan
