// Engine-only timing of a tokenizer.json definition, for profiling without Python:
//   bench_hf_engine DEFINITION.json TEXT_FILE [RUNS]
// Prints the load time and the counting speed (best of RUNS) of the text.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tokenizers/hf/hf.hpp"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s DEFINITION.json TEXT_FILE [RUNS]\n", argv[0]);
    return 2;
  }
  const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
  std::ifstream in(argv[2], std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  auto tokenizer = vortan::hf::load_tokenizer_file(argv[1]);
  const double load_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!tokenizer) {
    std::fprintf(stderr, "%s\n", tokenizer.error().message().c_str());
    return 1;
  }
  double best = 1e30;
  std::size_t count = 0;
  for (int r = 0; r < runs; ++r) {
    start = Clock::now();
    auto n = (*tokenizer)->count(text);
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    if (!n) {
      std::fprintf(stderr, "%s\n", n.error().message().c_str());
      return 1;
    }
    count = *n;
    best = std::min(best, s);
  }
  std::printf("load %.1f ms; %zu tokens; %.2f MB/s\n", load_ms, count, text.size() / best / 1e6);
  return 0;
}
