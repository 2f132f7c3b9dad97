// The module definition: registers every class, function and constant, in the module's fixed order.
#include <nanobind/nanobind.h>

#include "chunkers/recursive.hpp"
#include "core/parallel.hpp"
#include "python/bind.hpp"

namespace vortan::py {

void bind_constants(nb::module_& m) {
  nb::list separators;
  for (const std::string& s : RecursiveChunker::default_separators()) separators.append(nb::str(s.data(), s.size()));
  m.attr("SENTENCE_SEPARATORS") = separators;
}

void bind_internal(nb::module_& m) {
  // Broken engine invariants surface as this exception instead of aborting the interpreter.
  nb::exception<InternalFault>(m, "InternalError", PyExc_RuntimeError);

  // Test hook: breaks an invariant inside a worker of the parallel map, so tests can check the path from a
  // pool thread to a Python exception.
  m.def("_raise_internal_fault", [] {
    Status status = parallel_for_each(4, [](std::size_t i) -> Status {
      VORTAN_CHECK(i != 2 && "test hook");
      return {};
    });
    (void)status;
  });
}

}  // namespace vortan::py

NB_MODULE(vortan, m) {
  using namespace vortan::py;
  m.doc() = "The `vortan` Python native extension module";

  bind_document(m);
  bind_recursive_chunker(m);
  // TokenChunker, HFTokenChunker
  bind_sentence_chunker(m);
  bind_paragraph_chunker(m);
  // SemanticChunker, PropositionChunker, ContextualChunker, QueryAwareChunker, AgenticChunker,
  // HierarchicalChunker, MarkdownChunker, CodeChunker, AstCodeChunker, JsonChunker, HtmlChunker, TableChunker,
  // LateChunker
  bind_character_chunker(m);
  bind_word_chunker(m);
  // ChunkPacker, ChunkPipeline, StreamChunker, PDFLoader, DirectoryLoader
  // load_pdf, load_pdf_pages, to_langchain, from_langchain, to_llamaindex, from_llamaindex
  bind_to_dict_list(m);
  bind_constants(m);
  bind_internal(m);
}
