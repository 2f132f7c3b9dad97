// Chunking of text read line by line, keeping only a bounded window of the input in memory.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/document.hpp"
#include "core/error.hpp"

namespace vortan {

/// A source of lines. `read_line` appends the next line, line feed included, to `out` and returns true; at the
/// end of input it appends nothing and returns false. A failed read leaves `out` unchanged.
class LineReader {
 public:
  virtual ~LineReader() = default;
  virtual Result<bool> read_line(std::string& out) = 0;
};

/// Lines of an open file, read through an 8192-byte buffer; each line must be valid UTF-8 ("stream did not
/// contain valid UTF-8" otherwise). The file is closed when the reader is destroyed.
class FileLineReader final : public LineReader {
 public:
  static Result<std::unique_ptr<FileLineReader>> open(const std::string& path);
  ~FileLineReader() override;
  FileLineReader(const FileLineReader&) = delete;
  FileLineReader& operator=(const FileLineReader&) = delete;

  Result<bool> read_line(std::string& out) override;

 private:
  explicit FileLineReader(int fd) : fd_(fd) {}
  static constexpr std::size_t kBufferSize = 8192;
  int fd_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool eof_ = false;
  char buffer_[kBufferSize];
};

/// Lines of an in-memory text (owned); never fails.
class StringLineReader final : public LineReader {
 public:
  explicit StringLineReader(std::string text) : text_(std::move(text)) {}
  Result<bool> read_line(std::string& out) override;

 private:
  std::string text_;
  std::size_t pos_ = 0;
};

/// Yields the chunks of a line source one at a time. Memory stays bounded by about four times the chunk size
/// plus the longest line. Owned by one caller.
///
/// Each chunk's metadata: "chunk_index", "length" (bytes of the trimmed content), "strategy" ("stream").
class StreamChunkIterator {
 public:
  StreamChunkIterator(std::unique_ptr<LineReader> reader, std::size_t chunk_size, std::size_t overlap);

  /// The next chunk; nullopt once the input is exhausted. A read failure is returned as an `IoError`; the
  /// iterator may be called again after it.
  Result<std::optional<Document>> next();

  /// Where to cut the unconsumed text `t`: the last blank line, line end, sentence end or space in the first
  /// `chunk_size` bytes that lies at or beyond the minimum cut, else `chunk_size` bytes (on a character boundary).
  static std::size_t find_cut_point(std::string_view t, std::size_t chunk_size, std::size_t overlap);

 private:
  Document make_chunk(std::string text);
  /// Cuts the unconsumed text once; returns the trimmed piece. `draining` selects the end-of-input overlap rule.
  std::string cut_once(bool draining);
  void reclaim();

  std::string buffer_;
  std::unique_ptr<LineReader> reader_;
  std::size_t chunk_size_;
  std::size_t overlap_;
  std::size_t start_ = 0;
  std::size_t counter_ = 0;
  bool end_of_input_ = false;
};

/// Settings of the stream chunker: target chunk size and overlap, in bytes.
class StreamChunker {
 public:
  /// Checks the settings: `InvalidChunkSize` for a size of 0, `InvalidOverlap` for an overlap not below it.
  static Result<StreamChunker> create(std::size_t chunk_size = 1000, std::size_t overlap = 150);

  /// An iterator over the lines of the file at `path`; `IoError` with the system's text when it cannot be opened.
  Result<StreamChunkIterator> chunk_file(const std::string& path) const;
  /// An iterator over an in-memory text.
  StreamChunkIterator chunk_text(std::string text) const;

  std::size_t chunk_size() const { return chunk_size_; }
  std::size_t overlap() const { return overlap_; }

 private:
  StreamChunker(std::size_t chunk_size, std::size_t overlap) : chunk_size_(chunk_size), overlap_(overlap) {}
  std::size_t chunk_size_;
  std::size_t overlap_;
};

}  // namespace vortan
