// Engine-only timing of ChunkPipeline: no Python, no Python objects.
//
// Usage: bench_pipeline_engine [--chunks N] [--runs N] [--only process|par_process] PATH...
//   PATH          a *.txt file, or a directory searched recursively for them (sorted by path)
//   --chunks N    input chunks (default 200000)
//   --runs N      timed rounds of each call; the best and the median are reported (default 10)
//   --only NAME   time only `process` or only `par_process`
//
// Builds the input as bench/bench_pipeline.py does (45-word windows of the texts, cut again with a growing
// overlap until there are enough, every tenth chunk a repeat of an earlier one), then times
// `filter_min_chars(50).deduplicate().pack(1500).enrich()` through `process` and `par_process`. Freeing each
// result is not timed. Meant for profiling the engine on its own (perf record).

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "chunkers/word.hpp"
#include "pipeline/pipeline.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::vector<vortan::Document> read_sources(const std::vector<std::string>& paths) {
  std::vector<fs::path> files;
  for (const auto& p : paths) {
    if (fs::is_directory(p)) {
      for (const auto& e : fs::recursive_directory_iterator(p))
        if (e.is_regular_file() && e.path().extension() == ".txt") files.push_back(e.path());
    } else {
      files.emplace_back(p);
    }
  }
  std::sort(files.begin(), files.end());
  std::vector<vortan::Document> docs;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    docs.push_back(vortan::Document{std::move(text), {}});
    docs.back().add_metadata("source", f.filename().string());
  }
  return docs;
}

template <class Fn>
void time_call(const char* name, int runs, Fn&& fn) {
  std::vector<double> ms, cpu_ms;
  std::size_t out = 0;
  for (int r = 0; r < runs; ++r) {
    const std::clock_t c0 = std::clock();
    auto t0 = Clock::now();
    auto result = fn();
    auto t1 = Clock::now();
    const std::clock_t c1 = std::clock();
    out = result.size();
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    cpu_ms.push_back(1000.0 * static_cast<double>(c1 - c0) / CLOCKS_PER_SEC);
  }
  std::sort(ms.begin(), ms.end());
  std::sort(cpu_ms.begin(), cpu_ms.end());
  std::printf("%-12s wall best %7.1f ms  median %7.1f ms; cpu (all threads) best %7.1f ms  (%zu chunks out)\n", name,
              ms.front(), ms[ms.size() / 2], cpu_ms.front(), out);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t count = 200000;
  int runs = 10;
  std::string only;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--chunks" && i + 1 < argc) {
      count = std::strtoull(argv[++i], nullptr, 10);
    } else if (a == "--runs" && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else if (a == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else {
      paths.push_back(a);
    }
  }
  if (paths.empty()) {
    std::fprintf(stderr, "usage: bench_pipeline_engine [--chunks N] [--runs N] PATH...\n");
    return 2;
  }
  const std::vector<vortan::Document> sources = read_sources(paths);
  std::vector<vortan::Document> pool;
  for (std::size_t k = 0; k < 45 && pool.size() < count; ++k) {
    auto chunks = vortan::WordChunker(45, k).chunk_documents(sources);
    if (!chunks) return 1;
    std::move(chunks->begin(), chunks->end(), std::back_inserter(pool));
  }
  if (pool.empty()) return 1;
  std::mt19937 rng(7);
  std::vector<vortan::Document> input;
  input.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    input.push_back(i % 10 == 9 ? input[rng() % input.size()] : pool[i % pool.size()]);

  vortan::ChunkPipeline pipeline;
  pipeline.filter_min_chars(50).deduplicate().pack(1500).enrich();
  if (only.empty() || only == "process") time_call("process", runs, [&] { return pipeline.process(input); });
  if (only.empty() || only == "par_process")
    time_call("par_process", runs, [&] { return pipeline.par_process(input); });
  return 0;
}
