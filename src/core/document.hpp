// The record that flows through the whole system: a text and the metadata describing it.
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace vortan {

/// A small flat map from string keys to JSON values with insert-or-replace semantics.
///
/// It promises no visiting order. Chunks carry fewer than a dozen keys, so a vector of pairs with a linear
/// search beats a hash map here. Entries that many maps hold alike (the fields of the file a chunk came from)
/// can be kept once in an immutable shared block (`share`): copies of the map share the block, and the first
/// change to one of its entries gives that map a private copy of them.
class Metadata {
 public:
  using Entry = std::pair<std::string, Json>;
  using Block = std::vector<Entry>;

  /// Visits the map's own entries, then those of its shared block.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    using pointer = const Entry*;
    using reference = const Entry&;

    const_iterator() = default;
    reference operator*() const { return i_ < own_ ? (*m_).entries_[i_] : (*(*m_).shared_)[i_ - own_]; }
    pointer operator->() const { return &**this; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++i_;
      return old;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.i_ == b.i_; }

   private:
    friend class Metadata;
    const_iterator(const Metadata* m, std::size_t i) : m_(m), i_(i), own_(m->entries_.size()) {}
    const Metadata* m_ = nullptr;
    std::size_t i_ = 0;
    std::size_t own_ = 0;
  };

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
  /// Adds the entries of `block`, whose keys are known to be absent and unique, by sharing the block rather than
  /// copying it. A map shares one block at a time: a block it already shares becomes entries of its own first.
  void share(std::shared_ptr<const Block> block) {
    if (!block || block->empty()) return;
    detach();
    shared_ = std::move(block);
  }
  /// Inserts the entry only when `key` is absent; returns whether it did.
  bool insert_if_absent(std::string_view key, const Json& value) {
    if (contains(key)) return false;
    entries_.emplace_back(std::string(key), value);
    return true;
  }
  /// Removes the entry under `key`; returns whether there was one.
  bool erase(std::string_view key) {
    if (shared_ && find_in(*shared_, key)) detach();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (same_key(it->first, key)) {
        entries_.erase(it);
        return true;
      }
    }
    return false;
  }
  const Json* find(std::string_view key) const {
    if (const Json* own = find_in(entries_, key)) return own;
    return shared_ ? find_in(*shared_, key) : nullptr;
  }
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  std::size_t size() const { return entries_.size() + (shared_ ? shared_->size() : 0); }
  bool empty() const { return size() == 0; }
  void reserve(std::size_t n) { entries_.reserve(n); }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, size()); }

  /// Equal when both hold the same keys with equal values, whatever their order.
  friend bool operator==(const Metadata& a, const Metadata& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a) {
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
  static const Json* find_in(const Block& entries, std::string_view key) {
    for (const auto& e : entries)
      if (same_key(e.first, key)) return &e.second;
    return nullptr;
  }
  Json* find_mut(std::string_view key) {
    if (shared_ && find_in(*shared_, key)) detach();
    for (auto& e : entries_)
      if (same_key(e.first, key)) return &e.second;
    return nullptr;
  }
  // Makes the shared entries the map's own.
  void detach() {
    if (!shared_) return;
    entries_.insert(entries_.end(), shared_->begin(), shared_->end());
    shared_.reset();
  }

  Block entries_;
  std::shared_ptr<const Block> shared_;  // keys distinct from those of entries_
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
