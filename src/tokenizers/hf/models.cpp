#include "tokenizers/hf/models.hpp"

#include <absl/container/flat_hash_map.h>
#include <absl/hash/hash.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <span>
#include <limits>

#include "core/parallel.hpp"
#include "core/text.hpp"

// Notes on speed (perf and bench/cpp/bench_hf_engine over 2 MB of the KJV on the gpt2, bert, t5 and gemma3
// definitions; a busy 2-core VM, so figures vary by a third between runs):
// - Most pieces of prose repeat, so the ids of short pieces are memoised per thread (`PieceMemo`) for the BPE,
//   WordPiece and Unigram models, keyed by the model's serial number and the piece; the serial number (never
//   reused, unlike an address) keeps entries of a destroyed model from answering for a new one. Measured:
//   Unigram (t5) 3.3 -> 12.7 MB/s (its trie walk was half the time), WordPiece (bert) 24 -> 28 MB/s, BPE (gpt2)
//   24 -> 30 MB/s.
// - A BPE merge of a short piece is a linear scan for the lowest packed (rank, new id) pair on small arrays;
//   long pieces use a heap with stale entries skipped. Pairs are looked up by ids, not strings.
// - The first symbols of a BPE word are characters, each looked up with the continuing-subword prefix and the
//   end-of-word suffix where they apply; characters below U+0800 (all of a byte-level alphabet) are answered
//   from a table built once.
// - WordPiece never tries a candidate longer than the longest token, which turns its quadratic search on long
//   words into a linear one without changing its result.
// - Loading: the three vocabulary lookups of each merge are cache misses on large vocabularies (gemma3: 515k
//   merges, 262k tokens; lookups and their string compares were about 45% of the load). They run on the worker
//   pool: gemma3 1.13 s -> 0.73-0.86 s engine-only.

namespace vortan::hf {

namespace {

constexpr std::uint64_t kNoPair = std::numeric_limits<std::uint64_t>::max();

std::uint64_t next_serial() {
  static std::atomic<std::uint64_t> serial{1};
  return serial.fetch_add(1, std::memory_order_relaxed);
}

/// Token strings and ids, both ways. The strings live in one buffer; the map's keys view it.
class Vocabulary {
 public:
  void build(std::span<const VocabEntry> entries) {
    std::size_t bytes = 0;
    TokenId max_id = 0;
    for (const auto& [token, id] : entries) {
      bytes += token.size();
      max_id = std::max(max_id, id);
    }
    arena_.reserve(bytes);
    std::vector<std::uint32_t> offsets;
    offsets.reserve(entries.size());
    for (const auto& [token, id] : entries) {
      offsets.push_back(static_cast<std::uint32_t>(arena_.size()));
      arena_.append(token);
    }
    ids_.reserve(entries.size());
    // Dense ids index a vector; a definition with far-apart ids gets a map instead of a huge vector.
    dense_ = entries.empty() || std::size_t{max_id} < 4 * entries.size() + 65536;
    if (dense_) by_id_.assign(entries.empty() ? 0 : std::size_t{max_id} + 1, Slot{0, kNoSlot});
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const std::string_view token(arena_.data() + offsets[i], entries[i].first.size());
      const TokenId id = entries[i].second;
      ids_.insert_or_assign(token, id);  // of duplicate strings the last wins
      const Slot slot{offsets[i], static_cast<std::uint32_t>(token.size())};
      if (dense_)
        by_id_[id] = slot;
      else
        sparse_by_id_.insert_or_assign(id, slot);
      max_token_bytes_ = std::max(max_token_bytes_, token.size());
    }
  }

  TokenId find(std::string_view token) const {
    auto it = ids_.find(token);
    return it == ids_.end() ? kNoId : it->second;
  }

