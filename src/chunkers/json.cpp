#include "chunkers/json.hpp"

#include <simdjson.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/scratch.hpp"
#include "core/text.hpp"

namespace vortan {

namespace {

/// The characters of UTF-8 text: its bytes less the continuation bytes (10xxxxxx), counted a word at a time.
/// Keys and strings are short, so this spends less on getting started than `text::count_chars`.
std::size_t count_chars(std::string_view s) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  // One bit at the bottom of each continuation byte, summed by a multiplication (no population count is
  // assumed). The 32-bit form has four bytes, so the sum is in its top byte.
  auto continuation = [](auto word) {
    using Word = decltype(word);
    const Word marks = static_cast<Word>((word & ~(word << 1) & static_cast<Word>(kOnes << 7)) >> 7);
    return static_cast<std::size_t>(static_cast<Word>(marks * static_cast<Word>(kOnes)) >> (8 * sizeof(Word) - 8));
  };
  const char* p = s.data();
  std::size_t n = s.size(), continuations = 0;
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    continuations += continuation(word);
  }
  if (n >= 4) {
    std::uint32_t word;
    std::memcpy(&word, p, 4);
    continuations += continuation(word);
    p += 4;
    n -= 4;
  }
  for (; n > 0; ++p, --n) continuations += (static_cast<unsigned char>(*p) & 0xC0) == 0x80;
  return s.size() - continuations;
}

/// The continuation bytes of a JSON source, or nullopt when it has a backslash; one pass over it.
std::optional<std::size_t> unescaped_continuations(std::string_view source) {
  const auto* p = reinterpret_cast<const unsigned char*>(source.data());
  const std::size_t n = source.size();
  std::size_t continuations = 0, i = 0;
#if defined(__SSE2__)
  // As signed bytes, continuation bytes are exactly those below -64. Byte counters are folded into 64-bit
  // sums every 255 blocks, before they can wrap.
  const __m128i below = _mm_set1_epi8(-64), backslash = _mm_set1_epi8('\\');
  while (i + 16 <= n) {
    __m128i counters = _mm_setzero_si128(), backslashes = _mm_setzero_si128();
    for (std::size_t blocks = 0; blocks < 255 && i + 16 <= n; ++blocks, i += 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      counters = _mm_sub_epi8(counters, _mm_cmplt_epi8(x, below));
      backslashes = _mm_or_si128(backslashes, _mm_cmpeq_epi8(x, backslash));
    }
    if (_mm_movemask_epi8(backslashes) != 0) return std::nullopt;
    const __m128i sums = _mm_sad_epu8(counters, _mm_setzero_si128());
    continuations += static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
                     static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  for (; i < n; ++i) {
    if (p[i] == '\\') return std::nullopt;
    continuations += (p[i] & 0xC0) == 0x80;
  }
  return continuations;
}

}  // namespace

/// A JSON value laid out flat for the split. Every node holds the size of its pretty serialization, measured
/// once for the whole tree when it is built, so only the values that become chunks are ever written out. The
/// children of a container are consecutive nodes; an object's members are sorted by key (byte-wise) with the
/// last of duplicate keys kept, exactly as in a `Json` object, so both sources split alike.
///
/// Strings and keys point into the source (a `Json` value or the parser's document), which must outlive the
/// tree.
class JsonChunker::Tree {
 public:
  enum class Kind : std::uint8_t { Null, Bool, U64, I64, F64, String, Array, Object };

  /// One cache line per value. All zero is a null value with nothing to escape and its size not yet set,
  /// which is how the tree adds nodes before it sets them.
  struct Node {
    const char* key;   ///< the member's key (`key_size` bytes) when the parent is an object
    const char* text;  ///< Kind::String: the value (`count` bytes)
    /// Bool, U64 and I64 (two's complement): the value. Containers: the index of the first child. F64: where
    /// its text starts in `numbers_`.
    std::uint64_t value;
    /// Containers: the number of children. String: bytes of the value. F64: bytes of its text.
    std::uint64_t count;
    std::size_t key_size;
    /// The pretty serialization at nesting level 0 has `chars` characters (unless `uncounted`: see
    /// `Tree::chars`), `bytes` bytes and `newlines` line breaks; nested `d` levels deep each line but the
    /// first gains two spaces per level, so it has `chars + 2 * d * newlines` characters (and as many more
    /// bytes). A serialization has at most two line breaks per element or member, and a source of at most
    /// 4 GiB (the parser's limit) at most one element per two bytes, so the count fits in 32 bits; a `Json`
    /// value with 2^31 elements would not fit in memory.
    std::size_t chars;
    std::size_t bytes;
    std::uint32_t newlines;
    Kind kind;
    bool uncounted;
    bool escaped;      ///< String: has bytes to escape (else it is written between quotes as it is)
    bool escaped_key;  ///< the same for the key

