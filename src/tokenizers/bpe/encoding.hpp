// The four published BPE encodings and their names.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vortan {

/// The supported encodings, in their fixed order.
enum class TokenEncoding : std::uint8_t { Cl100kBase, O200kBase, P50kBase, R50kBase };

inline constexpr std::array<TokenEncoding, 4> kTokenEncodings = {
    TokenEncoding::Cl100kBase, TokenEncoding::O200kBase, TokenEncoding::P50kBase, TokenEncoding::R50kBase};

/// "cl100k_base", "o200k_base", "p50k_base" or "r50k_base".
std::string_view canonical_name(TokenEncoding encoding);

/// The encoding whose canonical name is exactly `name`.
std::optional<TokenEncoding> encoding_from_canonical_name(std::string_view name);

/// A user-given encoding name: lower-cased (full Unicode lower-casing) with every "-" replaced by "_".
std::string normalize_encoding_name(std::string_view name);

/// Resolves a normalized name: a canonical name, the name without "_base", or a model name
/// ("gpt_4" and "gpt_3.5_turbo" for cl100k_base, "gpt_4o" for o200k_base).
std::optional<TokenEncoding> resolve_encoding_name(std::string_view normalized);

}  // namespace vortan
