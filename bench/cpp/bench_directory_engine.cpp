// Engine-only timing of `DirectoryLoader::load_and_chunk`: no Python, no Python objects.
//
// Usage: bench_directory_engine [--runs N] [--per-extension] [--chunk-size N] [--overlap N] DIR
//
// Times `load_and_chunk` over DIR (the extensions of bench/bench_directory.py) and prints the best and median
// of N runs, and the best CPU time of all threads (steadier on a shared machine). With --per-extension it also chunks every file on this thread alone with `chunk_single_file` and
// prints the time spent per file extension, which shows where a sequential profile goes.

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench_pieces.hpp"
#include "loaders/directory.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

/// CPU time of the whole process (all threads), which other jobs on a busy machine do not inflate.
double process_seconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
  bench::RunOptions options;
  bool per_extension = false;
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (bench::read_run_option(argc, argv, i, options)) continue;
    if (arg == "--per-extension") per_extension = true;
    else dir = arg;
  }
  const auto [runs, chunk_size, overlap] = options;
  if (dir.empty() || runs < 1) {
    std::fprintf(stderr, "usage: %s [--runs N] [--per-extension] [--chunk-size N] [--overlap N] DIR\n", argv[0]);
    return 2;
  }
  vortan::DirectoryLoader loader = vortan::DirectoryLoader().with_extensions(bench::corpus_extensions());
  loader.chunk_size_ = chunk_size;
  loader.overlap_ = overlap;

  std::vector<double> times, cpu_times;
  std::size_t chunks = 0;
  for (int r = 0; r < runs; ++r) {
    const auto start = Clock::now();
    const double cpu_start = process_seconds();
    auto docs = loader.load_and_chunk(dir);
    cpu_times.push_back(process_seconds() - cpu_start);
    times.push_back(seconds_since(start));
    if (!docs) {
      std::fprintf(stderr, "%s\n", docs.error().message().c_str());
      return 1;
    }
    chunks = docs->size();
  }
  std::sort(times.begin(), times.end());
  std::sort(cpu_times.begin(), cpu_times.end());
  std::printf("load_and_chunk: %zu chunks, best %.2f ms, median %.2f ms; CPU time of all threads: best %.2f ms\n",
              chunks, times.front() * 1e3, times[times.size() / 2] * 1e3, cpu_times.front() * 1e3);

  if (per_extension) {
    auto files = loader.collect_files(dir);
    if (!files) return 1;
    struct Share {
      double seconds = 0;
      std::size_t files = 0, chunks = 0;
    };
    std::map<std::string, Share> shares;
    double total = 0;
    for (const auto& path : *files) {
      const auto start = Clock::now();
      auto out = vortan::DirectoryLoader::chunk_single_file(path, chunk_size, overlap);
      const double s = seconds_since(start);
      Share& share = shares[path.extension().string()];
      share.seconds += s;
      share.files += 1;
      share.chunks += out ? out->size() : 0;
      total += s;
    }
    std::printf("one thread, per extension (total %.2f ms):\n", total * 1e3);
    for (const auto& [ext, share] : shares)
      std::printf("  %-8s %4zu files %6zu chunks %8.2f ms (%4.1f%%)\n", ext.c_str(), share.files, share.chunks,
                  share.seconds * 1e3, 100 * share.seconds / total);
  }
  return 0;
}
