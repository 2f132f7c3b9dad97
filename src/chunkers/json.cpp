#include "chunkers/json.hpp"

#include <span>
#include <unordered_map>

#include "core/text.hpp"

namespace vortan {

void JsonChunker::emit(std::string content, const std::string& path, Chunks& out) const {
  Document doc{std::move(content), {}};
  doc.metadata.reserve(6);
  doc.metadata.insert("path", path);
  doc.metadata.insert("length", doc.content.size());
  doc.metadata.insert("chunk_index", out.size());
  doc.metadata.insert("is_json", true);
  out.push_back(std::move(doc));
}

/// The size of every value's pretty serialization, computed once for the whole tree without writing it:
/// only the values that become chunks are ever serialized. A value nested `d` levels deep has
/// `chars + 2 * d * newlines` characters, since each of its lines but the first gains the indentation.
class JsonChunker::PrettySizes {
 public:
  struct Size {
    std::size_t chars;     ///< characters of the serialization at nesting level 0
    std::size_t newlines;  ///< line breaks in it
  };

  /// Containers are measured once and remembered; scalars are cheap to measure again.
  Size of(const Json& value) {
    const Json::Kind kind = value.kind();
    if (kind != Json::Kind::Array && kind != Json::Kind::Object) return measure(value);
    if (auto it = sizes_.find(&value); it != sizes_.end()) return it->second;
    const Size size = measure(value);
    sizes_.emplace(&value, size);
    return size;
  }

 private:
  Size measure(const Json& value) {
    switch (value.kind()) {
      case Json::Kind::String: return {json_string_chars(value.as_string()), 0};
      case Json::Kind::Array: {
        const Json::Array& items = value.as_array();
        if (items.empty()) return {2, 0};
        // "[\n", then per element two spaces, the element one level deeper and ",\n" (the last "\n"), "]";
        // a line break after "[", between elements and before "]".
        Size size{2 + 1, items.size() + 1};
        for (const Json& item : items) {
          const Size inner = of(item);
          size.chars += 2 + inner.chars + 2 * inner.newlines + 2;
          size.newlines += inner.newlines;
        }
        size.chars -= 1;  // no comma after the last element
        return size;
      }
      case Json::Kind::Object: {
        const Json::Object& members = value.as_object();
        if (members.empty()) return {2, 0};
        Size size{2 + 1, members.size() + 1};
        for (const auto& [key, item] : members) {
          const Size inner = of(item);
          size.chars += 2 + json_string_chars(key) + 2 + inner.chars + 2 * inner.newlines + 2;
          size.newlines += inner.newlines;
        }
        size.chars -= 1;
        return size;
      }
      default: {
        std::string scalar;
        value.dump_to(scalar);
        return {scalar.size(), 0};  // ASCII
      }
    }
  }

  std::unordered_map<const Json*, Size> sizes_;
};

Status JsonChunker::chunk_json_value(const Json& value, const std::string& path, Chunks& out) const {
  PrettySizes sizes;
  return chunk_value(value, path, sizes, out);
}

Status JsonChunker::chunk_value(const Json& value, const std::string& path, PrettySizes& sizes, Chunks& out) const {
  if (sizes.of(value).chars <= max_size_) {
    emit(value.dump_pretty(), path, out);
    return {};
  }
  switch (value.kind()) {
    case Json::Kind::Object:
      for (const auto& [key, member] : value.as_object()) {
        if (auto ok = chunk_value(member, path + "." + key, sizes, out); !ok) return ok;
      }
      return {};
    case Json::Kind::Array: {
      const Json::Array& items = value.as_array();
      std::size_t run_start = 0, run_end = 0, run_size = 0;  // the run is items[run_start, run_end)
      auto emit_run = [&] {
        if (run_end > run_start) {
          std::string content;
          dump_pretty_array(std::span(items).subspan(run_start, run_end - run_start), content);
          emit(std::move(content),
               path + "[" + std::to_string(run_start) + ".." + std::to_string(run_end) + "]", out);
        }
        run_size = 0;
      };
      for (std::size_t i = 0; i < items.size(); ++i) {
        const PrettySizes::Size element = sizes.of(items[i]);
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
          if (auto ok = chunk_value(items[i], path + "[" + std::to_string(i) + "]", sizes, out); !ok) return ok;
          run_start = run_end = i + 1;
        }
      }
      emit_run();
      return {};
    }
    default: {
      auto pieces = inner_.chunk(value.dump_pretty());
      if (!pieces) return fail(std::move(pieces.error()));
      for (Document& piece : *pieces) out.push_back(std::move(piece));
      return {};
    }
  }
}

Result<Chunks> JsonChunker::chunk(std::string_view text) const {
  if (text::is_blank(text)) return fail(VortanError::empty_input());
  auto value = parse_json(text);
  if (!value) return inner_.chunk(text);
  Chunks out;
  if (auto ok = chunk_json_value(*value, "$", out); !ok) return fail(std::move(ok.error()));
  return out;
}

}  // namespace vortan
