// The structure-aware chunker classes.
#include "chunkers/ast_code.hpp"
#include "chunkers/code.hpp"
#include "chunkers/markdown.hpp"
#include "python/bind.hpp"
#include "python/chunker_methods.hpp"

namespace vortan::py {

using namespace nb::literals;

void bind_markdown_chunker(nb::module_& m) {
  using Py = PyChunker<MarkdownChunker>;
  nb::class_<Py> cls(m, "MarkdownChunker", nb::is_final());
  cls.def(
      "__init__",
      [](Py* self, nb::handle chunk_size, nb::handle overlap, nb::handle include_header_in_content) {
        std::size_t size = arg_usize(chunk_size, "chunk_size");
        std::size_t o = arg_usize(overlap, "overlap");
        bool include = arg_bool(include_header_in_content, "include_header_in_content");
        new (self) Py{std::make_shared<const MarkdownChunker>(size, o, include)};
      },
      "chunk_size"_a.none() = 1000, "overlap"_a.none() = 150, "include_header_in_content"_a.none() = true,
      nb::sig("def __init__(self, chunk_size: int = 1000, overlap: int = 150, "
              "include_header_in_content: bool = True) -> None"));
  def_chunker_methods(cls);
}

void bind_code_chunker(nb::module_& m) {
  using Py = PyChunker<CodeChunker>;
  nb::class_<Py> cls(m, "CodeChunker", nb::is_final());
  cls.def(
      "__init__",
      [](Py* self, nb::handle language, nb::handle chunk_size, nb::handle overlap) {
        std::string storage;
        CodeLanguage lang = parse_language(arg_text(language, "language", storage));
        std::size_t size = arg_usize(chunk_size, "chunk_size");
        std::size_t o = arg_usize(overlap, "overlap");
        new (self) Py{std::make_shared<const CodeChunker>(lang, size, o)};
      },
      "language"_a.none() = "rust", "chunk_size"_a.none() = 1500, "overlap"_a.none() = 200,
      nb::sig("def __init__(self, language: str = 'rust', chunk_size: int = 1500, overlap: int = 200) -> None"));
  def_chunker_methods(cls);
}

void bind_ast_code_chunker(nb::module_& m) {
  using Py = PyChunker<AstCodeChunker>;
  nb::class_<Py> cls(m, "AstCodeChunker", nb::is_final());
  cls.def(
      "__init__",
      [](Py* self, nb::handle language, nb::handle max_chunk_size) {
        std::string storage;
        std::string_view name = arg_text(language, "language", storage);
        std::size_t size = arg_usize(max_chunk_size, "max_chunk_size");
        std::optional<AstLanguage> lang = parse_ast_language(name);
        if (!lang) throw nb::value_error(unsupported_ast_language_message(name).c_str());
        new (self) Py{std::make_shared<const AstCodeChunker>(*lang, size)};
      },
      "language"_a.none() = "rust", "max_chunk_size"_a.none() = 1500,
      nb::sig("def __init__(self, language: str = 'rust', max_chunk_size: int = 1500) -> None"));
  def_chunker_methods(cls);
}

}  // namespace vortan::py
