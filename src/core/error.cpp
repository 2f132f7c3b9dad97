/*
 * Turns error values into text: kind_name gives each kind its printed name, message builds the
 * display text from the kind and its stored fields, debug_string builds the diagnostic form, and
 * throw_internal_fault raises the exception behind VORTAN_CHECK.
 */
#include "core/error.hpp"

namespace vortan {

const char* kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::EmptyInput: return "EmptyInput";
    case ErrorKind::InvalidChunkSize: return "InvalidChunkSize";
    case ErrorKind::InvalidOverlap: return "InvalidOverlap";
    case ErrorKind::TokenizerError: return "TokenizerError";
    case ErrorKind::ParseError: return "ParseError";
    case ErrorKind::IoError: return "IoError";
    case ErrorKind::Generic: return "Generic";
  }
  // Each listed kind returns inside the switch, so this return is reached only for a value outside
  // the enumerators.
  return "Generic";
}

std::string VortanError::message() const {
  using std::to_string;
  switch (kind_) {
    case ErrorKind::EmptyInput: return "Empty input text provided";
    case ErrorKind::InvalidChunkSize: return "Invalid chunk size: " + to_string(chunk_size_) + " (must be > 0)";
    case ErrorKind::InvalidOverlap:
      // With chunk_size 100 and overlap 150 this reads "Invalid chunk overlap: 150 (must be
      // strictly less than chunk_size 100)".
      return "Invalid chunk overlap: " + to_string(overlap_) + " (must be strictly less than chunk_size " +
             to_string(chunk_size_) + ")";
    case ErrorKind::TokenizerError: return "Tokenizer error: " + text_;
    case ErrorKind::ParseError: return "Document parse error: " + text_;
    case ErrorKind::IoError: return "IO error: " + text_;
    case ErrorKind::Generic: return "Generic error: " + text_;
  }
  return "Generic error: " + text_;
}

std::string VortanError::debug_string() const {
  using std::to_string;
  switch (kind_) {
    case ErrorKind::EmptyInput: return "EmptyInput";
    case ErrorKind::InvalidChunkSize: return "InvalidChunkSize(" + to_string(chunk_size_) + ")";
    case ErrorKind::InvalidOverlap:
      return "InvalidOverlap { chunk_size: " + to_string(chunk_size_) + ", overlap: " + to_string(overlap_) + " }";
    // Each kind that carries text lands here and prints as its kind_name followed by the text in
    // quotes.
    default: return std::string(kind_name(kind_)) + "(\"" + text_ + "\")";
  }
}

void throw_internal_fault(const char* condition, const char* file, int line) {
  // The message holds the checked condition's source text, its file and its line.
  throw InternalFault(std::string("internal invariant broken: ") + condition + " (" + file + ":" +
                      std::to_string(line) + ")");
}

}  // namespace vortan
