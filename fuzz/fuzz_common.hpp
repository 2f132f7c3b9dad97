// Helpers shared by the fuzz targets: settings read from the front of the input, and checks that every
// output a Python caller would receive is well formed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/chunker.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace vortan::fuzz {

/// Reads settings from the front of the input; the rest is the text under test.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint8_t byte() {
    if (size_ == 0) return 0;
    --size_;
    return *data_++;
  }
  /// A value in [lo, hi], mostly small: the interesting sizes are the ones near the length of the text.
  std::size_t size_in(std::size_t lo, std::size_t hi) {
    std::size_t v = byte();
    if (v & 0x80) v = (v & 0x7f) << 8 | byte();
    return lo + v % (hi - lo + 1);
  }
  bool flag() { return byte() & 1; }
  std::string_view rest() const { return {reinterpret_cast<const char*>(data_), size_}; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

[[noreturn]] inline void fault(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

inline void check(bool ok, const char* what) {
  if (!ok) fault(what);
}

/// Every string of a metadata value (keys included) must be valid UTF-8: the binding turns them into `str`.
inline void check_json(const Json& value) {
  switch (value.kind()) {
    case Json::Kind::String:
      check(text::is_valid_utf8(value.as_string()), "metadata string is valid UTF-8");
      break;
    case Json::Kind::Array:
      for (const Json& item : value.as_array()) check_json(item);
      break;
    case Json::Kind::Object:
      for (const auto& [key, item] : value.as_object()) {
        check(text::is_valid_utf8(key), "metadata key is valid UTF-8");
        check_json(item);
      }
      break;
    default:
      break;
  }
}

inline void check_document(const Document& doc) {
  check(text::is_valid_utf8(doc.content), "chunk content is valid UTF-8");
  for (const auto& [key, value] : doc.metadata) {
    check(text::is_valid_utf8(key), "metadata key is valid UTF-8");
    check_json(value);
  }
}

inline void check_chunks(const Result<Chunks>& chunks) {
  if (!chunks) return;
  for (const Document& doc : *chunks) check_document(doc);
}

}  // namespace vortan::fuzz
