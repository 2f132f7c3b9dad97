/*
 * Implements the shared settings check and the per-document and batch operations on top of each
 * strategy's `chunk`. `chunk_document` adds source metadata and positions to one document's
 * chunks, and both document batch calls build on it; the text batch calls skip it and return the
 * `chunk` results unchanged.
 */
#include "core/chunker.hpp"

#include "core/parallel.hpp"
#include "core/text.hpp"

namespace vortan {

Status check_window_settings(std::string_view text, std::size_t size, std::size_t overlap) {
  if (text::is_blank(text)) return fail(VortanError::empty_input());
  if (size == 0) return fail(VortanError::invalid_chunk_size(0));
  if (overlap >= size) return fail(VortanError::invalid_overlap(size, overlap));
  return {};
}

Result<Chunks> Chunker::chunk_document(const Document& document, std::size_t doc_index) const {
  // A blank document gives an empty list without calling `chunk`, so it is not an error.
  if (text::is_blank(document.content)) return Chunks{};
  auto chunks = chunk(document.content);
  if (!chunks) return chunks;
  std::size_t chunk_index = 0;
  for (Document& piece : *chunks) {
    // Source keys only fill gaps, so a strategy's own keys win; "doc_index" and "chunk_index" are
    // set afterwards, the index counting within this document.
    for (const auto& [key, value] : document.metadata) piece.metadata.insert_if_absent(key, value);
    piece.metadata.insert("doc_index", doc_index);
    piece.metadata.insert("chunk_index", chunk_index++);
  }
  return chunks;
}

Result<Chunks> Chunker::chunk_documents(std::span<const Document> documents) const {
  Chunks out;
  for (std::size_t d = 0; d < documents.size(); ++d) {
    auto chunks = chunk_document(documents[d], d);
    if (!chunks) return chunks;
    // While nothing has been collected yet, the whole list is moved in rather than appended.
    if (out.empty()) {
      out = std::move(*chunks);
    } else {
      out.insert(out.end(), std::make_move_iterator(chunks->begin()), std::make_move_iterator(chunks->end()));
    }
  }
  return out;
}

Result<Chunks> Chunker::par_chunk_documents(std::span<const Document> documents) const {
  // One slot per document keeps input order whatever order the workers finish in; the slots are
  // joined only after every task has succeeded.
  std::vector<Chunks> groups(documents.size());
  Status status = parallel_for_each(documents.size(), [&](std::size_t d) -> Status {
    auto chunks = chunk_document(documents[d], d);
    if (!chunks) return fail(std::move(chunks.error()));
    groups[d] = std::move(*chunks);
    return {};
  });
  if (!status) return fail(std::move(status.error()));
  std::size_t total = 0;
  for (const auto& g : groups) total += g.size();
  Chunks out;
  out.reserve(total);
  for (auto& g : groups) out.insert(out.end(), std::make_move_iterator(g.begin()), std::make_move_iterator(g.end()));
  return out;
}

Result<std::vector<Chunks>> Chunker::par_chunk_texts(std::span<const std::string_view> texts) const {
  return par_chunk_texts(texts.size(), [texts](std::size_t i, std::string&) -> Result<std::string_view> {
    return texts[i];
  });
}

Result<std::vector<Chunks>> Chunker::par_chunk_texts(std::size_t n, const TextSource& text_at) const {
  std::vector<Chunks> out(n);
  Status status = parallel_for_each(n, [&](std::size_t i) -> Status {
    // Each item has its own scratch string, which stays alive until `chunk` is done with the view.
    std::string scratch;
    auto t = text_at(i, scratch);
    if (!t) return fail(std::move(t.error()));
    // A blank text leaves its slot empty without calling `chunk`.
    if (text::is_blank(*t)) return {};
    auto chunks = chunk(*t);
    if (!chunks) return fail(std::move(chunks.error()));
    out[i] = std::move(*chunks);
    return {};
  });
  if (!status) return fail(std::move(status.error()));
  return out;
}

}  // namespace vortan
