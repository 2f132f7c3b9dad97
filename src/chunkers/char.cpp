#include "chunkers/char.hpp"

#include "core/text.hpp"

namespace vortan {

namespace {

/// Moves a byte cursor forward one character at a time while tracking its character index. Window starts and
/// ends both only move forward, so two cursors walk the text once in all.
struct CharCursor {
  std::string_view text;
  bool ascii;
  std::size_t byte = 0;
  std::size_t index = 0;

  std::size_t seek(std::size_t char_index) {
    if (ascii) return char_index < text.size() ? char_index : text.size();
    while (index < char_index && byte < text.size()) {
      byte += text::sequence_length(static_cast<unsigned char>(text[byte]));
      ++index;
    }
    return byte < text.size() ? byte : text.size();
  }
};

}  // namespace

Result<Chunks> CharacterChunker::chunk(std::string_view text) const {
  if (auto ok = check_window_settings(text, chunk_size_, overlap_); !ok) return fail(std::move(ok.error()));
  const bool ascii = text::is_ascii(text);
  const std::size_t n = ascii ? text.size() : text::count_chars(text);
  CharCursor start_cursor{text, ascii}, end_cursor{text, ascii};
  Chunks chunks;
  for_each_window(n, chunk_size_, chunk_size_ - overlap_, [&](std::size_t s, std::size_t e) {
    std::size_t begin = start_cursor.seek(s);
    std::size_t end = end_cursor.seek(e);
    std::string_view content = text::trim(text.substr(begin, end - begin));
    if (content.empty()) return;
    Document doc{std::string(content), {}};
    doc.metadata.reserve(6);
    doc.metadata.insert("length", content.size());
    doc.metadata.insert("char_count", e - s);
    doc.metadata.insert("start_char", s);
    doc.metadata.insert("end_char", e);
    doc.metadata.insert("chunk_index", chunks.size());
    chunks.push_back(std::move(doc));
  });
  return chunks;
}

}  // namespace vortan
