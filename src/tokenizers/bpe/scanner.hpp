// Hand-written pre-tokenizers: the pieces of the published patterns, without a regular-expression engine.
#pragma once

#include <cstddef>
#include <string_view>

namespace vortan::bpe {

/// The three pre-tokenization patterns of the four encodings (p50k_base and r50k_base share one).
enum class PatternKind { Cl100k, O200k, P50k };

/// Cuts valid UTF-8 `text` into pieces from byte `pos` on: writes the ends (exclusive byte offsets) of up to
/// `max` consecutive pieces into `ends` and returns how many it wrote (0 only at the end of the text). Each
/// piece is the match that the encoding's pattern finds where the previous one ended, alternatives tried in
/// order with the backtracking the pattern implies; every character starts a match of these patterns, so the
/// pieces cover the text.
std::size_t piece_ends(PatternKind kind, std::string_view text, std::size_t pos, std::size_t* ends,
                       std::size_t max);

}  // namespace vortan::bpe
