// Removing repeated chunks.
#pragma once

#include <span>
#include <vector>

#include "core/document.hpp"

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
  /// The same, moving the kept documents.
  std::vector<Document> deduplicate(std::vector<Document>&& docs) const;

 private:
  struct Kept {
    std::vector<std::size_t> positions;  // input positions of the kept documents
    std::vector<std::uint64_t> counts;   // the number of input documents with each kept key
  };
  Kept find_kept(std::span<const Document> docs) const;
};

}  // namespace vortan
