// JSON documents split along their structure, each chunk with the path of the value it holds.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "chunkers/recursive.hpp"
#include "core/chunker.hpp"
#include "core/json.hpp"

namespace vortan {

/// Splits a JSON document along its structure. A value whose pretty serialization has at most `max_size`
/// characters is one chunk; a larger object yields its members (in key order), a larger array runs of
/// consecutive elements that fit together, recursively; a scalar still too large (a long string) is cut as
/// plain text by an inner `RecursiveChunker` (`chunk_size` = `max_size`, overlap 150). Text that is not JSON
/// is chunked as plain text by that inner chunker.
///
/// Immutable; safe to share between threads. Each thread keeps the buffers of its last parse for its next call
/// (those of documents up to 1 MiB; larger ones are freed when the call ends).
///
/// Structural chunks' metadata: "path" ("$", "$.key", "$[3]", "$[0..4]"), "length", "chunk_index" (the number
/// of chunks before it), "is_json" (true). Plain-text pieces carry the recursive chunker's metadata only.
class JsonChunker final : public Chunker {
 public:
  static constexpr std::size_t kInnerOverlap = 150;

  explicit JsonChunker(std::size_t max_size = 1500) : inner_(max_size, kInnerOverlap), max_size_(max_size) {}

  /// Parses `text` and splits the parsed document straight from the parser's own tree (no `Json` value is
  /// built); the chunks equal those of `chunk_json_value` on `parse_json(text)`.
  Result<Chunks> chunk(std::string_view text) const override;

  /// The recursive step: appends the chunks of `value`, found at `path`, to `out`.
  Status chunk_json_value(const Json& value, const std::string& path, Chunks& out) const;

  std::size_t max_size() const { return max_size_; }  ///< characters of the pretty serialization

  /// A parsed value laid out for the split, with the size of every serialization measured (json.cpp).
  class Tree;

 private:
  void emit(std::string content, std::string_view path, Chunks& out) const;
  /// Appends the chunks of `node`, found at `path`; extends `path` while it works and leaves it as it was.
  Status chunk_node(Tree& tree, std::size_t node, std::string& path, Chunks& out) const;

  RecursiveChunker inner_;
  std::size_t max_size_;
};

}  // namespace vortan