    std::string_view key_view() const { return {key, key_size}; }
    std::string_view string_view() const { return {text, static_cast<std::size_t>(count)}; }
  };
  static_assert(std::is_trivial_v<Node> && sizeof(Node) == 64);

  /// Empties the tree, keeping its storage.
  void clear() {
    nodes_.clear();
    numbers_.clear();
  }
  std::size_t capacity() const { return nodes_.capacity(); }
  void release() {
    std::vector<Node>().swap(nodes_);
    std::string().swap(numbers_);
  }

  /// Lays out `value` as the root (node 0).
  void build(const Json& value) {
    strings_ = Strings::Any;
    nodes_.emplace_back();
    fill(0, value);
  }
  /// Lays out a parsed document whose source is `source`.
  void build(simdjson::dom::element value, std::string_view source) {
    // The parser rejects control characters inside strings, so a source without a backslash holds no string
    // with anything to escape, and its strings are the bytes of the source: none of them, nor any value, has
    // more continuation bytes than the whole source.
    strings_ = Strings::Any;
    if (const auto continuations = unescaped_continuations(source)) {
      continuations_ = *continuations;
      strings_ = continuations_ == 0 ? Strings::Ascii : Strings::Unescaped;
    }
    nodes_.emplace_back();
    fill(0, value);
  }

  const Node& operator[](std::size_t i) const { return nodes_[i]; }
  std::size_t size() const { return nodes_.size(); }

  /// The characters of the pretty form of node `i`. A source with multi-byte characters and no escapes has
  /// its characters counted only here, for the nodes whose size in characters the split asks for: the
  /// children of the containers it cuts, not the values inside its chunks.
  std::size_t chars(std::size_t i) {
    Node& node = nodes_[i];
    if (!node.uncounted) return node.chars;
    std::size_t chars = 2;  // the quotes, or the brackets
    if (node.kind == Kind::String) {
      chars += count_chars(node.string_view());
    } else {
      for (std::size_t c = node.value; c < node.value + node.count; ++c) {
        chars += 4 + this->chars(c) + 2 * std::size_t{nodes_[c].newlines};
        if (node.kind == Kind::Object) chars += count_chars(nodes_[c].key_view()) + 4;
      }
    }
    node.chars = chars;
    node.uncounted = false;
    return chars;
  }

  /// Whether the pretty form of node `i` has at most `limit` characters, counted only when its bytes do not
  /// settle it: a value has no more characters than bytes, and no fewer than its bytes less the continuation
  /// bytes of the whole source.
  bool fits(std::size_t i, std::size_t limit) {
    const Node& node = nodes_[i];
    if (node.bytes <= limit) return true;
    if (!node.uncounted) return node.chars <= limit;
    if (node.bytes - limit > continuations_) return false;
    return chars(i) <= limit;
  }

  /// The pretty form of node `i` at nesting level 0 (see `Json::dump_pretty_to`).
  std::string pretty(std::size_t i) const {
    return written(nodes_[i].bytes, [&](char* out) { return write(i, out, 0); });
  }

  /// The pretty form of an array holding the `count` nodes from `first` (see `dump_pretty_array`).
  std::string pretty_array(std::size_t first, std::size_t count) const {
    std::size_t bytes = 2;  // "[]", or "[\n" and "]" less the comma the last element does not have
    for (std::size_t c = first; c < first + count; ++c) bytes += 4 + nodes_[c].bytes + 2 * nodes_[c].newlines;
    return written(bytes, [&](char* out) { return write_container(Kind::Array, first, count, out, 0); });
  }

 private:
  static constexpr std::size_t kScalarBuffer = 32;  // "false", 20 digits and a sign, or a shortest double

