#include "chunkers/json.hpp"

#include <simdjson.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/text.hpp"

namespace vortan {

/// A JSON value laid out flat for the split. Every node holds the size of its pretty serialization, measured
/// once for the whole tree when it is built, so only the values that become chunks are ever written out. The
/// children of a container are consecutive nodes; an object's members are sorted by key (byte-wise) with the
/// last of duplicate keys kept, exactly as in a `Json` object, so both sources split alike.
///
/// Strings and keys are views into the source (a `Json` value or the parser's document), which must outlive
/// the tree.
class JsonChunker::Tree {
 public:
  enum class Kind : std::uint8_t { Null, Bool, U64, I64, F64, String, Array, Object };

  struct Node {
    std::string_view key;     ///< the member's key when the parent is an object
    std::string_view string;  ///< Kind::String: the value
    std::uint64_t bits = 0;   ///< Bool, U64, I64 (two's complement) and F64 (bit pattern) values
    /// Containers: the children are the `count` nodes from `first`. F64: its text is `numbers_[first, +count)`.
    std::size_t first = 0;
    std::size_t count = 0;
    /// The pretty serialization at nesting level 0 has `chars` characters, `bytes` bytes and `newlines` line
    /// breaks; nested `d` levels deep each line but the first gains two spaces per level, so it has
    /// `chars + 2 * d * newlines` characters (and as many more bytes).
    std::size_t chars = 0;
    std::size_t bytes = 0;
    std::size_t newlines = 0;
    std::size_t key_bytes = 0;  ///< bytes of the quoted key (members of objects)
    Kind kind = Kind::Null;
  };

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
    nodes_.emplace_back();
    fill(0, value);
  }
  void build(simdjson::dom::element value) {
    nodes_.emplace_back();
    fill(0, value);
  }

  const Node& operator[](std::size_t i) const { return nodes_[i]; }
  std::size_t size() const { return nodes_.size(); }

  /// The pretty form of node `i` at nesting level 0 (see `Json::dump_pretty_to`).
  std::string pretty(std::size_t i) const {
    return written(nodes_[i].bytes, [&](char* out) { return write(i, out, 0); });
  }

  /// The pretty form of an array holding the `count` nodes from `first` (see `dump_pretty_array`).
  std::string pretty_array(std::size_t first, std::size_t count) const {
    std::size_t bytes = 2;  // "[]"
    if (count > 0) {
      bytes = 3 - 1;  // "[\n" and "]", less the comma the last element does not have
      for (std::size_t c = first; c < first + count; ++c) bytes += 2 + nodes_[c].bytes + 2 * nodes_[c].newlines + 2;
    }
    return written(bytes, [&](char* out) { return write_array(first, count, out, 0); });
  }

 private:
  static constexpr std::size_t kScalarBuffer = 32;  // "false", 20 digits and a sign, or a shortest double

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

  static char* spaces(char* out, std::size_t n) {
    std::memset(out, ' ', n);
    return out + n;
  }
  static char* quoted(char* out, std::string_view s, std::size_t literal_bytes) {
    if (literal_bytes != s.size() + 2) return write_json_string(out, s);
    *out++ = '"';  // nothing to escape
    if (!s.empty()) std::memcpy(out, s.data(), s.size());
    out += s.size();
    *out++ = '"';
    return out;
  }

  char* write(std::size_t i, char* out, std::size_t depth) const {
    const Node& node = nodes_[i];
    switch (node.kind) {
      case Kind::Array: return write_array(node.first, node.count, out, depth);
      case Kind::Object: {
        if (node.count == 0) {
          std::memcpy(out, "{}", 2);
          return out + 2;
        }
        *out++ = '{';
        for (std::size_t c = node.first; c < node.first + node.count; ++c) {
          if (c != node.first) *out++ = ',';
          *out++ = '\n';
          out = spaces(out, 2 * (depth + 1));
          out = quoted(out, nodes_[c].key, nodes_[c].key_bytes);
          *out++ = ':';
          *out++ = ' ';
          out = write(c, out, depth + 1);
        }
        *out++ = '\n';
        out = spaces(out, 2 * depth);
        *out++ = '}';
        return out;
      }
      case Kind::String: return quoted(out, node.string, node.bytes);
      case Kind::F64: std::memcpy(out, numbers_.data() + node.first, node.count); return out + node.count;
      default: {
        char buffer[kScalarBuffer];
        const std::size_t n = write_scalar(node, buffer);
        std::memcpy(out, buffer, n);
        return out + n;
      }
    }
  }

