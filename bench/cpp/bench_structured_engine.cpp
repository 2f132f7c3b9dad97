// Engine-only timing of the Markdown, JSON and table chunkers on the files a directory load gives them.
//
// Usage: bench_structured_engine [--runs N] [--chunk-size N] [--overlap N] [--digest] PATH...
//   PATH              a file, or a directory whose regular files are read recursively (sorted by path);
//                     files ending in .md/.markdown, .json, .csv/.tsv are kept
//   --runs N          timed rounds; the best time of each file type is reported (default 20)
//   --chunk-size N    default 1000, as `DirectoryLoader`
//   --overlap N       default 150, as `DirectoryLoader`
//   --digest          also print a hash of every chunk's text and metadata per file type, to check that a
//                     change to a chunker leaves its output as it was
//
// The files are read once, before timing; a round chunks each of them with the chunker and the settings that
// `DirectoryLoader` uses for its extension, on this thread. As in `bench_directory_engine --per-extension`, the
// time covers building the chunks, not freeing them.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench_pieces.hpp"
#include "chunkers/json.hpp"
#include "chunkers/markdown.hpp"
#include "chunkers/table.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Input {
  std::string kind;  // "md", "json" or "csv" (csv and tsv alike)
  std::string text;
};

std::optional<std::string> kind_of(const fs::path& path) {
  const std::string ext = path.extension().string();
  if (ext == ".md" || ext == ".markdown") return "md";
  if (ext == ".json") return "json";
  if (ext == ".csv" || ext == ".tsv") return "csv";
  return std::nullopt;
}

void add_file(const fs::path& path, std::vector<Input>& inputs) {
  auto kind = kind_of(path);
  if (!kind) return;
  std::ifstream in(path, std::ios::binary);
  inputs.push_back({*kind, std::string(std::istreambuf_iterator<char>(in), {})});
}

/// FNV-1a over bytes, chained.
std::uint64_t fnv(std::uint64_t h, std::string_view bytes) {
  for (unsigned char c : bytes) h = (h ^ c) * 0x100000001b3ULL;
  return h;
}

std::uint64_t digest(std::uint64_t h, const vortan::Chunks& chunks) {
  for (const vortan::Document& doc : chunks) {
    h = fnv(h, doc.content);
    h = fnv(h, "\x1e");
    for (const auto& [key, value] : doc.metadata) {
      h = fnv(h, key);
      h = fnv(h, "=");
      h = fnv(h, value.dump());
      h = fnv(h, "\x1f");
    }
  }
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  bench::RunOptions options;
  options.runs = 20;
  bool with_digest = false;
  std::vector<fs::path> paths;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (bench::read_run_option(argc, argv, i, options)) continue;
    if (arg == "--digest") with_digest = true;
    else paths.emplace_back(arg);
  }
  const auto [runs, chunk_size, overlap] = options;
  if (paths.empty() || runs < 1) {
    std::fprintf(stderr, "usage: %s [--runs N] [--chunk-size N] [--overlap N] [--digest] PATH...\n", argv[0]);
    return 2;
  }

  std::vector<Input> inputs;
  for (const fs::path& path : paths) {
    if (fs::is_directory(path)) {
      std::vector<fs::path> files;
      for (const auto& entry : fs::recursive_directory_iterator(path))
        if (entry.is_regular_file()) files.push_back(entry.path());
      std::sort(files.begin(), files.end());
      for (const fs::path& file : files) add_file(file, inputs);
    } else {
      add_file(path, inputs);
    }
  }

  const vortan::MarkdownChunker markdown(chunk_size, overlap, true);
  const vortan::JsonChunker json(chunk_size);
  const vortan::TableChunker table(chunk_size, std::nullopt, 1, vortan::TableFormat::Auto);
  auto chunk = [&](const Input& input) {
    if (input.kind == "md") return markdown.chunk(input.text);
    if (input.kind == "json") return json.chunk(input.text);
    return table.chunk(input.text);
  };

  struct Figures {
    std::size_t files = 0, bytes = 0, chunks = 0, chunk_bytes = 0;
    double best = 1e30;
    std::uint64_t hash = 0xcbf29ce484222325ULL;
  };
  std::map<std::string, Figures> figures;
  for (const Input& input : inputs) {
    Figures& f = figures[input.kind];
    f.files += 1;
    f.bytes += input.text.size();
    auto chunks = chunk(input);
    if (chunks) {
      f.chunks += chunks->size();
      for (const vortan::Document& doc : *chunks) f.chunk_bytes += doc.content.size();
      if (with_digest) f.hash = digest(f.hash, *chunks);
    }
  }
  for (int r = 0; r < runs; ++r) {
    std::map<std::string, double> round;
    for (const Input& input : inputs) {
      const auto start = Clock::now();
      auto chunks = chunk(input);
      round[input.kind] += std::chrono::duration<double>(Clock::now() - start).count();
    }
    for (const auto& [kind, seconds] : round) figures[kind].best = std::min(figures[kind].best, seconds);
  }
  for (const auto& [kind, f] : figures) {
    std::printf("%-5s %4zu files %9zu bytes %6zu chunks (%9zu bytes)  best %7.3f ms  %7.1f MB/s", kind.c_str(), f.files,
                f.bytes, f.chunks, f.chunk_bytes, f.best * 1e3, static_cast<double>(f.bytes) / f.best / 1e6);
    if (with_digest) std::printf("  digest %016llx", static_cast<unsigned long long>(f.hash));
    std::printf("\n");
  }
  return 0;
}
