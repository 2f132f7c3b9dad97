// The recursive chunker with any sizes, placement and separators (a NUL byte ends the separator list).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "chunkers/recursive.hpp"
#include "fuzz_common.hpp"

// Builds a recursive chunker from the sizes, a separator placement, and either the default
// separators or a list carried in the input, then checks that its chunks are well formed. For
// Start and End placement it also checks two things. First, chunk_slices must fail exactly when
// chunk does. Second, each slice must be a view inside the original text that equals its chunk's
// content.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vortan;
  fuzz::Input in(data, size);
  const std::size_t chunk_size = in.size_in(0, 300);
  const std::size_t overlap = in.size_in(0, 120);
  // The mode byte serves two purposes: mode % 3 picks the placement, and the high bit selects
  // custom separators. For example, 0x81 is 129, 129 % 3 = 0, so it gives Start with a custom
  // list.
  const std::uint8_t mode = in.byte();
  static constexpr SeparatorPlacement kPlacements[] = {SeparatorPlacement::Start, SeparatorPlacement::End,
                                                       SeparatorPlacement::Drop};
  const SeparatorPlacement placement = kPlacements[mode % 3];
  std::string_view text = in.rest();

  std::vector<std::string> separators = RecursiveChunker::default_separators();
  if (mode & 0x80) {
    // Custom separators: "\x01"-separated list up to the first NUL.
    const std::size_t nul = text.find('\0');
    // In custom mode an input with no NUL has no text part, so it is rejected.
    if (nul == std::string_view::npos) return -1;
    separators.clear();
    std::string_view list = text.substr(0, nul);
    // The list is split on "\x01", and empty pieces are kept. "a\x01\x01b" gives "a", "", "b", and
    // an empty list gives one empty separator.
    for (std::size_t pos = 0;;) {
      const std::size_t next = list.find('\x01', pos);
      separators.emplace_back(list.substr(pos, next == std::string_view::npos ? list.npos : next - pos));
      if (next == std::string_view::npos) break;
      pos = next + 1;
    }
    text.remove_prefix(nul + 1);
    for (const std::string& s : separators)
      if (!text::is_valid_utf8(s)) return -1;
  }
  if (!text::is_valid_utf8(text)) return -1;

  const RecursiveChunker chunker(chunk_size, overlap, separators, placement);
  auto chunks = chunker.chunk(text);
  fuzz::check_chunks(chunks);
  if (placement != SeparatorPlacement::Drop) {
    auto slices = chunker.chunk_slices(text);
    fuzz::check(slices.has_value() == chunks.has_value(), "chunk_slices fails exactly when chunk fails");
    if (slices) {
      fuzz::check(slices->size() == chunks->size(), "one slice per chunk");
      for (std::size_t i = 0; i < slices->size(); ++i) {
        const std::string_view s = (*slices)[i];
        // Checking the pointer range shows that each slice views the text itself rather than some
        // other buffer.
        fuzz::check(s.data() >= text.data() && s.data() + s.size() <= text.data() + text.size(),
                    "slice lies inside the text");
        fuzz::check(s == (*chunks)[i].content, "slice equals its chunk");
      }
    }
  }
  return 0;
}
