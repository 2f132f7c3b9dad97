// The engine's one error type and its result alias.
//
// Every engine operation that can fail returns `Result<T>`: either its value or a `VortanError`, never both.
// The engine throws no exceptions of its own, with one exception: a broken internal invariant throws
// `InternalFault` (see `VORTAN_CHECK`), which the binding turns into a Python exception instead of letting it
// abort the interpreter.
#pragma once

#include <cstdint>
#include <expected>
#include <stdexcept>
#include <string>
#include <utility>

namespace vortan {

enum class ErrorKind : std::uint8_t {
  EmptyInput,        ///< the text to chunk is empty or only whitespace
  InvalidChunkSize,  ///< a size setting is 0
  InvalidOverlap,    ///< an overlap setting is not smaller than the size it belongs to
  TokenizerError,    ///< a tokenizer failed to build or to encode
  ParseError,        ///< an input document failed to parse
  IoError,           ///< a file or directory failed to read or is not what was expected
  Generic,           ///< any other failure
};

/// An owned, movable error value; holds no references to inputs.
class VortanError {
 public:
  static VortanError empty_input() { return VortanError(ErrorKind::EmptyInput); }
  static VortanError invalid_chunk_size(std::uint64_t size) {
    VortanError e(ErrorKind::InvalidChunkSize);
    e.chunk_size_ = size;
    return e;
  }
  static VortanError invalid_overlap(std::uint64_t chunk_size, std::uint64_t overlap) {
    VortanError e(ErrorKind::InvalidOverlap);
    e.chunk_size_ = chunk_size;
    e.overlap_ = overlap;
    return e;
  }
  static VortanError tokenizer(std::string text) { return VortanError(ErrorKind::TokenizerError, std::move(text)); }
  static VortanError parse(std::string text) { return VortanError(ErrorKind::ParseError, std::move(text)); }
  static VortanError io(std::string text) { return VortanError(ErrorKind::IoError, std::move(text)); }
  static VortanError generic(std::string text) { return VortanError(ErrorKind::Generic, std::move(text)); }

  ErrorKind kind() const { return kind_; }
  /// The size of `InvalidChunkSize`, or the chunk size of `InvalidOverlap`.
  std::uint64_t chunk_size() const { return chunk_size_; }
  /// The overlap of `InvalidOverlap`.
  std::uint64_t overlap() const { return overlap_; }
  /// The text payload of `TokenizerError`, `ParseError`, `IoError` and `Generic`.
  const std::string& text() const { return text_; }

  /// The error's display text, e.g. "Invalid chunk size: 0 (must be > 0)".
  std::string message() const;
  /// The diagnostic form: the kind's name and its fields, e.g. "InvalidOverlap { chunk_size: 100, overlap: 150 }".
  std::string debug_string() const;

  friend bool operator==(const VortanError&, const VortanError&) = default;

 private:
  explicit VortanError(ErrorKind kind, std::string text = {}) : kind_(kind), text_(std::move(text)) {}

  ErrorKind kind_;
  std::uint64_t chunk_size_ = 0;
  std::uint64_t overlap_ = 0;
  std::string text_;
};

/// The name of a kind, as printed in diagnostics ("EmptyInput", "InvalidOverlap", ...).
const char* kind_name(ErrorKind kind);

template <class T>
using Result = std::expected<T, VortanError>;
using Status = Result<void>;

inline std::unexpected<VortanError> fail(VortanError error) { return std::unexpected(std::move(error)); }

/// Thrown only when an internal invariant is broken: a bug, never a property of the input.
class InternalFault : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

[[noreturn]] void throw_internal_fault(const char* condition, const char* file, int line);

}  // namespace vortan

/// Checks an internal invariant in every build type; a failure throws `vortan::InternalFault`.
#define VORTAN_CHECK(cond) \
  ((cond) ? static_cast<void>(0) : ::vortan::throw_internal_fault(#cond, __FILE__, __LINE__))