  std::optional<std::string_view> token(TokenId id) const {
    Slot slot{0, kNoSlot};
    if (dense_) {
      if (id < by_id_.size()) slot = by_id_[id];
    } else if (auto it = sparse_by_id_.find(id); it != sparse_by_id_.end()) {
      slot = it->second;
    }
    if (slot.length == kNoSlot) return std::nullopt;
    return std::string_view(arena_.data() + slot.offset, slot.length);
  }

  std::size_t max_token_bytes() const { return max_token_bytes_; }
  std::size_t size() const { return ids_.size(); }

 private:
  static constexpr std::uint32_t kNoSlot = 0xFFFFFFFFu;
  struct Slot {
    std::uint32_t offset;
    std::uint32_t length;
  };
  std::string arena_;
  absl::flat_hash_map<std::string_view, TokenId> ids_;
  bool dense_ = true;
  std::vector<Slot> by_id_;
  absl::flat_hash_map<TokenId, Slot> sparse_by_id_;
  std::size_t max_token_bytes_ = 0;
};

/// "<0xAB>": the token a byte falls back to.
std::string byte_token(unsigned char b) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string s = "<0x";
  s += kHex[b >> 4];
  s += kHex[b & 15];
  s += '>';
  return s;
}

/// The ids of recently seen short pieces, per thread, for every model: a direct-mapped table keyed by the
/// model's serial number and the piece. Most words of prose and code repeat, so most pieces are answered here.
class PieceMemo {
 public:
  static constexpr std::size_t kMaxBytes = 24;  ///< longer pieces are not memoised
  static constexpr std::size_t kMaxIds = 10;    ///< nor are pieces of more ids

  /// Appends the memoised ids of `piece` and returns true, or returns false and remembers where to store them.
  bool find(std::uint64_t serial, std::string_view piece, std::vector<TokenId>& ids) {
    slot_ = nullptr;
    if (piece.size() > kMaxBytes) return false;
    hash_ = absl::HashOf(piece);
    Entry& e = entries_[hash_ & (kSlots - 1)];
    if (e.serial == serial && e.hash == hash_ && e.length == piece.size() &&
        std::memcmp(e.bytes, piece.data(), piece.size()) == 0) {
      ids.insert(ids.end(), e.ids, e.ids + e.count);
      return true;
    }
    slot_ = &e;
    return false;
  }

  /// Stores `result` for the piece of the last unsuccessful `find`.
  void store(std::uint64_t serial, std::string_view piece, std::span<const TokenId> result) {
    if (!slot_ || result.size() > kMaxIds) return;
    slot_->serial = serial;
    slot_->hash = hash_;
    slot_->length = static_cast<std::uint8_t>(piece.size());
    slot_->count = static_cast<std::uint8_t>(result.size());
    std::memcpy(slot_->bytes, piece.data(), piece.size());
    std::copy(result.begin(), result.end(), slot_->ids);
    slot_ = nullptr;
  }

  static PieceMemo& of_thread() {
    thread_local PieceMemo memo;
    return memo;
  }

 private:
  static constexpr std::size_t kSlots = 4096;
  struct Entry {
    std::uint64_t serial = 0;
    std::uint64_t hash = 0;
    std::uint8_t length = 0;
    std::uint8_t count = 0;
    char bytes[kMaxBytes];
    TokenId ids[kMaxIds];
  };
  std::vector<Entry> entries_ = std::vector<Entry>(kSlots);
  Entry* slot_ = nullptr;
  std::uint64_t hash_ = 0;
};

// ---------------------------------------------------------------------------------------------------------
// BPE

class BpeModel final : public Model {
 public:
  Status init(const BpeSettings& s);
  Status tokenize(std::string_view piece, std::vector<TokenId>& ids) const override;
  std::optional<std::string_view> id_to_token(TokenId id) const override { return vocab_.token(id); }
  TokenId token_to_id(std::string_view token) const override { return vocab_.find(token); }
  std::size_t vocab_size() const override { return vocab_.size(); }

