// The context-aware chunker classes: PropositionChunker and ContextualChunker.
#include "chunkers/contextual.hpp"
#include "chunkers/proposition.hpp"
#include "chunkers/recursive.hpp"
#include "python/bind.hpp"
#include "python/chunker_methods.hpp"

namespace vortan::py {

using namespace nb::literals;

void bind_proposition_chunker(nb::module_& m) {
  using Py = PyChunker<PropositionChunker>;
  nb::class_<Py> cls(m, "PropositionChunker", nb::is_final());
  cls.def(
      "__init__",
      [](Py* self, nb::handle propositions_per_chunk, nb::handle overlap) {
        std::size_t size = arg_usize(propositions_per_chunk, "propositions_per_chunk");
        std::size_t o = arg_usize(overlap, "overlap");
        auto chunker = std::make_shared<const PropositionChunker>(size, o);
        if (auto ok = chunker->check_settings(); !ok) raise_engine_error(ok.error());
        new (self) Py{std::move(chunker)};
      },
      "propositions_per_chunk"_a.none() = 1, "overlap"_a.none() = 0,
      nb::sig("def __init__(self, propositions_per_chunk: int = 1, overlap: int = 0) -> None"));
  def_chunker_methods(cls);
}

void bind_contextual_chunker(nb::module_& m) {
  using Py = PyChunker<ContextualChunker>;
  nb::class_<Py> cls(m, "ContextualChunker", nb::is_final());
  cls.def(
      "__init__",
      [](Py* self, nb::handle chunk_size, nb::handle overlap, nb::handle max_context_chars) {
        std::size_t size = arg_usize(chunk_size, "chunk_size");
        std::size_t o = arg_usize(overlap, "overlap");
        std::size_t max_chars = arg_usize(max_context_chars, "max_context_chars");
        ContextualChunker chunker = ContextualChunker()
                                        .with_base_chunker(std::make_shared<const RecursiveChunker>(size, o))
                                        .with_context_generator(
                                            std::make_shared<const ExtractiveContextGenerator>(max_chars));
        new (self) Py{std::make_shared<const ContextualChunker>(std::move(chunker))};
      },
      "chunk_size"_a.none() = 1000, "overlap"_a.none() = 200, "max_context_chars"_a.none() = 200,
      nb::sig("def __init__(self, chunk_size: int = 1000, overlap: int = 200, max_context_chars: int = 200) -> None"));
  def_chunker_methods(cls);
}

}  // namespace vortan::py
