#include "chunkers/ast_code.hpp"

#include <tree_sitter/api.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "core/text.hpp"

extern "C" {
const TSLanguage* tree_sitter_rust(void);
const TSLanguage* tree_sitter_python(void);
}

namespace vortan {

namespace {

struct Definition {
  std::string_view kind;   // tree-sitter node kind
  std::string_view label;  // the "node_type" value
};

constexpr Definition kRustDefinitions[] = {
    {"function_item", "function"}, {"struct_item", "struct"}, {"enum_item", "enum"},
    {"impl_item", "impl"},         {"trait_item", "trait"},   {"mod_item", "mod"},
    {"macro_definition", "block"},
};
constexpr Definition kPythonDefinitions[] = {
    {"function_definition", "function"},
    {"class_definition", "class"},
    {"decorated_definition", "decorated"},
};

/// The "node_type" label of a top-level node kind, or nullopt for prelude material.
std::optional<std::string_view> definition_label(AstLanguage language, std::string_view kind) {
  auto find = [&](const auto& table) -> std::optional<std::string_view> {
    for (const Definition& d : table)
      if (d.kind == kind) return d.label;
    return std::nullopt;
  };
  return language == AstLanguage::Rust ? find(kRustDefinitions) : find(kPythonDefinitions);
}

const TSLanguage* grammar(AstLanguage language) {
  return language == AstLanguage::Rust ? tree_sitter_rust() : tree_sitter_python();
}

struct ParserDeleter {
  void operator()(TSParser* p) const { ts_parser_delete(p); }
};
struct TreeDeleter {
  void operator()(TSTree* t) const { ts_tree_delete(t); }
};

/// Releases a tree cursor when the walk ends.
class CursorGuard {
 public:
  explicit CursorGuard(TSNode node) : cursor_(ts_tree_cursor_new(node)) {}
  ~CursorGuard() { ts_tree_cursor_delete(&cursor_); }
  CursorGuard(const CursorGuard&) = delete;
  CursorGuard& operator=(const CursorGuard&) = delete;
  TSTreeCursor* get() { return &cursor_; }

 private:
  TSTreeCursor cursor_;
};

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

/// Whether the byte range [start, end) of a valid UTF-8 text lies inside it and cuts no character apart, which
/// makes the slice valid UTF-8 too.
bool is_utf8_slice(std::string_view text, std::uint32_t start, std::uint32_t end) {
  if (start > end || end > text.size()) return false;
  if (start < text.size() && is_continuation(static_cast<unsigned char>(text[start]))) return false;
  if (end < text.size() && is_continuation(static_cast<unsigned char>(text[end]))) return false;
  return true;
}

/// Number of lines as line iteration counts them: a final line feed does not start an extra line.
std::size_t count_lines(std::string_view text) {
  std::size_t lines = 0;
  for (char c : text)
    if (c == '\n') ++lines;
  if (!text.empty() && text.back() != '\n') ++lines;
  return lines;
}

/// The 1-based line of byte offsets visited in increasing order; counts each line feed once.
class LineCounter {
 public:
  explicit LineCounter(std::string_view text) : text_(text) {}
  std::size_t line_at(std::size_t offset) {
    for (; pos_ < offset; ++pos_)
      if (text_[pos_] == '\n') ++line_;
    return line_;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
};

/// The output of one `chunk` call: the chunks so far and the pending prelude.
class ChunkBuilder {
 public:
  explicit ChunkBuilder(std::string_view language) : language_(language) {}

  void add_to_prelude(std::string_view node_text, std::size_t start_line, std::size_t end_line) {
    if (prelude_.empty()) prelude_start_line_ = start_line;
    prelude_last_line_ = end_line;
    prelude_.append(node_text);
    prelude_.push_back('\n');
  }

  /// Emits the pending prelude, trimmed, unless it trims to nothing; empties it in every case. A prelude whose
  /// last node shares a line with the definition after it ("use a; fn f() {}") ends on that line rather than
  /// on the line before the definition.
  void flush_prelude(std::size_t end_line) {
    std::string_view stripped = text::trim(prelude_);
    if (!stripped.empty()) {
      Document doc = Document::from_text(stripped);
      tag(doc, "prelude", std::nullopt, prelude_start_line_, std::max(end_line, prelude_last_line_));
      doc.metadata.insert("length", doc.content.size());
      push(std::move(doc));
    }
    prelude_.clear();
  }

  void add_definition(Document doc, std::string_view label, std::optional<std::string_view> name,
                      std::size_t start_line, std::size_t end_line) {
    tag(doc, label, name, start_line, end_line);
    push(std::move(doc));
  }

  bool empty() const { return chunks_.empty(); }
  Chunks take() { return std::move(chunks_); }

 private:
  void tag(Document& doc, std::string_view label, std::optional<std::string_view> name, std::size_t start_line,
           std::size_t end_line) const {
    doc.metadata.insert("language", language_);
    doc.metadata.insert("node_type", label);
    if (name) doc.metadata.insert("node_name", *name);
    doc.metadata.insert("start_line", start_line);
    doc.metadata.insert("end_line", end_line);
  }
  void push(Document doc) {
    doc.metadata.insert("chunk_index", chunks_.size());
    chunks_.push_back(std::move(doc));
  }