 private:
  /// Symbols shorter than this merge through the linear scan; longer ones through the heap.
  static constexpr std::size_t kHeapMergeMinSymbols = 48;
  static constexpr char32_t kCharTableSize = 0x800;

  std::uint64_t pair(TokenId a, TokenId b) const {
    auto it = merges_.find(std::uint64_t{a} << 32 | b);
    return it == merges_.end() ? kNoPair : it->second;
  }
  /// The id of the character `c` (its UTF-8 bytes) with the prefix and suffix its position asks for.
  TokenId char_id(std::string_view c, char32_t cp, bool first, bool last, std::string& scratch) const;
  Status symbols_of(std::string_view word, std::vector<TokenId>& symbols) const;
  void merge_linear(std::vector<TokenId>& symbols) const;
  void merge_heap(std::vector<TokenId>& symbols) const;

  Vocabulary vocab_;
  absl::flat_hash_map<std::uint64_t, std::uint64_t> merges_;  // (left << 32 | right) -> (rank << 32 | merged)
  TokenId unk_id_ = kNoId;
  bool unk_token_missing_ = false;  // an unknown token is named but not in the vocabulary
  std::string prefix_, suffix_;
  bool fuse_unk_ = false, byte_fallback_ = false, ignore_merges_ = false;
  std::array<TokenId, 256> byte_ids_{};
  // char_ids_[variant][cp]: variant bit 1 = not first (prefix), bit 0 = last (suffix).
  std::vector<TokenId> char_ids_[4];
  std::uint64_t serial_ = next_serial();
};

Status BpeModel::init(const BpeSettings& s) {
  vocab_.build(s.vocab);
  if (s.unk_token) {
    unk_id_ = vocab_.find(*s.unk_token);
    // A missing unknown token is an error only once some character needs it, as in the reference.
  }
  unk_token_missing_ = s.unk_token.has_value() && unk_id_ == kNoId;
  if (s.continuing_subword_prefix) prefix_ = *s.continuing_subword_prefix;
  if (s.end_of_word_suffix) suffix_ = *s.end_of_word_suffix;
  fuse_unk_ = s.fuse_unk;
  byte_fallback_ = s.byte_fallback;
  ignore_merges_ = s.ignore_merges;
  for (int b = 0; b < 256; ++b) byte_ids_[b] = vocab_.find(byte_token(static_cast<unsigned char>(b)));

  // The three vocabulary lookups of every merge miss the cache on large vocabularies and dominate loading, so
  // they run on the worker pool in blocks; the map is then filled in rank order (of repeated pairs the last
  // merge wins). A merge that cannot be resolved is marked and reported afterwards, the first in rank order.
  const std::size_t count = s.merges.size();
  constexpr std::uint64_t kUnresolved = ~std::uint64_t{0};
  std::vector<std::uint64_t> keys(count), values(count);
  constexpr std::size_t kBlock = 16384;
  Status resolved = parallel_for_each((count + kBlock - 1) / kBlock, [&](std::size_t block) -> Status {
    std::string joined;
    const std::size_t end = std::min(count, (block + 1) * kBlock);
    for (std::size_t rank = block * kBlock; rank < end; ++rank) {
      values[rank] = kUnresolved;
      const auto& [a, b] = s.merges[rank];
      const TokenId a_id = vocab_.find(a), b_id = vocab_.find(b);
      if (a_id == kNoId || b_id == kNoId) continue;
      // The right token's continuing-subword prefix is dropped from the joined token.
      std::string_view right = b;
      if (!prefix_.empty()) {
        if (right.size() < prefix_.size() || !text::is_valid_utf8(right.substr(prefix_.size()))) continue;
        right.remove_prefix(prefix_.size());
      }
      joined.assign(a);
      joined.append(right);
      const TokenId merged = vocab_.find(joined);
      if (merged == kNoId) continue;
      keys[rank] = std::uint64_t{a_id} << 32 | b_id;
      values[rank] = std::uint64_t{rank} << 32 | merged;
    }
    return {};
  });
  if (!resolved) return resolved;
  for (std::size_t rank = 0; rank < count; ++rank) {
    if (values[rank] != kUnresolved) continue;
    const auto& [a, b] = s.merges[rank];
    for (std::string_view token : {a, b})
      if (vocab_.find(token) == kNoId)
        return fail(VortanError::tokenizer("BPE merge token not in the vocabulary: " + std::string(token)));
    if (!prefix_.empty() && (b.size() < prefix_.size() || !text::is_valid_utf8(b.substr(prefix_.size()))))
      return fail(VortanError::tokenizer("BPE merge token lacks the continuing-subword prefix: " + std::string(b)));
    return fail(VortanError::tokenizer("BPE merge token not in the vocabulary: " + std::string(a) +
                                       std::string(b.substr(prefix_.size()))));
  }
  merges_.reserve(count);
  for (std::size_t rank = 0; rank < count; ++rank) merges_.insert_or_assign(keys[rank], values[rank]);

  std::string scratch;
  for (int variant = 0; variant < 4; ++variant) {
    char_ids_[variant].resize(kCharTableSize);
    for (char32_t cp = 0; cp < kCharTableSize; ++cp) {
      std::string c;
      text::append_utf8(c, cp);
      scratch.clear();
      if (variant & 2) scratch += prefix_;
      scratch += c;
      if (variant & 1) scratch += suffix_;
      char_ids_[variant][cp] = vocab_.find(scratch);
    }
  }
  return {};
}

