// Reading the settings of definition components from their JSON objects (internal).
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"

namespace vortan::hf::fields {

inline VortanError malformed(std::string_view component, std::string_view detail) {
  std::string text = "Malformed ";
  text.append(component).append(": ").append(detail);
  return VortanError::tokenizer(std::move(text));
}

/// "\"key\" must be ..." (appended piece by piece: g++ 12 warns wrongly about chains of `+` on strings).
inline std::string key_must(std::string_view key, std::string_view what) {
  std::string text = "\"";
  text.append(key).append("\" must be ").append(what);
  return text;
}

/// The "type" string of a component object; `what` names the kind ("normalizer", "pre-tokenizer").
inline Result<std::string_view> type_of(const Json& json, std::string_view what) {
  if (json.kind() != Json::Kind::Object) return fail(malformed(what, "expected a JSON object"));
  const Json* type = json.find("type");
  if (!type || type->kind() != Json::Kind::String) return fail(malformed(what, "missing \"type\""));
  return std::string_view(type->as_string());
}

/// An optional boolean member (absent or null: `fallback`).
inline Result<bool> get_bool(const Json& json, std::string_view key, bool fallback, std::string_view component) {
  const Json* v = json.find(key);
  if (!v || v->is_null()) return fallback;
  if (v->kind() != Json::Kind::Bool) return fail(malformed(component, key_must(key, "a boolean")));
  return v->as_bool();
}

/// A required string member.
inline Result<std::string_view> get_string(const Json& json, std::string_view key, std::string_view component) {
  const Json* v = json.find(key);
  if (!v || v->kind() != Json::Kind::String) {
    return fail(malformed(component, key_must(key, "a string")));
  }
  return std::string_view(v->as_string());
}

/// A required array member.
inline Result<const Json::Array*> get_array(const Json& json, std::string_view key, std::string_view component) {
  const Json* v = json.find(key);
  if (!v || v->kind() != Json::Kind::Array) {
    return fail(malformed(component, key_must(key, "an array")));
  }
  return &v->as_array();
}

}  // namespace vortan::hf::fields
