// The BPE decoder on any list of ids: text for ids of the vocabulary forming valid UTF-8, an error otherwise.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_common.hpp"
#include "tokenizers/bpe/bpe.hpp"

#include "fuzz_bpe_init.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vortan;
  fuzz::Input in(data, size);
  const TokenEncoding encoding = kTokenEncodings[in.byte() % kTokenEncodings.size()];
  const std::string_view rest = in.rest();
  // Ids as little-endian 24-bit numbers (the vocabularies are under 2^18), with every 8th taken whole so that
  // ids far out of range are tried too.
  std::vector<TokenId> ids;
  for (std::size_t i = 0; i + 3 <= rest.size(); i += 3) {
    TokenId id = static_cast<std::uint8_t>(rest[i]) | static_cast<std::uint8_t>(rest[i + 1]) << 8 |
                 static_cast<TokenId>(static_cast<std::uint8_t>(rest[i + 2])) << 16;
    if ((i / 3) % 8 == 7) id |= 0xff000000u;
    ids.push_back(id);
  }

  const std::shared_ptr<const BpeTokenizer> bpe = shared_bpe(encoding);
  std::string expected;
  bool known = true;
  for (TokenId id : ids) {
    const std::string_view bytes = bpe->token_bytes(id);
    if (bytes.empty()) known = false;
    expected += bytes;
  }
  auto decoded = bpe->decode(ids);
  if (known && text::is_valid_utf8(expected)) {
    fuzz::check(decoded.has_value() && *decoded == expected, "decode joins the tokens' bytes");
  } else {
    fuzz::check(!decoded.has_value(), "decode fails on unknown ids or broken UTF-8");
  }
  return 0;
}
