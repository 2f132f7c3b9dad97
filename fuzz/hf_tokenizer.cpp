// A tokenizer definition in the tokenizer.json format: loading, then encode and decode of a short text.
// The input is the definition, a NUL byte, then the text.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_common.hpp"
#include "tokenizers/hf/hf.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vortan;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view definition = input.substr(0, nul);
  const std::string_view sample = nul == input.npos ? std::string_view("Hello, world! 123") : input.substr(nul + 1);
  if (!text::is_valid_utf8(sample)) return -1;

  auto tokenizer = hf::load_tokenizer_json(definition);
  if (!tokenizer) return 0;
  std::vector<hf::TokenId> ids;
  if (!(*tokenizer)->encode(sample, ids)) return 0;
  auto count = (*tokenizer)->count(sample);
  fuzz::check(!count || *count == ids.size(), "count agrees with encode");
  auto decoded = (*tokenizer)->decode(ids);
  if (decoded) fuzz::check(text::is_valid_utf8(*decoded), "decoded text is valid UTF-8");
  return 0;
}
