// Engine-only timing of the recursive chunker: no Python, no Python objects.
//
// Usage: bench_engine [options] PATH...
//   PATH              a file, or a directory whose regular files are read recursively (sorted by path)
//   --chunk-size N    default 1000 (bytes)
//   --overlap N       default 120 (bytes)
//   --runs N          timed rounds, the best and the median are reported (default 20)
//   --warmup N        untimed rounds first (default 2)
//   --pieces N        also cut the texts into N pieces (see cut_pieces) and time `chunk` in a loop
//                     against `par_chunk_texts` over them (default 0: skip)
//   --piece-size N    bytes per piece before extending to the next line end (default 4000)
//   --quiet           only the final JSON line
//
// One round chunks every file once with `RecursiveChunker::chunk` and keeps all the chunks until the round ends,
// so the time includes building the engine's documents (content strings and metadata), as the Python call does
// before converting them; freeing them is not timed (nor is it in the Python script). The last line of the
// output is one JSON object, read by bench/bench_recursive.py.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "chunkers/recursive.hpp"
#include "bench_pieces.hpp"

namespace {

using bench::cut_pieces;
using bench::is_ascii_blank;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
  std::size_t chunk_size = 1000;
  std::size_t overlap = 120;
  int runs = 20;
  int warmup = 2;
  std::size_t pieces = 0;
  std::size_t piece_size = 4000;
  bool quiet = false;
  std::vector<std::string> paths;
};

constexpr const char* kUsage =
    "usage: bench_engine [--chunk-size N] [--overlap N] [--runs N] [--warmup N] [--pieces N] [--piece-size N] "
    "[--quiet] PATH...\n";

[[noreturn]] void usage_error(const std::string& what) {
  std::fprintf(stderr, "bench_engine: %s\n%s", what.c_str(), kUsage);
  std::exit(2);
}

std::size_t parse_count(const char* flag, const char* value) {
  if (value == nullptr) usage_error(std::string(flag) + " needs a value");
  char* end = nullptr;
  unsigned long long n = std::strtoull(value, &end, 10);
  if (end == value || *end != '\0') usage_error(std::string("bad value for ") + flag + ": " + value);
  return static_cast<std::size_t>(n);
}

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    // The value of the option at i, consumed.
    auto value = [&](const char* flag) { return parse_count(flag, i + 1 < argc ? argv[++i] : nullptr); };
    if (a == "--chunk-size") {
      o.chunk_size = value("--chunk-size");
    } else if (a == "--overlap") {
      o.overlap = value("--overlap");
    } else if (a == "--runs") {
      o.runs = static_cast<int>(std::max<std::size_t>(1, value("--runs")));
    } else if (a == "--warmup") {
      o.warmup = static_cast<int>(value("--warmup"));
    } else if (a == "--pieces") {
      o.pieces = value("--pieces");
    } else if (a == "--piece-size") {
      o.piece_size = std::max<std::size_t>(1, value("--piece-size"));
    } else if (a == "--quiet") {
      o.quiet = true;
    } else if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (a.starts_with("--")) {
      usage_error("unknown option " + std::string(a));
    } else {
      o.paths.emplace_back(a);
    }
  }
  if (o.paths.empty()) usage_error("no input files");
  return o;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) usage_error("cannot read " + path.string());
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return std::move(buffer).str();
}

std::vector<fs::path> collect(const std::vector<std::string>& paths) {
  std::vector<fs::path> files;
  for (const auto& p : paths) {
    fs::path path(p);
    if (fs::is_directory(path)) {
      std::vector<fs::path> found;
      for (const auto& entry : fs::recursive_directory_iterator(path))
        if (entry.is_regular_file()) found.push_back(entry.path());
      std::sort(found.begin(), found.end());
      files.insert(files.end(), found.begin(), found.end());
    } else if (fs::is_regular_file(path)) {
      files.push_back(path);
    } else {
      usage_error("not a file or directory: " + p);
    }
  }
  return files;
}



// Keeps the optimizer from dropping work whose result is otherwise unused.
volatile std::size_t g_sink = 0;

struct Timing {
  double best = 0;
  double median = 0;
  int runs = 0;
};

// Each round returns what it made; that result is destroyed after the clock stops, as the Python script frees a
// run's chunks outside its timing.
template <class Round>
Timing time_rounds(int warmup, int runs, Round&& round) {
  for (int i = 0; i < warmup; ++i) {
    auto made = round();
    g_sink = g_sink + made.size();
  }
  std::vector<double> seconds;
  seconds.reserve(static_cast<std::size_t>(runs));
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    auto made = round();
    auto t1 = Clock::now();
    g_sink = g_sink + made.size();
    seconds.push_back(std::chrono::duration<double>(t1 - t0).count());
  }
  std::sort(seconds.begin(), seconds.end());
  std::size_t n = seconds.size();
  double median = n % 2 ? seconds[n / 2] : (seconds[n / 2 - 1] + seconds[n / 2]) / 2;
  return {seconds.front(), median, runs};
}

std::string json_escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

