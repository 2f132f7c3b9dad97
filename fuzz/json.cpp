// The JSON chunker on any text: JSON is cut along its structure, anything else falls back to plain text.
#include <cstddef>
#include <cstdint>

#include "chunkers/json.hpp"
#include "fuzz_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vortan;
  fuzz::Input in(data, size);
  const std::size_t max_size = in.size_in(0, 400);
  const std::string_view text = in.rest();
  if (!text::is_valid_utf8(text)) return -1;
  fuzz::check_chunks(JsonChunker(max_size).chunk(text));
  return 0;
}
