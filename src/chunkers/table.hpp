// Tables (Markdown pipe tables with prose around them, CSV, TSV) cut into chunks of whole rows, the header
// repeated at the top of every chunk.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chunkers/recursive.hpp"
#include "core/chunker.hpp"

namespace vortan {

enum class TableFormat { Auto, Markdown, Csv, Tsv };

/// The format named by `name` after lower-casing ("auto", "markdown" or "md", "csv", "tsv"), or nullopt.
std::optional<TableFormat> parse_table_format(std::string_view name);

/// The fields of one line split at `delimiter` outside double quotes; each field is stripped of whitespace,
/// loses one pair of surrounding quotes, and has doubled quotes made single.
std::vector<std::string> split_quoted_fields(std::string_view line, char32_t delimiter);

/// Whether `line` is the delimiter row of a Markdown table: cells of only "-", ":" and spaces.
bool is_markdown_delimiter_row(std::string_view line);

/// Cuts tabular text into windows of whole rows: a fixed number of rows (`rows_per_chunk`) or as many as fit
/// in `chunk_size` bytes with the header, consecutive windows sharing `overlap_rows` rows. The format is given
/// or detected. Prose around Markdown tables becomes text chunks, long prose cut by an inner
/// `RecursiveChunker` (`chunk_size`, overlap 150).
///
/// Immutable; safe to share between threads. A `rows_per_chunk` of 0 is taken as absent.
///
/// Table chunks' metadata: "is_table" (true), "format", "columns", "start_row", "end_row" (1-based,
/// inclusive), "total_rows", "chunk_index". Text chunks: "is_table" (false), "length", "chunk_index".
class TableChunker final : public Chunker {
 public:
  static constexpr std::size_t kInnerOverlap = 150;

  TableChunker(std::size_t chunk_size = 1000, std::optional<std::size_t> rows_per_chunk = std::nullopt,
               std::size_t overlap_rows = 1, TableFormat format = TableFormat::Auto)
      : inner_(chunk_size, kInnerOverlap),
        chunk_size_(chunk_size),
        rows_per_chunk_(rows_per_chunk == std::optional<std::size_t>(0) ? std::nullopt : rows_per_chunk),
        overlap_rows_(overlap_rows),
        format_(format) {}

  Result<Chunks> chunk(std::string_view text) const override;

  std::size_t chunk_size() const { return chunk_size_; }  ///< bytes of UTF-8
  std::optional<std::size_t> rows_per_chunk() const { return rows_per_chunk_; }
  std::size_t overlap_rows() const { return overlap_rows_; }
  TableFormat format() const { return format_; }

 private:
  Status chunk_delimited_table(std::span<const std::string_view> lines, char32_t delimiter, const char* name,
                               Chunks& out) const;
  void chunk_markdown(std::string_view text, Chunks& out, Status& status) const;
  void emit_windows(std::string_view header_block, std::span<const std::string_view> rows, const char* format,
                    Json columns, Chunks& out) const;

  RecursiveChunker inner_;
  std::size_t chunk_size_;
  std::optional<std::size_t> rows_per_chunk_;
  std::size_t overlap_rows_;
  TableFormat format_;
};

}  // namespace vortan