  /// What is known of every string of the source, which spares measuring them one by one.
  enum class Strings : std::uint8_t {
    Any,        ///< nothing
    Unescaped,  ///< none has a byte to escape
    Ascii,      ///< none has a byte to escape or a multi-byte character
  };

  /// A string of exactly `bytes` bytes filled by `write(out)`, which returns the end of what it wrote.
  template <class Write>
  static std::string written(std::size_t bytes, Write&& write) {
    std::string out;
    std::size_t length = 0;
    // The size given to the callback is not used: libstdc++ 12 may pass the grown capacity instead.
    out.resize_and_overwrite(bytes, [&](char* data, std::size_t) {
      length = static_cast<std::size_t>(write(data) - data);
      return bytes;
    });
    VORTAN_CHECK(length == bytes);  // the measured size and the writer agree
    return out;
  }

  /// Copies `n` bytes; short runs (most keys and strings) without a call.
  static char* copy(char* out, const char* from, std::size_t n) {
    if (n > 16) {
      std::memcpy(out, from, n);
    } else if (n >= 8) {  // two words that may overlap
      std::uint64_t head, tail;
      std::memcpy(&head, from, 8);
      std::memcpy(&tail, from + n - 8, 8);
      std::memcpy(out, &head, 8);
      std::memcpy(out + n - 8, &tail, 8);
    } else if (n >= 4) {
      std::uint32_t head, tail;
      std::memcpy(&head, from, 4);
      std::memcpy(&tail, from + n - 4, 4);
      std::memcpy(out, &head, 4);
      std::memcpy(out + n - 4, &tail, 4);
    } else if (n > 0) {
      out[0] = from[0];
      out[n / 2] = from[n / 2];
      out[n - 1] = from[n - 1];
    }
    return out + n;
  }

  /// A line break and the indentation of nesting level `depth`, after a comma when `comma`.
  static char* line_break(char* out, std::size_t depth, bool comma) {
    static constexpr std::size_t kRoom = 64;  // spaces in `kBreak`
    static constexpr char kBreak[] = ",\n                                                                ";
    static_assert(sizeof kBreak == kRoom + 3);
    const std::size_t spaces = 2 * depth;
    if (spaces <= kRoom) return copy(out, kBreak + !comma, spaces + 1 + comma);
    if (comma) *out++ = ',';
    *out++ = '\n';
    std::memset(out, ' ', spaces);
    return out + spaces;
  }

  static char* quoted(char* out, std::string_view s, bool escaped) {
    if (escaped) return write_json_string(out, s);
    *out++ = '"';
    out = copy(out, s.data(), s.size());
    *out++ = '"';
    return out;
  }

  /// Writes node `i`, nested `depth` levels deep (see `Json::dump_pretty_to`); returns the end.
  char* write(std::size_t i, char* out, std::size_t depth) const {
    const Node& node = nodes_[i];
    if (node.kind == Kind::Array || node.kind == Kind::Object)
      return write_container(node.kind, node.value, node.count, out, depth);
    return write_scalar(node, out);
  }

  /// Writes an array or an object of the `count` nodes from `first`. Scalar children, most of them, are
  /// written in the loop, without a call of their own.
  char* write_container(Kind kind, std::size_t first, std::size_t count, char* out, std::size_t depth) const {
    const bool object = kind == Kind::Object;
    *out++ = object ? '{' : '[';
    if (count > 0) {
      for (std::size_t c = first; c < first + count; ++c) {
        out = line_break(out, depth + 1, c != first);
        const Node& child = nodes_[c];
        if (object) {
          out = quoted(out, child.key_view(), child.escaped_key);
          *out++ = ':';
          *out++ = ' ';
        }
        if (child.kind == Kind::Array || child.kind == Kind::Object) {
          out = write_container(child.kind, child.value, child.count, out, depth + 1);
        } else {
          out = write_scalar(child, out);
        }
      }
      out = line_break(out, depth, false);
    }
    *out++ = object ? '}' : ']';
    return out;
  }

