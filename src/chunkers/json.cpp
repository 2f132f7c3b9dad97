#include "chunkers/json.hpp"

#include <algorithm>
#include <span>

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

Status JsonChunker::chunk_json_value(const Json& value, const std::string& path, Chunks& out) const {
  std::string serialized = value.dump_pretty();
  if (text::count_chars(serialized) <= max_size_) {
    emit(std::move(serialized), path, out);
    return {};
  }
  switch (value.kind()) {
    case Json::Kind::Object:
      for (const auto& [key, member] : value.as_object()) {
        if (auto ok = chunk_json_value(member, path + "." + key, out); !ok) return ok;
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
        const std::string element = items[i].dump_pretty();
        const std::size_t chars = text::count_chars(element);
        if (chars <= max_size_) {
          // Inside the array every line of the element gains two spaces of indentation.
          const std::size_t weight = chars + 2 * static_cast<std::size_t>(std::count(element.begin(), element.end(), '\n'));
          const std::size_t count = run_end - run_start;
          if (count > 0 && run_size + weight + 4 * count + 6 > max_size_) {
            emit_run();
            run_start = i;
          }
          run_end = i + 1;
          run_size += weight;
        } else {
          emit_run();
          if (auto ok = chunk_json_value(items[i], path + "[" + std::to_string(i) + "]", out); !ok) return ok;
          run_start = run_end = i + 1;
        }
      }
      emit_run();
      return {};
    }
    default: {
      auto pieces = inner_.chunk(serialized);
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