  std::string_view language_;
  Chunks chunks_;
  std::string prelude_;
  std::size_t prelude_start_line_ = 0;
  std::size_t prelude_last_line_ = 0;
};

}  // namespace

std::string_view ast_language_name(AstLanguage language) {
  return language == AstLanguage::Rust ? "rust" : "python";
}

std::optional<AstLanguage> parse_ast_language(std::string_view name) {
  const std::string lowered = text::to_lower(name);
  if (lowered == "rust" || lowered == "rs") return AstLanguage::Rust;
  if (lowered == "python" || lowered == "py") return AstLanguage::Python;
  return std::nullopt;
}

std::string unsupported_ast_language_message(std::string_view name) {
  return "Unsupported AST language '" + text::to_lower(name) + "'. Supported languages are 'rust' and 'python'";
}

std::optional<std::string_view> extract_node_name(const TSNode& node, std::string_view text) {
  if (std::string_view(ts_node_type(node)) == "decorated_definition") {
    const std::uint32_t count = ts_node_child_count(node);
    for (std::uint32_t i = 0; i < count; ++i) {
      TSNode child = ts_node_child(node, i);
      std::string_view kind = ts_node_type(child);
      if (kind == "function_definition" || kind == "class_definition") return extract_node_name(child, text);
    }
  }
  static constexpr std::string_view kNameField = "name";
  TSNode name = ts_node_child_by_field_name(node, kNameField.data(), kNameField.size());
  if (ts_node_is_null(name)) return std::nullopt;
  const std::uint32_t start = ts_node_start_byte(name), end = ts_node_end_byte(name);
  if (!is_utf8_slice(text, start, end)) return std::nullopt;
  return text.substr(start, end - start);
}

Result<Chunks> AstCodeChunker::chunk(std::string_view text) const {
  if (text::is_blank(text)) return fail(VortanError::empty_input());

  std::unique_ptr<TSParser, ParserDeleter> parser(ts_parser_new());
  const TSLanguage* language = grammar(language_);
  if (!ts_parser_set_language(parser.get(), language)) {
    return fail(VortanError::parse("Incompatible tree-sitter grammar version " +
                                   std::to_string(ts_language_abi_version(language)) + " (the parsing library accepts " +
                                   std::to_string(TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION) + " to " +
                                   std::to_string(TREE_SITTER_LANGUAGE_VERSION) + ")"));
  }
  // tree-sitter counts bytes in 32 bits; a longer text cannot be parsed.
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) return fail(VortanError::parse("Failed to parse AST"));
  std::unique_ptr<TSTree, TreeDeleter> tree(
      ts_parser_parse_string(parser.get(), nullptr, text.data(), static_cast<std::uint32_t>(text.size())));
  if (!tree) return fail(VortanError::parse("Failed to parse AST"));

  // The root's children are walked with a cursor: `ts_node_child(root, i)` scans from the first child on every
  // call, which is quadratic for files with many top-level nodes. Both see the same (visible) children.
  CursorGuard cursor(ts_tree_root_node(tree.get()));
  if (!ts_tree_cursor_goto_first_child(cursor.get())) return inner_.chunk(text);

  ChunkBuilder out(ast_language_name(language_));
  // Error recovery can leave source text outside every top-level node (characters it skipped, the rest of an
  // unclosed comment). Such a stretch goes into the prelude as if it were a node of its own, so that no text
  // is lost; stretches of whitespace between nodes are dropped as before. A leading byte-order mark is not
  // text to the parser and is dropped too.
  static constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  std::size_t covered = text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  LineCounter lines(text);
  auto keep_uncovered = [&](std::size_t until) {
    if (covered >= until) return;
    const std::string_view gap = text.substr(covered, until - covered);
    const std::string_view stripped = text::trim(gap);
    if (!stripped.empty()) {
      const std::size_t offset = covered + (stripped.data() - gap.data());
      const std::size_t first_line = lines.line_at(offset);
      out.add_to_prelude(stripped, first_line, lines.line_at(offset + stripped.size() - 1));
    }
    covered = until;
  };
  do {
    const TSNode child = ts_tree_cursor_current_node(cursor.get());
    const std::uint32_t start = ts_node_start_byte(child), end = ts_node_end_byte(child);
    if (start >= end || end > text.size()) continue;
    keep_uncovered(start);
    covered = std::max<std::size_t>(covered, end);
    const std::size_t start_line = std::size_t{ts_node_start_point(child).row} + 1;
    const std::size_t end_line = std::size_t{ts_node_end_point(child).row} + 1;
    const std::string_view node_text = text.substr(start, end - start);

    const std::optional<std::string_view> label = definition_label(language_, ts_node_type(child));
    if (!label) {
      // A node that ends with its line feed (a Rust doc comment) ends on the line before its end point.
      const bool ends_with_line_feed = ts_node_end_point(child).column == 0 && end_line > start_line;
      out.add_to_prelude(node_text, start_line, ends_with_line_feed ? end_line - 1 : end_line);
      continue;
    }
    // The prelude ends on the line before the definition.
    out.flush_prelude(start_line - 1);
    const std::optional<std::string_view> name = extract_node_name(child, text);
    if (node_text.size() > inner_.chunk_size()) {
      auto pieces = inner_.chunk(node_text);
      if (!pieces) return fail(std::move(pieces.error()));
      for (Document& piece : *pieces) out.add_definition(std::move(piece), *label, name, start_line, end_line);
    } else {
      Document doc = Document::from_text(node_text);
      doc.metadata.insert("length", node_text.size());
      out.add_definition(std::move(doc), *label, name, start_line, end_line);
    }
  } while (ts_tree_cursor_goto_next_sibling(cursor.get()));
  keep_uncovered(text.size());
  out.flush_prelude(count_lines(text));

  if (out.empty()) return inner_.chunk(text);
  return out.take();
}

}  // namespace vortan