  /// Writes a scalar as `Json::dump_to` does (in its measured `bytes` of room); returns the end.
  [[gnu::always_inline]] char* write_scalar(const Node& node, char* out) const {
    switch (node.kind) {
      case Kind::String: return quoted(out, node.string_view(), node.escaped);
      case Kind::F64: return copy(out, numbers_.data() + node.value, node.count);
      case Kind::U64: return std::to_chars(out, out + node.bytes, node.value).ptr;
      case Kind::I64: return std::to_chars(out, out + node.bytes, static_cast<std::int64_t>(node.value)).ptr;
      case Kind::Bool: return node.value ? copy(out, "true", 4) : copy(out, "false", 5);
      default: return copy(out, "null", 4);
    }
  }

  /// Writes a float as `Json::dump_to` does: the shortest round-trip form, with a fraction kept so that the
  /// value reads back as a float. Returns its length.
  static std::size_t write_f64(double value, char* buffer) {
    const std::size_t n =
        static_cast<std::size_t>(std::to_chars(buffer, buffer + kScalarBuffer - 2, value).ptr - buffer);
    if (std::string_view(buffer, n).find_first_of(".eEn") != std::string_view::npos) return n;
    buffer[n] = '.';
    buffer[n + 1] = '0';
    return n + 2;
  }

  /// The size of the literal of `s` (quotes included), and whether it has anything escaped.
  struct Literal {
    std::size_t bytes;
    std::size_t chars;
    bool escaped;
  };
  Literal measure(std::string_view s) const {
    switch (strings_) {
      case Strings::Ascii: return {s.size() + 2, s.size() + 2, false};
      case Strings::Unescaped: return {s.size() + 2, 0, false};  // characters counted when asked for
      default: {
        const JsonStringSize size = json_string_size(s);
        return {size.bytes, size.chars, size.bytes != s.size() + 2};
      }
    }
  }

  /// Digits of an integer, with the sign of a negative one.
  static std::size_t digits(std::uint64_t n) {
    std::size_t d = 1;
    while (n >= 10000) n /= 10000, d += 4;
    return n >= 1000 ? d + 3 : n >= 100 ? d + 2 : n >= 10 ? d + 1 : d;
  }

  void set_null(Node& node) {
    node.kind = Kind::Null;
    node.chars = node.bytes = 4;
  }
  void set_bool(Node& node, bool value) {
    node.kind = Kind::Bool;
    node.value = value;
    node.chars = node.bytes = value ? 4 : 5;
  }
  void set_u64(Node& node, std::uint64_t value) {
    node.kind = Kind::U64;
    node.value = value;
    node.chars = node.bytes = digits(value);
  }
  void set_i64(Node& node, std::int64_t value) {  // as `Json`: integers from 0 up are unsigned
    if (value >= 0) return set_u64(node, static_cast<std::uint64_t>(value));
    node.kind = Kind::I64;
    node.value = static_cast<std::uint64_t>(value);
    node.chars = node.bytes = 1 + digits(0 - node.value);
  }
  void set_f64(Node& node, double value) {  // as `Json`: a non-finite float is null; its text is kept
    if (!std::isfinite(value)) return set_null(node);
    char buffer[kScalarBuffer];
    const std::size_t n = write_f64(value, buffer);
    node.kind = Kind::F64;
    node.value = numbers_.size();
    node.count = n;
    node.chars = node.bytes = n;
    numbers_.append(buffer, n);
  }
  void set_string(Node& node, std::string_view value) {
    const Literal literal = measure(value);
    node.kind = Kind::String;
    node.text = value.data();
    node.count = value.size();
    node.chars = literal.chars;
    node.bytes = literal.bytes;
    node.uncounted = strings_ == Strings::Unescaped;
    node.escaped = literal.escaped;
  }

