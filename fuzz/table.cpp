// The table chunker: Markdown pipe tables, CSV and TSV (quoted fields), found automatically or named.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "chunkers/table.hpp"
#include "fuzz_common.hpp"

// Reads a chunk size, an optional row count per chunk, the overlapping rows and a table format
// from the front of the input. It checks the table chunker's output on the remaining UTF-8 text.
// Then it checks that splitting quoted fields by comma and by tab yields only UTF-8 fields.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vortan;
  fuzz::Input in(data, size);
  const std::size_t chunk_size = in.size_in(0, 300);
  // Bit 0 of mode decides whether a row count is read, and (mode >> 1) % 4 picks the format. For
  // example, 0x05 reads a row count, and (5 >> 1) % 4 = 2 gives Csv.
  const std::uint8_t mode = in.byte();
  const std::optional<std::size_t> rows_per_chunk =
      mode & 1 ? std::optional<std::size_t>(in.size_in(0, 8)) : std::nullopt;
  const std::size_t overlap_rows = in.size_in(0, 8);
  static constexpr TableFormat kFormats[] = {TableFormat::Auto, TableFormat::Markdown, TableFormat::Csv,
                                             TableFormat::Tsv};
  const TableFormat format = kFormats[(mode >> 1) % 4];
  const std::string_view text = in.rest();
  if (!text::is_valid_utf8(text)) return -1;
  fuzz::check_chunks(TableChunker(chunk_size, rows_per_chunk, overlap_rows, format).chunk(text));
  for (char32_t delimiter : {U',', U'\t'})
    for (const std::string& field : split_quoted_fields(text, delimiter))
      fuzz::check(text::is_valid_utf8(field), "quoted field is valid UTF-8");
  return 0;
}
