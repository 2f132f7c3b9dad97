// The HTML chunker: block-tag separators over any text.
#include <cstddef>
#include <cstdint>

#include "chunkers/html.hpp"
#include "fuzz_common.hpp"

// Reads a chunk size up to 300 and an overlap up to 80 from the front of the input. It then checks
// that the HTML chunker's output on the remaining UTF-8 text is well formed.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vortan;
  fuzz::Input in(data, size);
  const std::size_t chunk_size = in.size_in(0, 300);
  const std::size_t overlap = in.size_in(0, 80);
  const std::string_view text = in.rest();
  if (!text::is_valid_utf8(text)) return -1;
  // A failed result is accepted; only successful chunks are inspected.
  fuzz::check_chunks(HtmlChunker(chunk_size, overlap).chunk(text));
  return 0;
}
