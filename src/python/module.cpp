// The module definition: registers every class, function and constant, in the module's fixed order.
#include <nanobind/nanobind.h>

#include <atomic>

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

namespace {

namespace nb = nanobind;

void init_module(nb::module_ m) {
  using namespace vortan::py;
  m.doc() = "The `vortan` Python native extension module";

  bind_document(m);
  bind_recursive_chunker(m);
  bind_token_chunker(m);
  bind_hf_token_chunker(m);
  bind_sentence_chunker(m);
  bind_paragraph_chunker(m);
  bind_semantic_chunker(m);
  bind_proposition_chunker(m);
  bind_contextual_chunker(m);
  bind_query_aware_chunker(m);
  bind_agentic_chunker(m);
  bind_hierarchical_chunker(m);
  bind_markdown_chunker(m);
  bind_code_chunker(m);
  bind_ast_code_chunker(m);
  bind_json_chunker(m);
  bind_html_chunker(m);
  bind_table_chunker(m);
  bind_late_chunker(m);
  bind_character_chunker(m);
  bind_word_chunker(m);
  bind_chunk_packer(m);
  bind_chunk_pipeline(m);
  bind_stream_chunker(m);
  bind_pdf_loader(m);
  bind_directory_loader(m);
  bind_pdf_functions(m);
  bind_interop(m);
  bind_to_dict_list(m);
  bind_constants(m);
  bind_internal(m);
  bind_profile_hooks(m);
  bind_hf_text_hooks(m);
}

// The module is initialised once per process. nanobind keeps its type registry in process-wide state, so a
// second initialisation (a sub-interpreter importing the module, or a re-import after removing it from
// sys.modules) would replace the registry the first interpreter's objects depend on; it is refused instead.
// This is NB_MODULE(vortan, m) of nanobind 3 with that check placed before nanobind's own initialisation.
std::atomic<bool> g_initialised{false};

int exec_module(PyObject* m) {
  if (g_initialised.exchange(true)) {
    PyErr_SetString(PyExc_ImportError,
                    "vortan can only be initialised once per process (sub-interpreters are not supported)");
    return -1;
  }
  nanobind::detail::internals = NB_CALL(nb_module_init)(NB_DOMAIN_STR, m);
  if (!nanobind::detail::internals) return -1;
  try {
    init_module(nb::borrow<nb::module_>(m));
    return 0;
  } catch (nb::python_error& e) {
    e.restore();
    nb::chain_error(PyExc_ImportError, "Encountered an error while initializing the extension.");
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_ImportError, e.what());
  }
  return -1;
}

PyObject* g_module_def = nullptr;

}  // namespace

extern "C" NB_EXPORT PyObject* PyInit_vortan(void) {
  nanobind::detail::init_singletons();
  if (!nanobind::detail::nb_backend_init("vortan")) return nullptr;
  if (!g_module_def) g_module_def = NB_CALL(module_new)("vortan", nullptr, (void*)exec_module, NB_ABI_MINOR_TAG);
  return g_module_def;
}
