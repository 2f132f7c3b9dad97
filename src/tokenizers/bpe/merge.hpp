// The rank-driven byte-pair merge of one pre-tokenized piece.
#pragma once

#include <string_view>
#include <vector>

#include "tokenizers/bpe/ranks.hpp"

namespace vortan::bpe {

/// Pieces of at least this many bytes merge through a heap; shorter ones through a linear scan.
inline constexpr std::size_t kHeapMergeMinBytes = 64;

/// Appends the ranks of `piece` (non-empty) to `out`: starting from single bytes, repeatedly merges the
/// adjacent pair whose concatenation has the lowest rank (the leftmost such pair on ties) until no adjacent
/// pair is a token. Every single byte must be a token of `ranks`.
void encode_piece(const RankTable& ranks, std::string_view piece, std::vector<Rank>& out);

/// `encode_piece` for a piece known not to be a whole token.
void merge_piece(const RankTable& ranks, std::string_view piece, std::vector<Rank>& out);

/// The same, always through the linear scan or always through the heap; for tests.
void merge_linear(const RankTable& ranks, std::string_view piece, std::vector<Rank>& out);
void merge_heap(const RankTable& ranks, std::string_view piece, std::vector<Rank>& out);

}  // namespace vortan::bpe
