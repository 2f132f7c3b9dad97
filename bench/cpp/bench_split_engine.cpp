// Engine-only timing of the chunkers a directory load picks per file extension, on texts already in memory:
// no file reading, no Python. Shows the chunking CPU alone, per extension, steadier than a whole load.
//
// Usage: bench_split_engine [--runs N] [--chunk-size N] [--overlap N] DIR
//
// Reads every file under DIR once, then chunks each extension's files N times with the chunker a directory load
// would use for it and prints the best and median time per extension, and the best total.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench_pieces.hpp"
#include "loaders/directory.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

}  // namespace

int main(int argc, char** argv) {
  bench::RunOptions options;
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    if (!bench::read_run_option(argc, argv, i, options)) dir = argv[i];
  }
  const auto [runs, chunk_size, overlap] = options;
  if (dir.empty() || runs < 1) {
    std::fprintf(stderr, "usage: %s [--runs N] [--chunk-size N] [--overlap N] DIR\n", argv[0]);
    return 2;
  }

  const std::vector<std::string>& wanted = bench::corpus_extensions();
  std::map<std::string, std::vector<std::string>> texts;  // by extension
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::string ext = it->path().extension().string();
    if (ext.size() < 2) continue;
    ext = ext.substr(1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (std::find(wanted.begin(), wanted.end(), ext) == wanted.end()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    texts[ext].push_back(std::move(buffer).str());
  }
  if (ec) {
    std::fprintf(stderr, "%s: %s\n", dir.c_str(), ec.message().c_str());
    return 1;
  }

  double best_total = 0;
  for (const auto& [ext, files] : texts) {
    std::size_t bytes = 0, chunks = 0;
    for (const std::string& t : files) bytes += t.size();
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
      chunks = 0;
      const auto start = Clock::now();
      for (const std::string& t : files) {
        auto out = vortan::DirectoryLoader::chunk_text(ext, t, chunk_size, overlap);
        chunks += out ? out->size() : 0;
      }
      times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    best_total += times.front();
    std::printf("  .%-8s %4zu files %8.2f MB %6zu chunks  best %7.2f ms  median %7.2f ms  %7.1f MB/s\n", ext.c_str(),
                files.size(), static_cast<double>(bytes) / 1e6, chunks, times.front() * 1e3,
                times[times.size() / 2] * 1e3, static_cast<double>(bytes) / 1e6 / times.front());
  }
  std::printf("best total %.2f ms\n", best_total * 1e3);
  return 0;
}
