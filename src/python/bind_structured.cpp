// The structure-aware chunker classes.
#include "chunkers/ast_code.hpp"
#include "chunkers/code.hpp"
#include "chunkers/html.hpp"
#include "chunkers/json.hpp"
#include "chunkers/markdown.hpp"
#include "chunkers/table.hpp"
#include "core/text.hpp"
#include "python/bind.hpp"
#include "python/chunker_methods.hpp"
#include "python/pickle.hpp"

namespace vortan::py {

using namespace nb::literals;

namespace {

// Maps a format back to the name `parse_table_format` accepts. `Auto`, and any value the switch
// does not list, fall through to `"auto"`.
std::string_view table_format_name(TableFormat format) {
  switch (format) {
    case TableFormat::Markdown: return "markdown";
    case TableFormat::Csv: return "csv";
    case TableFormat::Tsv: return "tsv";
    case TableFormat::Auto: break;
  }
  return "auto";
}

}  // namespace

void bind_markdown_chunker(nb::module_& m) {
  using Py = PyChunker<MarkdownChunker>;
  nb::class_<Py> cls(m, "MarkdownChunker", nb::is_final());
  cls.def(
      "__init__",
      [](Py* self, nb::handle chunk_size, nb::handle overlap, nb::handle include_header_in_content) {
        // All three arguments are read before construction. The pickle below returns them in the
        // same order.
        std::size_t size = arg_usize(chunk_size, "chunk_size");
        std::size_t o = arg_usize(overlap, "overlap");
        bool include = arg_bool(include_header_in_content, "include_header_in_content");
        new (self) Py{std::make_shared<const MarkdownChunker>(size, o, include)};
      },
      "chunk_size"_a.none() = 1000, "overlap"_a.none() = 150, "include_header_in_content"_a.none() = true,
      nb::sig("def __init__(self, chunk_size: int = 1000, overlap: int = 150, "
              "include_header_in_content: bool = True) -> None"));
  def_chunker_methods(cls);
  def_pickle(cls, [](const MarkdownChunker& c) {
    return nb::make_tuple(c.chunk_size(), c.overlap(), c.include_header_in_content());
  });
}

void bind_code_chunker(nb::module_& m) {
  using Py = PyChunker<CodeChunker>;
  nb::class_<Py> cls(m, "CodeChunker", nb::is_final());
  cls.def(
      "__init__",
      [](Py* self, nb::handle language, nb::handle chunk_size, nb::handle overlap) {
        // `storage` backs the view `arg_text` may return, so it must stay alive while
        // `parse_language` reads it.
        std::string storage;
        CodeLanguage lang = parse_language(arg_text(language, "language", storage));
        std::size_t size = arg_usize(chunk_size, "chunk_size");
        std::size_t o = arg_usize(overlap, "overlap");
        new (self) Py{std::make_shared<const CodeChunker>(lang, size, o)};
      },
      "language"_a.none() = "rust", "chunk_size"_a.none() = 1500, "overlap"_a.none() = 200,
      nb::sig("def __init__(self, language: str = 'rust', chunk_size: int = 1500, overlap: int = 200) -> None"));
  def_chunker_methods(cls);
  def_pickle(cls, [](const CodeChunker& c) {
    // `language_name` gives the text form of the parsed language, which `__init__` parses again on
    // unpickling.
    return nb::make_tuple(text_arg(language_name(c.language())), c.chunk_size(), c.overlap());
  });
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
        // The size is read before the language is checked, so a bad size is reported first. An
        // unknown name then raises a ValueError built by `unsupported_ast_language_message`.
        std::optional<AstLanguage> lang = parse_ast_language(name);
        if (!lang) throw nb::value_error(unsupported_ast_language_message(name).c_str());
        new (self) Py{std::make_shared<const AstCodeChunker>(*lang, size)};
      },
      "language"_a.none() = "rust", "max_chunk_size"_a.none() = 1500,
      nb::sig("def __init__(self, language: str = 'rust', max_chunk_size: int = 1500) -> None"));
  def_chunker_methods(cls);
  def_pickle(cls, [](const AstCodeChunker& c) {
    // Pickles the language by name and the size, matching `__init__`'s two arguments.
    return nb::make_tuple(text_arg(ast_language_name(c.language())), c.max_chunk_size());
  });
}