TokenId BpeModel::char_id(std::string_view c, char32_t cp, bool first, bool last, std::string& scratch) const {
  if (cp < kCharTableSize) return char_ids_[(first ? 0 : 2) | (last ? 1 : 0)][cp];
  if ((first || prefix_.empty()) && (!last || suffix_.empty())) return vocab_.find(c);
  scratch.clear();
  if (!first) scratch += prefix_;
  scratch += c;
  if (last) scratch += suffix_;
  return vocab_.find(scratch);
}

Status BpeModel::symbols_of(std::string_view word, std::vector<TokenId>& symbols) const {
  symbols.clear();
  std::string scratch, with_affixes;
  // A pending unknown token; with fuse_unk, consecutive unknown characters share one.
  bool pending_unk = false;
  for (std::size_t i = 0; i < word.size();) {
    const std::size_t start = i;
    const char32_t cp = text::decode_next(word, i);
    const bool first = start == 0, last = i == word.size();
    const std::string_view c = word.substr(start, i - start);
    const TokenId id = char_id(c, cp, first, last, scratch);
    if (id != kNoId) {
      if (pending_unk) symbols.push_back(unk_id_);
      pending_unk = false;
      symbols.push_back(id);
      continue;
    }
    if (byte_fallback_) {
      // The bytes of the character as looked up, prefix and suffix included.
      with_affixes.clear();
      if (!first) with_affixes += prefix_;
      with_affixes += c;
      if (last) with_affixes += suffix_;
      bool all = true;
      for (unsigned char b : with_affixes) all = all && byte_ids_[b] != kNoId;
      if (all) {
        for (unsigned char b : with_affixes) symbols.push_back(byte_ids_[b]);
        continue;
      }
    }
    if (unk_token_missing_) return fail(VortanError::tokenizer("the unknown token is not in the vocabulary"));
    if (unk_id_ == kNoId) continue;  // no unknown token: the character is dropped
    if (pending_unk && !fuse_unk_) symbols.push_back(unk_id_);
    pending_unk = true;
  }
  if (pending_unk) symbols.push_back(unk_id_);
  return {};
}

