// Engine-only timing of the hierarchical, contextual and proposition chunkers: `chunk` over whole files, and
// the batch pieces of bench_context.py chunked in a loop and by `par_chunk_texts`. No Python is involved, so
// the gap to the Python figures is the cost of the binding and of the result objects.
//
//   bench_context_engine [--runs N] [--pieces N] [--piece-size N] PATH...
//
// PATH: files, or directories searched recursively for *.txt files.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "chunkers/contextual.hpp"
#include "chunkers/hierarchical.hpp"
#include "chunkers/proposition.hpp"
#include "bench_pieces.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using bench::cut_pieces;

// Each round's result size is added here so the optimizer cannot drop rounds whose output is
// otherwise unused.
volatile std::size_t g_sink = 0;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  // Moving out of the stream hands over its buffer instead of copying the file contents.
  return std::move(buffer).str();
}



// Runs `runs + 1` rounds and discards the first, so `--runs 10` times rounds 1 to 10 and returns
// the smallest. Each round's result is destroyed after `t1`, so freeing it is not timed. With
// `runs` of 0 the result is 1e300.
template <class Round>
double best_of(int runs, Round&& round) {
  double best = 1e300;
  for (int i = 0; i <= runs; ++i) {  // the first run warms up
    auto t0 = Clock::now();
    auto made = round();
    auto t1 = Clock::now();
    g_sink = g_sink + made.size();
    if (i > 0) best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 10;
  std::size_t piece_count = 1000, piece_size = 4000;
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    // Consumes the following argument as a base-10 count, or gives 0 when the flag is the last
    // argument.
    auto next = [&] { return i + 1 < argc ? std::strtoull(argv[++i], nullptr, 10) : 0ull; };
    if (a == "--runs") {
      runs = static_cast<int>(next());
    } else if (a == "--pieces") {
      piece_count = next();
    } else if (a == "--piece-size") {
      piece_size = next();
    } else if (fs::is_directory(a)) {
      std::vector<fs::path> found;
      for (const auto& e : fs::recursive_directory_iterator(a))
        if (e.is_regular_file() && e.path().extension() == ".txt") found.push_back(e.path());
      std::sort(found.begin(), found.end());
      files.insert(files.end(), found.begin(), found.end());
    } else {
      files.emplace_back(a);
    }
  }
  if (files.empty()) {
    std::fputs("usage: bench_context_engine [--runs N] [--pieces N] [--piece-size N] PATH...\n", stderr);
    return 2;
  }
  std::vector<std::string> texts;
  std::size_t total = 0;
  std::string stream;
  for (const auto& f : files) {
    texts.push_back(read_file(f));
    total += texts.back().size();
    // The texts are joined with a blank line into one stream, from which `cut_pieces` cycles out
    // `piece_count` pieces of about `piece_size` bytes.
    if (!stream.empty()) stream += "\n\n";
    stream += texts.back();
  }
  // The pieces are views into `stream`, so `stream` must stay alive and unchanged while they are
  // used.
  const std::vector<std::string_view> pieces = cut_pieces(stream, piece_count, piece_size);

  auto hierarchical = std::make_shared<const vortan::HierarchicalChunker>(
      *vortan::HierarchicalChunker::with_sizes(2000, 200, 400, 50));
  auto contextual = std::make_shared<const vortan::ContextualChunker>(
      vortan::ContextualChunker().with_base_chunker(std::make_shared<const vortan::RecursiveChunker>(1000, 200)));
  auto proposition = std::make_shared<const vortan::PropositionChunker>(3, 1);
  // Holding all three through the common `Chunker` base lets one loop time each with the same
  // three rounds.
  const std::pair<const char*, std::shared_ptr<const vortan::Chunker>> chunkers[] = {
      {"hierarchical", hierarchical}, {"contextual", contextual}, {"proposition", proposition}};

  std::printf("%zu files, %zu bytes; %zu pieces of ~%zu bytes; %u hardware threads\n", files.size(), total,
              pieces.size(), piece_size, std::thread::hardware_concurrency());
  std::printf("%-14s %11s %10s %10s %9s\n", "chunker", "chunk MB/s", "loop ms", "par ms", "speed-up");
  for (const auto& [name, chunker] : chunkers) {
    // Whole-file throughput divides the byte total of all files by this best time, and files whose
    // chunking fails are skipped.
    double whole = best_of(runs, [&] {
      std::vector<vortan::Chunks> made;
      for (const auto& t : texts)
        if (auto r = chunker->chunk(t)) made.push_back(std::move(*r));
      return made;
    });
    double loop = best_of(runs, [&] {
      std::vector<vortan::Chunks> made;
      for (auto p : pieces)
        if (auto r = chunker->chunk(p)) made.push_back(std::move(*r));
      return made;
    });
    // A failed batch call yields an empty vector, and that round is still timed.
    double par = best_of(runs, [&] {
      auto r = chunker->par_chunk_texts(std::span<const std::string_view>(pieces));
      return r ? std::move(*r) : std::vector<vortan::Chunks>{};
    });
    // Speed-up is loop time over parallel time, e.g. 40 ms against 10 ms prints 4.00x.
    std::printf("%-14s %11.1f %10.2f %10.2f %8.2fx\n", name, total / whole / 1e6, loop * 1e3, par * 1e3, loop / par);
  }
  return 0;
}
