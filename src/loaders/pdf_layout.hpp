// Reading order of a PDF page: text fragments placed on the page become lines, blocks and one text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vortan::pdf {

/// A run of glyphs drawn one after another on one baseline, in one font and size, without a gap wide
/// enough for a word space. Coordinates are in the frame of its writing direction `rot` (0: left to right,
/// 1: top to bottom, 2: right to left upside down, 3: bottom to top): `x0 <= x1` along the line, `base` and
/// `top < bottom` across it, growing towards later lines. All values are finite.
struct Fragment {
  std::string text;           // UTF-8
  double x0 = 0, x1 = 0;      // extent along the line
  double base = 0;            // baseline
  double top = 0, bottom = 0; // extent across the line (ascent and descent)
  double size = 0;            // font size in page units, > 0
  std::uint32_t char_count = 0;
  std::uint8_t rot = 0;
  bool space_after = false;   // a space character was drawn after it
};

/// The page's text in reading order: fragments are grouped into lines (same baseline, small gaps), lines
/// into blocks (consecutive lines of one font size that overlap horizontally), and the blocks are ordered
/// the way a reader goes through columns: a block comes after the blocks above it that share its
/// horizontal extent and after the blocks to its left, unless something spans both in between.
/// Lines end with "\n"; words of a line are separated by one space where their gap is wide.
/// Cost: about linear in the fragments for ordinary pages; the block ordering is quadratic in the number of
/// blocks and falls back to a top-to-bottom sort past `kMaxOrderedBlocks`.
std::string lay_out_page(std::vector<Fragment> fragments);

inline constexpr std::size_t kMaxOrderedBlocks = 600;

}  // namespace vortan::pdf
