// PDF text: a whole document as one string or one Document, or one Document per page.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/document.hpp"
#include "core/error.hpp"

namespace vortan::pdf {

/// The text of all pages, in page order. Errors: `ParseError` with the reader's description (missing,
/// unreadable, damaged beyond repair or password-protected files).
Result<std::string> load_from_file(std::string_view path);
Result<std::string> load_from_bytes(std::span<const std::uint8_t> bytes);

/// One document with the text of all pages: "source", "file_name" (when the path has one) and "total_pages"
/// for a path; "total_pages" only for bytes.
Result<Document> load_document(std::string_view path);
Result<Document> load_document_from_bytes(std::span<const std::uint8_t> bytes);

/// One document per page, numbered from 1: "page_number", "total_pages", and for a path "source" and
/// "file_name" (when the path has one).
Result<std::vector<Document>> load_pages_from_file(std::string_view path);
Result<std::vector<Document>> load_pages_from_bytes(std::span<const std::uint8_t> bytes);

}  // namespace vortan::pdf