void BpeModel::merge_linear(std::vector<TokenId>& symbols) const {
  const std::size_t n = symbols.size();
  std::uint64_t ranks[kHeapMergeMinSymbols];
  TokenId* ids = symbols.data();
  for (std::size_t k = 0; k + 1 < n; ++k) ranks[k] = pair(ids[k], ids[k + 1]);
  std::size_t count = n;
  while (count > 1) {
    std::uint64_t best = kNoPair;
    for (std::size_t k = 0; k + 1 < count; ++k) best = ranks[k] < best ? ranks[k] : best;
    if (best == kNoPair) break;
    std::size_t i = 0;
    while (ranks[i] != best) ++i;  // the leftmost pair of that rank
    ids[i] = static_cast<TokenId>(best);
    for (std::size_t k = i + 1; k + 1 < count; ++k) {
      ids[k] = ids[k + 1];
      ranks[k] = ranks[k + 1];
    }
    --count;
    if (i + 1 < count) ranks[i] = pair(ids[i], ids[i + 1]);
    if (i > 0) ranks[i - 1] = pair(ids[i - 1], ids[i]);
  }
  symbols.resize(count);
}

void BpeModel::merge_heap(std::vector<TokenId>& symbols) const {
  const std::size_t n = symbols.size();
  struct Scratch {
    std::vector<std::uint32_t> next, prev;
    std::vector<std::uint64_t> rank;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> heap;
  };
  thread_local Scratch s;
  s.next.resize(n);
  s.prev.resize(n);
  s.rank.assign(n, kNoPair);
  s.heap.clear();
  const std::uint32_t kEnd = static_cast<std::uint32_t>(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    s.next[i] = i + 1;
    s.prev[i] = i == 0 ? kEnd : i - 1;
  }
  // Entries (rank << 32 | merged, position): ordered by rank, then leftmost.
  using Entry = std::pair<std::uint64_t, std::uint32_t>;
  auto push = [&](std::uint32_t i) {
    if (s.rank[i] == kNoPair) return;
    s.heap.emplace_back(s.rank[i], i);
    std::push_heap(s.heap.begin(), s.heap.end(), std::greater<Entry>{});
  };
  for (std::uint32_t i = 0; i + 1 < n; ++i) {
    s.rank[i] = pair(symbols[i], symbols[i + 1]);
    if (s.rank[i] != kNoPair) s.heap.emplace_back(s.rank[i], i);
  }
  std::make_heap(s.heap.begin(), s.heap.end(), std::greater<Entry>{});
  std::vector<bool> dead(n, false);
  while (!s.heap.empty()) {
    std::pop_heap(s.heap.begin(), s.heap.end(), std::greater<Entry>{});
    const auto [r, i] = s.heap.back();
    s.heap.pop_back();
    if (dead[i] || s.rank[i] != r) continue;  // stale: the pair at i changed
    const std::uint32_t j = s.next[i];
    symbols[i] = static_cast<TokenId>(r);
    dead[j] = true;
    s.next[i] = s.next[j];
    if (s.next[j] != kEnd) s.prev[s.next[j]] = i;
    s.rank[j] = kNoPair;
    s.rank[i] = s.next[i] != kEnd ? pair(symbols[i], symbols[s.next[i]]) : kNoPair;
    push(i);
    if (s.prev[i] != kEnd) {
      const std::uint32_t h = s.prev[i];
      s.rank[h] = pair(symbols[h], symbols[i]);
      push(h);
    }
  }
  std::size_t out = 0;
  for (std::uint32_t i = 0; i < n; i = s.next[i]) symbols[out++] = symbols[i];
  symbols.resize(out);
}

Status BpeModel::tokenize(std::string_view piece, std::vector<TokenId>& ids) const {
  if (piece.empty()) return {};
  if (ignore_merges_) {
    if (TokenId whole = vocab_.find(piece); whole != kNoId) {
      ids.push_back(whole);
      return {};
    }
  }
  PieceMemo& memo = PieceMemo::of_thread();
  if (memo.find(serial_, piece, ids)) return {};
  thread_local std::vector<TokenId> symbols;
  if (auto ok = symbols_of(piece, symbols); !ok) return ok;
  if (symbols.size() < kHeapMergeMinSymbols)
    merge_linear(symbols);
  else
    merge_heap(symbols);
  ids.insert(ids.end(), symbols.begin(), symbols.end());
  memo.store(serial_, piece, symbols);
  return {};
}

