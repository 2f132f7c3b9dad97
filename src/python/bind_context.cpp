// The context-aware chunker classes: PropositionChunker.
#include "chunkers/proposition.hpp"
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

}  // namespace vortan::py
