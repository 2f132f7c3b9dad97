/*
 * Turns tabular text into chunks of whole rows, with the header repeated at the top of each.
 * `chunk` settles the format (given, or detected from the content lines), then either hands the
 * content lines to `chunk_delimited_table` for CSV and TSV or walks the raw lines in
 * `chunk_markdown`, which turns prose between pipe tables into text chunks and tables into row
 * windows. Both table paths end in `emit_windows`, or in `header_only_chunk` for a table without
 * rows, and all chunks go into one output list whose size supplies each "chunk_index". A failure
 * inside the Markdown walk is carried in a `Status` that stops further output.
 */
#include "chunkers/table.hpp"

#include <algorithm>

#include "chunkers/line_scan.hpp"
#include "core/text.hpp"

namespace vortan {

namespace {

/// The lines of `text` (split at "\n", one trailing "\r" removed), stripped, blank ones dropped.
std::vector<std::string_view> content_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  line_scan::for_each_line(text, [&](std::string_view line, std::size_t) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = line_scan::trim(line);
    // Delimited rows come from these lines, so a blank line never becomes an empty row.
    if (!line.empty()) lines.push_back(line);
  });
  return lines;
}

// Removes every leading and trailing "|", not just one, so "||a||" gives "a".
std::string_view strip_pipes(std::string_view s) {
  while (!s.empty() && s.front() == '|') s.remove_prefix(1);
  while (!s.empty() && s.back() == '|') s.remove_suffix(1);
  return s;
}

/// A line that may open a pipe table (its delimiter row is tested separately).
bool may_open_table(std::string_view line) {
  std::string_view stripped = text::trim(line);
  return stripped.find('|') != std::string_view::npos && !stripped.starts_with('#');
}

