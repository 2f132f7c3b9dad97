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
  std::vector<TokenId> ids;
  std::vector<std::size_t> ends;  // ends[i]: where the bytes of token i end in the text
  ids.reserve(text.size() / 4 + 8);
  ends.reserve(text.size() / 4 + 8);
  tokenizer_->encode_ordinary_with_ends(text, ids, ends);
  const std::size_t n = ids.size();
  if (n == 0) return fail(VortanError::empty_input());
  const std::size_t step = chunk_size_ - overlap_;
  const std::string_view encoding_name = canonical_name(encoding_);

  // The tokens' bytes are the text's bytes, in order, so a window's decoded text is the slice of the text
  // between its first and last token. Only a window whose slice does not start or end on a character boundary
  // (its decode is not valid UTF-8) goes through `decode`, for its error.
  VORTAN_CHECK(ends.size() == n && ends.back() == text.size());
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
    const std::size_t begin = s == 0 ? 0 : ends[s - 1], end = ends[e - 1];
    if (boundary(begin) && boundary(end)) {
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
