#include "chunkers/recursive.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

#include "core/find.hpp"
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
  static constexpr std::size_t kMaxLineSeparators = 64;  // one bit each; any further ones are scanned for

  std::size_t usable = 0;  // separators before the first empty one
  // Line separators (starting with "\n"), one bit each in list order, so that going through the bits from the
  // lowest goes through the separators in list order.
  std::vector<int> bit_of;                                      // per usable separator: its bit, or -1
  std::array<std::size_t, kMaxLineSeparators> separator_of{};  // per bit: the separator's index
  std::array<std::size_t, kMaxLineSeparators> length_of{};     // per bit: the separator's length
  std::array<std::uint64_t, kMaxLineSeparators> head{};        // per bit: its bytes 1 to 8, byte 1 lowest
  std::array<std::uint64_t, kMaxLineSeparators> head_mask{};   // per bit: which bytes of `head` it has
  std::vector<std::uint64_t> bits_from;        // [i]: bits of the line separators at index i or later
  std::array<std::uint64_t, 256> by_second{};  // bits of line separators of two bytes or more, by second byte
  std::uint64_t bare = 0;                      // bits of "\n" itself
  // The other usable separators, found by scanning, in list order.
  std::vector<std::string> scanned;
  std::vector<std::size_t> scanned_index;  // their indices in the whole list
  std::vector<std::size_t> scanned_from;   // [i]: how many scanned separators come before index i
  bool scanned_letters = false;            // some scanned separator holds an ASCII letter
};

}  // namespace detail

namespace {

using detail::SplitPlan;

/// Per line separator (by bit), the positions where it begins in the text being split, in text order.
using LineHits = std::array<std::vector<std::size_t>, SplitPlan::kMaxLineSeparators>;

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

/// The bits of the line separators that begin at the line break at `p` (`Fold`: compared with the text's ASCII
/// capitals lowered).
template <bool Fold>
inline std::uint64_t separators_at(const unsigned char* h, std::size_t n, std::size_t p, const SplitPlan& plan,
                                   const std::vector<std::string>& separators) {
  std::uint64_t bits = plan.bare;
  if (p + 1 >= n) return bits;
  std::uint64_t maybe = plan.by_second[Fold ? lower_ascii(h[p + 1]) : h[p + 1]];
  if (!maybe) return bits;
  auto rest_equal = [&](std::size_t from, std::size_t len, const char* want) {
    for (std::size_t k = from; k < len; ++k)
      if ((Fold ? lower_ascii(h[p + k]) : h[p + k]) != static_cast<unsigned char>(want[k])) return false;
    return true;
  };
  if (p + 9 <= n) {
    // Bytes 1 to 8 in one comparison; the rest of a separator longer than nine bytes after it.
    const std::uint64_t word = Fold ? lower_word(load_word(h + p + 1)) : load_word(h + p + 1);
    for (; maybe; maybe &= maybe - 1) {
      const unsigned bit = static_cast<unsigned>(std::countr_zero(maybe));
      if ((word & plan.head_mask[bit]) != plan.head[bit]) continue;
      const std::size_t len = plan.length_of[bit];
      if (len > 9 && (len > n - p || !rest_equal(9, len, separators[plan.separator_of[bit]].data()))) continue;
      bits |= std::uint64_t{1} << bit;
    }
  } else {
    for (; maybe; maybe &= maybe - 1) {
      const unsigned bit = static_cast<unsigned>(std::countr_zero(maybe));
      const std::size_t len = plan.length_of[bit];
      if (len <= n - p && rest_equal(2, len, separators[plan.separator_of[bit]].data()))
        bits |= std::uint64_t{1} << bit;
    }
  }
  return bits;
}

/// Fills `hits` with where each line separator begins in `text`. The line breaks of 64 bytes are found first
/// and then classified, so no vector register lives across the classification.
template <bool Fold>
void find_line_separators(std::string_view text, const SplitPlan& plan, const std::vector<std::string>& separators,
                          LineHits& hits) {
  const unsigned char* h = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  auto note = [&](std::size_t p) {
    for (std::uint64_t bits = separators_at<Fold>(h, n, p, plan, separators); bits; bits &= bits - 1)
      hits[static_cast<std::size_t>(std::countr_zero(bits))].push_back(p);
  };
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64)
    for (std::uint64_t found = line_breaks_64(h + i); found; found &= found - 1)
      note(i + static_cast<std::size_t>(std::countr_zero(found)));
  for (; i < n; ++i)
    if (h[i] == '\n') note(i);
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
/// The recursion meets the pieces in text order (a piece before its sub-pieces, and those before the next
/// piece), so the pieces' beginnings never decrease. Each line separator therefore keeps one cursor into its
/// hits that only moves forward: the first hit at or after the current piece's beginning, which tells in one
/// comparison whether the separator occurs in the piece.
class Splitter {
 public:
  Splitter(const RecursiveChunker& chunker, const SplitPlan& plan, std::string_view text, bool fold,
           const LineHits& hits, std::vector<std::string_view>& out)
      : separators_(chunker.separators()),
        plan_(plan),
        text_(text),
        chunk_size_(chunker.chunk_size()),
        placement_(chunker.placement()),
        fold_(fold),
        hits_(hits),
        out_(out) {}

