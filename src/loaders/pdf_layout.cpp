// Reading order of a page's text.
//
// The fragments of one writing direction are sorted into pools by baseline (bands of kPoolStep units). A
// block starts at the top-left fragment still in the pool and grows while there is more of it: fragments on
// the line just above or below that overlap it horizontally in the same font size, fragments on its lines
// that touch it, and, when nothing else was found, up to three stray fragments just left or right of it.
// Inside a block, fragments are chained into lines from left to right. Blocks are then put in reading
// order by a depth-first topological sort (T. M. Breuel, "High performance document layout analysis",
// 2003): a block goes after (1) the blocks above it that overlap it horizontally, and (2) the blocks to its
// left, unless a third block lies below the one and above the other and overlaps both. Blocks that form
// the cells of a grid are treated as one table for rule (1), and every block is widened towards its
// neighbours as far as the blocks under it reach, so that a wide block above a set of columns goes first.
#include "loaders/pdf_layout.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace vortan::pdf {

namespace {

// Baselines within one band of this many units share a pool bucket.
constexpr double kPoolStep = 4;
// Largest distance between the baselines of two lines of a block, as a share of the font size.
constexpr double kMaxLineSpacing = 1.5;
// Largest font size difference between lines above or below a block (1), words overlapping it (2) and
// words beside it (3), as a share of the block's font size.
constexpr double kBlockSizeDelta1 = 0.05;
constexpr double kBlockSizeDelta2 = 0.6;
constexpr double kBlockSizeDelta3 = 0.2;
// Sub- and superscripts: the largest baseline distance of two fragments of one line, by font size.
constexpr double kMaxIntraLineDelta = 0.5;
// Horizontal slack for words overlapping a block (1) and reach for stray words beside it (2).
constexpr double kColSpacing1 = 0.7;
constexpr double kColSpacing2 = 1.0;
// Gaps between fragments chained into one line: from this overlap ...
constexpr double kMinCharSpacing = -0.5;
// ... up to this gap, by font size.
constexpr double kMaxWordSpacing = 1.5;
// A word space: wider than this share of the font size, or, for text set letter by letter with wide
// tracking, 1.3 times the narrowest gap (at most 0.4 of the font size).
constexpr double kMaxCharSpacing = 0.03;
constexpr double kWideCharSpacingMul = 1.3;
constexpr double kMaxWideCharSpacing = 0.4;

constexpr double kInf = std::numeric_limits<double>::infinity();

struct Line {
  std::vector<int> words;  // left to right
  double base = 0, x0 = 0;
};

struct Block {
  std::vector<int> words;
  std::vector<Line> lines;
  double x0 = 0, x1 = -1, top = 0, bottom = -1;
  double ex0 = 0, ex1 = 0, etop = 0, ebottom = 0;  // the extended box used for ordering
  double size = 0;                                 // font size of the first fragment
  int table = -1;

  void add(const Fragment& f, int index) {
    words.push_back(index);
    if (x0 > x1) {
      x0 = f.x0, x1 = f.x1, top = f.top, bottom = f.bottom;
    } else {
      x0 = std::min(x0, f.x0), x1 = std::max(x1, f.x1);
      top = std::min(top, f.top), bottom = std::max(bottom, f.bottom);
    }
  }
};

/// Fragments sorted into buckets by baseline band, each bucket ordered left to right. Buckets are kept
/// sparse (only bands that hold fragments), so hostile coordinates cost nothing.
class Pool {
 public:
  Pool(const std::vector<Fragment>& frags, const std::vector<int>& members) : f_(frags) {
    struct Keyed {
      long long key;
      double x0;
      int index;
      bool operator<(const Keyed& o) const {
        if (key != o.key) return key < o.key;
        if (x0 != o.x0) return x0 < o.x0;
        return index < o.index;
      }
    };
    std::vector<Keyed> keyed;
    keyed.reserve(members.size());
    for (int i : members) {
      const Fragment& f = frags[static_cast<std::size_t>(i)];
      keyed.push_back({band(f.base), f.x0, i});
    }
    // Text is mostly drawn top to bottom and left to right: often there is nothing to sort.
    if (!std::is_sorted(keyed.begin(), keyed.end())) std::sort(keyed.begin(), keyed.end());
    for (const Keyed& k : keyed) {
      if (keys_.empty() || keys_.back() != k.key) {
        keys_.push_back(k.key);
        buckets_.emplace_back();
      }
      buckets_.back().push_back(k.index);
    }
    head_.assign(buckets_.size(), 0);
    live_.resize(buckets_.size());
    x0s_.resize(buckets_.size());
    for (std::size_t b = 0; b < buckets_.size(); ++b) {
      live_[b] = buckets_[b].size();
      for (int i : buckets_[b]) x0s_[b].push_back(f_[static_cast<std::size_t>(i)].x0);
    }
  }

