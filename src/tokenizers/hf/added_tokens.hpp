// Finding added tokens in text: leftmost-longest matching of many literal strings at once, with the
// single-word and strip options of each token.
//
// Immutable after `build`; safe for concurrent use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tokenizers/hf/hf.hpp"

namespace vortan::hf {

/// A range of a text, and the id of the added token found there (`kNoId` for the text between tokens).
struct Segment {
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
  TokenId id = kNoId;
};

class AddedTokenMatcher {
 public:
  /// Adds `token`, to be found as the text `pattern` (its content, or its normalized content). Of two tokens
  /// with the same pattern the first one added wins. Empty patterns are ignored.
  void add(std::string_view pattern, const AddedToken& token);
  /// Builds the search structure; call once after the last `add`.
  void build();
  bool empty() const { return tokens_.empty(); }

  /// Replaces `out` with the segments of `text`, in order: tokens and the non-empty gaps between them. An
  /// empty text gives one empty gap. Matches are leftmost-longest and non-overlapping; a `single_word` token
  /// inside a word is skipped; `lstrip`/`rstrip` tokens take the white space before/after them along.
  void split(std::string_view text, std::vector<Segment>& out) const;

 private:
  struct Entry {
    TokenId id;
    bool single_word, lstrip, rstrip;
  };
  struct Node {
    std::uint32_t edge_begin = 0;
    std::uint32_t edge_count = 0;
    std::int32_t token = -1;  // index into tokens_, or -1
  };
  // Walks the trie from byte `i` on; returns the end of the longest match there (0 when none) and its token.
  std::size_t longest_at(std::string_view text, std::size_t i, std::int32_t& token) const;

  std::vector<std::pair<std::string, std::int32_t>> pending_;
  std::vector<Entry> tokens_;
  std::vector<Node> nodes_;
  std::vector<std::uint8_t> labels_;
  std::vector<std::uint32_t> targets_;
  std::uint32_t root_[256] = {};  // child of the root for each byte, 0 when none (the root is node 0)
  int single_first_byte_ = -1;    // the first byte of every token when they all share one, else -1
};

}  // namespace vortan::hf
