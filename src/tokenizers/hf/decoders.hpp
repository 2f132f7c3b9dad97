// The decoders of a `tokenizer.json` definition: they turn the token strings of decoded ids back into text.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace vortan::hf {

/// One decoder (or a sequence of them). Immutable; safe for concurrent use.
class Decoder {
 public:
  virtual ~Decoder() = default;
  /// Rewrites `tokens` in place; the decoded text is the final tokens joined without separator.
  virtual Status decode_chain(std::vector<std::string>& tokens) const = 0;
};

/// Builds the decoder of a definition's "decoder" value: ByteLevel, WordPiece, Metaspace, BPEDecoder,
/// ByteFallback, Fuse, Strip, Replace, CTC or Sequence. `TokenizerError` naming the type for any other, or
/// naming the setting that is malformed.
Result<std::unique_ptr<Decoder>> build_decoder(const Json& definition);

/// `bytes` as UTF-8 with every ill-formed sequence replaced by U+FFFD (one per maximal invalid subpart),
/// appended to `out`.
void append_utf8_lossy(std::string& out, std::string_view bytes);

}  // namespace vortan::hf
