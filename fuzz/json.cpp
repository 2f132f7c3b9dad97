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
  auto chunks = JsonChunker(max_size).chunk(text);
  fuzz::check_chunks(chunks);
  if (!chunks) return 0;
  // A structural chunk is the serialization of a value (or of a run of array elements): JSON again.
  for (const Document& chunk : *chunks) {
    const Json* is_json = chunk.metadata.find("is_json");
    if (is_json && is_json->kind() == Json::Kind::Bool && is_json->as_bool())
      fuzz::check(parse_json(chunk.content).has_value(), "a structural chunk parses as JSON");
  }
  return 0;
}
