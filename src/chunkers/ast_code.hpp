// Rust and Python source chunked along its syntax tree: one chunk per top-level definition, the top-level code
// between definitions gathered into "prelude" chunks.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "chunkers/recursive.hpp"
#include "core/chunker.hpp"

// tree-sitter's node handle (a small value type); its header stays inside ast_code.cpp.
struct TSNode;

namespace vortan {

/// The languages the syntax-tree chunker can parse.
enum class AstLanguage { Rust, Python };

/// The language's name: the value of the "language" metadata key ("rust" or "python").
std::string_view ast_language_name(AstLanguage language);

/// The language named by `name` after lower-casing: "rust"/"rs" or "python"/"py"; nullopt for any other name.
std::optional<AstLanguage> parse_ast_language(std::string_view name);

/// The message that refuses an unsupported language name, naming the lower-cased argument.
std::string unsupported_ast_language_message(std::string_view name);

/// The name of a definition node: the text of its "name" field, a slice of `text` (possibly empty). A Python
/// "decorated_definition" takes the name of its first function or class definition. nullopt when there is no
/// such field, or when its byte range lies outside `text` or is not valid UTF-8.
std::optional<std::string_view> extract_node_name(const TSNode& node, std::string_view text);

/// Parses the source with tree-sitter and walks the root node's children. Every top-level definition becomes
/// one chunk whose content is exactly its source text; a definition longer than `max_chunk_size` bytes is cut
/// by an inner `RecursiveChunker` (default separators, `chunk_size` = `max_chunk_size`, overlap 150), every
/// piece keeping the definition's line range. Each run of other top-level nodes (imports, attributes, comments,
/// statements, error nodes) is joined with single line feeds, trimmed, and emitted uncut as a "prelude" chunk
/// before the definition that follows it; text that the parser's error recovery leaves outside every
/// top-level node joins the prelude in the same way, so nothing but whitespace and a leading byte-order mark is
/// dropped. A tree without top-level nodes, or with nothing to emit, falls back to the inner chunker alone.
///
/// Errors of `chunk`: `EmptyInput` for a blank text; `ParseError` when the grammar is refused or no tree
/// results (also for a text of 4 GiB or more, beyond tree-sitter's 32-bit offsets); `InvalidChunkSize` or
/// `InvalidOverlap` from the inner chunker when a definition has to be cut with `max_chunk_size` 0 or at most
/// 150. Syntax errors in the source are not failures.
///
/// A parser and a tree are made and released inside each `chunk` call. Immutable; safe to share between
/// threads.
///
/// Each chunk's metadata: "language", "node_type" (a definition label or "prelude"), "node_name" (named
/// definitions only), "start_line" and "end_line" (1-based), "length" (bytes of the content), "chunk_index".
class AstCodeChunker final : public Chunker {
 public:
  static constexpr std::size_t kInnerOverlap = 150;  ///< bytes; the inner chunker's fixed overlap

  explicit AstCodeChunker(AstLanguage language, std::size_t max_chunk_size = 1500)
      : inner_(max_chunk_size, kInnerOverlap), language_(language) {}

  Result<Chunks> chunk(std::string_view text) const override;

  AstLanguage language() const { return language_; }
  std::size_t max_chunk_size() const { return inner_.chunk_size(); }  ///< bytes of UTF-8

 private:
  RecursiveChunker inner_;
  AstLanguage language_;
};

}  // namespace vortan