void bind_json_chunker(nb::module_& m) {
  using Py = PyChunker<JsonChunker>;
  nb::class_<Py> cls(m, "JsonChunker", nb::is_final());
  cls.def(
      "__init__",
      [](Py* self, nb::handle max_size) {
        // The only argument is passed straight into the constructor.
        new (self) Py{std::make_shared<const JsonChunker>(arg_usize(max_size, "max_size"))};
      },
      "max_size"_a.none() = 1500, nb::sig("def __init__(self, max_size: int = 1500) -> None"));
  def_chunker_methods(cls);
  def_pickle(cls, [](const JsonChunker& c) { return nb::make_tuple(c.max_size()); });
}

void bind_html_chunker(nb::module_& m) {
  using Py = PyChunker<HtmlChunker>;
  nb::class_<Py> cls(m, "HtmlChunker", nb::is_final());
  cls.def(
      "__init__",
      [](Py* self, nb::handle chunk_size, nb::handle overlap) {
        std::size_t size = arg_usize(chunk_size, "chunk_size");
        std::size_t o = arg_usize(overlap, "overlap");
        new (self) Py{std::make_shared<const HtmlChunker>(size, o)};
      },
      "chunk_size"_a.none() = 1200, "overlap"_a.none() = 150,
      nb::sig("def __init__(self, chunk_size: int = 1200, overlap: int = 150) -> None"));
  def_chunker_methods(cls);
  // Pickled as `(chunk_size, overlap)`, the arguments of `__init__`.
  def_pickle(cls, [](const HtmlChunker& c) { return nb::make_tuple(c.chunk_size(), c.overlap()); });
}

void bind_table_chunker(nb::module_& m) {
  using Py = PyChunker<TableChunker>;
  nb::class_<Py> cls(m, "TableChunker", nb::is_final());
  cls.def(
      "__init__",
      [](Py* self, nb::handle chunk_size, nb::handle rows_per_chunk, nb::handle overlap_rows, nb::handle format) {
        std::size_t size = arg_usize(chunk_size, "chunk_size");
        std::optional<std::size_t> rows;
        // None leaves `rows` unset, which the error text below describes as windows sized by
        // `chunk_size`.
        if (!rows_per_chunk.is_none()) rows = arg_usize(rows_per_chunk, "rows_per_chunk");
        std::size_t overlap = arg_usize(overlap_rows, "overlap_rows");
        std::string storage;
        std::string_view name = arg_text(format, "format", storage);
        auto parsed = parse_table_format(name);
        // The message shows the name lowercased. For example, `"XML"` is reported as `'xml'`.
        if (!parsed)
          throw nb::value_error(("Unknown table format '" + text::to_lower(name) +
                                 "'. Supported formats: 'auto', 'markdown', 'csv', 'tsv'").c_str());
        // Comparing against an engaged optional holding 0 is true only when a row count was given
        // and is zero. None passes this check.
        if (rows == std::optional<std::size_t>(0))
          throw nb::value_error("rows_per_chunk must be at least 1, or None for windows sized by chunk_size");
        new (self) Py{std::make_shared<const TableChunker>(size, rows, overlap, *parsed)};
      },
      "chunk_size"_a.none() = 1000, "rows_per_chunk"_a.none() = nb::none(), "overlap_rows"_a.none() = 1,
      "format"_a.none() = "auto",
      nb::sig("def __init__(self, chunk_size: int = 1000, rows_per_chunk: int | None = None, "
              "overlap_rows: int = 1, format: str = 'auto') -> None"));
  def_chunker_methods(cls);
  def_pickle(cls, [](const TableChunker& c) {
    // `optional_arg` pickles an unset row count as None, and the format goes back by name through
    // `table_format_name`.
    return nb::make_tuple(c.chunk_size(), optional_arg(c.rows_per_chunk()), c.overlap_rows(),
                          text_arg(table_format_name(c.format())));
  });
}

}  // namespace vortan::py
