// The Markdown chunker: header and fence parsing, oversized sections cut by the inner recursive chunker.
#include <cstddef>
#include <cstdint>

#include "chunkers/markdown.hpp"
#include "fuzz_common.hpp"

// Reads a chunk size, an overlap and a header flag from the front of the input. On the rest, it
// checks that every parsed section header has a level from 1 to 6 and a UTF-8 title, then checks
// the chunker's output.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vortan;
  fuzz::Input in(data, size);
  const std::size_t chunk_size = in.size_in(0, 300);
  const std::size_t overlap = in.size_in(0, 80);
  // flag() uses only the lowest bit of its byte.
  const bool include_header = in.flag();
  const std::string_view text = in.rest();
  if (!text::is_valid_utf8(text)) return -1;
  // The sections are parsed without the sizes.
  for (const MarkdownSection& section : MarkdownChunker::sections(text))
    for (const auto& [level, title] : section.headers)
      fuzz::check(level >= 1 && level <= 6 && text::is_valid_utf8(title), "header level and title");
  fuzz::check_chunks(MarkdownChunker(chunk_size, overlap, include_header).chunk(text));
  return 0;
}
