#include "chunkers/html.hpp"

namespace vortan {

const std::vector<std::string>& HtmlChunker::separators() {
  static const std::vector<std::string> list{"\n<article", "\n<section", "\n<main", "\n<div", "\n<h1", "\n<h2",
                                             "\n<h3",      "\n<h4",      "\n<table", "\n<ul", "\n<ol", "\n<p",
                                             "\n\n",       "\n",         " ",        ""};
  return list;
}

Result<Chunks> HtmlChunker::chunk(std::string_view text) const {
  // The separators are lower case and are matched as if the text were too; the chunks are slices of the input,
  // so they keep its letter case.
  auto slices = inner_.chunk_slices(text, true);
  if (!slices) return fail(std::move(slices.error()));

  Chunks chunks;
  chunks.reserve(slices->size());
  for (std::string_view slice : *slices) {
    Document doc{std::string(slice), {}};
    doc.metadata.reserve(3);
    doc.metadata.insert("chunk_index", chunks.size());
    doc.metadata.insert("length", slice.size());
    doc.metadata.insert("format", "html");
    chunks.push_back(std::move(doc));
  }
  return chunks;
}

}  // namespace vortan
