/*
 * Streams text from a file or a string line by line into a growing buffer and cuts it into chunks
 * of about `chunk_size` bytes, repeating `overlap` bytes between chunks. `next` reads lines until
 * the unread part reaches `chunk_size`, then `cut_once` picks a boundary via `find_cut_point`,
 * advances `start_` and lets `reclaim` compact the buffer. Once the reader reports the end of
 * input, the remaining bytes are drained with the same cutting. Cut positions avoid splitting
 * UTF-8 sequences.
 */
#include "chunkers/stream.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/text.hpp"

namespace vortan {

namespace {

// UTF-8 continuation bytes have the bit pattern 10xxxxxx.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

VortanError os_error(int code) { return VortanError::io(std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"); }

}  // namespace

// ---- readers ------------------------------------------------------------------------------------------------

Result<std::unique_ptr<FileLineReader>> FileLineReader::open(const std::string& path) {
  // `c_str` would stop at an embedded NUL and open a different path.
  if (path.find('\0') != std::string::npos) return fail(VortanError::io("file name contained an unexpected NUL byte"));
  int fd;
  do {
    // Retries when a signal interrupts the call; O_CLOEXEC keeps the descriptor out of executed
    // child programs.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(os_error(errno));
  return std::unique_ptr<FileLineReader>(new FileLineReader(fd));
}

FileLineReader::~FileLineReader() { ::close(fd_); }

Result<bool> FileLineReader::read_line(std::string& out) {
  // Lines are appended to `out`; `begin` marks where this line starts so a failure removes only
  // what this call added.
  const std::size_t begin = out.size();
  bool any = false;
  for (;;) {
    // Refills only when the buffer is consumed; once `eof_` is set no further read is attempted.
    if (pos_ == len_) {
      if (eof_) break;
      ssize_t n;
      do {
        n = ::read(fd_, buffer_, kBufferSize);
      } while (n < 0 && errno == EINTR);
      if (n < 0) {
        int code = errno;
        out.resize(begin);
        return fail(os_error(code));
      }
      if (n == 0) {
        eof_ = true;
        break;
      }
      pos_ = 0;
      len_ = static_cast<std::size_t>(n);
    }
    const char* from = buffer_ + pos_;
    const void* nl = std::memchr(from, '\n', len_ - pos_);
    // Takes through the newline, or the rest of the buffer when none is found, in which case the
    // loop refills and continues a line longer than the buffer.
    std::size_t take = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - from) + 1 : len_ - pos_;
    out.append(from, take);
    pos_ += take;
    any = true;
    if (nl) break;
  }
  // False only when nothing was appended, which means the input is exhausted.
  if (!any) return false;
  // Checking per line is sound because a newline byte never occurs inside a multi-byte UTF-8
  // sequence.
  if (!text::is_valid_utf8(std::string_view(out).substr(begin))) {
    out.resize(begin);
    return fail(VortanError::io("stream did not contain valid UTF-8"));
  }
  return true;
}

Result<bool> StringLineReader::read_line(std::string& out) {
  if (pos_ >= text_.size()) return false;
  std::size_t nl = text_.find('\n', pos_);
  // Each line keeps its newline; the final line may lack one.
  std::size_t end = nl == std::string::npos ? text_.size() : nl + 1;
  out.append(text_, pos_, end - pos_);
  pos_ = end;
  return true;
}

// ---- iterator -----------------------------------------------------------------------------------------------

StreamChunkIterator::StreamChunkIterator(std::unique_ptr<LineReader> reader, std::size_t chunk_size,
                                         std::size_t overlap)
    : reader_(std::move(reader)), chunk_size_(chunk_size), overlap_(overlap) {
  buffer_.reserve(2 * chunk_size_);
}

std::size_t StreamChunkIterator::find_cut_point(std::string_view t, std::size_t chunk_size, std::size_t overlap) {
  const std::size_t length = t.size();
  // Backs the limit off continuation bytes so the window ends before a character starts, never
  // inside one.
  std::size_t limit = std::min(length, chunk_size);
  while (limit > 0 && limit < length && is_continuation(t[limit])) --limit;
  // A boundary counts only at or after the larger of half the window and `chunk_size - overlap`;
  // with chunk size 100, overlap 20 and limit 100 the minimum is 80, so a "\n\n" at 70 is passed
  // over and a space at 90 gives a cut at 91.
  const std::size_t min_cut = std::max(limit / 2, chunk_size > overlap ? chunk_size - overlap : 0);
  const std::string_view window = t.substr(0, limit);
  if (std::size_t pos = window.rfind("\n\n"); pos != std::string_view::npos && pos + 2 >= min_cut) return pos + 2;
  if (std::size_t pos = window.rfind('\n'); pos != std::string_view::npos && pos + 1 >= min_cut) return pos + 1;
  if (std::size_t pos = window.rfind(". "); pos != std::string_view::npos && pos + 2 >= min_cut) return pos + 2;
  if (std::size_t pos = window.rfind(' '); pos != std::string_view::npos && pos + 1 >= min_cut) return pos + 1;
  // Reached when the first character's encoding is longer than the chunk size, such as a
  // three-byte character with chunk size 1; that whole character is returned so progress is made.
  if (limit == 0 && length > 0) {
    // The first character alone is longer than the chunk size.
    std::size_t end = 1;
    while (end < length && is_continuation(t[end])) ++end;
    return end;
  }
  // No boundary lies late enough, so the cut is hard at the character-aligned limit.
  return limit;
}

Document StreamChunkIterator::make_chunk(std::string text) {
  Document doc;
  const std::size_t length = text.size();
  doc.content = std::move(text);
  doc.metadata.insert_unique("chunk_index", Json(static_cast<std::uint64_t>(counter_)));
  doc.metadata.insert_unique("length", Json(static_cast<std::uint64_t>(length)));
  doc.metadata.insert_unique("strategy", Json("stream"));
  // `counter_` numbers only emitted chunks, so skipped empty pieces leave no gaps in
  // "chunk_index".
  ++counter_;
  return doc;
}

std::string StreamChunkIterator::cut_once(bool draining) {
  const std::string_view rest = std::string_view(buffer_).substr(start_);
  const std::size_t cut = find_cut_point(rest, chunk_size_, overlap_);
  // After trimming, a piece made only of whitespace is empty, and `next` skips it.
  std::string piece(text::trim(rest.substr(0, cut)));
  // Overlap is kept only when the cut exceeds it, and while draining only when more than a full
  // chunk remains; otherwise the final tail would be emitted again.
  const bool keep_overlap = cut > overlap_ && (!draining || rest.size() > chunk_size_);
  const std::size_t back = keep_overlap ? overlap_ : 0;
  // Advancing at least one byte guarantees progress; the overlap step may land mid-character, so
  // `start_` then moves past continuation bytes.
  start_ += std::max<std::size_t>(1, cut - back);
  while (start_ < buffer_.size() && is_continuation(buffer_[start_])) ++start_;
  reclaim();
  return piece;
}

void StreamChunkIterator::reclaim() {
  // Compaction happens only once the consumed prefix reaches four chunk sizes, so copying stays
  // proportional to the bytes consumed.
  if (start_ >= buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  } else if (start_ >= 4 * chunk_size_) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
}

Result<std::optional<Document>> StreamChunkIterator::next() {
  while (!end_of_input_) {
    // Cutting waits for a full chunk so boundaries are searched in a whole window.
    if (buffer_.size() - start_ >= chunk_size_) {
      std::string piece = cut_once(false);
      if (!piece.empty()) return make_chunk(std::move(piece));
      continue;
    }
    Result<bool> read = reader_->read_line(buffer_);
    if (!read) return fail(std::move(read.error()));
    // A false read marks the end; an error is returned with the buffered text kept.
    if (!*read) end_of_input_ = true;
  }
  while (start_ < buffer_.size()) {
    std::string piece = cut_once(true);
    if (!piece.empty()) return make_chunk(std::move(piece));
  }
  // An empty optional marks the end, and later calls keep returning it because the flag stays set
  // and the buffer is empty.
  return std::optional<Document>{};
}

// ---- chunker ------------------------------------------------------------------------------------------------

Result<StreamChunker> StreamChunker::create(std::size_t chunk_size, std::size_t overlap) {
  if (chunk_size == 0) return fail(VortanError::invalid_chunk_size(chunk_size));
  // Overlap must stay below the chunk size so each chunk after the first adds new text.
  if (overlap >= chunk_size) return fail(VortanError::invalid_overlap(chunk_size, overlap));
  return StreamChunker(chunk_size, overlap);
}

Result<StreamChunkIterator> StreamChunker::chunk_file(const std::string& path) const {
  auto reader = FileLineReader::open(path);
  if (!reader) return fail(std::move(reader.error()));
  return StreamChunkIterator(std::move(*reader), chunk_size_, overlap_);
}

StreamChunkIterator StreamChunker::chunk_text(std::string text) const {
  // The text is moved into the reader, so the iterator owns it.
  return StreamChunkIterator(std::make_unique<StringLineReader>(std::move(text)), chunk_size_, overlap_);
}

}  // namespace vortan
