// Content digests.
#pragma once

#include <string>
#include <string_view>

namespace vortan {

/// The SHA-256 digest of the bytes of `data`, as 64 lower-case hexadecimal digits.
/// Safe to call from several threads at once.
std::string sha256_hex(std::string_view data);

}  // namespace vortan
