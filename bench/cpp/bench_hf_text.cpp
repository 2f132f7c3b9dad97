// Engine-only timing of the text side of a tokenizer definition (added tokens, normalizer, pre-tokenizer):
// `bench_hf_text TOKENIZER_JSON FILE [RUNS]` runs the pipeline over FILE in pieces of about 4 KB (cut at line
// ends) and prints MB/s (best run) and the number of pieces.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "tokenizers/hf/hf.hpp"

namespace {

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_hf_text TOKENIZER_JSON FILE [RUNS]\n");
    return 2;
  }
  auto definition = vortan::parse_json(read_file(argv[1]));
  if (!definition) {
    std::fprintf(stderr, "%s\n", definition.error().message().c_str());
    return 1;
  }
  auto tokens = vortan::hf::parse_added_tokens(definition->find("added_tokens"));
  if (!tokens) {
    std::fprintf(stderr, "%s\n", tokens.error().message().c_str());
    return 1;
  }
  auto pipeline = vortan::hf::build_text_pipeline(definition->find("normalizer"), definition->find("pre_tokenizer"),
                                                  *tokens);
  if (!pipeline) {
    std::fprintf(stderr, "%s\n", pipeline.error().message().c_str());
    return 1;
  }
  const std::string text = read_file(argv[2]);
  std::vector<std::string_view> docs;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', std::min(text.size(), start + 4000));
    end = end == std::string::npos ? text.size() : end + 1;
    docs.push_back(std::string_view(text).substr(start, end - start));
    start = end;
  }
  const int runs = argc > 3 ? std::atoi(argv[3]) : 10;
  vortan::hf::PreTokenized out;
  double best = 1e30;
  std::size_t pieces = 0;
  for (int i = 0; i < runs; ++i) {
    pieces = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (std::string_view doc : docs) {
      if (!(*pipeline)->run(doc, out)) return 1;
      pieces += out.pieces.size();
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < best) best = s;
  }
  std::printf("%.1f MB/s, %zu pieces\n", static_cast<double>(text.size()) / best / 1e6, pieces);
  return 0;
}
