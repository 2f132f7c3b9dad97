// The batch texts of the benchmarks: the same cut as bench_recursive.py's `cut_pieces`, so the engine-only
// timers and the Python scripts time the same texts.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

/// The file types the directory benchmarks take from a corpus (those a directory load chunks by type).
inline const std::vector<std::string>& corpus_extensions() {
  static const std::vector<std::string> list{"md", "markdown", "txt", "html", "htm", "json", "csv",
                                             "tsv", "py",       "rs",  "js",   "ts",  "go",   "c",
                                             "h",   "cpp",      "hpp", "java", "sql"};
  return list;
}

/// The settings the engine-only benchmarks share.
struct RunOptions {
  int runs = 10;
  std::size_t chunk_size = 1000;
  std::size_t overlap = 150;
};

/// Reads `--runs N`, `--chunk-size N` or `--overlap N` at `argv[i]`, moving `i` onto the value; false when
/// `argv[i]` is none of them (or lacks its value).
inline bool read_run_option(int argc, char** argv, int& i, RunOptions& options) {
  const std::string_view arg = argv[i];
  if (i + 1 >= argc) return false;
  if (arg == "--runs") options.runs = std::atoi(argv[++i]);
  else if (arg == "--chunk-size") options.chunk_size = std::strtoull(argv[++i], nullptr, 10);
  else if (arg == "--overlap") options.overlap = std::strtoull(argv[++i], nullptr, 10);
  else return false;
  return true;
}

inline bool is_ascii_blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// `count` pieces of `stream`, cycled as often as needed: each piece runs `size` bytes from where the previous
// one ended, then on to just past the next '\n' (or to the end of the stream, after which cutting starts over
// at its beginning). Blank pieces are dropped.
inline std::vector<std::string_view> cut_pieces(std::string_view stream, std::size_t count, std::size_t size) {
  std::vector<std::string_view> pieces;
  if (is_ascii_blank(stream)) return pieces;
  std::size_t pos = 0;
  while (pieces.size() < count) {
    if (pos >= stream.size()) pos = 0;
    std::size_t end = pos + size;
    if (end >= stream.size()) {
      end = stream.size();
    } else {
      std::size_t nl = stream.find('\n', end);
      end = nl == std::string_view::npos ? stream.size() : nl + 1;
    }
    std::string_view piece = stream.substr(pos, end - pos);
    pos = end;
    if (!is_ascii_blank(piece)) pieces.push_back(piece);
  }
  return pieces;
}

}  // namespace bench