// Empty cells are dropped, so "| a || b |" gives ["a", "b"]; the CSV header, by contrast, keeps
// its empty fields.
Json column_names(std::string_view header_line) {
  Json::Array names;
  std::string_view cells = strip_pipes(text::trim(header_line));
  std::size_t start = 0;
  for (;;) {
    std::size_t bar = cells.find('|', start);
    std::string_view cell = text::trim(cells.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    if (!cell.empty()) names.push_back(Json::shared_string(std::string(cell)));  // copied into every window
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return Json(std::move(names));
}

}  // namespace

std::optional<TableFormat> parse_table_format(std::string_view name) {
  const std::string lowered = text::to_lower(name);
  if (lowered == "auto") return TableFormat::Auto;
  if (lowered == "markdown" || lowered == "md") return TableFormat::Markdown;
  if (lowered == "csv") return TableFormat::Csv;
  if (lowered == "tsv") return TableFormat::Tsv;
  return std::nullopt;
}

std::vector<std::string> split_quoted_fields(std::string_view line, char32_t delimiter) {
  std::vector<std::string> fields;
  std::string field;
  bool in_quotes = false;
  for (std::size_t i = 0; i < line.size();) {
    std::size_t next = i;
    const char32_t c = text::decode_next(line, next);
    if (c == '"') {
      // Inside quotes a doubled quote adds one quote and consumes both bytes; any other quote is
      // kept in the field and flips the quoted state, leaving the surrounding pair for the cleanup
      // below.
      if (in_quotes && next < line.size() && line[next] == '"') {
        field.push_back('"');
        i = next + 1;
        continue;
      }
      field.push_back('"');
      in_quotes = !in_quotes;
    } else if (c == delimiter && !in_quotes) {
      fields.push_back(std::move(field));
      field.clear();
    } else {
      field.append(line.substr(i, next - i));
    }
    i = next;
  }
  // The last field is pushed here, so an empty line gives one empty field and a trailing delimiter
  // a final empty one.
  fields.push_back(std::move(field));

  // Example: `"x ""y""",z` builds the raw field `"x "y""`, which loses its outer quotes here to
  // become `x "y"`, and the field `z`.
  for (std::string& f : fields) {
    std::string_view stripped = text::trim(f);
    if (stripped.size() >= 2 && stripped.front() == '"' && stripped.back() == '"')
      stripped = stripped.substr(1, stripped.size() - 2);
    std::string cleaned;
    cleaned.reserve(stripped.size());
    for (std::size_t i = 0; i < stripped.size(); ++i) {
      cleaned.push_back(stripped[i]);
      if (stripped[i] == '"' && i + 1 < stripped.size() && stripped[i + 1] == '"') ++i;
    }
    f = std::move(cleaned);
  }
  return fields;
}

bool is_markdown_delimiter_row(std::string_view line) {
  std::string_view stripped = text::trim(line);
  // Besides these tests, every cell between bars must be non-empty and made only of "-", ":" and
  // spaces: "| --- | :-: |" passes, while "| --- | a |" and "---||---" (an empty inner cell) do
  // not.
  if (stripped.find('|') == std::string_view::npos || stripped.find('-') == std::string_view::npos) return false;
  std::string_view cells = strip_pipes(stripped);
  std::size_t start = 0;
  for (;;) {
    std::size_t bar = cells.find('|', start);
    std::string_view cell = text::trim(cells.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    if (cell.empty() || cell.find_first_not_of("-: ") != std::string_view::npos) return false;
    if (bar == std::string_view::npos) return true;
    start = bar + 1;
  }
}

void TableChunker::emit_windows(std::string_view header_block, std::span<const std::string_view> rows,
                                const char* format, Json columns, Chunks& out) const {
  // Needs a non-empty `rows`, since the first window reads `rows[0]`.
  const std::size_t n = rows.size();
  std::size_t u = 0;
  for (;;) {
    std::size_t count;
    // With a fixed count, every window but the last has exactly that many rows.
    if (rows_per_chunk_) {
      count = std::min(*rows_per_chunk_, n - u);
    } else {
      // Without it, a window takes at least one row even if that row alone exceeds `chunk_size_`,
      // then adds rows while the header size plus each row and one byte per row stays within it.
      count = 1;
      std::size_t size = header_block.size() + 1 + rows[u].size();
      while (u + count < n && size + rows[u + count].size() + 1 <= chunk_size_) size += rows[u + count++].size() + 1;
    }
    std::size_t bytes = header_block.size() + count - 1;  // the rows joined by line feeds
    for (std::size_t i = 0; i < count; ++i) bytes += rows[u + i].size();
    std::string content;
    content.reserve(bytes);
    content.append(header_block);
    for (std::size_t i = 0; i < count; ++i) {
      if (i) content.push_back('\n');
      content.append(rows[u + i]);
    }
    const bool last = u + count >= n;
    Document doc{std::move(content), {}};
    doc.metadata.reserve(7);
    doc.metadata.insert_unique("is_table", true);
    doc.metadata.insert_unique("format", format);
    // Only the last window takes the column list by move; the earlier ones get a copy.
    doc.metadata.insert_unique("columns", last ? std::move(columns) : Json(columns));
    // Row numbers are 1-based and inclusive, counted over `rows`, the lines after the header
    // block.
    doc.metadata.insert_unique("start_row", u + 1);
    doc.metadata.insert_unique("end_row", u + count);
    doc.metadata.insert_unique("total_rows", n);
    // The position in the whole output list, so prose chunks before a table count too.
    doc.metadata.insert_unique("chunk_index", out.size());
    out.push_back(std::move(doc));
    if (last) break;
    // Overlap is capped one below the window size, so each window starts at least one row later.
    // Example: 7 rows, 3 per chunk, overlap 1 give rows 1-3, 3-5 and 5-7.
    const std::size_t keep = std::min(overlap_rows_, (rows_per_chunk_ ? *rows_per_chunk_ : count) - 1);
    u += count - keep;
  }
}

namespace {

// The row fields are 0 for a table that has a header but no rows.
Document header_only_chunk(std::string content, const char* format, Json columns, std::size_t index) {
  Document doc{std::move(content), {}};
  doc.metadata.reserve(7);
  doc.metadata.insert_unique("is_table", true);
  doc.metadata.insert_unique("format", format);
  doc.metadata.insert_unique("columns", std::move(columns));
  doc.metadata.insert_unique("start_row", 0);
  doc.metadata.insert_unique("end_row", 0);
  doc.metadata.insert_unique("total_rows", 0);
  doc.metadata.insert_unique("chunk_index", index);
  return doc;
}

}  // namespace

Status TableChunker::chunk_delimited_table(std::span<const std::string_view> lines, char32_t delimiter,
                                           const char* name, Chunks& out) const {
  if (lines.empty()) return fail(VortanError::empty_input());
  // The first content line is the header, and its fields become the column names.
  Json::Array names;
  // Every window of the table carries these names: shared, they are not copied into each.
  for (std::string& field : split_quoted_fields(lines.front(), delimiter))
    names.push_back(Json::shared_string(std::move(field)));
  Json columns(std::move(names));
  // A header without rows becomes one chunk holding the header line alone, with no trailing line
  // feed.
  if (lines.size() == 1) {
    out.push_back(header_only_chunk(std::string(lines.front()), name, std::move(columns), out.size()));
    return {};
  }
  // Every content line after the first counts as one row; the rows are not split into fields.
  const std::string header_block = std::string(lines.front()) + "\n";
  emit_windows(header_block, lines.subspan(1), name, std::move(columns), out);
  return {};
}

void TableChunker::chunk_markdown(std::string_view text, Chunks& out, Status& status) const {
  // Lines with their start offsets, not trimmed, blank ones kept.
  std::vector<std::pair<std::size_t, std::string_view>> lines;
  // The start offsets let prose be cut from the original text between tables, with its inner
  // whitespace intact.
  for (std::size_t start = 0;;) {
    std::size_t newline = text.find('\n', start);
    lines.emplace_back(start, text.substr(start, newline == std::string_view::npos ? std::string_view::npos : newline - start));
    if (newline == std::string_view::npos) break;
    start = newline + 1;
  }

  // Does nothing for empty prose or once `status` has failed. Prose within `chunk_size_` bytes
  // becomes one text chunk; longer prose goes to the inner recursive chunker, and each of its
  // pieces gets "is_table" false and its position in `out` as "chunk_index".
  auto emit_text = [&](std::string_view prose) {
    prose = text::trim(prose);
    if (prose.empty() || !status) return;
    if (prose.size() <= chunk_size_) {
      Document doc{std::string(prose), {}};
      doc.metadata.reserve(3);
      doc.metadata.insert("is_table", false);
      doc.metadata.insert("length", prose.size());
      doc.metadata.insert("chunk_index", out.size());
      out.push_back(std::move(doc));
      return;
    }
    auto pieces = inner_.chunk(prose);
    if (!pieces) {
      // The inner chunker's error stays in `status`, which ends the main loop and the trailing
      // prose.
      status = fail(std::move(pieces.error()));
      return;
    }
    for (Document& piece : *pieces) {
      piece.metadata.insert("is_table", false);
      piece.metadata.insert("chunk_index", out.size());
      out.push_back(std::move(piece));
    }
  };

  std::size_t pending = 0;
  for (std::size_t j = 0; j < lines.size() && status;) {
    // A table opens at a line with a "|" that does not start with "#" and is followed by a
    // delimiter row; every other line stays in the pending prose.
    if (!(j + 1 < lines.size() && may_open_table(lines[j].second) && is_markdown_delimiter_row(lines[j + 1].second))) {
      ++j;
      continue;
    }
    // The prose from the end of the previous table, or from the start, up to the header line is
    // flushed first.
    emit_text(text.substr(pending, lines[j].first - pending));
    const std::string_view header = text::trim(lines[j].second);
    const std::string_view delimiter = text::trim(lines[j + 1].second);
    std::vector<std::string_view> rows;
    std::size_t k = j + 2;
    for (; k < lines.size(); ++k) {
      std::string_view row = text::trim(lines[k].second);
      // Rows run until a blank line, a line without "|" or one starting with "#"; a second table
      // with no blank line before it is therefore read as more rows.
      if (row.empty() || row.find('|') == std::string_view::npos || row.starts_with('#')) break;
      rows.push_back(row);
    }
    // The prose flush above may have failed, and then nothing more is added.
    if (!status) return;
    Json columns = column_names(header);
    if (rows.empty()) {
      std::string content = std::string(header) + "\n" + std::string(delimiter);
      out.push_back(header_only_chunk(std::move(content), "markdown", std::move(columns), out.size()));
    } else {
      std::string header_block = std::string(header) + "\n" + std::string(delimiter) + "\n";
      emit_windows(header_block, rows, "markdown", std::move(columns), out);
    }
    // The line that stopped the rows begins the next prose; it is blank, lacks "|" or starts with
    // "#", so resuming the scan at it finds no table there.
    pending = k < lines.size() ? lines[k].first : text.size();
    j = k;
  }
  // The prose after the last table, or the whole text when no table was found.
  if (status) emit_text(text.substr(pending));
}

Result<Chunks> TableChunker::chunk(std::string_view text) const {
  if (text::is_blank(text)) return fail(VortanError::empty_input());
  // The content lines serve both the detection and the split of delimited text.
  std::vector<std::string_view> lines;
  // Markdown chunking works on the raw text, so the content lines are built only for the other
  // formats.
  if (format_ != TableFormat::Markdown) lines = content_lines(text);
  TableFormat format = format_;
  if (format == TableFormat::Auto) {
    // Auto falls back to Markdown, which treats text without a pipe table as prose.
    format = TableFormat::Markdown;
    bool markdown = false;
    // A pipe table needs a "|" somewhere: one scan settles most delimited files.
    if (text.find('|') != std::string_view::npos) {
      // Detection looks at consecutive content lines, blank ones already dropped.
      for (std::size_t i = 0; i + 1 < lines.size() && !markdown; ++i)
        markdown = lines[i].find('|') != std::string_view::npos && !lines[i].starts_with('#') &&
                   is_markdown_delimiter_row(lines[i + 1]);
    }
    if (!markdown) {
      // Only the first content line is tested: "a,b,c" has 1 tab field and 3 comma fields, so CSV;
      // "a\tb,c" has 2 of each, and the tie goes to TSV.
      const std::size_t tabs = split_quoted_fields(lines.front(), '\t').size();
      const std::size_t commas = split_quoted_fields(lines.front(), ',').size();
      if (tabs >= 2 && tabs >= commas) format = TableFormat::Tsv;
      else if (commas >= 2) format = TableFormat::Csv;
    }
  }
  Chunks out;
  Status status;
  switch (format) {
    case TableFormat::Csv: status = chunk_delimited_table(lines, ',', "csv", out); break;
    case TableFormat::Tsv: status = chunk_delimited_table(lines, '\t', "tsv", out); break;
    default: chunk_markdown(text, out, status); break;
  }
  if (!status) return fail(std::move(status.error()));
  return out;
}

}  // namespace vortan
