#include "chunkers/markdown.hpp"

#include <optional>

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

}  // namespace

std::vector<MarkdownSection> MarkdownChunker::sections(std::string_view text) {
  std::vector<MarkdownSection> out;
  std::vector<std::pair<int, std::string_view>> stack;
  bool in_code_block = false, has_code_block = false;
  std::size_t section_start = 0;

  std::size_t line_start = 0;
  for (;;) {
    std::size_t newline = text.find('\n', line_start);
    std::size_t line_end = newline == std::string_view::npos ? text.size() : newline;
    std::string_view line = text.substr(line_start, line_end - line_start);
    if (is_fence(line)) {
      in_code_block = !in_code_block;
      has_code_block = true;
    } else if (!in_code_block) {
      if (auto header = parse_header(line)) {
        if (line_start > section_start) {
          // The line feed before the header line belongs to neither section.
          std::string_view content = text.substr(section_start, line_start - 1 - section_start);
          if (!content.empty() && !text::is_blank(content)) out.push_back({stack, content, has_code_block});
          section_start = line_start;
          has_code_block = false;
        }
        while (!stack.empty() && stack.back().first >= header->level) stack.pop_back();
        stack.emplace_back(header->level, header->title);
      }
    }
    if (newline == std::string_view::npos) break;
    line_start = newline + 1;
  }
  if (section_start < text.size()) {
    std::string_view content = text.substr(section_start);
    if (!text::is_blank(content)) out.push_back({std::move(stack), content, has_code_block});
  }
  return out;
}

Result<Chunks> MarkdownChunker::chunk(std::string_view text) const {
  if (text::is_blank(text)) return fail(VortanError::empty_input());
  Chunks chunks;
  for (const MarkdownSection& section : sections(text)) {
    Json::Array titles;
    std::string path;
    for (const auto& [level, title] : section.headers) {
      if (!titles.empty()) path += " > ";
      path += title;
      titles.emplace_back(title);
    }
    auto emit = [&](std::string content) {
      Document doc{std::move(content), {}};
      doc.metadata.reserve(5 + kFileMetadataRoom);
      doc.metadata.insert("length", doc.content.size());
      doc.metadata.insert("headers", titles);
      doc.metadata.insert("header_path", path);
      doc.metadata.insert("has_code_block", section.has_code_block);
      doc.metadata.insert("chunk_index", chunks.size());
      chunks.push_back(std::move(doc));
    };

    std::string_view content = include_header_in_content_ ? section.content : drop_header_lines(section.content);
    if (content.size() > inner_.chunk_size()) {
      auto pieces = inner_.chunk_texts(content);
      if (!pieces) return fail(std::move(pieces.error()));
      for (std::string& piece : *pieces) emit(std::move(piece));
    } else if (std::string_view stripped = text::trim(content); !stripped.empty()) {
      emit(std::string(stripped));
    }
  }
  return chunks;
}

}  // namespace vortan
