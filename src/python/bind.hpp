// The binding's registration functions; module.cpp calls them in the module's registration order.
#pragma once

#include <nanobind/nanobind.h>

namespace vortan::py {

namespace nb = nanobind;

// Classes (bind_document.cpp, bind_chunkers.cpp).
void bind_document(nb::module_& m);
void bind_recursive_chunker(nb::module_& m);
void bind_token_chunker(nb::module_& m);    // bind_tokens.cpp
void bind_hf_token_chunker(nb::module_& m);  // bind_hf.cpp
void bind_sentence_chunker(nb::module_& m);
void bind_paragraph_chunker(nb::module_& m);
void bind_proposition_chunker(nb::module_& m);  // bind_context.cpp
void bind_contextual_chunker(nb::module_& m);
void bind_hierarchical_chunker(nb::module_& m);
void bind_character_chunker(nb::module_& m);
void bind_semantic_chunker(nb::module_& m);  // bind_semantic.cpp
void bind_query_aware_chunker(nb::module_& m);
void bind_agentic_chunker(nb::module_& m);
void bind_markdown_chunker(nb::module_& m);  // bind_structured.cpp
void bind_code_chunker(nb::module_& m);
void bind_ast_code_chunker(nb::module_& m);
void bind_json_chunker(nb::module_& m);
void bind_html_chunker(nb::module_& m);
void bind_table_chunker(nb::module_& m);
void bind_word_chunker(nb::module_& m);
void bind_late_chunker(nb::module_& m);     // bind_tokens.cpp
void bind_chunk_packer(nb::module_& m);    // bind_pipeline.cpp
void bind_chunk_pipeline(nb::module_& m);
void bind_stream_chunker(nb::module_& m);  // bind_loaders.cpp
void bind_pdf_loader(nb::module_& m);      // bind_pdf.cpp
void bind_directory_loader(nb::module_& m);  // bind_loaders.cpp

// Functions and constants.
void bind_pdf_functions(nb::module_& m);   // load_pdf, load_pdf_pages (bind_pdf.cpp)
void bind_interop(nb::module_& m);  // bind_document.cpp: to_/from_langchain, to_/from_llamaindex
void bind_to_dict_list(nb::module_& m);
void bind_constants(nb::module_& m);
void bind_internal(nb::module_& m);
void bind_profile_hooks(nb::module_& m);
void bind_hf_text_hooks(nb::module_& m);  // bind_hf_text.cpp: _hf_pretokenize

}  // namespace vortan::py
