// JSON text to the engine's JSON value, through simdjson's DOM parser.
#include <simdjson.h>

#include <optional>
#include <string>

#include "core/json.hpp"

namespace vortan {

namespace {

/// The value of a result whose type was checked beforehand, so it cannot fail.
template <class T, class R>
T checked(R&& result) {
  T value{};
  if (std::forward<R>(result).get(value)) return T{};
  return value;
}

Json convert(simdjson::dom::element element) {
  using simdjson::dom::element_type;
  switch (element.type()) {
    case element_type::NULL_VALUE: return Json();
    case element_type::BOOL: return Json(checked<bool>(element.get_bool()));
    case element_type::INT64: return Json(checked<std::int64_t>(element.get_int64()));
    case element_type::UINT64: return Json(checked<std::uint64_t>(element.get_uint64()));
    case element_type::DOUBLE: return Json(checked<double>(element.get_double()));
    case element_type::STRING: return Json(std::string(checked<std::string_view>(element.get_string())));
    case element_type::ARRAY: {
      simdjson::dom::array items = checked<simdjson::dom::array>(element.get_array());
      Json::Array array;
      array.reserve(items.size());
      for (simdjson::dom::element item : items) array.push_back(convert(item));
      return Json(std::move(array));
    }
    case element_type::OBJECT: {
      simdjson::dom::object members = checked<simdjson::dom::object>(element.get_object());
      Json::Object object;
      object.reserve(members.size());
      for (simdjson::dom::key_value_pair member : members)
        object.emplace_back(std::string(member.key), convert(member.value));
      return Json(std::move(object));  // sorted by key; of duplicate keys the last wins
    }
  }
  return Json();
}

/// Whether the digits of an integer token (without sign) exceed what a 64-bit integer of that sign holds.
bool beyond_64_bits(std::string_view digits, bool negative) {
  const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
  return digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit);
}

/// `text` with ".0" after every integer token outside strings that no 64-bit integer holds, so that the
/// parser reads those as floats, as standard parsers do; nullopt when there is none.
std::optional<std::string> widen_big_integers(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) continue;
    std::size_t start = i + (c == '-');
    std::size_t end = start;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    const bool integer = end == text.size() || (text[end] != '.' && text[end] != 'e' && text[end] != 'E');
    if (integer && beyond_64_bits(text.substr(start, end - start), c == '-')) {
      out.append(text.substr(copied, end - copied));
      out += ".0";
      copied = end;
    }
    i = end == i ? i : end - 1;
  }
  if (copied == 0) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

}  // namespace

Result<Json> parse_json(std::string_view text) {
  // Nesting is bounded by the parser's depth limit, so the conversion's recursion is bounded too.
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  auto error = parser.parse(text.data(), text.size()).get(root);
  if (error == simdjson::NUMBER_ERROR) {  // what this parser reports for integers beyond 64 bits
    if (auto widened = widen_big_integers(text)) error = parser.parse(*widened).get(root);
  }
  if (error) return fail(VortanError::parse(simdjson::error_message(error)));
  return convert(root);
}

}  // namespace vortan
