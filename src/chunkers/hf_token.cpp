/*
 * Builds token-window chunks from a tokenizer loaded out of a tokenizer.json definition. The two
 * factories validate the window settings before the costly load and wrap the shared tokenizer in a
 * chunker. `chunk` encodes the text once, walks the id list in overlapping windows, decodes each
 * window back to text and records where in the id list each chunk came from.
 */
#include "chunkers/hf_token.hpp"

#include <span>

#include "core/text.hpp"

namespace vortan {

Result<HFTokenChunker> HFTokenChunker::from_json(std::string_view json, std::size_t chunk_size,
                                                 std::size_t overlap) {
  // Checked first, so a bad size or overlap fails without parsing the definition; a zero
  // chunk_size fails here too.
  if (overlap >= chunk_size) return fail(VortanError::invalid_overlap(chunk_size, overlap));
  auto tokenizer = hf::load_tokenizer_json(json);
  if (!tokenizer) return fail(std::move(tokenizer.error()));
  return HFTokenChunker(std::move(*tokenizer), chunk_size, overlap);
}

Result<HFTokenChunker> HFTokenChunker::from_file(const std::string& path, std::size_t chunk_size,
                                                 std::size_t overlap) {
  if (overlap >= chunk_size) return fail(VortanError::invalid_overlap(chunk_size, overlap));
  auto tokenizer = hf::load_tokenizer_file(path);
  if (!tokenizer) return fail(std::move(tokenizer.error()));
  return HFTokenChunker(std::move(*tokenizer), chunk_size, overlap);
}

Result<Chunks> HFTokenChunker::chunk(std::string_view text) const {
  if (auto ok = check_window_settings(text, chunk_size_, overlap_); !ok) return fail(std::move(ok.error()));
  std::vector<hf::TokenId> ids;
  // Only a capacity guess; `encode` appends ids and the vector grows past it if needed.
  ids.reserve(text.size() / 4 + 8);
  if (auto ok = tokenizer_->encode(text, ids); !ok) return fail(std::move(ok.error()));
  const std::size_t n = ids.size();
  if (n == 0) return fail(VortanError::empty_input());
  // Positive, since the settings check above rejects overlap >= chunk_size; with chunk_size 512
  // and overlap 64 the windows start 448 ids apart and share 64.
  const std::size_t step = chunk_size_ - overlap_;
  const std::span<const hf::TokenId> all(ids);

  Chunks chunks;
  chunks.reserve(n / step + 1);
  // The callback cannot stop `for_each_window`, so the first decode error is kept here and every
  // later window returns at once.
  Status status;
  for_each_window(n, chunk_size_, step, [&](std::size_t s, std::size_t e) {
    if (!status) return;
    auto decoded = tokenizer_->decode(all.subspan(s, e - s));
    if (!decoded) {
      status = fail(std::move(decoded.error()));
      return;
    }
    const std::string_view content = text::trim(*decoded);
    if (content.empty()) return;
    Document doc{std::string(content), {}};
    doc.metadata.reserve(6);
    doc.metadata.insert("token_count", e - s);
    doc.metadata.insert("token_start", s);
    doc.metadata.insert("token_end", e);
    doc.metadata.insert("length", content.size());
    // Counts kept chunks only, so a skipped blank window leaves no gap here, while token_start and
    // token_end still give the true id positions.
    doc.metadata.insert("chunk_index", chunks.size());
    doc.metadata.insert("tokenizer", "huggingface");
    chunks.push_back(std::move(doc));
  });
  if (!status) return fail(std::move(status.error()));
  return chunks;
}

}  // namespace vortan
