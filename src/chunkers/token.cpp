#include "chunkers/token.hpp"

#include <span>

#include "core/text.hpp"

namespace vortan {

Status TokenChunker::check_settings(std::size_t chunk_size, std::size_t overlap) {
  if (chunk_size == 0) return fail(VortanError::invalid_chunk_size(0));
  if (overlap >= chunk_size) return fail(VortanError::invalid_overlap(chunk_size, overlap));
  return {};
}

Result<Chunks> TokenChunker::chunk(std::string_view text) const {
  if (auto ok = check_window_settings(text, chunk_size_, overlap_); !ok) return fail(std::move(ok.error()));
  // The tokens' bytes are the text's bytes, in order, so a window's decoded text is the slice of the text
  // between its first and last token, and only the tokens' byte lengths are needed. A window whose slice does
  // not start or end on a character boundary does not decode to valid UTF-8; checking the slice (the very
  // bytes the decode would produce) gives the decode's error.
  std::vector<std::uint16_t> lengths;
  lengths.reserve(text.size() / 4 + 8);
  tokenizer_->encode_token_lengths(text, lengths);
  const std::size_t n = lengths.size();
  if (n == 0) return fail(VortanError::empty_input());
  const std::size_t step = chunk_size_ - overlap_;
  const std::string_view encoding_name = canonical_name(encoding_);
  struct Cursor {  // walks the token lengths; window starts and ends only move forward
    const std::vector<std::uint16_t>& lengths;
    std::size_t token = 0;
    std::size_t byte = 0;
    std::size_t seek(std::size_t to) {
      for (; token < to; ++token) byte += lengths[token];
      return byte;
    }
  };
  Cursor start_cursor{lengths}, end_cursor{lengths};
  auto boundary = [&](std::size_t b) {
    return b >= text.size() || (static_cast<unsigned char>(text[b]) & 0xC0) != 0x80;
  };

  Chunks chunks;
  chunks.reserve(n / step + 1);
  Status status;
  for_each_window(n, chunk_size_, step, [&](std::size_t s, std::size_t e) {
    if (!status) return;
    const std::size_t begin = start_cursor.seek(s), end = end_cursor.seek(e);
    VORTAN_CHECK(end <= text.size());
    const std::string_view window = text.substr(begin, end - begin);
    if (!boundary(begin) || !boundary(end)) {
      status = check_utf8(window);
      VORTAN_CHECK(!status);
      return;
    }
    std::string_view content = text::trim(window);
    if (content.empty()) return;
    Document doc{std::string(content), {}};
    doc.metadata.reserve(4);
    doc.metadata.insert("token_count", e - s);
    doc.metadata.insert("length", content.size());
    doc.metadata.insert("chunk_index", chunks.size());
    doc.metadata.insert("encoding", std::string(encoding_name));
    chunks.push_back(std::move(doc));
  });
  if (!status) return fail(std::move(status.error()));
  return chunks;
}

}  // namespace vortan