  static long long band(double base) {
    double b = std::clamp(base, -1e12, 1e12) / kPoolStep;
    return static_cast<long long>(std::floor(b));
  }

  /// The start of a block or line: the left-most first fragment among the first four bands that hold
  /// fragments (this avoids starting with a superscript). Removed from the pool; -1 when the pool is empty.
  int take_start() {
    while (first_ < buckets_.size() && live_[first_] == 0) ++first_;
    if (first_ >= buckets_.size()) return -1;
    std::size_t best = first_;
    for (std::size_t b = first_ + 1; b < buckets_.size() && keys_[b] < keys_[first_] + 4; ++b) {
      if (live_[b] == 0) continue;
      if (f_[static_cast<std::size_t>(front(b))].x0 < f_[static_cast<std::size_t>(front(best))].x0) best = b;
    }
    int w = front(best);
    take(best, head_[best]);
    return w;
  }

  /// Buckets [lo, hi) covering the bands of baselines from `from` to `to`.
  std::pair<std::size_t, std::size_t> range(double from, double to) const {
    long long a = band(from), b = band(to);
    auto lo = std::lower_bound(keys_.begin(), keys_.end(), a);
    auto hi = std::upper_bound(keys_.begin(), keys_.end(), b);
    return {static_cast<std::size_t>(lo - keys_.begin()), static_cast<std::size_t>(std::max(hi, lo) - keys_.begin())};
  }

  enum class Visit { Skip, Take, Stop, TakeStop };

  /// Calls `visit(fragment, position)` on the fragments of bucket `b` left to right, removing those it
  /// takes, until it stops. Removed fragments leave holes that are skipped, and squeezed out once they
  /// outnumber the rest: a removal costs O(1), a scan O(fragments left).
  template <class F>
  void scan(std::size_t b, F&& visit) {
    scan_from(b, -kInf, visit);
  }

  /// `scan` from the first fragment that starts at `x_min` or later (found by bisection).
  template <class F>
  void scan_from(std::size_t b, double x_min, F&& visit) {
    tidy(b);
    std::vector<int>& v = buckets_[b];
    std::size_t start = head_[b];
    if (x_min > -kInf) {
      auto it = std::lower_bound(x0s_[b].begin() + static_cast<std::ptrdiff_t>(start), x0s_[b].end(), x_min);
      start = static_cast<std::size_t>(it - x0s_[b].begin());
    }
    for (std::size_t k = start; k < v.size(); ++k) {
      if (v[k] < 0) continue;
      Visit r = visit(v[k], k);
      if (r == Visit::Take || r == Visit::TakeStop) take(b, k);
      if (r == Visit::Stop || r == Visit::TakeStop) return;
    }
  }

  /// Removes the fragment at `position` of bucket `b` (a position `scan` reported, before the next scan).
  void take(std::size_t b, std::size_t position) {
    std::vector<int>& v = buckets_[b];
    v[position] = -1;
    --live_[b];
    while (head_[b] < v.size() && v[head_[b]] < 0) ++head_[b];
  }

 private:
  int front(std::size_t b) const { return buckets_[b][head_[b]]; }

  void tidy(std::size_t b) {
    std::vector<int>& v = buckets_[b];
    std::size_t holes = v.size() - head_[b] - live_[b];
    if (holes < 16 || holes < live_[b]) return;
    std::size_t out = 0;
    for (std::size_t k = 0; k < v.size(); ++k) {
      if (v[k] < 0) continue;
      v[out] = v[k];
      x0s_[b][out] = x0s_[b][k];
      ++out;
    }
    v.resize(out);
    x0s_[b].resize(out);
    head_[b] = 0;
  }

  const std::vector<Fragment>& f_;
  std::vector<long long> keys_;
  std::vector<std::vector<int>> buckets_;
  std::vector<std::vector<double>> x0s_;  // the fragments' x0 beside each bucket, for bisection
  std::vector<std::size_t> head_, live_;  // first fragment left, and how many are left, per bucket
  std::size_t first_ = 0;
};

bool x_overlap(double a0, double a1, double b0, double b1) { return (a0 <= b0 && b0 <= a1) || (b0 <= a0 && a0 <= b1); }

class PageLayout {
 public:
  explicit PageLayout(std::vector<Fragment> frags) : f_(std::move(frags)) {}

