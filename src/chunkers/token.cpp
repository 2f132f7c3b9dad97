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
  Chunks chunks;
  chunks.reserve(n / step + 1);
  Status status;
  for_each_window(n, chunk_size_, step, [&](std::size_t s, std::size_t e) {
    if (!status) return;
    auto decoded = tokenizer_->decode(std::span<const TokenId>(ids).subspan(s, e - s));
    if (!decoded) {
      status = fail(std::move(decoded.error()));
      return;
    }
    std::string_view content = text::trim(*decoded);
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