  /// Measures container `i` whose `count` children from `first` are complete; sorts an object's members.
  void finish_container(std::size_t i, Kind kind, std::size_t first, std::size_t count) {
    const bool object = kind == Kind::Object;
    // "[\n", then per element two spaces, the element one level deeper and ",\n" (the last without ","),
    // "]"; a line break after the bracket, between elements and before the closing one. A member adds its
    // quoted key and ": ". Empty: "[]" or "{}". Members in strictly increasing key order, the common case,
    // are measured in the same pass that finds them in order.
    std::size_t chars, bytes, newlines;
    bool ordered = true;
    auto measure_children = [&] {
      chars = bytes = 2;
      newlines = count > 0 ? count + 1 : 0;
      for (std::size_t c = first; c < first + count; ++c) {
        Node& child = nodes_[c];
        chars += 4 + child.chars + 2 * std::size_t{child.newlines};
        bytes += 4 + child.bytes + 2 * std::size_t{child.newlines};
        newlines += child.newlines;
        if (object) {
          const Literal key = measure(child.key_view());
          child.escaped_key = key.escaped;
          chars += key.chars + 2;
          bytes += key.bytes + 2;
          if (ordered && c != first) ordered = key_less(nodes_[c - 1], child);
        }
      }
    };
    measure_children();
    if (!ordered) {
      // Sorting keeps the sums; dropping duplicate keys does not.
      const std::size_t kept = sort_members(first, count);
      if (kept != count) {
        count = kept;
        measure_children();
      }
    }
    Node& node = nodes_[i];
    node.kind = kind;
    node.value = first;
    node.count = count;
    node.chars = chars;
    node.bytes = bytes;
    node.newlines = static_cast<std::uint32_t>(newlines);
    node.uncounted = strings_ == Strings::Unescaped;
  }

  /// Byte-wise key order. Keys mostly differ early, so a few bytes are compared here before any call.
  static bool key_less(const Node& a, const Node& b) {
    const std::size_t n = std::min<std::size_t>({a.key_size, b.key_size, 8});
    for (std::size_t k = 0; k < n; ++k) {
      if (a.key[k] != b.key[k]) return static_cast<unsigned char>(a.key[k]) < static_cast<unsigned char>(b.key[k]);
    }
    return a.key_view() < b.key_view();
  }

  /// Sorts the members by key, keeping input order among equal keys, then keeps only the last of each run of
  /// equal keys. Returns the number of members left.
  std::size_t sort_members(std::size_t first, std::size_t count) {
    Node* const begin = nodes_.data() + first;
    Node* const end = begin + count;
    // Strictly increasing keys, the common case, need neither step.
    std::size_t c = 1;
    while (c < count && key_less(begin[c - 1], begin[c])) ++c;
    if (c >= count) return count;
    if (count <= kInsertionSortMembers) {
      for (; c < count; ++c) {
        if (!key_less(begin[c], begin[c - 1])) continue;
        const Node moving = begin[c];
        std::size_t j = c;
        for (; j > 0 && key_less(moving, begin[j - 1]); --j) begin[j] = begin[j - 1];
        begin[j] = moving;
      }
    } else {
      std::stable_sort(begin, end, key_less);
    }
    std::size_t kept = 0;  // members [0, kept] are the unique ones so far
    for (c = 1; c < count; ++c) {
      if (begin[c].key_view() == begin[kept].key_view()) {
        begin[kept] = begin[c];
      } else if (++kept != c) {
        begin[kept] = begin[c];
      }
    }
    return kept + 1;
  }
  static constexpr std::size_t kInsertionSortMembers = 32;  // above this, a merge sort

  void fill(std::size_t i, const Json& value) {
    switch (value.kind()) {
      case Json::Kind::Null: return set_null(nodes_[i]);
      case Json::Kind::Bool: return set_bool(nodes_[i], value.as_bool());
      case Json::Kind::U64: return set_u64(nodes_[i], value.as_u64());
      case Json::Kind::I64: return set_i64(nodes_[i], value.as_i64());
      case Json::Kind::F64: return set_f64(nodes_[i], value.as_f64());
      case Json::Kind::String: return set_string(nodes_[i], value.as_string());
      case Json::Kind::Array: {
        const Json::Array& items = value.as_array();
        const std::size_t first = nodes_.size();
        nodes_.resize(first + items.size());
        for (std::size_t c = 0; c < items.size(); ++c) fill(first + c, items[c]);
        return finish_container(i, Kind::Array, first, items.size());
      }
      case Json::Kind::Object: {
        const Json::Object& members = value.as_object();
        const std::size_t first = nodes_.size();
        nodes_.resize(first + members.size());
        for (std::size_t c = 0; c < members.size(); ++c) {
          nodes_[first + c].key = members[c].first.data();
          nodes_[first + c].key_size = members[c].first.size();
          fill(first + c, members[c].second);
        }
        return finish_container(i, Kind::Object, first, members.size());
      }
    }
  }