// ---------------------------------------------------------------------------------------------------------
// WordPiece

class WordPieceModel final : public Model {
 public:
  explicit WordPieceModel(const WordPieceSettings& s)
      : prefix_(s.continuing_subword_prefix), unk_token_(s.unk_token), max_chars_(s.max_input_chars_per_word) {
    vocab_.build(s.vocab);
    unk_id_ = vocab_.find(unk_token_);
  }

  Status tokenize(std::string_view word, std::vector<TokenId>& ids) const override {
    if (word.empty()) return {};
    PieceMemo& memo = PieceMemo::of_thread();
    if (memo.find(serial_, word, ids)) return {};
    const std::size_t first = ids.size();
    if (auto ok = longest_matches(word, ids); !ok) return ok;
    memo.store(serial_, word, std::span<const TokenId>(ids).subspan(first));
    return {};
  }

  std::optional<std::string_view> id_to_token(TokenId id) const override { return vocab_.token(id); }
  TokenId token_to_id(std::string_view token) const override { return vocab_.find(token); }
  std::size_t vocab_size() const override { return vocab_.size(); }

 private:
  Status longest_matches(std::string_view word, std::vector<TokenId>& ids) const {
    if (text::count_chars(word) > max_chars_) return push_unk(ids);
    const std::size_t first = ids.size();
    thread_local std::string candidate;
    const std::size_t max_bytes = vocab_.max_token_bytes();
    std::size_t start = 0;
    while (start < word.size()) {
      // Longest match first; candidates longer than the longest token cannot match and are not tried.
      std::size_t end = word.size();
      const std::size_t limit = start + (start > 0 ? (max_bytes > prefix_.size() ? max_bytes - prefix_.size() : 0)
                                                   : max_bytes);
      if (end > limit) {
        end = limit;
        while (end > start && (static_cast<unsigned char>(word[end]) & 0xC0) == 0x80) --end;
      }
      TokenId found = kNoId;
      while (start < end) {
        std::string_view sub = word.substr(start, end - start);
        if (start > 0) {
          candidate.assign(prefix_);
          candidate.append(sub);
          sub = candidate;
        }
        found = vocab_.find(sub);
        if (found != kNoId) break;
        std::size_t back = end;
        text::decode_prev(word, back);
        end = back;
      }
      if (found == kNoId) {
        ids.resize(first);
        return push_unk(ids);
      }
      ids.push_back(found);
      start = end;
    }
    return {};
  }

  Status push_unk(std::vector<TokenId>& ids) const {
    if (unk_id_ == kNoId)
      return fail(VortanError::tokenizer("WordPiece unknown token " + unk_token_ + " is not in the vocabulary"));
    ids.push_back(unk_id_);
    return {};
  }

  Vocabulary vocab_;
  std::string prefix_;
  std::string unk_token_;
  std::size_t max_chars_;
  TokenId unk_id_ = kNoId;
  std::uint64_t serial_ = next_serial();
};

// ---------------------------------------------------------------------------------------------------------
// WordLevel

class WordLevelModel final : public Model {
 public:
  explicit WordLevelModel(const WordLevelSettings& s) : unk_token_(s.unk_token) {
    vocab_.build(s.vocab);
    unk_id_ = vocab_.find(unk_token_);
  }

  Status tokenize(std::string_view word, std::vector<TokenId>& ids) const override {
    if (word.empty()) return {};
    TokenId id = vocab_.find(word);
    if (id == kNoId) id = unk_id_;
    if (id == kNoId)
      return fail(VortanError::tokenizer("WordLevel unknown token " + unk_token_ + " is not in the vocabulary"));
    ids.push_back(id);
    return {};
  }