  char* write_array(std::size_t first, std::size_t count, char* out, std::size_t depth) const {
    if (count == 0) {
      std::memcpy(out, "[]", 2);
      return out + 2;
    }
    *out++ = '[';
    for (std::size_t c = first; c < first + count; ++c) {
      if (c != first) *out++ = ',';
      *out++ = '\n';
      out = spaces(out, 2 * (depth + 1));
      out = write(c, out, depth + 1);
    }
    *out++ = '\n';
    out = spaces(out, 2 * depth);
    *out++ = ']';
    return out;
  }

  /// Writes a number or literal as `Json::dump_to` does; returns its length (ASCII, so also its characters).
  static std::size_t write_scalar(const Node& node, char* buffer) {
    char* const end = buffer + kScalarBuffer;
    switch (node.kind) {
      case Kind::Bool: return node.bits ? (std::copy_n("true", 4, buffer), 4) : (std::copy_n("false", 5, buffer), 5);
      case Kind::U64: return static_cast<std::size_t>(std::to_chars(buffer, end, node.bits).ptr - buffer);
      case Kind::I64:
        return static_cast<std::size_t>(std::to_chars(buffer, end, static_cast<std::int64_t>(node.bits)).ptr - buffer);
      case Kind::F64: {
        // Shortest round-trip form, with a fraction kept so that the value reads back as a float.
        const std::size_t n =
            static_cast<std::size_t>(std::to_chars(buffer, end - 2, std::bit_cast<double>(node.bits)).ptr - buffer);
        if (std::string_view(buffer, n).find_first_of(".eEn") != std::string_view::npos) return n;
        buffer[n] = '.';
        buffer[n + 1] = '0';
        return n + 2;
      }
      default: std::copy_n("null", 4, buffer); return 4;
    }
  }

  void set_u64(std::size_t i, std::uint64_t value) {
    Node& node = nodes_[i];
    node.kind = Kind::U64;
    node.bits = value;
  }
  void set_i64(std::size_t i, std::int64_t value) {  // as `Json`: integers from 0 up are unsigned
    if (value >= 0) return set_u64(i, static_cast<std::uint64_t>(value));
    nodes_[i].kind = Kind::I64;
    nodes_[i].bits = static_cast<std::uint64_t>(value);
  }
  void set_f64(std::size_t i, double value) {  // as `Json`: a non-finite float is null
    if (!std::isfinite(value)) return;
    nodes_[i].kind = Kind::F64;
    nodes_[i].bits = std::bit_cast<std::uint64_t>(value);
  }

  /// Measures a scalar node once its value is set; a float's text is kept for writing it later.
  void measure_scalar(std::size_t i) {
    Node& node = nodes_[i];
    if (node.kind == Kind::String) {
      const JsonStringSize size = json_string_size(node.string);
      node.chars = size.chars;
      node.bytes = size.bytes;
      return;
    }
    char buffer[kScalarBuffer];
    node.chars = node.bytes = write_scalar(node, buffer);
    if (node.kind == Kind::F64) {
      node.first = numbers_.size();
      node.count = node.bytes;
      numbers_.append(buffer, node.bytes);
    }
  }

