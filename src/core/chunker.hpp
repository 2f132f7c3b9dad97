// The interface of every chunking strategy, and the document and batch behaviour they all share.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/document.hpp"
#include "core/error.hpp"

namespace vortan {

using Chunks = std::vector<Document>;

/// Produces the UTF-8 text of item `i` on a worker thread, for callers whose texts still need converting:
/// the conversion then runs in parallel too. The view may point into `scratch`, which belongs to the call
/// and outlives the use of the view. Called once per item, possibly from several threads at once.
using TextSource = std::function<Result<std::string_view>(std::size_t i, std::string& scratch)>;

/// A chunking strategy. Immutable after construction: every operation is const and keeps its state on the
/// call, so one chunker may serve any number of threads. Share as `std::shared_ptr<const Chunker>`.
class Chunker {
 public:
  virtual ~Chunker() = default;

  /// The chunks of one text. Each strategy writes its own metadata keys (at least "chunk_index").
  virtual Result<Chunks> chunk(std::string_view text) const = 0;

  /// The chunks of every document, grouped by document in input order. Blank documents are skipped (their
  /// position still counts). Each chunk gets the source document's metadata for the keys it lacks, then
  /// "doc_index" (the document's position) and "chunk_index" (the chunk's position within its document).
  /// The first error ends the call.
  Result<Chunks> chunk_documents(std::span<const Document> documents) const;

  /// `chunk_documents` computed on the worker pool; equal results on success.
  Result<Chunks> par_chunk_documents(std::span<const Document> documents) const;

  /// One chunk list per text, in input order, computed on the worker pool. A blank text gives an empty list;
  /// every other text gives `chunk(text)` unchanged.
  Result<std::vector<Chunks>> par_chunk_texts(std::span<const std::string_view> texts) const;
  /// The same over `n` texts produced by `text_at`; an error from `text_at` fails the call like a chunk error.
  Result<std::vector<Chunks>> par_chunk_texts(std::size_t n, const TextSource& text_at) const;

  /// The chunks of one document with the source metadata and the "doc_index"/"chunk_index" keys applied.
  Result<Chunks> chunk_document(const Document& document, std::size_t doc_index) const;
};

/// The checks every windowing chunker runs first, in this order: a blank text (`EmptyInput`), a zero size
/// (`InvalidChunkSize`), an overlap not below the size (`InvalidOverlap`).
Status check_window_settings(std::string_view text, std::size_t size, std::size_t overlap);

/// Calls `emit(start, end)` for the windows of `size` items, `step` apart, over `n` items (n > 0, step > 0):
/// starts 0, step, 2*step, ...; `end = min(n, start + size)`; stops after the first window that reaches `n`.
template <class Emit>
void for_each_window(std::size_t n, std::size_t size, std::size_t step, Emit&& emit) {
  for (std::size_t start = 0;; start += step) {
    std::size_t end = n - start < size ? n : start + size;
    emit(start, end);
    if (end >= n) break;
  }
}

}  // namespace vortan
