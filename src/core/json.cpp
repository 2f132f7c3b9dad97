#include "core/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace vortan {

Json::Json(double d) {
  if (std::isfinite(d)) value_ = d;
}

Json::Json(Object o) {
  // Stable sort keeps equal keys in input order, so the last duplicate is the one kept below.
  std::stable_sort(o.begin(), o.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Object unique;
  unique.reserve(o.size());
  for (auto& entry : o) {
    if (!unique.empty() && unique.back().first == entry.first) {
      unique.back().second = std::move(entry.second);
    } else {
      unique.push_back(std::move(entry));
    }
  }
  value_ = std::move(unique);
}

void Json::set(std::string key, Json value) {
  auto& object = std::get<Object>(value_);
  auto it = std::lower_bound(object.begin(), object.end(), key,
                             [](const auto& entry, const std::string& k) { return entry.first < k; });
  if (it != object.end() && it->first == key) {
    it->second = std::move(value);
  } else {
    object.emplace(it, std::move(key), std::move(value));
  }
}

const Json* Json::find(std::string_view key) const {
  const auto& object = std::get<Object>(value_);
  auto it = std::lower_bound(object.begin(), object.end(), key,
                             [](const auto& entry, std::string_view k) { return entry.first < k; });
  return it != object.end() && it->first == key ? &it->second : nullptr;
}

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

namespace {
template <class N>
void append_number(std::string& out, N n) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, end);
}
}  // namespace

void Json::dump_to(std::string& out) const {
  switch (kind()) {
    case Kind::Null: out += "null"; break;
    case Kind::Bool: out += as_bool() ? "true" : "false"; break;
    case Kind::U64: append_number(out, as_u64()); break;
    case Kind::I64: append_number(out, as_i64()); break;
    case Kind::F64: {
      // Shortest round-trip form; keep a fraction so the value reads back as a float.
      std::size_t start = out.size();
      append_number(out, as_f64());
      if (out.find_first_of(".eEn", start) == std::string::npos) out += ".0";
      break;
    }
    case Kind::String: append_json_string(out, as_string()); break;
    case Kind::Array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : as_array()) {
        if (!first) out.push_back(',');
        first = false;
        item.dump_to(out);
      }
      out.push_back(']');
      break;
    }
    case Kind::Object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : as_object()) {
        if (!first) out.push_back(',');
        first = false;
        append_json_string(out, key);
        out.push_back(':');
        item.dump_to(out);
      }
      out.push_back('}');
      break;
    }
  }
}

namespace {
void indent(std::string& out, std::size_t depth) { out.append(2 * depth, ' '); }
}  // namespace

void dump_pretty_array(std::span<const Json> items, std::string& out, std::size_t depth) {
  if (items.empty()) {
    out += "[]";
    return;
  }
  out += "[\n";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ",\n";
    indent(out, depth + 1);
    items[i].dump_pretty_to(out, depth + 1);
  }
  out.push_back('\n');
  indent(out, depth);
  out.push_back(']');
}

void Json::dump_pretty_to(std::string& out, std::size_t depth) const {
  switch (kind()) {
    case Kind::Array: dump_pretty_array(as_array(), out, depth); break;
    case Kind::Object: {
      const Object& object = as_object();
      if (object.empty()) {
        out += "{}";
        break;
      }
      out += "{\n";
      for (std::size_t i = 0; i < object.size(); ++i) {
        if (i) out += ",\n";
        indent(out, depth + 1);
        append_json_string(out, object[i].first);
        out += ": ";
        object[i].second.dump_pretty_to(out, depth + 1);
      }
      out.push_back('\n');
      indent(out, depth);
      out.push_back('}');
      break;
    }
    default: dump_to(out);
  }
}

std::string Json::dump_pretty() const {
  std::string out;
  dump_pretty_to(out);
  return out;
}

std::string Json::dump() const {
  std::string out;
  dump_to(out);
  return out;
}

}  // namespace vortan
