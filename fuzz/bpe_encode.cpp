// The BPE encoder of each encoding: decode(encode(text)) gives the text back, and the counting and
// length-only paths agree with the ids.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <numeric>
#include <vector>

#include "fuzz_common.hpp"
#include "tokenizers/bpe/bpe.hpp"

#include "fuzz_bpe_init.hpp"

// Takes one byte choosing the encoding and treats the rest as the text. It then checks that the
// shared BPE tokenizer's ids, its token count and its per-token byte lengths all describe the same
// tokenization, and that decoding the ids gives back the text exactly. Any failed check aborts the
// process.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vortan;
  fuzz::Input in(data, size);
  // byte() returns 0 on empty input, so an empty input falls to the first encoding.
  const TokenEncoding encoding = kTokenEncodings[in.byte() % kTokenEncodings.size()];
  const std::string_view text = in.rest();
  // Non-UTF-8 text returns -1, which keeps it out of libFuzzer's corpus. The round trip is only
  // checked on valid text.
  if (!text::is_valid_utf8(text)) return -1;

  const std::shared_ptr<const BpeTokenizer> bpe = shared_bpe(encoding);
  const std::vector<TokenId> ids = bpe->encode_ordinary(text);
  fuzz::check(bpe->count_tokens(text) == ids.size(), "count_tokens agrees with encode");
  std::vector<std::uint16_t> lengths;
  bpe->encode_token_lengths(text, lengths);
  fuzz::check(lengths.size() == ids.size(), "one length per token");
  std::size_t total = 0;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    fuzz::check(lengths[i] == bpe->token_bytes(ids[i]).size(), "length is the token's byte length");
    total += lengths[i];
  }
  // The lengths must sum to the text's size, so the tokens cover every byte once.
  fuzz::check(total == text.size(), "token lengths add up to the text");
  auto decoded = bpe->decode(ids);
  fuzz::check(decoded.has_value() && *decoded == text, "decode(encode(text)) == text");
  return 0;
}
