// Normalizers of tokenizer definitions: the "normalizer" value and its nested steps.
//
// Each normalizer rewrites one piece of text (the text between added tokens). Besides the text it tracks one
// fact the Metaspace pre-tokenizer needs: whether the first character of the result still stands for the start
// of the piece (`lead`). Deleting leading characters loses it; text inserted at the very start regains it.
//
// Normalizers are immutable after construction and safe for concurrent use.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"

namespace vortan::hf {

class Normalizer {
 public:
  virtual ~Normalizer() = default;
  /// Replaces `out` with the normalized form of `in` (valid UTF-8; `out` never aliases `in`). `lead` tells
  /// on entry whether `in` starts where the piece started, and on return whether `out` does.
  /// `TokenizerError` only when a regular expression gives up.
  virtual Status normalize(std::string_view in, std::string& out, bool& lead) const = 0;
};

/// Builds a normalizer from its JSON object. `TokenizerError` naming the type for an unsupported type or a
/// malformed setting, e.g. "Unsupported normalizer type: Foo".
Result<std::unique_ptr<Normalizer>> parse_normalizer(const Json& json);

}  // namespace vortan::hf
