// Regular expressions of tokenizer definitions, on PCRE2 (UTF, UCP, JIT).
//
// Definitions write their patterns for Oniguruma (Ruby syntax). `Regex::compile` rewrites the few constructs
// whose meaning differs in PCRE2: `\uHHHH` escapes, `\h` (a hex digit in Ruby), `\s` (White_Space only; PCRE2
// also counts U+180E), `\w` (Unicode word characters), and `^`/`$`, which are line anchors in Ruby.
//
// A compiled `Regex` is immutable and safe for concurrent use by any number of threads: match data and the JIT
// stack are per thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace vortan::hf {

/// A byte range `[begin, end)` of a text.
struct ByteRange {
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
};

class Regex {
 public:
  /// Compiles an Oniguruma-style pattern. `TokenizerError` with PCRE2's message when it does not compile.
  static Result<Regex> compile(std::string_view pattern);
  /// A pattern matching `literal` exactly.
  static Result<Regex> literal(std::string_view literal);

  /// Appends the matches of `text` (valid UTF-8) to `out`, left to right and non-overlapping. After an empty
  /// match the search resumes one character later, and an empty match right where the previous match ended is
  /// skipped. `TokenizerError` when the engine gives up (its match or stack limits).
  Status find_all(std::string_view text, std::vector<ByteRange>& out) const;

 private:
  struct Code;
  std::shared_ptr<const Code> code_;
};

/// The PCRE2 form of an Oniguruma-style pattern (exposed for tests).
std::string translate_pattern(std::string_view pattern);

}  // namespace vortan::hf
