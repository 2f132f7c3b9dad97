#include "chunkers/recursive.hpp"

#include <span>

#include "core/find.hpp"
#include "core/text.hpp"

namespace vortan {

const std::vector<std::string>& RecursiveChunker::default_separators() {
  static const std::vector<std::string> separators{"\n\n", "\n", ". ", "! ", "? ", " ", ""};
  return separators;
}

Status RecursiveChunker::check(std::string_view text) const {
  return check_window_settings(text, chunk_size_, overlap_);
}

void RecursiveChunker::split_chars(std::string_view text, std::vector<std::string_view>& out) const {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = start;
    for (std::size_t k = 0; k < chunk_size_ && end < text.size(); ++k)
      end += text::sequence_length(static_cast<unsigned char>(text[end]));
    if (end > text.size()) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end;
  }
}

void RecursiveChunker::split_into(std::string_view text, std::size_t first_separator,
                                  std::vector<std::string_view>& out) const {
  if (text.size() <= chunk_size_) {
    out.push_back(text);
    return;
  }
  // The first separator in list order that occurs in the text is the one to cut at.
  const std::span<const std::string> candidates = std::span(separators_).subspan(first_separator);
  const std::size_t found = text::first_present(text, candidates);
  if (found == candidates.size() || candidates[found].empty()) {
    split_chars(text, out);
    return;
  }
  const std::size_t k = first_separator + found;
  const std::string& sep = separators_[k];
  const bool last = k + 1 == separators_.size();
  auto take = [&](std::string_view piece) {
    if (piece.empty()) return;
    if (piece.size() <= chunk_size_) {
      out.push_back(piece);
    } else if (last) {
      split_chars(piece, out);
    } else {
      split_into(piece, k + 1, out);
    }
  };
  // `begin` is where the current piece starts; occurrences come left to right without overlaps.
  std::size_t begin = 0;
  text::for_each_match(text, sep, [&](std::size_t hit) {
    std::size_t after = hit + sep.size();
    switch (placement_) {
      case SeparatorPlacement::Start:
        take(text.substr(begin, hit - begin));
        begin = hit;
        break;
      case SeparatorPlacement::End:
        take(text.substr(begin, after - begin));
        begin = after;
        break;
      case SeparatorPlacement::Drop:
        take(text.substr(begin, hit - begin));
        begin = after;
        break;
    }
    return true;
  });
  take(text.substr(begin));
}

std::vector<std::string_view> RecursiveChunker::split(std::string_view text) const {
  std::vector<std::string_view> pieces;
  split_into(text, 0, pieces);
  return pieces;
}

template <class Emit>
void RecursiveChunker::merge(const std::vector<std::string_view>& pieces, Emit&& emit) const {
  // Pieces of the Start and End placements tile the text, so a window is one slice of it; dropped separators
  // leave gaps, and then the window's pieces are concatenated.
  const bool contiguous = placement_ != SeparatorPlacement::Drop;
  std::string joined;
  auto emit_window = [&](std::size_t lo, std::size_t hi) {
    std::string_view window;
    if (contiguous) {
      const char* first = pieces[lo].data();
      const char* last = pieces[hi - 1].data() + pieces[hi - 1].size();
      window = std::string_view(first, static_cast<std::size_t>(last - first));
    } else {
      joined.clear();
      for (std::size_t i = lo; i < hi; ++i) joined.append(pieces[i]);
      window = joined;
    }
    std::string_view trimmed = text::trim(window);
    if (!trimmed.empty()) emit(trimmed);
  };

  std::size_t lo = 0, total = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::size_t len = pieces[i].size();
    if (i > lo && total + len > chunk_size_) {
      emit_window(lo, i);
      while (lo < i && (total > overlap_ || total + len > chunk_size_)) total -= pieces[lo++].size();
    }
    total += len;
  }
  if (lo < pieces.size()) emit_window(lo, pieces.size());
}

Result<Chunks> RecursiveChunker::chunk(std::string_view text) const {
  if (auto ok = check(text); !ok) return fail(std::move(ok.error()));
  std::vector<std::string_view> pieces;
  split_into(text, 0, pieces);
  Chunks chunks;
  merge(pieces, [&](std::string_view content) {
    Document doc{std::string(content), {}};
    doc.metadata.reserve(3 + kFileMetadataRoom);  // its two, a code chunker's "language"
    doc.metadata.insert("chunk_index", chunks.size());
    doc.metadata.insert("length", content.size());
    chunks.push_back(std::move(doc));
  });
  return chunks;
}

Result<std::vector<std::string_view>> RecursiveChunker::chunk_slices(std::string_view text) const {
  VORTAN_CHECK(placement_ != SeparatorPlacement::Drop);
  if (auto ok = check(text); !ok) return fail(std::move(ok.error()));
  std::vector<std::string_view> pieces;
  split_into(text, 0, pieces);
  std::vector<std::string_view> out;
  merge(pieces, [&](std::string_view content) { out.push_back(content); });
  return out;
}

Result<std::vector<std::string>> RecursiveChunker::chunk_texts(std::string_view text) const {
  if (auto ok = check(text); !ok) return fail(std::move(ok.error()));
  std::vector<std::string_view> pieces;
  split_into(text, 0, pieces);
  std::vector<std::string> out;
  merge(pieces, [&](std::string_view content) { out.emplace_back(content); });
  return out;
}

}  // namespace vortan
