#include "chunkers/markdown.hpp"

#include <optional>

#include "chunkers/line_scan.hpp"
#include "core/text.hpp"

namespace vortan {

namespace {

constexpr std::size_t kMaxHeaderLevel = 6;

struct Header {
  int level;
  std::string_view title;
};

/// The header a line (without its line feed) opens, if any: after one trailing "\r" is dropped and leading
/// whitespace stripped, a run of 1-6 "#" followed by the end of the line, a space, or only whitespace.
std::optional<Header> parse_header(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  line = text::trim_start(line);
  std::size_t run = 0;
  while (run < line.size() && line[run] == '#') ++run;
  if (run == 0 || run > kMaxHeaderLevel) return std::nullopt;
  std::string_view rest = line.substr(run);
  if (!rest.empty() && rest.front() != ' ' && !text::is_blank(rest)) return std::nullopt;
  return Header{static_cast<int>(run), text::trim_start(rest)};
}

bool is_fence(std::string_view line) {
  std::string_view stripped = text::trim(line);
  return stripped.size() >= 3 && (stripped.starts_with("```") || stripped.starts_with("~~~"));
}

/// Whether a line may be a code fence or a header: its first byte that is not ASCII white space opens one
/// ("#", "`", "~") or starts a multi-byte character (white space such as U+00A0 may come before the marker).
/// Most lines are settled here without the full tests.
bool may_be_marker(std::string_view line) {
  for (char c : line) {
    const auto u = static_cast<unsigned char>(c);
    if (u == ' ' || (u >= '\t' && u <= '\r')) continue;
    return u == '#' || u == '`' || u == '~' || u >= 0x80;
  }
  return false;
}

/// The content of a section without its leading header lines.
std::string_view drop_header_lines(std::string_view content) {
  for (;;) {
    std::size_t start = content.find_first_not_of("\r\n");
    if (start == std::string_view::npos) return {};
    content.remove_prefix(start);
    std::size_t newline = content.find('\n');
    std::string_view line = content.substr(0, newline);
    if (!parse_header(line)) return content;
    content.remove_prefix(newline == std::string_view::npos ? content.size() : newline + 1);
  }
}

using HeaderStack = std::vector<std::pair<int, std::string_view>>;

/// Calls `on_section(headers, content, has_code_block)` for every non-blank section of `text`, in order;
/// `headers` holds the section's header path, outermost first, and changes after the call.
template <class OnSection>
void for_each_section(std::string_view text, OnSection&& on_section) {
  HeaderStack stack;
  bool in_code_block = false, has_code_block = false;
  std::size_t section_start = 0;
  line_scan::for_each_line(text, [&](std::string_view line, std::size_t line_start) {
    if (!may_be_marker(line)) return;
    if (is_fence(line)) {
      in_code_block = !in_code_block;
      has_code_block = true;
    } else if (!in_code_block) {
      if (auto header = parse_header(line)) {
        if (line_start > section_start) {
          // The line feed before the header line belongs to neither section.
          std::string_view content = text.substr(section_start, line_start - 1 - section_start);
          if (!content.empty() && !text::is_blank(content)) on_section(stack, content, has_code_block);
          section_start = line_start;
          has_code_block = false;
        }
        while (!stack.empty() && stack.back().first >= header->level) stack.pop_back();
        stack.emplace_back(header->level, header->title);
      }
    }
  });
  if (section_start < text.size()) {
    std::string_view content = text.substr(section_start);
    if (!text::is_blank(content)) on_section(stack, content, has_code_block);
  }
}

}  // namespace

std::vector<MarkdownSection> MarkdownChunker::sections(std::string_view text) {
  std::vector<MarkdownSection> out;
  for_each_section(text, [&](const HeaderStack& headers, std::string_view content, bool has_code_block) {
    out.push_back({headers, content, has_code_block});
  });
  return out;
}

Result<Chunks> MarkdownChunker::chunk(std::string_view text) const {
  if (text::is_blank(text)) return fail(VortanError::empty_input());
  Chunks chunks;
  Status status;
  for_each_section(text, [&](const HeaderStack& headers, std::string_view section, bool has_code_block) {
    if (!status) return;
    // The titles and their path are built once per section; its last chunk takes them, the others copy them.
    Json::Array titles;
    titles.reserve(headers.size());
    std::size_t path_size = 0;
    for (const auto& header : headers) path_size += header.second.size() + 3;
    std::string path;
    path.reserve(path_size);
    for (const auto& [level, title] : headers) {
      if (!titles.empty()) path += " > ";
      path += title;
      titles.emplace_back(title);
    }
    Json titles_json(std::move(titles));
    auto emit = [&](std::string content, bool last) {
      Document doc{std::move(content), {}};
      doc.metadata.reserve(5);
      doc.metadata.insert_unique("length", doc.content.size());
      if (last) {
        doc.metadata.insert_unique("headers", std::move(titles_json));
        doc.metadata.insert_unique("header_path", std::move(path));
      } else {
        doc.metadata.insert_unique("headers", titles_json);
        doc.metadata.insert_unique("header_path", path);
      }
      doc.metadata.insert_unique("has_code_block", has_code_block);
      doc.metadata.insert_unique("chunk_index", chunks.size());
      chunks.push_back(std::move(doc));
    };

    std::string_view content = include_header_in_content_ ? section : drop_header_lines(section);
    if (content.size() > inner_.chunk_size()) {
      auto pieces = inner_.chunk_texts(content);
      if (!pieces) {
        status = fail(std::move(pieces.error()));
        return;
      }
      for (std::size_t i = 0; i < pieces->size(); ++i) emit(std::move((*pieces)[i]), i + 1 == pieces->size());
    } else if (std::string_view stripped = text::trim(content); !stripped.empty()) {
      emit(std::string(stripped), true);
    }
  });
  if (!status) return fail(std::move(status.error()));
  return chunks;
}

}  // namespace vortan
