/*
 * Cuts text into windows of whole words and rebuilds each chunk from its words joined by single
 * spaces, so the original whitespace and line breaks are not kept.
 */
#include "chunkers/word.hpp"

#include "core/text.hpp"

namespace vortan {

Result<Chunks> WordChunker::chunk(std::string_view text) const {
  // These checks run first, so the step given to `for_each_window` is never zero.
  if (auto ok = check_window_settings(text, chunk_size_, overlap_); !ok) return fail(std::move(ok.error()));
  const std::vector<std::string_view> words = text::split_words(text);
  if (words.empty()) return fail(VortanError::empty_input());
  const std::span<const std::string_view> all(words);
  Chunks chunks;
  // Example: 5 words, size 3, overlap 1 give step 2 and the windows [0,3) and [2,5).
  for_each_window(words.size(), chunk_size_, chunk_size_ - overlap_, [&](std::size_t s, std::size_t e) {
    Document doc{text::join(all.subspan(s, e - s), " "), {}};
    doc.metadata.reserve(6);
    doc.metadata.insert("length", doc.content.size());
    doc.metadata.insert("word_count", e - s);
    doc.metadata.insert("start_word", s);
    doc.metadata.insert("end_word", e);
    doc.metadata.insert("chunk_index", chunks.size());
    chunks.push_back(std::move(doc));
  });
  return chunks;
}

}  // namespace vortan