  std::optional<std::string_view> id_to_token(TokenId id) const override { return vocab_.token(id); }
  TokenId token_to_id(std::string_view token) const override { return vocab_.find(token); }
  std::size_t vocab_size() const override { return vocab_.size(); }

 private:
  Vocabulary vocab_;
  std::string unk_token_;
  TokenId unk_id_ = kNoId;
};

// ---------------------------------------------------------------------------------------------------------
// Unigram

/// A byte trie over the token strings: which tokens start at a position of a text.
class Trie {
 public:
  void insert(std::string_view token, TokenId id) {
    std::uint32_t node = 0;
    for (unsigned char b : token) {
      const std::uint64_t key = std::uint64_t{node} << 8 | b;
      auto [it, added] = edges_.try_emplace(key, static_cast<std::uint32_t>(values_.size()));
      if (added) values_.push_back(kNoId);
      node = it->second;
    }
    values_[node] = id;
  }

  /// Calls `found(length, id)` for every token that is a prefix of `s`, shortest first.
  template <class Found>
  void prefixes(std::string_view s, Found&& found) const {
    std::uint32_t node = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      auto it = edges_.find(std::uint64_t{node} << 8 | static_cast<unsigned char>(s[i]));
      if (it == edges_.end()) return;
      node = it->second;
      if (values_[node] != kNoId) found(i + 1, values_[node]);
    }
  }

 private:
  absl::flat_hash_map<std::uint64_t, std::uint32_t> edges_;
  std::vector<TokenId> values_{kNoId};  // node 0 is the root
};

class UnigramModel final : public Model {
 public:
  Status init(const UnigramSettings& s) {
    if (s.unk_id) {
      if (s.vocab.empty()) return fail(VortanError::tokenizer("Unigram vocabulary is empty"));
      if (*s.unk_id >= s.vocab.size())
        return fail(VortanError::tokenizer("Unigram unk_id " + std::to_string(*s.unk_id) +
                                           " is outside the vocabulary"));
      unk_id_ = static_cast<TokenId>(*s.unk_id);
    }
    if (s.vocab.size() >= kNoId) return fail(VortanError::tokenizer("Unigram vocabulary is too large"));
    byte_fallback_ = s.byte_fallback;
    std::vector<VocabEntry> entries;
    entries.reserve(s.vocab.size());
    scores_.reserve(s.vocab.size());
    double min_score = std::numeric_limits<double>::infinity();
    for (std::size_t id = 0; id < s.vocab.size(); ++id) {
      entries.emplace_back(s.vocab[id].first, static_cast<TokenId>(id));
      scores_.push_back(s.vocab[id].second);
      min_score = std::min(min_score, s.vocab[id].second);
    }
    vocab_.build(entries);
    for (const auto& [token, id] : entries) trie_.insert(token, vocab_.find(token));
    unk_score_ = min_score - kUnknownPenalty;
    for (int b = 0; b < 256; ++b) byte_ids_[b] = vocab_.find(byte_token(static_cast<unsigned char>(b)));
    return {};
  }

  Status tokenize(std::string_view s, std::vector<TokenId>& ids) const override {
    if (s.empty()) return {};
    PieceMemo& memo = PieceMemo::of_thread();
    if (memo.find(serial_, s, ids)) return {};
    const std::size_t first = ids.size();
    if (auto ok = viterbi(s, ids); !ok) return ok;
    memo.store(serial_, s, std::span<const TokenId>(ids).subspan(first));
    return {};
  }