double mb_per_s(std::size_t bytes, double seconds) { return seconds > 0 ? bytes / seconds / 1e6 : 0; }

}  // namespace

int main(int argc, char** argv) {
  const Options opt = parse_options(argc, argv);
  const std::vector<fs::path> files = collect(opt.paths);
  if (files.empty()) usage_error("no regular files under the given paths");

  std::vector<std::string> texts;
  texts.reserve(files.size());
  std::size_t total_bytes = 0;
  for (const auto& f : files) {
    texts.push_back(read_file(f));
    total_bytes += texts.back().size();
  }

  const vortan::RecursiveChunker chunker(opt.chunk_size, opt.overlap);

  // Sanity pass: every file must chunk; count the chunks once.
  std::size_t total_chunks = 0;
  std::vector<std::size_t> chunks_per_file;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (is_ascii_blank(texts[i])) {
      chunks_per_file.push_back(0);
      continue;
    }
    auto r = chunker.chunk(texts[i]);
    if (!r) {
      std::fprintf(stderr, "bench_engine: %s: %s\n", files[i].string().c_str(), r.error().message().c_str());
      return 1;
    }
    chunks_per_file.push_back(r->size());
    total_chunks += r->size();
  }

  // Serial: every file once per round, as the Python script's `chunk` row does.
  Timing serial = time_rounds(opt.warmup, opt.runs, [&] {
    std::vector<vortan::Chunks> made;
    made.reserve(texts.size());
    for (const auto& t : texts) {
      if (is_ascii_blank(t)) continue;
      auto r = chunker.chunk(t);
      if (r) made.push_back(std::move(*r));
    }
    return made;
  });

  // Optional: the same pieces the Python script times, serial loop vs the worker pool.
  Timing piece_loop, piece_par;
  std::size_t piece_bytes = 0, piece_count = 0;
  if (opt.pieces > 0) {
    std::string stream;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (i) stream += "\n\n";
      stream += texts[i];
    }
    std::vector<std::string_view> pieces = cut_pieces(stream, opt.pieces, opt.piece_size);
    piece_count = pieces.size();
    for (auto p : pieces) piece_bytes += p.size();
    piece_loop = time_rounds(opt.warmup, opt.runs, [&] {
      std::vector<vortan::Chunks> made;
      made.reserve(pieces.size());
      for (auto p : pieces) {
        auto r = chunker.chunk(p);
        if (r) made.push_back(std::move(*r));
      }
      return made;
    });
    piece_par = time_rounds(opt.warmup, opt.runs, [&] {
      auto r = chunker.par_chunk_texts(std::span<const std::string_view>(pieces));
      return r ? std::move(*r) : std::vector<vortan::Chunks>{};
    });
  }

  if (!opt.quiet) {
    std::printf("engine-only RecursiveChunker(%zu, %zu).chunk: %zu files, %zu bytes, %zu chunks\n",
                opt.chunk_size, opt.overlap, files.size(), total_bytes, total_chunks);
    std::printf("  best %.3f ms  median %.3f ms  (%d runs)  %.1f MB/s\n", serial.best * 1e3, serial.median * 1e3,
                serial.runs, mb_per_s(total_bytes, serial.best));
    if (opt.pieces > 0) {
      std::printf("  %zu pieces, %zu bytes: loop best %.3f ms, par_chunk_texts best %.3f ms, speed-up %.2fx "
                  "(%u hardware threads)\n",
                  piece_count, piece_bytes, piece_loop.best * 1e3, piece_par.best * 1e3,
                  piece_par.best > 0 ? piece_loop.best / piece_par.best : 0.0, std::thread::hardware_concurrency());
    }
  }

  // The machine-readable summary: keep it the last line.
  std::printf("{\"bench\": \"engine_recursive\", \"chunk_size\": %zu, \"overlap\": %zu, \"files\": %zu, "
              "\"bytes\": %zu, \"chunks\": %zu, \"runs\": %d, \"best_s\": %.9f, \"median_s\": %.9f, "
              "\"mb_per_s\": %.3f, \"hardware_threads\": %u, \"per_file\": [",
              opt.chunk_size, opt.overlap, files.size(), total_bytes, total_chunks, serial.runs, serial.best,
              serial.median, mb_per_s(total_bytes, serial.best), std::thread::hardware_concurrency());
  for (std::size_t i = 0; i < files.size(); ++i)
    std::printf("%s{\"path\": \"%s\", \"bytes\": %zu, \"chunks\": %zu}", i ? ", " : "",
                json_escape(files[i].string()).c_str(), texts[i].size(), chunks_per_file[i]);
  std::printf("]");
  if (opt.pieces > 0) {
    std::printf(", \"pieces\": {\"count\": %zu, \"bytes\": %zu, \"piece_size\": %zu, \"loop_best_s\": %.9f, "
                "\"loop_median_s\": %.9f, \"par_best_s\": %.9f, \"par_median_s\": %.9f}",
                piece_count, piece_bytes, opt.piece_size, piece_loop.best, piece_loop.median, piece_par.best,
                piece_par.median);
  }
  std::printf("}\n");
  return 0;
}
