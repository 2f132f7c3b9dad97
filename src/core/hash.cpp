#include "core/hash.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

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

namespace {
// The 128-bit product of `a` and `b`, folded to 64 bits.
inline std::uint64_t fold_multiply(std::uint64_t a, std::uint64_t b) {
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}
constexpr std::uint64_t kSeed0 = 0xa0761d6478bd642fULL, kSeed1 = 0xe7037ed1a0b428dbULL, kSeed2 = 0x8ebc6af09c88c6e3ULL;
}  // namespace

std::uint64_t hash_bytes(std::string_view data) {
  const char* p = data.data();
  const std::size_t n = data.size();
  std::uint64_t h = kSeed0 ^ n;
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    std::uint64_t a, b;
    std::memcpy(&a, p + i, 8);
    std::memcpy(&b, p + i + 8, 8);
    h = fold_multiply(a ^ kSeed1, b ^ h);
  }
  std::uint64_t a = 0, b = 0;
  const std::size_t rest = n - i;
  std::memcpy(&a, p + i, std::min<std::size_t>(rest, 8));
  if (rest > 8) std::memcpy(&b, p + i + 8, rest - 8);
  return fold_multiply(h ^ kSeed2, fold_multiply(a ^ kSeed1, b ^ kSeed0 ^ n));
}

}  // namespace vortan
