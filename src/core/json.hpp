// A compact JSON value: the type of every metadata value.
//
// Numbers keep their kind: integers from 0 up are unsigned 64-bit, negative integers signed 64-bit, and floats
// are always finite (NaN and the infinities become null on construction). Objects keep their keys sorted in
// byte-wise order and unique, so two equal objects compare and print the same.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <span>
#include <variant>
#include <vector>

#include "core/error.hpp"

namespace vortan {

class Json {
 public:
  using Array = std::vector<Json>;
  /// Entries sorted by key (byte-wise), keys unique.
  using Object = std::vector<std::pair<std::string, Json>>;

  enum class Kind : std::uint8_t { Null, Bool, U64, I64, F64, String, Array, Object };

  Json() = default;
  Json(std::nullptr_t) {}
  Json(bool b) : value_(b) {}
  template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>)
  Json(I i) {
    if constexpr (std::is_signed_v<I>) {
      if (i < 0) {
        value_ = static_cast<std::int64_t>(i);
        return;
      }
    }
    value_ = static_cast<std::uint64_t>(i);
  }
  /// A non-finite float becomes null.
  Json(double d);
  Json(std::string s) : value_(std::move(s)) {}
  Json(std::string_view s) : value_(std::string(s)) {}
  Json(const char* s) : value_(std::string(s)) {}
  Json(Array a) : value_(std::move(a)) {}
  /// Sorts the entries by key; of duplicate keys the last one wins.
  Json(Object o);

  /// A string value whose text every copy shares, so that copying it copies no text: for a value repeated on
  /// many documents, such as a file's path on each of its chunks. It is a string in every other respect. A
  /// text short enough to sit inside the string itself is kept there: copying it is as cheap.
  static Json shared_string(std::string s) {
    Json j;
    if (s.size() < sizeof(std::string) / 2)
      j.value_ = std::move(s);
    else
      j.value_ = std::make_shared<const std::string>(std::move(s));
    return j;
  }

  Kind kind() const {
    const std::size_t index = value_.index();
    return index == kSharedStringIndex ? Kind::String : static_cast<Kind>(index);
  }
  bool is_null() const { return kind() == Kind::Null; }

  bool as_bool() const { return std::get<bool>(value_); }
  std::uint64_t as_u64() const { return std::get<std::uint64_t>(value_); }
  std::int64_t as_i64() const { return std::get<std::int64_t>(value_); }
  double as_f64() const { return std::get<double>(value_); }
  const std::string& as_string() const {
    if (const auto* shared = std::get_if<SharedString>(&value_)) return **shared;
    return std::get<std::string>(value_);
  }
  const Array& as_array() const { return std::get<Array>(value_); }
  const Object& as_object() const { return std::get<Object>(value_); }

  /// Insert-or-replace into an object value, keeping the key order. Precondition: this is an object.
  void set(std::string key, Json value);
  /// The value under `key` of an object value, or nullptr.
  const Json* find(std::string_view key) const;

  /// Compact JSON text.
  std::string dump() const;
  void dump_to(std::string& out) const;

  /// Pretty JSON text: two spaces of indentation per level, one element or member per line, "[]" and "{}" for
  /// empty containers, members as `"key": value`. `depth` is the nesting level the value starts at.
  std::string dump_pretty() const;
  void dump_pretty_to(std::string& out, std::size_t depth = 0) const;

  friend bool operator==(const Json& a, const Json& b) {
    if (a.kind() != b.kind()) return false;
    if (a.kind() == Kind::String) return a.as_string() == b.as_string();  // shared or not
    return a.value_ == b.value_;
  }

 private:
  using SharedString = std::shared_ptr<const std::string>;
  // The alternatives follow `Kind`; a shared string comes last and reports Kind::String.
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object, SharedString>
      value_;
  static constexpr std::size_t kSharedStringIndex = 8;
};

/// Appends the pretty form of an array holding `items` (see `Json::dump_pretty`).
void dump_pretty_array(std::span<const Json> items, std::string& out, std::size_t depth = 0);

/// Parses one JSON document (surrounding whitespace allowed). Integers from 0 up become unsigned, negative
/// ones signed; integers beyond 64 bits and all other numbers become floats. Errors: `ParseError` with the
/// parser's description (also for documents nested deeper than the parser's limit).
Result<Json> parse_json(std::string_view text);

/// Appends `s` to `out` as a JSON string literal (quotes included).
void append_json_string(std::string& out, std::string_view s);
/// The number of characters `append_json_string` writes for `s`.
std::size_t json_string_chars(std::string_view s);

/// What `append_json_string` writes for a string: its bytes and its characters (Unicode scalar values).
struct JsonStringSize {
  std::size_t bytes = 0;
  std::size_t chars = 0;
};
JsonStringSize json_string_size(std::string_view s);
/// Writes the literal of `s` at `out`, which has room for `json_string_size(s).bytes` bytes; returns its end.
char* write_json_string(char* out, std::string_view s);

}  // namespace vortan
