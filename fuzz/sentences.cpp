// split_sentences: every sentence is a non-empty, trimmed slice of the text, in order, never overlapping.
#include <cstddef>
#include <cstdint>

#include "chunkers/sentence.hpp"
#include "fuzz_common.hpp"

// Splits the whole input as UTF-8 text into sentences. Each sentence must be non-empty, already
// trimmed, valid UTF-8, and a view inside the text that starts no earlier than the previous one
// ended.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vortan;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!text::is_valid_utf8(text)) return -1;
  // The start of the text is the first bound. The bound then moves to each sentence's end, so a
  // sentence that overlaps or comes before its predecessor fails the check below.
  const char* end_of_previous = text.data();
  for (std::string_view sentence : split_sentences(text)) {
    fuzz::check(!sentence.empty(), "sentence is not empty");
    fuzz::check(sentence.data() >= end_of_previous && sentence.data() + sentence.size() <= text.data() + text.size(),
                "sentence is an ordered slice of the text");
    fuzz::check(text::trim(sentence).size() == sentence.size(), "sentence is trimmed");
    fuzz::check(text::is_valid_utf8(sentence), "sentence is valid UTF-8");
    end_of_previous = sentence.data() + sentence.size();
  }
  return 0;
}