  /// Measures container `i` whose `count` children from `first` are complete; sorts an object's members first.
  void finish_container(std::size_t i, Kind kind, std::size_t first, std::size_t count) {
    if (kind == Kind::Object) count = sort_members(first, count);
    std::size_t chars = 2, bytes = 2, newlines = 0;  // "[]" or "{}"
    if (count > 0) {
      // "[\n", then per element two spaces, the element one level deeper and ",\n" (the last without ","),
      // "]"; a line break after the bracket, between elements and before the closing one. A member adds its
      // quoted key and ": ".
      chars = bytes = 2 + 1 - 1;  // no comma after the last one
      newlines = count + 1;
      for (std::size_t c = first; c < first + count; ++c) {
        Node& child = nodes_[c];
        chars += 2 + child.chars + 2 * child.newlines + 2;
        bytes += 2 + child.bytes + 2 * child.newlines + 2;
        if (kind == Kind::Object) {
          const JsonStringSize key = json_string_size(child.key);
          child.key_bytes = key.bytes;
          chars += key.chars + 2;
          bytes += key.bytes + 2;
        }
        newlines += child.newlines;
      }
    }
    Node& node = nodes_[i];
    node.kind = kind;
    node.first = first;
    node.count = count;
    node.chars = chars;
    node.bytes = bytes;
    node.newlines = newlines;
  }

  /// Sorts the members by key, keeping input order among equal keys, then keeps only the last of each run of
  /// equal keys. Returns the number of members left.
  std::size_t sort_members(std::size_t first, std::size_t count) {
    auto begin = nodes_.begin() + static_cast<std::ptrdiff_t>(first);
    auto end = begin + static_cast<std::ptrdiff_t>(count);
    auto by_key = [](const Node& a, const Node& b) { return a.key < b.key; };
    if (std::is_sorted(begin, end, by_key)) {
      // Sorted input may still repeat a key; strictly increasing keys are the common case.
      if (std::adjacent_find(begin, end, [](const Node& a, const Node& b) { return a.key == b.key; }) == end)
        return count;
    } else {
      std::stable_sort(begin, end, by_key);
    }
    std::size_t kept = 0;  // members [0, kept] are the unique ones so far
    for (std::size_t c = 1; c < count; ++c) {
      if (begin[c].key == begin[kept].key) {
        begin[kept] = begin[c];
      } else if (++kept != c) {
        begin[kept] = begin[c];
      }
    }
    return kept + 1;
  }

  void fill(std::size_t i, const Json& value) {
    switch (value.kind()) {
      case Json::Kind::Null: break;
      case Json::Kind::Bool: nodes_[i].kind = Kind::Bool, nodes_[i].bits = value.as_bool(); break;
      case Json::Kind::U64: set_u64(i, value.as_u64()); break;
      case Json::Kind::I64: set_i64(i, value.as_i64()); break;
      case Json::Kind::F64: set_f64(i, value.as_f64()); break;
      case Json::Kind::String: nodes_[i].kind = Kind::String, nodes_[i].string = value.as_string(); break;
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
          nodes_[first + c].key = members[c].first;
          fill(first + c, members[c].second);
        }
        return finish_container(i, Kind::Object, first, members.size());
      }
    }
    measure_scalar(i);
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

  // The parser bounds the nesting depth, and with it this recursion.
  void fill(std::size_t i, simdjson::dom::element value) {
    using simdjson::dom::element_type;
    switch (value.type()) {
      case element_type::NULL_VALUE: break;
      case element_type::BOOL: nodes_[i].kind = Kind::Bool, nodes_[i].bits = value.get_bool().value_unsafe(); break;
      case element_type::INT64: set_i64(i, value.get_int64().value_unsafe()); break;
      case element_type::UINT64: set_u64(i, value.get_uint64().value_unsafe()); break;
      case element_type::DOUBLE: set_f64(i, value.get_double().value_unsafe()); break;
      case element_type::STRING:
        nodes_[i].kind = Kind::String;
        nodes_[i].string = value.get_string().value_unsafe();
        break;
      case element_type::ARRAY: {
        const simdjson::dom::array items = value.get_array().value_unsafe();
        const std::size_t first = nodes_.size(), count = children_of(items);
        nodes_.resize(first + count);
        std::size_t c = first;
        for (simdjson::dom::element item : items) fill(c++, item);
        return finish_container(i, Kind::Array, first, count);
      }
      case element_type::OBJECT: {
        const simdjson::dom::object members = value.get_object().value_unsafe();
        const std::size_t first = nodes_.size(), count = children_of(members);
        nodes_.resize(first + count);
        std::size_t c = first;
        for (simdjson::dom::key_value_pair member : members) {
          nodes_[c].key = member.key;
          fill(c++, member.value);
        }
        return finish_container(i, Kind::Object, first, count);
      }
    }
    measure_scalar(i);
  }

  std::vector<Node> nodes_;
  std::string numbers_;  ///< the text of every float, written once when measured
};

