// Pre-tokenizers of tokenizer definitions: the "pre_tokenizer" value and its nested steps.
//
// A pre-tokenizer cuts the pieces of a `PreTokenizeBuffer` into smaller pieces, and some rewrite their text
// (ByteLevel maps bytes to its printable alphabet, Metaspace replaces spaces). Pieces that already carry an
// added token's id pass through unchanged.
//
// Pre-tokenizers are immutable after construction and safe for concurrent use.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "tokenizers/hf/hf.hpp"

namespace vortan::hf {

/// A piece of `PreTokenizeBuffer::text` while the text side runs.
struct Span {
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
  TokenId id = kNoId;
  /// The piece starts at the very start of the input text (Metaspace's "first" scheme needs to know).
  bool first = false;
};

/// Pieces and their text, plus a second set that steps write into before the two are swapped.
struct PreTokenizeBuffer {
  std::string text;
  std::vector<Span> spans;
  std::string next_text;
  std::vector<Span> next_spans;
};

class PreTokenizer {
 public:
  virtual ~PreTokenizer() = default;
  /// Cuts (and possibly rewrites) the pieces of `buffer` in place. No piece is left empty.
  /// `TokenizerError` only when a regular expression gives up.
  virtual Status pre_tokenize(PreTokenizeBuffer& buffer) const = 0;
};

/// Builds a pre-tokenizer from its JSON object. `TokenizerError` naming the type for an unsupported type or a
/// malformed setting, e.g. "Unsupported pre-tokenizer type: Foo".
Result<std::unique_ptr<PreTokenizer>> parse_pre_tokenizer(const Json& json);

/// The GPT-2 byte alphabet: the UTF-8 text of the printable character that stands for each byte.
const std::array<std::string, 256>& byte_level_alphabet();

}  // namespace vortan::hf
