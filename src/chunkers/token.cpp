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
  const std::vector<TokenId> ids = tokenizer_->encode_ordinary(text);
  const std::size_t n = ids.size();
  if (n == 0) return fail(VortanError::empty_input());
  const std::size_t step = chunk_size_ - overlap_;
  const std::string_view encoding_name = canonical_name(encoding_);

  // The tokens' bytes are the text's bytes, in order (the pre-tokenizer's pieces cover the text, and the
  // tokens of a piece cover the piece), so a window's decoded text is the slice of the text between its first
  // and last token. Two cursors walk the token lengths once; only a window whose slice does not start or end
  // on a character boundary (its decode is not valid UTF-8) goes through `decode`, for its error.
  struct Cursor {
    const BpeTokenizer& tokenizer;
    const std::vector<TokenId>& ids;
    std::size_t token = 0;
    std::size_t byte = 0;
    std::size_t seek(std::size_t to) {
      for (; token < to; ++token) byte += tokenizer.token_bytes(ids[token]).size();
      return byte;
    }
  };
  Cursor start_cursor{*tokenizer_, ids}, end_cursor{*tokenizer_, ids};
  const bool covered = Cursor{*tokenizer_, ids}.seek(n) == text.size();
  auto boundary = [&](std::size_t b) {
    return b >= text.size() || (static_cast<unsigned char>(text[b]) & 0xC0) != 0x80;
  };

  Chunks chunks;
  chunks.reserve(n / step + 1);
  Status status;
  std::string decoded;
  for_each_window(n, chunk_size_, step, [&](std::size_t s, std::size_t e) {
    if (!status) return;
    std::string_view window;
    const std::size_t begin = start_cursor.seek(s), end = end_cursor.seek(e);
    if (covered && boundary(begin) && boundary(end)) {
      window = text.substr(begin, end - begin);
    } else {
      auto d = tokenizer_->decode(std::span<const TokenId>(ids).subspan(s, e - s));
      if (!d) {
        status = fail(std::move(d.error()));
        return;
      }
      decoded = std::move(*d);
      window = decoded;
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
