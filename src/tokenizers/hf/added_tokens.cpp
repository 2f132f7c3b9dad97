/*
 * Finds added tokens in text with a byte trie. `add` collects unique patterns with their settings
 * in `pending_` and `tokens_`; `build` then lays the trie out flat, with each node's edges as a
 * sorted slice of `labels_` and `targets_` and a 256-entry `root_` table for the first byte, and
 * releases `pending_`. `split` scans the text and asks `longest_at` for a match at each byte that
 * can start a token. It then applies the token's single-word and strip options and emits token
 * segments and the gap segments between them. After `build`, lookups only read these arrays.
 */
#include "tokenizers/hf/added_tokens.hpp"

#include <algorithm>
#include <cstring>
#include <map>

#include "core/text.hpp"
#include "tokenizers/hf/unicode.hpp"

namespace vortan::hf {

void AddedTokenMatcher::add(std::string_view pattern, const AddedToken& token) {
  // A pattern's entry index is its position in `tokens_`, and trie nodes refer to tokens by that
  // index. A repeated pattern is found by a linear scan and dropped, so the first token added
  // keeps it.
  if (pattern.empty()) return;
  for (const auto& [p, index] : pending_) {
    if (p == pattern) return;
  }
  pending_.emplace_back(std::string(pattern), static_cast<std::int32_t>(tokens_.size()));
  tokens_.push_back({token.id, token.single_word, token.lstrip, token.rstrip});
}

void AddedTokenMatcher::build() {
  // Build with ordered maps, then lay the trie out flat: each node's edges sorted by label.
  struct BuildNode {
    std::map<std::uint8_t, std::uint32_t> next;
    std::int32_t token = -1;
  };
  // Node 0 is the root. A child is always created after its parent, so no child gets index 0,
  // which lets `root_` use 0 for "no edge".
  std::vector<BuildNode> build(1);
  for (const auto& [pattern, index] : pending_) {
    std::uint32_t node = 0;
    for (char c : pattern) {
      auto b = static_cast<std::uint8_t>(c);
      auto it = build[node].next.find(b);
      if (it == build[node].next.end()) {
        build.emplace_back();
        auto child = static_cast<std::uint32_t>(build.size() - 1);
        build[node].next.emplace(b, child);
        node = child;
      } else {
        node = it->second;
      }
    }
    if (build[node].token < 0) build[node].token = index;
  }
  nodes_.assign(build.size(), {});
  labels_.clear();
  targets_.clear();
  // `std::map` iterates in key order, so each node's slice of `labels_` is sorted, as the binary
  // search in `longest_at` needs; `targets_` runs parallel to `labels_`.
  for (std::size_t n = 0; n < build.size(); ++n) {
    nodes_[n].edge_begin = static_cast<std::uint32_t>(labels_.size());
    nodes_[n].edge_count = static_cast<std::uint32_t>(build[n].next.size());
    nodes_[n].token = build[n].token;
    for (const auto& [label, child] : build[n].next) {
      labels_.push_back(label);
      targets_.push_back(child);
    }
  }
  std::fill(std::begin(root_), std::end(root_), 0u);
  for (const auto& [label, child] : build[0].next) root_[label] = child;
  // When every token begins with the same byte, `split` can jump to it with `memchr` instead of
  // testing each byte against `root_`.
  single_first_byte_ = build[0].next.size() == 1 ? build[0].next.begin()->first : -1;
  pending_.clear();
  pending_.shrink_to_fit();
}

// Requires `i < text.size()`. `j` is the offset just past the node reached, so a node with a token
// records `j` and the walk goes on looking for longer ones. E.g. with tokens "ab" and "abc" on
// "abd": "a" has no token, "ab" records 2, and "d" has no edge, so it returns 2. A real end is at
// least i + 1, so 0 cannot be confused with a match.
std::size_t AddedTokenMatcher::longest_at(std::string_view text, std::size_t i, std::int32_t& token) const {
  std::uint32_t node = root_[static_cast<std::uint8_t>(text[i])];
  if (node == 0) return 0;
  std::size_t best = 0;
  std::size_t j = i + 1;
  while (true) {
    const Node& n = nodes_[node];
    if (n.token >= 0) {
      best = j;
      token = n.token;
    }
    if (j >= text.size() || n.edge_count == 0) break;
    auto b = static_cast<std::uint8_t>(text[j]);
    const std::uint8_t* first = labels_.data() + n.edge_begin;
    const std::uint8_t* last = first + n.edge_count;
    const std::uint8_t* it = std::lower_bound(first, last, b);
    if (it == last || *it != b) break;
    node = targets_[n.edge_begin + static_cast<std::uint32_t>(it - first)];
    ++j;
  }
  return best;
}

namespace {

bool ends_with_word(std::string_view s) {
  if (s.empty()) return false;
  std::size_t i = s.size();
  return uni::is_word(text::decode_prev(s, i));
}

bool starts_with_word(std::string_view s) {
  if (s.empty()) return false;
  std::size_t i = 0;
  return uni::is_word(text::decode_next(s, i));
}

// Start of the white space that ends `s`.
std::size_t trailing_space_start(std::string_view s) {
  std::size_t i = s.size();
  while (i > 0) {
    std::size_t k = i;
    if (!uni::is_space(text::decode_prev(s, k))) break;
    i = k;
  }
  return i;
}

// Length of the white space that starts `s`.
std::size_t leading_space_end(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t k = i;
    if (!uni::is_space(text::decode_next(s, k))) break;
    i = k;
  }
  return i;
}

}  // namespace

