// Placeholder until the PDF reader lands: every operation reports that PDF input is not supported yet.
#include "loaders/pdf.hpp"

namespace vortan::pdf {

namespace {
VortanError unsupported() { return VortanError::parse("PDF input is not supported by this build yet"); }
}  // namespace

Result<std::string> load_from_file(std::string_view) { return fail(unsupported()); }
Result<std::string> load_from_bytes(std::span<const std::uint8_t>) { return fail(unsupported()); }
Result<Document> load_document(std::string_view) { return fail(unsupported()); }
Result<Document> load_document_from_bytes(std::span<const std::uint8_t>) { return fail(unsupported()); }
Result<std::vector<Document>> load_pages_from_file(std::string_view) { return fail(unsupported()); }
Result<std::vector<Document>> load_pages_from_bytes(std::span<const std::uint8_t>) { return fail(unsupported()); }

}  // namespace vortan::pdf
