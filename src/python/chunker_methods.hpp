// The four methods every chunker class shares, bound once for all of them.
#pragma once

#include <atomic>
#include <memory>

#include "python/convert.hpp"

namespace vortan::py {

inline constexpr std::size_t kNoItem = static_cast<std::size_t>(-1);
inline constexpr const char* kUnencodableText = "text holds a lone surrogate";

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
        std::string storage;
        std::string_view t = arg_text(text, "text", storage);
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
        // The texts are converted to UTF-8 on the workers, so the conversion runs in parallel too.
        std::vector<StrRef> items = arg_str_refs(texts, "texts");
        std::atomic<std::size_t> unencodable{kNoItem};
        auto result = self.inner->par_chunk_texts(
            items.size(), [&](std::size_t i, std::string& scratch) -> Result<std::string_view> {
              if (auto t = items[i].utf8(scratch)) return *t;
              std::size_t none = kNoItem;
              unencodable.compare_exchange_strong(none, i);
              return fail(VortanError::generic(kUnencodableText));
            });
        if (!result && result.error() == VortanError::generic(kUnencodableText))
          raise_unencodable_item(items, unencodable.load(), "texts");
        return doc_lists_to_py(unwrap(std::move(result)));
      },
      "texts"_a.none(), nb::sig("def par_chunk_texts(self, texts: typing.Sequence[str]) -> list[list[Document]]"));
}

}  // namespace vortan::py