  /// The number of children of a container, whose tape count saturates for very large ones.
  template <class Container>
  static std::size_t children_of(Container container) {
    std::size_t n = container.size();
    if (n < 0xFFFFFF) return n;
    n = 0;
    for ([[maybe_unused]] auto child : container) ++n;
    return n;
  }

  /// Sets node `i` to a parsed value; returns false, having set nothing, when the value is a container.
  [[gnu::always_inline]] bool set_scalar(std::size_t i, simdjson::dom::element value) {
    using simdjson::dom::element_type;
    Node& node = nodes_[i];
    switch (value.type()) {
      case element_type::NULL_VALUE: set_null(node); return true;
      case element_type::BOOL: set_bool(node, value.get_bool().value_unsafe()); return true;
      case element_type::INT64: set_i64(node, value.get_int64().value_unsafe()); return true;
      case element_type::UINT64: set_u64(node, value.get_uint64().value_unsafe()); return true;
      case element_type::DOUBLE: set_f64(node, value.get_double().value_unsafe()); return true;
      case element_type::STRING: set_string(node, value.get_string().value_unsafe()); return true;
      default: return false;
    }
  }

  // The parser bounds the nesting depth, and with it this recursion. Scalar children are set in the loop
  // over their container, without a call of their own.
  void fill(std::size_t i, simdjson::dom::element value) {
    if (!set_scalar(i, value)) fill_container(i, value);
  }
  void fill_container(std::size_t i, simdjson::dom::element value) {
    if (value.type() == simdjson::dom::element_type::ARRAY) {
      const simdjson::dom::array items = value.get_array().value_unsafe();
      const std::size_t first = nodes_.size(), count = children_of(items);
      nodes_.resize(first + count);
      std::size_t c = first;
      for (simdjson::dom::element item : items) {
        if (!set_scalar(c, item)) fill_container(c, item);
        ++c;
      }
      return finish_container(i, Kind::Array, first, count);
    }
    const simdjson::dom::object members = value.get_object().value_unsafe();
    const std::size_t first = nodes_.size(), count = children_of(members);
    nodes_.resize(first + count);
    std::size_t c = first;
    for (simdjson::dom::key_value_pair member : members) {
      nodes_[c].key = member.key.data();
      nodes_[c].key_size = member.key.size();
      if (!set_scalar(c, member.value)) fill_container(c, member.value);
      ++c;
    }
    finish_container(i, Kind::Object, first, count);
  }

  std::vector<Node> nodes_;
  std::string numbers_;  ///< the text of every float, written once when measured
  Strings strings_ = Strings::Any;
  std::size_t continuations_ = 0;  ///< Strings::Unescaped: the continuation bytes of the source
};

namespace {

/// A parser and a tree, kept per thread (`Scratch`) so that their buffers serve call after call.
struct JsonWorkspace {
  simdjson::dom::parser parser;
  JsonChunker::Tree tree;
};

/// Above these, the buffers are dropped after the call rather than kept for the next one: a parser holds about
/// fifteen bytes per byte of its capacity, a tree node sixty-four bytes.
constexpr std::size_t kKeptParserBytes = std::size_t{1} << 20;
constexpr std::size_t kKeptTreeNodes = std::size_t{1} << 16;

}  // namespace

void JsonChunker::emit(std::string content, std::string_view path, Chunks& out) const {
  Document doc{std::move(content), {}};
  doc.metadata.reserve(4);
  doc.metadata.insert_unique("path", path);
  doc.metadata.insert_unique("length", doc.content.size());
  doc.metadata.insert_unique("chunk_index", out.size());
  doc.metadata.insert_unique("is_json", true);
  out.push_back(std::move(doc));
}

Status JsonChunker::chunk_json_value(const Json& value, const std::string& path, Chunks& out) const {
  Tree tree;
  tree.build(value);
  std::string buffer = path;
  return chunk_node(tree, 0, buffer, out);
}

