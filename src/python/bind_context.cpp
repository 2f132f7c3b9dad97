// The context-aware chunker classes: PropositionChunker, ContextualChunker and HierarchicalChunker.
#include "chunkers/contextual.hpp"
#include "chunkers/hierarchical.hpp"
#include "chunkers/proposition.hpp"
#include "chunkers/recursive.hpp"
#include "python/bind.hpp"
#include "python/chunker_methods.hpp"
#include "python/pickle.hpp"

namespace vortan::py {

using namespace nb::literals;

void bind_proposition_chunker(nb::module_& m) {
  using Py = PyChunker<PropositionChunker>;
  // Final, like the other chunker classes.
  nb::class_<Py> cls(m, "PropositionChunker", nb::is_final());
  cls.def(
      "__init__",
      [](Py* self, nb::handle propositions_per_chunk, nb::handle overlap) {
        std::size_t size = arg_usize(propositions_per_chunk, "propositions_per_chunk");
        std::size_t o = arg_usize(overlap, "overlap");
        auto chunker = std::make_shared<const PropositionChunker>(size, o);
        // The settings are validated before self is constructed, so invalid sizes raise an engine
        // error and no half-built object is left behind.
        if (auto ok = chunker->check_settings(); !ok) raise_engine_error(ok.error());
        // Ownership of the shared pointer moves into the wrapper without copying it.
        new (self) Py{std::move(chunker)};
      },
      "propositions_per_chunk"_a.none() = 1, "overlap"_a.none() = 0,
      nb::sig("def __init__(self, propositions_per_chunk: int = 1, overlap: int = 0) -> None"));
  def_chunker_methods(cls);
  def_pickle(cls, [](const PropositionChunker& c) { return nb::make_tuple(c.propositions_per_chunk(), c.overlap()); });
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
        // The contextual chunker is always assembled from a RecursiveChunker base and an
        // ExtractiveContextGenerator; the pickle code below relies on exactly these two parts.
        ContextualChunker chunker = ContextualChunker()
                                        .with_base_chunker(std::make_shared<const RecursiveChunker>(size, o))
                                        .with_context_generator(
                                            std::make_shared<const ExtractiveContextGenerator>(max_chars));
        // The fully configured value is moved into a shared pointer to const, so the wrapped
        // engine cannot be reconfigured afterwards.
        new (self) Py{std::make_shared<const ContextualChunker>(std::move(chunker))};
      },
      "chunk_size"_a.none() = 1000, "overlap"_a.none() = 200, "max_context_chars"_a.none() = 200,
      nb::sig("def __init__(self, chunk_size: int = 1000, overlap: int = 200, max_context_chars: int = 200) -> None"));
  def_chunker_methods(cls);
  def_pickle(cls, [](const ContextualChunker& c) {
    // Reads both parts back as their concrete types so the state can be the same three numbers the
    // constructor takes.
    const auto& base = built_in_part<RecursiveChunker>(c.base_chunker().get(), "ContextualChunker");
    const auto& generator =
        built_in_part<ExtractiveContextGenerator>(c.context_generator().get(), "ContextualChunker");
    // State order matches __init__: chunk_size, overlap, max_context_chars.
    return nb::make_tuple(base.chunk_size(), base.overlap(), generator.max_context_chars());
  });
}

void bind_hierarchical_chunker(nb::module_& m) {
  using Py = PyChunker<HierarchicalChunker>;
  nb::class_<Py> cls(m, "HierarchicalChunker", nb::is_final());
  cls.def(
      "__init__",
      [](Py* self, nb::handle parent_size, nb::handle parent_overlap, nb::handle child_size, nb::handle child_overlap,
         nb::handle include_parents) {
        std::size_t ps = arg_usize(parent_size, "parent_size");
        std::size_t po = arg_usize(parent_overlap, "parent_overlap");
        std::size_t cs = arg_usize(child_size, "child_size");
        std::size_t co = arg_usize(child_overlap, "child_overlap");
        bool include = arg_bool(include_parents, "include_parents");
        // with_sizes can fail, and unwrap surfaces that failure before any object is built.
        HierarchicalChunker chunker = unwrap(HierarchicalChunker::with_sizes(ps, po, cs, co));
        // with_include_parents is applied to the local chunker before it is stored as const.
        new (self) Py{std::make_shared<const HierarchicalChunker>(chunker.with_include_parents(include))};
      },
      "parent_size"_a.none() = 2000, "parent_overlap"_a.none() = 200, "child_size"_a.none() = 400,
      "child_overlap"_a.none() = 50, "include_parents"_a.none() = true,
      nb::sig("def __init__(self, parent_size: int = 2000, parent_overlap: int = 200, child_size: int = 400, "
              "child_overlap: int = 50, include_parents: bool = True) -> None"));
  def_chunker_methods(cls);
  // The five values follow the constructor's order, so unpickling rebuilds the parent and child
  // chunkers with the same sizes and overlaps.
  def_pickle(cls, [](const HierarchicalChunker& c) {
    const RecursiveChunker &parent = c.parent_chunker(), &child = c.child_chunker();
    return nb::make_tuple(parent.chunk_size(), parent.overlap(), child.chunk_size(), child.overlap(),
                          c.include_parents());
  });
  cls.def(
      "chunk_hierarchical",
      [](const Py& self, nb::handle text) {
        std::string storage;
        std::string_view t = arg_text(text, "text", storage);
        // unwrap converts a chunking failure into a Python error before any result list exists.
        std::vector<HierarchicalChunkPair> pairs = unwrap(self.inner->chunk_hierarchical(t));
        nb::list out;
        for (HierarchicalChunkPair& pair : pairs) {
          nb::dict entry;
          // Each parent and its children are moved out of pairs instead of copied; pairs is not
          // used afterwards.
          entry["parent"] = doc_to_py(std::move(pair.parent));
          entry["children"] = docs_to_py(std::move(pair.children));
          // One dict per pair, in the engine's order, with the keys "parent" (a Document) and
          // "children" (a list of Documents).
          out.append(entry);
        }
        return out;
      },
      "text"_a.none(), nb::sig("def chunk_hierarchical(self, text: str) -> list[dict[str, typing.Any]]"));
  cls.def(
      "chunk_tree",
      [](const Py& self, nb::handle text) {
        std::string storage;
        std::string_view t = arg_text(text, "text", storage);
        // node_to_py converts the whole tree into nested Python values.
        return node_to_py(unwrap(self.inner->chunk_tree(t)));
      },
      "text"_a.none(), nb::sig("def chunk_tree(self, text: str) -> dict[str, typing.Any]"));
}

}  // namespace vortan::py
