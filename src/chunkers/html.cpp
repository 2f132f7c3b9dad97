#include "chunkers/html.hpp"

#include <algorithm>

namespace vortan {

const std::vector<std::string>& HtmlChunker::separators() {
  static const std::vector<std::string> list{"\n<article", "\n<section", "\n<main", "\n<div", "\n<h1", "\n<h2",
                                             "\n<h3",      "\n<h4",      "\n<table", "\n<ul", "\n<ol", "\n<p",
                                             "\n\n",       "\n",         " ",        ""};
  return list;
}

Result<Chunks> HtmlChunker::chunk(std::string_view text) const {
  // The separators are lower case. Text with capitals is split as a lower-cased copy (same length, same
  // character boundaries: only A-Z change) and every chunk is then taken from the input at the same offsets,
  // so it keeps the input's letter case.
  const bool has_capitals = std::any_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  std::string lowered;
  std::string_view split_text = text;
  if (has_capitals) {
    lowered.assign(text);
    for (char& c : lowered)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    split_text = lowered;
  }
  auto slices = inner_.chunk_slices(split_text);
  if (!slices) return fail(std::move(slices.error()));

  Chunks chunks;
  chunks.reserve(slices->size());
  for (std::string_view slice : *slices) {
    const std::size_t offset = static_cast<std::size_t>(slice.data() - split_text.data());
    Document doc{std::string(text.substr(offset, slice.size())), {}};
    doc.metadata.reserve(3 + kFileMetadataRoom);
    doc.metadata.insert("chunk_index", chunks.size());
    doc.metadata.insert("length", slice.size());
    doc.metadata.insert("format", "html");
    chunks.push_back(std::move(doc));
  }
  return chunks;
}

}  // namespace vortan
