/*
 * Cuts text into paragraphs at each "\n\n", trimming the pieces and dropping empty ones, then
 * groups consecutive paragraphs into overlapping windows and joins each window back with "\n\n"
 * into one chunk.
 */
#include "chunkers/paragraph.hpp"

#include "core/find.hpp"
#include "core/text.hpp"

namespace vortan {

std::vector<std::string_view> split_paragraphs(std::string_view text) {
  std::vector<std::string_view> paragraphs;
  auto push = [&](std::string_view piece) {
    // Trimming removes the whitespace around each separator, so a piece holding only whitespace,
    // as between "\n\n \n\n", ends up empty and is skipped.
    piece = text::trim(piece);
    if (!piece.empty()) paragraphs.push_back(piece);
  };
  std::size_t begin = 0;
  text::for_each_match(text, "\n\n", [&](std::size_t hit) {
    push(text.substr(begin, hit - begin));
    begin = hit + 2;
    return true;
  });
  // What follows the last separator, or the whole text when there is none, is the final piece.
  push(text.substr(begin));
  return paragraphs;
}

Result<Chunks> ParagraphChunker::chunk(std::string_view text) const {
  if (auto ok = check_window_settings(text, paragraphs_per_chunk_, overlap_); !ok)
    return fail(std::move(ok.error()));
  const std::vector<std::string_view> paragraphs = split_paragraphs(text);
  if (paragraphs.empty()) return fail(VortanError::empty_input());
  const std::span<const std::string_view> all(paragraphs);
  Chunks chunks;
  // The step is size minus overlap: 3 paragraphs per chunk with overlap 1 step by 2 paragraphs.
  for_each_window(paragraphs.size(), paragraphs_per_chunk_, paragraphs_per_chunk_ - overlap_,
                  [&](std::size_t s, std::size_t e) {
                    Document doc{text::join(all.subspan(s, e - s), "\n\n"), {}};
                    doc.metadata.reserve(6);
                    doc.metadata.insert("length", doc.content.size());
                    doc.metadata.insert("paragraph_count", e - s);
                    doc.metadata.insert("start_paragraph", s);
                    doc.metadata.insert("end_paragraph", e);
                    doc.metadata.insert("chunk_index", chunks.size());
                    chunks.push_back(std::move(doc));
                  });
  return chunks;
}

}  // namespace vortan
