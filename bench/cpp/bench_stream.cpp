// Drains the stream chunker's iterator over one file and reports the chunks, the time and the peak resident
// memory: the engine side of bench/bench_directory.py's bounded-memory check.
//
// Usage: bench_stream FILE [CHUNK_SIZE [OVERLAP]]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "chunkers/stream.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [CHUNK_SIZE [OVERLAP]]\n", argv[0]);
    return 2;
  }
  const std::size_t size = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1000;
  const std::size_t overlap = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 150;
  auto chunker = vortan::StreamChunker::create(size, overlap);
  if (!chunker) {
    std::fprintf(stderr, "%s\n", chunker.error().message().c_str());
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  auto it = chunker->chunk_file(argv[1]);
  if (!it) {
    std::fprintf(stderr, "%s\n", it.error().message().c_str());
    return 1;
  }
  std::size_t chunks = 0, bytes = 0;
  for (;;) {
    auto item = it->next();
    if (!item) {
      std::fprintf(stderr, "%s\n", item.error().message().c_str());
      return 1;
    }
    if (!*item) break;
    ++chunks;
    bytes += (*item)->content.size();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // VmHWM, not getrusage: ru_maxrss survives exec, so it would report a large parent's peak.
  long peak_kb = -1;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) peak_kb = std::strtol(line.c_str() + 6, nullptr, 10);
  std::printf("chunks %zu content_bytes %zu seconds %.3f peak_rss_kb %ld\n", chunks, bytes, seconds, peak_kb);
  return 0;
}
