// PDF bytes: parsing, whole-text and per-page extraction.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_common.hpp"
#include "loaders/pdf.hpp"

// Parses the raw input as PDF bytes. When parsing succeeds, it checks that the whole-document text
// and every per-page document are valid UTF-8.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vortan;
  auto pdf = pdf::load_bytes(std::span<const std::uint8_t>(data, size));
  // Bytes that do not parse are not a fault.
  if (!pdf) return 0;
  std::string all = pdf::extract_all_text(*pdf);
  fuzz::check(text::is_valid_utf8(all), "PDF text is valid UTF-8");
  for (const Document& page : pdf::extract_pages(*pdf, "fuzz.pdf", "fuzz.pdf")) fuzz::check_document(page);
  return 0;
}