  void split(std::size_t begin, std::size_t end, std::size_t first);

 private:
  /// Whether line separator `bit` occurs inside [begin, end), with its cursor moved up to `begin`.
  bool occurs(unsigned bit, std::size_t begin, std::size_t end) {
    const std::vector<std::size_t>& at = hits_[bit];
    std::size_t& c = cursor_[bit];
    while (c < at.size() && at[c] < begin) ++c;
    return c < at.size() && at[c] < end && plan_.length_of[bit] <= end - at[c];
  }

  template <class Cut>
  void cut_at_scanned(std::string_view piece, std::size_t begin, const std::string& sep, Cut&& cut) {
    text::for_each_match(piece, sep, [&](std::size_t hit) {
      cut(begin + hit);
      return true;
    });
  }

  const std::vector<std::string>& separators_;
  const SplitPlan& plan_;
  std::string_view text_;
  std::size_t chunk_size_;
  SeparatorPlacement placement_;
  bool fold_;
  const LineHits& hits_;
  std::array<std::size_t, SplitPlan::kMaxLineSeparators> cursor_{};
  std::vector<std::string_view>& out_;
};

void Splitter::split(std::size_t begin, std::size_t end, std::size_t first) {
  if (end - begin <= chunk_size_) {
    out_.push_back(text_.substr(begin, end - begin));
    return;
  }
  // The first separator in list order that occurs in the piece is the one to cut at: the first line separator
  // that occurs, unless a scanned one listed before it occurs too.
  std::size_t k = plan_.usable;
  for (std::uint64_t line = plan_.bits_from[first]; line; line &= line - 1) {
    const unsigned bit = static_cast<unsigned>(std::countr_zero(line));
    if (occurs(bit, begin, end)) {
      k = plan_.separator_of[bit];
      break;
    }
  }
  std::string lowered;  // the piece with ASCII capitals lowered, when scanned separators have letters to match
  std::string_view piece = text_.substr(begin, end - begin);
  const std::size_t scan_lo = plan_.scanned_from[first], scan_hi = plan_.scanned_from[k];
  bool scanned = false;
  if (scan_lo < scan_hi) {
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

  const std::size_t len = separators_[k].size();
  const bool last = k + 1 == separators_.size();
  auto take = [&](std::size_t from, std::size_t to) {
    if (from == to) return;
    if (to - from <= chunk_size_) {
      out_.push_back(text_.substr(from, to - from));
    } else if (last) {
      split_chars(text_, from, to, chunk_size_, out_);
    } else {
      split(from, to, k + 1);
    }
  };
  // `open` is where the current piece starts; occurrences come left to right without overlaps.
  std::size_t open = begin;
  auto cut = [&](std::size_t hit) {
    const std::size_t after = hit + len;
    switch (placement_) {
      case SeparatorPlacement::Start:
        take(open, hit);
        open = hit;
        break;
      case SeparatorPlacement::End:
        take(open, after);
        open = after;
        break;
      case SeparatorPlacement::Drop:
        take(open, hit);
        open = after;
        break;
    }
  };
  if (scanned) {
    cut_at_scanned(piece, begin, separators_[k], cut);
  } else {
    // The pieces cut here only look at separators after this one, so this one's cursor stays put meanwhile.
    const unsigned bit = static_cast<unsigned>(plan_.bit_of[k]);
    const std::vector<std::size_t>& at = hits_[bit];
    std::size_t next = begin;  // hits before this would overlap the previous one
    for (std::size_t i = cursor_[bit]; i < at.size() && at[i] < end; ++i) {
      const std::size_t hit = at[i];
      if (hit < next || len > end - hit) continue;
      cut(hit);
      next = hit + len;
    }
  }
  take(open, end);
}

/// A `T` of this thread's, kept between calls so the room of its vectors is reused; a fresh one when this
/// thread's is in use already (a split started from inside another).
template <class T>
class Scratch {
 public:
  Scratch() {
    Slot& slot = this_thread();
    if (!slot.busy) {
      slot.busy = true;
      value_ = &slot.value;
    } else {
      own_ = std::make_unique<T>();
      value_ = own_.get();
    }
  }
  ~Scratch() {
    if (!own_) this_thread().busy = false;
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  T& operator*() { return *value_; }
  T* operator->() { return value_; }

 private:
  struct Slot {
    T value;
    bool busy = false;
  };
  static Slot& this_thread() {
    thread_local Slot slot;
    return slot;
  }

  T* value_ = nullptr;
  std::unique_ptr<T> own_;
};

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
  plan->bit_of.assign(plan->usable, -1);
  plan->bits_from.assign(separators.size() + 1, 0);
  plan->scanned_from.assign(separators.size() + 1, 0);
  std::size_t bits = 0;
  for (std::size_t i = 0; i < plan->usable; ++i) {
    const std::string& sep = separators[i];
    plan->scanned_from[i] = plan->scanned.size();
    if (sep[0] == '\n' && bits < SplitPlan::kMaxLineSeparators) {
      plan->bit_of[i] = static_cast<int>(bits);
      plan->separator_of[bits] = i;
      plan->length_of[bits] = sep.size();
      for (std::size_t k = 1; k < sep.size() && k <= 8; ++k) {
        plan->head[bits] |= std::uint64_t{static_cast<unsigned char>(sep[k])} << (8 * (k - 1));
        plan->head_mask[bits] |= std::uint64_t{0xff} << (8 * (k - 1));
      }
      if (sep.size() == 1) {
        plan->bare |= std::uint64_t{1} << bits;
      } else {
        plan->by_second[static_cast<unsigned char>(sep[1])] |= std::uint64_t{1} << bits;
      }
      ++bits;
    } else {
      plan->scanned.push_back(sep);
      plan->scanned_index.push_back(i);
      plan->scanned_letters = plan->scanned_letters || has_ascii_letter(sep);
    }
  }
  for (std::size_t i = plan->usable; i <= separators.size(); ++i) plan->scanned_from[i] = plan->scanned.size();
  for (std::size_t i = plan->usable; i-- > 0;)
    plan->bits_from[i] = plan->bits_from[i + 1] | (plan->bit_of[i] >= 0 ? std::uint64_t{1} << plan->bit_of[i] : 0);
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
  const std::uint64_t line_bits = plan.bits_from[0];
  if (line_bits) {
    if (ascii_case_insensitive) find_line_separators<true>(text, plan, separators_, *hits);
    else find_line_separators<false>(text, plan, separators_, *hits);
  }
  Splitter(*this, plan, text, ascii_case_insensitive, *hits, out).split(0, text.size(), 0);
  for (std::uint64_t b = line_bits; b; b &= b - 1) recycle((*hits)[static_cast<std::size_t>(std::countr_zero(b))]);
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
    doc.metadata.reserve(3 + kFileMetadataRoom);  // its two, a code chunker's "language"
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
