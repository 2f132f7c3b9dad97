// The stream chunker and the directory loader.
#include <optional>
#include <string>
#include <vector>

#include "chunkers/stream.hpp"
#include "python/bind.hpp"
#include "python/convert.hpp"

namespace vortan::py {

using namespace nb::literals;

namespace {

struct PyStreamChunker {
  StreamChunker inner;
};

/// Collects every chunk of an iterator; the first error item discards what was collected and raises.
nb::list drain(StreamChunkIterator&& it) {
  std::vector<Document> docs;
  for (;;) {
    Result<std::optional<Document>> item = it.next();
    if (!item) raise_engine_error(item.error());
    if (!*item) break;
    docs.push_back(std::move(**item));
  }
  return docs_to_py(std::move(docs));
}

}  // namespace

void bind_stream_chunker(nb::module_& m) {
  nb::class_<PyStreamChunker>(m, "StreamChunker", nb::is_final(),
                              "Chunks text read line by line, keeping only a bounded window of it in memory")
      .def(
          "__init__",
          [](PyStreamChunker* self, nb::handle chunk_size, nb::handle overlap) {
            std::size_t size = arg_usize(chunk_size, "chunk_size");
            std::size_t over = arg_usize(overlap, "overlap");
            new (self) PyStreamChunker{unwrap(StreamChunker::create(size, over))};
          },
          "chunk_size"_a.none() = 1000, "overlap"_a.none() = 150,
          nb::sig("def __init__(self, chunk_size: int = 1000, overlap: int = 150) -> None"))
      .def(
          "chunk_file",
          [](const PyStreamChunker& self, nb::handle path) {
            std::string p = arg_string(path, "path");
            return drain(unwrap(self.inner.chunk_file(p)));
          },
          "path"_a.none(), nb::sig("def chunk_file(self, path: str) -> list[Document]"))
      .def(
          "chunk_text",
          [](const PyStreamChunker& self, nb::handle text) {
            return drain(self.inner.chunk_text(arg_string(text, "text")));
          },
          "text"_a.none(), nb::sig("def chunk_text(self, text: str) -> list[Document]"))
      .def(
          "chunk_lines",
          [](const PyStreamChunker& self, nb::handle lines) {
            TextList list = arg_texts(lines, "lines");
            std::string joined;
            for (std::size_t i = 0; i < list.views.size(); ++i) {
              if (i > 0) joined.push_back('\n');
              joined.append(list.views[i]);
            }
            return drain(self.inner.chunk_text(std::move(joined)));
          },
          "lines"_a.none(), nb::sig("def chunk_lines(self, lines: list[str]) -> list[Document]"));
}

}  // namespace vortan::py