void AddedTokenMatcher::split(std::string_view text, std::vector<Segment>& out) const {
  out.clear();
  auto n = static_cast<std::uint32_t>(text.size());
  // The result is never empty: an empty text still yields one gap.
  if (text.empty()) {
    out.push_back({0, 0, kNoId});
    return;
  }
  std::size_t start_offset = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    // Skip to the next byte that can start a token.
    if (single_first_byte_ >= 0) {
      const void* hit = std::memchr(text.data() + i, single_first_byte_, text.size() - i);
      if (!hit) break;
      i = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    } else {
      while (i < text.size() && root_[static_cast<std::uint8_t>(text[i])] == 0) ++i;
      if (i == text.size()) break;
    }
    std::int32_t index = -1;
    std::size_t match_end = longest_at(text, i, index);
    // The bytes here start a pattern but reach no token node, so the scan moves on by one byte.
    if (match_end == 0) {
      ++i;
      continue;
    }
    const Entry& token = tokens_[static_cast<std::size_t>(index)];
    std::size_t start = i, stop = match_end;
    // The search resumes after the match, whether or not it is kept.
    i = match_end;
    if (token.single_word) {
      // A single-word token needs a non-word character or the edge of the text on both sides;
      // otherwise the match is dropped and no segment is emitted for it.
      bool start_space = start == 0 || !ends_with_word(text.substr(0, start));
      bool stop_space = stop == text.size() || !starts_with_word(text.substr(stop));
      if (!start_space || !stop_space) continue;
    }
    if (token.lstrip) {
      // Spaces an earlier token already took stay with it.
      start = std::max(trailing_space_start(text.substr(0, start)), start_offset);
    }
    if (token.rstrip) stop += leading_space_end(text.substr(stop));
    // `start_offset` is the end of the last segment emitted, so the bytes between it and this
    // token become a gap, and `lstrip` never moves `start` below it.
    if (start_offset < start) {
      out.push_back({static_cast<std::uint32_t>(start_offset), static_cast<std::uint32_t>(start), kNoId});
    }
    out.push_back({static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(stop), token.id});
    start_offset = stop;
  }
  // What follows the last kept token becomes the final gap; when no token was kept, that is the
  // whole text.
  if (start_offset != n) out.push_back({static_cast<std::uint32_t>(start_offset), n, kNoId});
}

}  // namespace vortan::hf
