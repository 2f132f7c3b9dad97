// Content digests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vortan {

/// The SHA-256 digest of the bytes of `data`, as 64 lower-case hexadecimal digits.
/// Safe to call from several threads at once.
std::string sha256_hex(std::string_view data);

/// A fast 64-bit hash of the bytes of `data` for in-memory hash tables (not cryptographic, not stable across
/// versions): about 16 bytes per multiplication.
std::uint64_t hash_bytes(std::string_view data);

}  // namespace vortan
