// The BPE targets' start-up, shared by both: building a tokenizer fills its lookup tables, which takes seconds in
// an instrumented build, so all four are built once, before the first input, and not against its timeout.
#pragma once

#include "tokenizers/bpe/bpe.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  for (vortan::TokenEncoding encoding : vortan::kTokenEncodings) vortan::shared_bpe(encoding);
  return 0;
}
