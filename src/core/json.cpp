#include "core/json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace vortan {

Json::Json(double d) {
  if (std::isfinite(d)) value_ = d;
}

Json::Json(Object o) {
  // Stable sort keeps equal keys in input order, so the last of duplicates is the one kept; both steps run in
  // place, and input that is already sorted is left as it is.
  auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (!std::is_sorted(o.begin(), o.end(), by_key)) std::stable_sort(o.begin(), o.end(), by_key);
  if (!o.empty()) {
    std::size_t kept = 0;  // o[0..kept] are the unique entries so far
    for (std::size_t i = 1; i < o.size(); ++i) {
      if (o[i].first == o[kept].first) {
        o[kept].second = std::move(o[i].second);
      } else if (++kept != i) {
        o[kept] = std::move(o[i]);
      }
    }
    o.erase(o.begin() + static_cast<std::ptrdiff_t>(kept + 1), o.end());
  }
  value_ = std::move(o);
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

namespace {

/// Bytes a JSON string literal cannot hold as they are: the quote, the backslash and the control characters.
constexpr std::array<bool, 256> kNeedsEscape = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = true;
  table['"'] = table['\\'] = true;
  return table;
}();

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

/// Whether any of the eight bytes of `word` needs escaping. Exact: the borrow of the subtraction can only
/// mark bytes above one that truly matched.
inline bool any_needs_escape(std::uint64_t word) {
  auto has_zero = [](std::uint64_t w) { return (w - kOnes) & ~w & kHighBits; };
  const std::uint64_t control = (word - kOnes * 0x20) & ~word & kHighBits;
  return (control | has_zero(word ^ (kOnes * '"')) | has_zero(word ^ (kOnes * '\\'))) != 0;
}

inline std::uint64_t load_word(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}

/// Where the first byte needing an escape is, from `i` on; `s.size()` when there is none.
inline std::size_t next_escape(std::string_view s, std::size_t i) {
  for (; i + 8 <= s.size(); i += 8) {
    if (any_needs_escape(load_word(s.data() + i))) break;
  }
  for (; i < s.size(); ++i) {
    if (kNeedsEscape[static_cast<unsigned char>(s[i])]) return i;
  }
  return i;
}

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = next_escape(s, 0); i < s.size(); i = next_escape(s, i + 1)) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default: {
        const char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out.append(escape, 6);
      }
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

namespace {

/// Bytes that the escape of byte `c` adds to a JSON string literal: one for a two-character escape such as
/// backslash-n, five for a six-character backslash-u escape, none for a byte written as it is.
inline std::size_t escape_extra(unsigned char c) {
  if (!kNeedsEscape[c]) return 0;
  if (c == '"' || c == '\\' || c == '\n' || c == '\r' || c == '\t' || c == '\b' || c == '\f') return 1;
  return 5;
}

}  // namespace

std::size_t json_string_chars(std::string_view s) { return json_string_size(s).chars; }

namespace {

/// The number of bytes of `word` that continue a UTF-8 sequence (10xxxxxx). Counted with a multiplication,
/// since the build does not assume a population-count instruction.
inline std::size_t continuation_bytes(std::uint64_t word) {
  const std::uint64_t marks = (word & ~(word << 1) & kHighBits) >> 7;  // one bit at the bottom of each such byte
  return static_cast<std::size_t>((marks * kOnes) >> 56);
}

}  // namespace

JsonStringSize json_string_size(std::string_view s) {
  std::size_t extra = 0;         // bytes the escapes add
  std::size_t continuation = 0;  // UTF-8 continuation bytes, which start no character
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    const std::uint64_t word = load_word(s.data() + i);
    continuation += continuation_bytes(word);
    if (any_needs_escape(word)) {
      for (std::size_t k = i; k < i + 8; ++k) extra += escape_extra(static_cast<unsigned char>(s[k]));
    }
  }
  // The last bytes one at a time: most strings are short, and a copy of a few bytes into a word costs a call.
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    continuation += (c & 0xC0) == 0x80;
    extra += escape_extra(c);
  }
  const std::size_t bytes = 2 + s.size() + extra;
  return {bytes, bytes - continuation};
}

char* write_json_string(char* out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  *out++ = '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = next_escape(s, 0); i < s.size(); i = next_escape(s, i + 1)) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (i > run) std::memcpy(out, s.data() + run, i - run);
    out += i - run;
    run = i + 1;
    char escape = 0;
    switch (c) {
      case '"': escape = '"'; break;
      case '\\': escape = '\\'; break;
      case '\n': escape = 'n'; break;
      case '\r': escape = 'r'; break;
      case '\t': escape = 't'; break;
      case '\b': escape = 'b'; break;
      case '\f': escape = 'f'; break;
      default: break;
    }
    *out++ = '\\';
    if (escape) {
      *out++ = escape;
    } else {
      const char unicode[5] = {'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      std::memcpy(out, unicode, 5);
      out += 5;
    }
  }
  if (s.size() > run) std::memcpy(out, s.data() + run, s.size() - run);
  out += s.size() - run;
  *out++ = '"';
  return out;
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