 private:
  Status viterbi(std::string_view s, std::vector<TokenId>& ids) const {
    struct Node {
      double score = 0;
      std::uint32_t start = kNone;
      TokenId id = kNoId;
    };
    thread_local std::vector<Node> best;
    best.assign(s.size() + 1, Node{});
    // Best segmentation ending at each character boundary; a character that starts no single-character token
    // can always be covered by the unknown token at a heavy penalty.
    for (std::size_t start = 0; start < s.size();) {
      const double here = best[start].score;
      const std::size_t char_len = text::sequence_length(static_cast<unsigned char>(s[start]));
      bool single = false;
      trie_.prefixes(s.substr(start), [&](std::size_t length, TokenId id) {
        Node& target = best[start + length];
        const double candidate = here + scores_[id];
        if (target.start == kNone || candidate > target.score) {
          target.score = candidate;
          target.start = static_cast<std::uint32_t>(start);
          target.id = id;
        }
        if (length == char_len) single = true;
      });
      if (!single) {
        if (unk_id_ == kNoId)
          return fail(VortanError::tokenizer("Unigram found an unknown character and has no unk_id"));
        Node& target = best[start + char_len];
        const double candidate = here + unk_score_;
        if (target.start == kNone || candidate > target.score) {
          target.score = candidate;
          target.start = static_cast<std::uint32_t>(start);
          target.id = unk_id_;
        }
      }
      start += char_len;
    }
    // Walk back along the best path; adjacent unknown tokens fuse into one.
    thread_local std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;  // [begin, end) of each token
    thread_local std::vector<bool> unknown;
    spans.clear();
    unknown.clear();
    for (std::size_t end = s.size(); end > 0;) {
      const Node& node = best[end];
      const std::uint32_t begin = node.start;
      const bool is_unk = unk_id_ != kNoId && node.id == unk_id_;
      if (is_unk && !unknown.empty() && unknown.back())
        spans.back().first = begin;
      else {
        spans.emplace_back(begin, static_cast<std::uint32_t>(end));
        unknown.push_back(is_unk);
      }
      end = begin;
    }
    for (std::size_t k = spans.size(); k-- > 0;) {
      const std::string_view token = s.substr(spans[k].first, spans[k].second - spans[k].first);
      TokenId id = vocab_.find(token);
      if (id == kNoId && byte_fallback_) {
        bool all = true;
        for (unsigned char b : token) all = all && byte_ids_[b] != kNoId;
        if (all) {
          for (unsigned char b : token) ids.push_back(byte_ids_[b]);
          continue;
        }
      }
      if (id == kNoId) id = unk_id_;
      if (id == kNoId) return fail(VortanError::tokenizer("Unigram found an unknown character and has no unk_id"));
      ids.push_back(id);
    }
    return {};
  }


 public:
  std::optional<std::string_view> id_to_token(TokenId id) const override { return vocab_.token(id); }
  TokenId token_to_id(std::string_view token) const override { return vocab_.find(token); }
  std::size_t vocab_size() const override { return scores_.size(); }

 private:
  std::uint64_t serial_ = next_serial();
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  static constexpr double kUnknownPenalty = 10.0;
  Vocabulary vocab_;
  Trie trie_;
  std::vector<double> scores_;
  double unk_score_ = 0;
  TokenId unk_id_ = kNoId;
  bool byte_fallback_ = false;
  std::array<TokenId, 256> byte_ids_{};
};

}  // namespace

Result<std::unique_ptr<Model>> make_bpe(const BpeSettings& settings) {
  auto model = std::make_unique<BpeModel>();
  if (auto ok = model->init(settings); !ok) return fail(std::move(ok.error()));
  return std::unique_ptr<Model>(std::move(model));
}

Result<std::unique_ptr<Model>> make_wordpiece(const WordPieceSettings& settings) {
  return std::unique_ptr<Model>(std::make_unique<WordPieceModel>(settings));
}

Result<std::unique_ptr<Model>> make_wordlevel(const WordLevelSettings& settings) {
  return std::unique_ptr<Model>(std::make_unique<WordLevelModel>(settings));
}

Result<std::unique_ptr<Model>> make_unigram(const UnigramSettings& settings) {
  auto model = std::make_unique<UnigramModel>();
  if (auto ok = model->init(settings); !ok) return fail(std::move(ok.error()));
  return std::unique_ptr<Model>(std::move(model));
}

}  // namespace vortan::hf
