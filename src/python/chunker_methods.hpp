// The four methods every chunker class shares, bound once for all of them.
#pragma once

#include <memory>

#include "python/convert.hpp"

namespace vortan::py {

/// A Python chunker class: owns one immutable engine chunker.
template <class Engine>
struct PyChunker {
  std::shared_ptr<const Engine> inner;
};

/// Binds `chunk`, `chunk_documents`, `par_chunk_documents` and `par_chunk_texts`, in that order. Each converts
/// its arguments first, runs the engine, then builds the Python result from the finished engine result.
template <class Engine>
void def_chunker_methods(nb::class_<PyChunker<Engine>>& cls) {
  using namespace nb::literals;
  using Py = PyChunker<Engine>;
  cls.def(
      "chunk",
      [](const Py& self, nb::handle text) {
        std::string_view t = arg_text(text, "text");
        return docs_to_py(unwrap(self.inner->chunk(t)));
      },
      "text"_a.none(), nb::sig("def chunk(self, text: str) -> list[Document]"));
  cls.def(
      "chunk_documents",
      [](const Py& self, nb::handle docs) {
        std::vector<Document> d = arg_docs(docs, "docs");
        return docs_to_py(unwrap(self.inner->chunk_documents(d)));
      },
      "docs"_a.none(), nb::sig("def chunk_documents(self, docs: typing.Sequence[Document]) -> list[Document]"));
  cls.def(
      "par_chunk_documents",
      [](const Py& self, nb::handle docs) {
        std::vector<Document> d = arg_docs(docs, "docs");
        return docs_to_py(unwrap(self.inner->par_chunk_documents(d)));
      },
      "docs"_a.none(), nb::sig("def par_chunk_documents(self, docs: typing.Sequence[Document]) -> list[Document]"));
  cls.def(
      "par_chunk_texts",
      [](const Py& self, nb::handle texts) {
        TextList t = arg_texts(texts, "texts");
        return doc_lists_to_py(unwrap(self.inner->par_chunk_texts(t.views)));
      },
      "texts"_a.none(), nb::sig("def par_chunk_texts(self, texts: typing.Sequence[str]) -> list[list[Document]]"));
}

}  // namespace vortan::py