  std::string run() {
    std::array<std::vector<int>, 4> by_rot;
    std::array<std::size_t, 4> chars{};
    for (std::size_t i = 0; i < f_.size(); ++i) {
      by_rot[f_[i].rot & 3].push_back(static_cast<int>(i));
      chars[f_[i].rot & 3] += f_[i].char_count;
    }
    primary_lr_ = left_to_right();
    // The main writing direction first, then the others.
    std::array<int, 4> order{0, 1, 2, 3};
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return chars[static_cast<std::size_t>(a)] > chars[static_cast<std::size_t>(b)]; });
    std::string out;
    for (int rot : order) {
      if (by_rot[static_cast<std::size_t>(rot)].empty()) continue;
      std::vector<Block> blocks = build_blocks(by_rot[static_cast<std::size_t>(rot)]);
      for (Block& b : blocks) build_lines(b);
      for (std::size_t i : reading_order(blocks)) write_block(blocks[i], out);
    }
    return out;
  }

 private:
  const Fragment& f(int i) const { return f_[static_cast<std::size_t>(i)]; }

  bool left_to_right() const {
    long long count = 0;
    for (const Fragment& fr : f_) {
      const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(fr.text.data());
      utf8proc_ssize_t pos = 0, n = static_cast<utf8proc_ssize_t>(fr.text.size());
      while (pos < n) {
        if (p[pos] < 0x80) {
          count += (p[pos] | 0x20) >= 'a' && (p[pos] | 0x20) <= 'z';
          ++pos;
          continue;
        }
        utf8proc_int32_t cp;
        utf8proc_ssize_t len = utf8proc_iterate(p + pos, n - pos, &cp);
        if (len <= 0) break;
        pos += len;
        int bidi = utf8proc_get_property(cp)->bidi_class;
        if (bidi == UTF8PROC_BIDI_CLASS_L) ++count;
        else if (bidi == UTF8PROC_BIDI_CLASS_R || bidi == UTF8PROC_BIDI_CLASS_AL) --count;
      }
    }
    return count >= 0;
  }

  std::vector<Block> build_blocks(const std::vector<int>& members) {
    Pool pool(f_, members);
    std::vector<Block> blocks;
    for (;;) {
      int start = pool.take_start();
      if (start < 0) break;
      Block blk;
      blk.add(f(start), start);
      const double size = f(start).size;
      blk.size = size;
      double min_base = f(start).base, max_base = min_base;
      const double col_space1 = kColSpacing1 * size, col_space2 = kColSpacing2 * size;
      const double line_space = kMaxLineSpacing * size, intra = kMaxIntraLineDelta * size;
      auto same_size = [&](const Fragment& w, double delta) { return std::fabs(w.size - size) < delta * size; };
      bool found;
      do {
        found = false;
        // The line above the block's top.
        double new_min = min_base;
        {
          auto [lo, hi] = pool.range(min_base - line_space, min_base);
          for (std::size_t b = hi; b-- > lo;) {
            pool.scan(b, [&](int i, std::size_t) {
              const Fragment& w = f(i);
              if (!(w.base < min_base && w.base >= min_base - line_space && w.x0 < blk.x1 && w.x1 > blk.x0 &&
                    same_size(w, kBlockSizeDelta1)))
                return Pool::Visit::Skip;
              blk.add(w, i);
              new_min = w.base;
              found = true;
              return Pool::Visit::Take;
            });
          }
        }
        min_base = new_min;
        // The line below the block's bottom.
        double new_max = max_base;
        {
          auto [lo, hi] = pool.range(max_base, max_base + line_space);
          for (std::size_t b = lo; b < hi; ++b) {
            pool.scan(b, [&](int i, std::size_t) {
              const Fragment& w = f(i);
              if (!(w.base > max_base && w.base <= max_base + line_space && w.x0 < blk.x1 && w.x1 > blk.x0 &&
                    same_size(w, kBlockSizeDelta1)))
                return Pool::Visit::Skip;
              blk.add(w, i);
              new_max = w.base;
              found = true;
              return Pool::Visit::Take;
            });
          }
        }
        max_base = new_max;
        // Fragments on the block's lines that overlap or touch it.
        {
          auto [lo, hi] = pool.range(min_base - intra, max_base + intra);
          for (std::size_t b = lo; b < hi; ++b) {
            pool.scan(b, [&](int i, std::size_t) {
              const Fragment& w = f(i);
              if (!(w.base >= min_base - intra && w.base <= max_base + intra && w.x0 < blk.x1 + col_space1 &&
                    w.x1 > blk.x0 - col_space1 && same_size(w, kBlockSizeDelta2)))
                return Pool::Visit::Skip;
              blk.add(w, i);
              found = true;
              return Pool::Visit::Take;
            });
          }
        }
        if (found) continue;
        // Up to three stray fragments just left, then just right of the block.
        for (int side = 0; side < 2; ++side) {
          auto near = [&](const Fragment& w) {
            if (w.base < min_base - intra || w.base > max_base + intra || !same_size(w, kBlockSizeDelta3)) return false;
            return side == 0 ? (w.x1 <= blk.x0 && w.x1 >= blk.x0 - col_space2) : (w.x0 >= blk.x1 && w.x0 <= blk.x1 + col_space2);
          };
          auto [lo, hi] = pool.range(min_base - intra, max_base + intra);
          int n = 0;
          for (std::size_t b = lo; b < hi && n <= 3; ++b)
            pool.scan(b, [&](int i, std::size_t) {
              if (!near(f(i))) return Pool::Visit::Skip;
              ++n;
              return Pool::Visit::Stop;
            });
          if (n == 0 || n > 3) continue;
          for (std::size_t b = lo; b < hi; ++b) {
            pool.scan(b, [&](int i, std::size_t) {
              const Fragment& w = f(i);
              if (!near(w)) return Pool::Visit::Skip;
              blk.add(w, i);
              min_base = std::min(min_base, w.base);
              max_base = std::max(max_base, w.base);
              found = true;
              return Pool::Visit::TakeStop;
            });
          }
        }
      } while (found);
      blocks.push_back(std::move(blk));
    }
    return blocks;
  }

  /// Chains the block's fragments into lines, left to right, and sorts the lines top to bottom.
  void build_lines(Block& blk) {
    Pool pool(f_, blk.words);
    for (;;) {
      int start = pool.take_start();
      if (start < 0) break;
      Line line;
      line.words.push_back(start);
      line.base = f(start).base;
      line.x0 = f(start).x0;
      const double size = f(start).size;
      const double min_base = line.base - kMaxIntraLineDelta * size, max_base = line.base + kMaxIntraLineDelta * size;
      auto [lo, hi] = pool.range(min_base, max_base);
      int last = start;
      for (;;) {
        std::size_t best_bucket = 0, best_k = 0;
        int best = -1;
        // Fragments starting further left than the allowed overlap cannot follow: bisect past them.
        const double x_min = f(last).x1 + kMinCharSpacing * size;
        for (std::size_t b = lo; b < hi; ++b) {
          pool.scan_from(b, x_min, [&](int i, std::size_t k) {
            const Fragment& w = f(i);
            double delta = w.x0 - f(last).x1;
            if (!(w.base >= min_base && w.base <= max_base && delta >= kMinCharSpacing * size)) return Pool::Visit::Skip;
            if (delta < kMaxWordSpacing * size && (best < 0 || w.x0 < f(best).x0)) {
              best = i;
              best_bucket = b;
              best_k = k;
            }
            return Pool::Visit::Stop;
          });
        }
        if (best < 0) break;
        pool.take(best_bucket, best_k);
        line.words.push_back(best);
        last = best;
      }
      blk.lines.push_back(std::move(line));
    }
    std::stable_sort(blk.lines.begin(), blk.lines.end(), [](const Line& a, const Line& b) {
      if (a.base != b.base) return a.base < b.base;
      return a.x0 < b.x0;
    });
  }

  /// The blocks' indices in reading order.
  std::vector<std::size_t> reading_order(std::vector<Block>& blocks) {
    const std::size_t n = blocks.size();
    std::vector<std::size_t> order;
    order.reserve(n);
    if (n > kMaxOrderedBlocks) {
      // A page of scattered text (thousands of blocks): top to bottom, then left to right, in n log n.
      for (std::size_t i = 0; i < n; ++i) order.push_back(i);
      std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (blocks[a].top != blocks[b].top) return blocks[a].top < blocks[b].top;
        return blocks[a].x0 < blocks[b].x0;
      });
      return order;
    }
    for (Block& b : blocks) b.ex0 = b.x0, b.ex1 = b.x1, b.etop = b.top, b.ebottom = b.bottom;
    find_tables(blocks);
    // Widen every block outside a table towards its horizontal neighbours, as far as the blocks under it reach.
    for (std::size_t i = 0; i < n; ++i) {
      Block& b1 = blocks[i];
      if (b1.table >= 0) continue;
      double x_max = kInf, x_min = -kInf;
      for (std::size_t j = 0; j < n; ++j) {
        if (j == i) continue;
        const Block& b2 = blocks[j];
        if (b1.top <= b2.bottom && b1.bottom >= b2.top) {
          if (b2.x0 < x_max && b2.x0 > b1.x1) x_max = b2.x0;
          if (b2.x1 > x_min && b2.x1 < b1.x0) x_min = b2.x1;
        }
      }
      for (std::size_t j = 0; j < n; ++j) {
        if (j == i) continue;
        const Block& b2 = blocks[j];
        if (b2.x1 > b1.ex1 && b2.x1 <= x_max && b2.top >= b1.bottom) b1.ex1 = b2.x1;
        if (b2.x0 < b1.ex0 && b2.x0 >= x_min && b2.top >= b1.bottom) b1.ex0 = b2.x0;
      }
    }
    std::vector<char> visited(n, 0);
    for (std::size_t i = 0; i < n; ++i) visit(blocks, i, visited, order);
    return order;
  }

  // Rule (1): `a` overlaps `b` horizontally and starts above it.
  static bool before_by_rule1(const Block& a, const Block& b) {
    return x_overlap(a.ex0, a.ex1, b.ex0, b.ex1) && a.etop < b.etop;
  }
  // Rule (2): `a` lies wholly before `b` in the line direction.
  bool before_by_rule2(const Block& a, const Block& b) const {
    return primary_lr_ ? a.ex1 - b.ex0 <= 0 : b.ex1 - a.ex0 <= 0;
  }

  void visit(const std::vector<Block>& blocks, std::size_t i, std::vector<char>& visited, std::vector<std::size_t>& order) {
    if (visited[i]) return;
    visited[i] = 1;
    const Block& b1 = blocks[i];
    for (std::size_t j = 0; j < blocks.size(); ++j) {
      if (visited[j]) continue;
      const Block& b2 = blocks[j];
      bool before = false;
      if (b1.table >= 0 && b1.table == b2.table) {
        // Cells of one table: row by row.
        if (primary_lr_ ? b2.x1 <= b1.x0 : b2.x0 >= b1.x1) before = b2.top <= b1.bottom && b2.bottom >= b1.top;
        if (b2.bottom <= b1.top) before = true;
      } else if (before_by_rule1(b2, b1)) {
        before = true;
      } else if (before_by_rule2(b2, b1)) {
        before = true;
        for (std::size_t k = 0; k < blocks.size(); ++k) {
          if (k == i || k == j) continue;
          if (before_by_rule1(b1, blocks[k]) && before_by_rule1(blocks[k], b2)) {
            before = false;
            break;
          }
        }
      }
      if (before) visit(blocks, j, visited, order);
    }
    order.push_back(i);
  }

  /// Marks blocks that form a grid: a block, its nearest right neighbour on its height, its nearest lower
  /// neighbour on its width and the block diagonally below-right of it, aligned in both directions. The
  /// cells of one table share one extended box, the table's.
  void find_tables(std::vector<Block>& blocks) {
    const std::size_t n = blocks.size();
    int tables = 0;
    for (std::size_t i = 0; i < n; ++i) {
      Block& b1 = blocks[i];
      double bx0 = kInf, by0 = kInf, bx1 = kInf, by1 = kInf;
      Block *right = nullptr, *below = nullptr, *diagonal = nullptr;
      for (std::size_t j = 0; j < n; ++j) {
        if (j == i) continue;
        Block& b2 = blocks[j];
        if (b2.top <= b1.bottom && b2.bottom >= b1.top && b2.x0 > b1.x1 && b2.x0 < bx0) {
          bx0 = b2.x0;
          right = &b2;
        } else if (b2.x0 <= b1.x1 && b2.x1 >= b1.x0 && b2.top > b1.bottom && b2.top < by0) {
          by0 = b2.top;
          below = &b2;
        } else if (b2.x0 > b1.x1 && b2.x0 < bx1 && b2.top > b1.bottom && b2.top < by1) {
          bx1 = b2.x0;
          by1 = b2.top;
          diagonal = &b2;
        }
      }
      if (!right || !below || !diagonal) continue;
      if ((below->x0 <= diagonal->x1 && below->x1 >= diagonal->x0) ||
          (right->top <= diagonal->bottom && right->bottom >= diagonal->top) ||
          (right->x0 <= below->x1 && right->x1 >= below->x0) || (right->top <= below->bottom && right->bottom >= below->top) ||
          !(diagonal->x0 <= right->x1 && diagonal->x1 >= right->x0 && diagonal->top <= below->bottom &&
            diagonal->bottom >= below->top))
        continue;
      double dx = std::min({b1.size, right->size, below->size, diagonal->size});
      double dy = dx * kMaxIntraLineDelta;
      dx *= kColSpacing1;
      auto cx = [](const Block* b) { return (b->x0 + b->x1) / 2; };
      auto cy = [](const Block* b) { return (b->top + b->bottom) / 2; };
      int corr_x = 0, corr_y = 0;
      if (std::fabs(cx(&b1) - cx(below)) <= dx && std::fabs(cx(right) - cx(diagonal)) <= dx) ++corr_x;
      if (std::fabs(cy(&b1) - cy(right)) <= dy && std::fabs(cy(below) - cy(diagonal)) <= dy) ++corr_y;
      if (std::fabs(b1.x0 - below->x0) <= dx && std::fabs(right->x0 - diagonal->x0) <= dx) ++corr_x;
      if (std::fabs(b1.x1 - below->x1) <= dx && std::fabs(right->x1 - diagonal->x1) <= dx) ++corr_x;
      if (std::fabs(b1.top - right->top) <= dy && std::fabs(below->top - diagonal->top) <= dy) ++corr_y;
      if (std::fabs(b1.bottom - right->bottom) <= dy && std::fabs(below->bottom - diagonal->bottom) <= dy) ++corr_y;
      if (corr_x == 0 || corr_y == 0) continue;
      int id = std::max({b1.table, right->table, below->table, diagonal->table});
      if (id < 0) id = tables++;
      b1.table = right->table = below->table = diagonal->table = id;
    }
    if (tables == 0) return;
    std::vector<std::array<double, 4>> env(static_cast<std::size_t>(tables), {kInf, -kInf, kInf, -kInf});
    for (const Block& b : blocks) {
      if (b.table < 0) continue;
      auto& e = env[static_cast<std::size_t>(b.table)];
      e[0] = std::min(e[0], b.ex0), e[1] = std::max(e[1], b.ex1), e[2] = std::min(e[2], b.etop), e[3] = std::max(e[3], b.ebottom);
    }
    for (Block& b : blocks) {
      if (b.table < 0) continue;
      const auto& e = env[static_cast<std::size_t>(b.table)];
      b.ex0 = e[0], b.ex1 = e[1], b.etop = e[2], b.ebottom = e[3];
    }
  }

  /// Appends the block's lines, each ended by "\n"; fragments of a line are joined with a space where the
  /// gap between them is a word space.
  void write_block(const Block& blk, std::string& out) const {
    for (const Line& line : blk.lines) {
      const auto& w = line.words;
      double space = kMaxCharSpacing * f(w[0]).size;
      if (w.size() > 1 && f(w[0]).char_count == 1 && f(w[1]).char_count == 1) {
        // Letter-spaced text: every fragment a single character; the narrowest gap is not a word space.
        double min_space = f(w[1]).x0 - f(w[0]).x1;
        for (std::size_t k = 2; k < w.size() && min_space > 0; ++k) {
          if (f(w[k]).char_count > 1) min_space = 0;
          min_space = std::min(min_space, f(w[k]).x0 - f(w[k - 1]).x1);
        }
        if (min_space > 0) space = std::min(kWideCharSpacingMul * min_space, kMaxWideCharSpacing * f(w[0]).size);
      }
      for (std::size_t k = 0; k < w.size(); ++k) {
        if (k > 0 && (f(w[k - 1]).space_after || f(w[k]).x0 - f(w[k - 1]).x1 >= space)) out += ' ';
        out += f(w[k]).text;
      }
      out += '\n';
    }
  }

  std::vector<Fragment> f_;
  bool primary_lr_ = true;
};

}  // namespace

std::string lay_out_page(std::vector<Fragment> fragments) {
  if (fragments.empty()) return {};
  return PageLayout(std::move(fragments)).run();
}

}  // namespace vortan::pdf
