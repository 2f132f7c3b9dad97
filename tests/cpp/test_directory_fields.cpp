#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "loaders/directory.hpp"

namespace {

namespace fs = std::filesystem;

// Every chunk of a file carries the four file fields once, next to its chunker's own entries.
void expect_file_fields_once(const fs::path& path, const std::string& name) {
  auto chunks = vortan::DirectoryLoader::chunk_single_file(path, 200, 20);
  ASSERT_TRUE(chunks) << chunks.error().message();
  ASSERT_FALSE(chunks->empty());
  for (const vortan::Document& doc : *chunks) {
    std::set<std::string> keys;
    for (const auto& [key, value] : doc.metadata) keys.insert(key);
    EXPECT_EQ(keys.size(), doc.metadata.size()) << "a key is repeated";
    ASSERT_NE(doc.metadata.find("file_name"), nullptr);
    EXPECT_EQ(doc.metadata.find("file_name")->as_string(), name);
    EXPECT_EQ(doc.metadata.find("file_path")->as_string(), path.string());
    EXPECT_EQ(doc.metadata.find("file_size_bytes")->as_u64(), fs::file_size(path));
  }
}

TEST(DirectoryFileFields, TextAndPdfChunksCarryEachFieldOnce) {
  const fs::path text = fs::temp_directory_path() / "vortan_file_fields_test.md";
  {
    std::ofstream out(text);
    out << "# Title\n\n" << std::string(500, 'a') << "\n\n## Part\n\nmore words here\n";
  }
  expect_file_fields_once(text, "vortan_file_fields_test.md");
  fs::remove(text);
  // PDF pages carry their own "file_name", which the file's replaces.
  expect_file_fields_once(fs::path(VORTAN_TEST_DATA) / "pdf" / "koma-letter.pdf", "koma-letter.pdf");
}

}  // namespace
