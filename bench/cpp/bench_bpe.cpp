// Engine-only timing of BPE token counting, or with `chunk` of TokenChunker(512, 50).chunk:
// `bench_bpe ENCODING FILE [RUNS] [count|chunk]` prints MB/s (best run).
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "chunkers/token.hpp"
#include "tokenizers/bpe/bpe.hpp"

// Only a fifth argument of exactly "chunk" selects chunking; "count", any other word or no fourth
// argument times token counting.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_bpe ENCODING FILE [RUNS]\n");
    return 2;
  }
  auto encoding = vortan::encoding_from_canonical_name(argv[1]);
  if (!encoding) {
    std::fprintf(stderr, "unknown encoding %s\n", argv[1]);
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  const int runs = argc > 3 ? std::atoi(argv[3]) : 10;
  auto tokenizer = vortan::shared_bpe(*encoding);
  const bool chunk = argc > 4 && std::string(argv[4]) == "chunk";
  // The chunker is built even when only counting, so its setup stays outside the timed loop.
  const vortan::TokenChunker chunker(512, 50, *encoding);
  double best = 1e30;
  std::size_t count = 0;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    if (chunk) {
      auto chunks = chunker.chunk(text);
      // A failed chunk call counts as zero chunks rather than ending the run.
      count = chunks ? chunks->size() : 0;
    } else {
      count = tokenizer->count_tokens(text);
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    best = s < best ? s : best;
  }
  // Throughput comes from the fastest run, e.g. 5,000,000 bytes in a best 0.01 s prints 500.0
  // MB/s.
  std::printf("%s %zu bytes %zu %s %.1f MB/s\n", argv[1], text.size(), count, chunk ? "chunks" : "tokens", text.size() / best / 1e6);
  return 0;
}
