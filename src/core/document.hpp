// The record that flows through the whole system: a text and the metadata describing it.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace vortan {

/// Entries a loader adds to every chunk of a file (its path, name, extension and size). Chunkers that loaders
/// use reserve this much room beside their own entries, so that adding them later never moves the entries.
inline constexpr std::size_t kFileMetadataRoom = 4;

/// A small flat map from string keys to JSON values with insert-or-replace semantics.
///
/// It promises no visiting order. Chunks carry fewer than a dozen keys, so a vector of pairs with a linear
/// search beats a hash map here.
class Metadata {
 public:
  using Entry = std::pair<std::string, Json>;

  Metadata() = default;
  /// Takes entries whose keys are known to be unique (from a Python dict, say) without checking them again.
  static Metadata from_unique_entries(std::vector<Entry> entries) {
    Metadata m;
    m.entries_ = std::move(entries);
    return m;
  }

  /// Inserts the entry, replacing any value already under `key`.
  void insert(std::string key, Json value) {
    if (Json* existing = find_mut(key)) {
      *existing = std::move(value);
    } else {
      entries_.emplace_back(std::move(key), std::move(value));
    }
  }
  /// Appends an entry whose key is known to be absent.
  void insert_unique(std::string key, Json value) { entries_.emplace_back(std::move(key), std::move(value)); }
  /// Appends copies of entries whose keys are known to be absent.
  void append_unique(std::span<const Entry> entries) { entries_.insert(entries_.end(), entries.begin(), entries.end()); }
  /// Inserts the entry only when `key` is absent; returns whether it did.
  bool insert_if_absent(std::string_view key, const Json& value) {
    if (contains(key)) return false;
    entries_.emplace_back(std::string(key), value);
    return true;
  }
  /// Removes the entry under `key`; returns whether there was one.
  bool erase(std::string_view key) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (same_key(it->first, key)) {
        entries_.erase(it);
        return true;
      }
    }
    return false;
  }
  const Json* find(std::string_view key) const {
    for (const auto& e : entries_)
      if (same_key(e.first, key)) return &e.second;
    return nullptr;
  }
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void reserve(std::size_t n) { entries_.reserve(n); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

  /// Equal when both hold the same keys with equal values, whatever their order.
  friend bool operator==(const Metadata& a, const Metadata& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a.entries_) {
      const Json* other = b.find(key);
      if (!other || !(*other == value)) return false;
    }
    return true;
  }

 private:
  // Length and first byte settle most mismatches without a call to memcmp.
  static bool same_key(std::string_view a, std::string_view b) {
    return a.size() == b.size() && (a.empty() || (a[0] == b[0] && a == b));
  }
  Json* find_mut(std::string_view key) {
    for (auto& e : entries_)
      if (same_key(e.first, key)) return &e.second;
    return nullptr;
  }

  std::vector<Entry> entries_;
};

/// A plain value: copying it copies the text and the whole map. Holds no reference to any source.
struct Document {
  std::string content;
  Metadata metadata;

  static Document from_text(std::string_view text) { return Document{std::string(text), {}}; }

  void add_metadata(std::string key, Json value) { metadata.insert(std::move(key), std::move(value)); }

  friend bool operator==(const Document&, const Document&) = default;
};

}  // namespace vortan