namespace {

/// A parser and a tree kept per thread, so that their buffers serve call after call. A call that finds them
/// in use (a nested call on the same thread) works with its own.
struct JsonWorkspace {
  simdjson::dom::parser parser;
  JsonChunker::Tree tree;
  bool busy = false;
};

/// Above these, the buffers are dropped after the call rather than kept for the next one: a parser holds about
/// fifteen bytes per byte of its capacity, a tree node about a hundred bytes.
constexpr std::size_t kKeptParserBytes = std::size_t{1} << 20;
constexpr std::size_t kKeptTreeNodes = std::size_t{1} << 16;

}  // namespace

void JsonChunker::emit(std::string content, std::string path, Chunks& out) const {
  Document doc{std::move(content), {}};
  doc.metadata.reserve(4 + kFileMetadataRoom);
  doc.metadata.insert_unique("path", std::move(path));
  doc.metadata.insert_unique("length", doc.content.size());
  doc.metadata.insert_unique("chunk_index", out.size());
  doc.metadata.insert_unique("is_json", true);
  out.push_back(std::move(doc));
}

Status JsonChunker::chunk_json_value(const Json& value, const std::string& path, Chunks& out) const {
  Tree tree;
  tree.build(value);
  return chunk_node(tree, 0, path, out);
}

Status JsonChunker::chunk_node(const Tree& tree, std::size_t index, std::string path, Chunks& out) const {
  const Tree::Node& node = tree[index];
  if (node.chars <= max_size_) {
    emit(tree.pretty(index), std::move(path), out);
    return {};
  }
  switch (node.kind) {
    case Tree::Kind::Object:
      for (std::size_t c = node.first; c < node.first + node.count; ++c) {
        std::string member_path;
        member_path.reserve(path.size() + 1 + tree[c].key.size());
        member_path.append(path).append(1, '.').append(tree[c].key);
        if (auto ok = chunk_node(tree, c, std::move(member_path), out); !ok) return ok;
      }
      return {};
    case Tree::Kind::Array: {
      // The run is the elements [run_start, run_end) of the array; `run_size` their summed weights.
      std::size_t run_start = 0, run_end = 0, run_size = 0;
      auto emit_run = [&] {
        if (run_end > run_start) {
          emit(tree.pretty_array(node.first + run_start, run_end - run_start),
               path + "[" + std::to_string(run_start) + ".." + std::to_string(run_end) + "]", out);
        }
        run_size = 0;
      };
      for (std::size_t i = 0; i < node.count; ++i) {
        const Tree::Node& element = tree[node.first + i];
        if (element.chars <= max_size_) {
          // Inside the array every line of the element but the first gains two spaces of indentation.
          const std::size_t weight = element.chars + 2 * element.newlines;
          const std::size_t count = run_end - run_start;
          if (count > 0 && run_size + weight + 4 * count + 6 > max_size_) {
            emit_run();
            run_start = i;
          }
          run_end = i + 1;
          run_size += weight;
        } else {
          emit_run();
          if (auto ok = chunk_node(tree, node.first + i, path + "[" + std::to_string(i) + "]", out); !ok) return ok;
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

  thread_local JsonWorkspace kept;
  JsonWorkspace own;
  JsonWorkspace& work = kept.busy ? own : kept;
  work.busy = true;
  struct Release {
    JsonWorkspace& work;
    ~Release() {
      work.busy = false;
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
  work.tree.build(root);
  Chunks out;
  // Room for chunks a little over half full, never for more than there are values nor for more than a few
  // thousand up front (the list grows as usual beyond that).
  const std::size_t estimate = 2 * work.tree[0].bytes / std::max<std::size_t>(max_size_, 1) + 1;
  out.reserve(std::min({estimate, work.tree.size(), std::size_t{4096}}));
  if (auto ok = chunk_node(work.tree, 0, "$", out); !ok) return fail(std::move(ok.error()));
  return out;
}

}  // namespace vortan
