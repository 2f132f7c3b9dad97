// Source code split at the declaration boundaries of its language, then at blank lines, lines and spaces.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "chunkers/recursive.hpp"
#include "core/chunker.hpp"

namespace vortan {

/// The languages the code chunker knows, each with its separator list.
enum class CodeLanguage { Rust, Python, JavaScript, TypeScript, Go, Cpp, Java, Html, Sql, Markdown, Generic };

/// The language's name: the value of the "language" metadata key ("rust", "python", ...).
std::string_view language_name(CodeLanguage language);

/// The language named by `name` (compared after lower-casing: "rs", "Python", "C++", ...); unknown names give
/// `Generic`.
CodeLanguage parse_language(std::string_view name);

/// A fresh copy of the language's separators, declaration boundaries first, ending in the character split.
std::vector<std::string> get_separators(CodeLanguage language);

/// A `RecursiveChunker` over the language's separators that tags every chunk with its "language".
///
/// Settings are checked by `chunk` (as the recursive chunker does). Immutable; safe to share between threads.
///
/// Each chunk's metadata: "chunk_index", "length", "language".
class CodeChunker final : public Chunker {
 public:
  explicit CodeChunker(CodeLanguage language, std::size_t chunk_size = 1500, std::size_t overlap = 200)
      : inner_(chunk_size, overlap, get_separators(language)), language_(language) {}

  Result<Chunks> chunk(std::string_view text) const override;

  CodeLanguage language() const { return language_; }
  std::size_t chunk_size() const { return inner_.chunk_size(); }  ///< bytes of UTF-8
  std::size_t overlap() const { return inner_.overlap(); }        ///< bytes of UTF-8

 private:
  RecursiveChunker inner_;
  CodeLanguage language_;
};

}  // namespace vortan
