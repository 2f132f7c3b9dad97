// PDF text: a whole document as one string or one Document, or one Document per page.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/document.hpp"
#include "core/error.hpp"

namespace vortan::pdf {

/// A parsed PDF held in memory, its pages listed in page-tree order. Not for use by two threads at once.
class LoadedPdf {
 public:
  LoadedPdf();
  LoadedPdf(LoadedPdf&&) noexcept;
  LoadedPdf& operator=(LoadedPdf&&) noexcept;
  ~LoadedPdf();
  /// The number of pages; they are numbered from 1.
  std::uint32_t page_count() const;

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// Loads a whole PDF. Errors: `ParseError` with the reader's description.
Result<LoadedPdf> load_file(std::string_view path);
Result<LoadedPdf> load_bytes(std::span<const std::uint8_t> bytes);

/// The text of one page (numbered from 1); nothing when the page cannot be read.
std::optional<std::string> extract_page_text(const LoadedPdf& pdf, std::uint32_t page_number);
/// The texts of all readable pages, a line break between two where the first does not end with one.
std::string extract_all_text(const LoadedPdf& pdf);
/// One document per listed page (empty content for an unreadable page), with "page_number", "total_pages" and
/// "source" / "file_name" when given.
std::vector<Document> extract_pages(const LoadedPdf& pdf, std::optional<std::string_view> source,
                                    std::optional<std::string_view> file_name);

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
