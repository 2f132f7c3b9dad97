// Removing repeated chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/document.hpp"
#include "core/hash.hpp"

namespace vortan {

/// Keeps the first chunk of every key and drops the later ones and the blank ones. The key is the content
/// with leading and trailing White_Space removed; with `exact` false its words are also joined by single
/// spaces, with `case_sensitive` false it is also lower-cased (full Unicode lower-casing). With
/// `count_duplicates`, each kept chunk's "duplicate_count" is the number of input chunks with its key.
///
/// Never fails. Immutable; all state lives on the call.
struct ChunkDeduplicator {
  bool exact = true;
  bool case_sensitive = true;
  bool count_duplicates = true;

  /// Copies of the kept documents, in input order (content and metadata as they came in, apart from
  /// "duplicate_count").
  std::vector<Document> deduplicate(std::span<const Document> docs) const;
  /// The same for documents held elsewhere, which the call only reads.
  std::vector<Document> deduplicate(std::span<const Document* const> docs) const;

  /// Whether the key of a text is the stripped text itself (no normalising).
  bool plain_keys() const { return exact && case_sensitive; }
  /// The key of a text already stripped of outer White_Space: the text itself when `plain_keys()`, otherwise
  /// its normalised form, written into `storage`. Empty for a blank text.
  std::string_view key(std::string_view stripped, std::string& storage) const;
  static std::uint64_t hash_key(std::string_view key) { return hash_bytes(key); }

  /// The first occurrences among `keys` (with their `hashes`, from `hash_key`), skipping empty keys.
  struct Kept {
    std::vector<std::size_t> positions;  // input positions of the kept items, ascending
    std::vector<std::uint64_t> counts;   // the number of items with each kept key
  };
  static Kept select(std::span<const std::string_view> keys, std::span<const std::uint64_t> hashes);
  /// The same result, computed on the worker pool: equal keys have equal hashes, so the keys are split by
  /// hash into groups that are de-duplicated independently, each in input order.
  static Kept par_select(std::span<const std::string_view> keys, std::span<const std::uint64_t> hashes);
};

/// Sets "duplicate_count" (replacing any earlier value).
void set_duplicate_count(Document& doc, std::uint64_t count);

}  // namespace vortan
