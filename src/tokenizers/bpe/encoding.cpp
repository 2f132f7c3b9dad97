/*
 * Maps each of the four encodings to its canonical name and turns a user-given name into an
 * encoding: normalization lower-cases the name and replaces hyphens with underscores, then
 * resolution tries the canonical names before a fixed alias list.
 */
#include "tokenizers/bpe/encoding.hpp"

#include "core/text.hpp"

namespace vortan {

std::string_view canonical_name(TokenEncoding encoding) {
  switch (encoding) {
    case TokenEncoding::Cl100kBase: return "cl100k_base";
    case TokenEncoding::O200kBase: return "o200k_base";
    case TokenEncoding::P50kBase: return "p50k_base";
    case TokenEncoding::R50kBase: return "r50k_base";
  }
  // Reached only for a value that is none of the four enumerators, such as an integer cast to the
  // enum.
  return "cl100k_base";
}

std::optional<TokenEncoding> encoding_from_canonical_name(std::string_view name) {
  for (TokenEncoding e : kTokenEncodings)
    if (canonical_name(e) == name) return e;
  return std::nullopt;
}

std::string normalize_encoding_name(std::string_view name) {
  std::string out = text::to_lower(name);
  for (char& c : out)
    if (c == '-') c = '_';
  return out;
}

std::optional<TokenEncoding> resolve_encoding_name(std::string_view normalized) {
  struct Alias {
    std::string_view name;
    TokenEncoding encoding;
  };
  static constexpr Alias kAliases[] = {
      {"cl100k", TokenEncoding::Cl100kBase}, {"o200k", TokenEncoding::O200kBase},
      {"p50k", TokenEncoding::P50kBase},     {"r50k", TokenEncoding::R50kBase},
      {"gpt_4", TokenEncoding::Cl100kBase},  {"gpt_3.5_turbo", TokenEncoding::Cl100kBase},
      {"gpt_4o", TokenEncoding::O200kBase},
  };
  // Canonical names are tried first, so "cl100k_base" resolves directly, while "GPT-4", normalized
  // to "gpt_4", falls through to the alias list.
  if (auto e = encoding_from_canonical_name(normalized)) return e;
  for (const Alias& a : kAliases)
    if (a.name == normalized) return a.encoding;
  return std::nullopt;
}

}  // namespace vortan
