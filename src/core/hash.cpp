#include "core/hash.hpp"

#include <openssl/evp.h>

#include "core/error.hpp"

namespace vortan {

namespace {

// The algorithm is looked up once: an implicit fetch on every digest would search OpenSSL's provider store,
// under its lock, once per call.
const EVP_MD* sha256_md() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

// One digest context per thread, reused for every digest the thread computes.
struct ThreadContext {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~ThreadContext() { EVP_MD_CTX_free(ctx); }
};

}  // namespace

std::string sha256_hex(std::string_view data) {
  thread_local ThreadContext local;
  const EVP_MD* md = sha256_md();
  VORTAN_CHECK(md != nullptr && local.ctx != nullptr);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  bool ok = EVP_DigestInit_ex2(local.ctx, md, nullptr) == 1 && EVP_DigestUpdate(local.ctx, data.data(), data.size()) == 1 &&
            EVP_DigestFinal_ex(local.ctx, digest, &size) == 1;
  VORTAN_CHECK(ok && size == 32);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(2 * size, '\0');
  for (unsigned int k = 0; k < size; ++k) {
    out[2 * k] = kHex[digest[k] >> 4];
    out[2 * k + 1] = kHex[digest[k] & 0x0F];
  }
  return out;
}

}  // namespace vortan