namespace {

/// Appends "[i]" or "[start..end]" to a path.
void append_index(std::string& path, std::size_t start, std::size_t end, bool range) {
  constexpr std::size_t kDigits = 20;  // of the largest std::size_t
  char buffer[2 * kDigits + 4];
  char* p = buffer;
  *p++ = '[';
  p = std::to_chars(p, p + kDigits, start).ptr;
  if (range) {
    *p++ = '.';
    *p++ = '.';
    p = std::to_chars(p, p + kDigits, end).ptr;
  }
  *p++ = ']';
  path.append(buffer, p);
}

}  // namespace

Status JsonChunker::chunk_node(Tree& tree, std::size_t index, std::string& path, Chunks& out) const {
  const Tree::Node& node = tree[index];
  if (tree.fits(index, max_size_)) {
    emit(tree.pretty(index), path, out);
    return {};
  }
  // `path` is extended for each part and cut back to `base` after it.
  const std::size_t base = path.size();
  switch (node.kind) {
    case Tree::Kind::Object:
      for (std::size_t c = node.value; c < node.value + node.count; ++c) {
        path.push_back('.');
        path.append(tree[c].key_view());
        Status ok = chunk_node(tree, c, path, out);
        path.resize(base);
        if (!ok) return ok;
      }
      return {};
    case Tree::Kind::Array: {
      // The run is the elements [run_start, run_end) of the array; `run_size` their summed weights.
      std::size_t run_start = 0, run_end = 0, run_size = 0;
      auto emit_run = [&] {
        if (run_end > run_start) {
          append_index(path, run_start, run_end, true);
          emit(tree.pretty_array(node.value + run_start, run_end - run_start), path, out);
          path.resize(base);
        }
        run_size = 0;
      };
      for (std::size_t i = 0; i < node.count; ++i) {
        const std::size_t element = node.value + i;
        if (tree.fits(element, max_size_)) {
          // Inside the array every line of the element but the first gains two spaces of indentation.
          const std::size_t weight = tree.chars(element) + 2 * std::size_t{tree[element].newlines};
          const std::size_t count = run_end - run_start;
          if (count > 0 && run_size + weight + 4 * count + 6 > max_size_) {
            emit_run();
            run_start = i;
          }
          run_end = i + 1;
          run_size += weight;
        } else {
          emit_run();
          append_index(path, i, 0, false);
          Status ok = chunk_node(tree, node.value + i, path, out);
          path.resize(base);
          if (!ok) return ok;
          run_start = run_end = i + 1;
        }
      }
      emit_run();
      return {};
    }
    default: {
      auto pieces = inner_.chunk(tree.pretty(index));
      if (!pieces) return fail(std::move(pieces.error()));
      for (Document& piece : *pieces) out.push_back(std::move(piece));
      return {};
    }
  }
}

Result<Chunks> JsonChunker::chunk(std::string_view text) const {
  if (text::is_blank(text)) return fail(VortanError::empty_input());

  Scratch<JsonWorkspace> scratch;
  JsonWorkspace& work = *scratch;
  struct Release {
    JsonWorkspace& work;
    ~Release() {
      work.tree.clear();
      if (work.tree.capacity() > kKeptTreeNodes) work.tree.release();
      if (work.parser.capacity() > kKeptParserBytes) work.parser = simdjson::dom::parser();
    }
  } release{work};

  simdjson::dom::element root;
  const auto error = work.parser.parse(text.data(), text.size()).get(root);
  if (error == simdjson::NUMBER_ERROR) {
    // Integers beyond 64 bits: `parse_json` reads them as floats, as standard parsers do.
    auto value = parse_json(text);
    if (!value) return inner_.chunk(text);
    Chunks out;
    if (auto ok = chunk_json_value(*value, "$", out); !ok) return fail(std::move(ok.error()));
    return out;
  }
  if (error) return inner_.chunk(text);
  work.tree.build(root, text);
  Chunks out;
  // Room for chunks a little over half full, never for more than there are values nor for more than a few
  // thousand up front (the list grows as usual beyond that).
  const std::size_t estimate = 2 * work.tree[0].bytes / std::max<std::size_t>(max_size_, 1) + 1;
  out.reserve(std::min({estimate, work.tree.size(), std::size_t{4096}}));
  std::string path = "$";
  if (auto ok = chunk_node(work.tree, 0, path, out); !ok) return fail(std::move(ok.error()));
  return out;
}

}  // namespace vortan
