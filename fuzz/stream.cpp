// The stream chunker over an in-memory text: the cut search and the bounded buffer's bookkeeping.
#include <cstddef>
#include <cstdint>
#include <string>

#include "chunkers/stream.hpp"
#include "fuzz_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vortan;
  fuzz::Input in(data, size);
  const std::size_t chunk_size = in.size_in(0, 200);
  const std::size_t overlap = in.size_in(0, 200);
  const std::string_view text = in.rest();
  if (!text::is_valid_utf8(text)) return -1;

  auto chunker = StreamChunker::create(chunk_size, overlap);
  if (!chunker) return 0;
  StreamChunkIterator it = chunker->chunk_text(std::string(text));
  // Each chunk consumes input, so a text of n bytes gives no more than about n chunks.
  for (std::size_t count = 0;; ++count) {
    fuzz::check(count <= text.size() + 2, "stream chunker makes progress");
    auto next = it.next();
    fuzz::check(next.has_value(), "reading from a string never fails");
    if (!*next) break;
    fuzz::check_document(**next);
  }
  return 0;
}
