#include "loaders/directory.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <span>
#include <utility>

#include "chunkers/code.hpp"
#include "chunkers/html.hpp"
#include "chunkers/json.hpp"
#include "chunkers/markdown.hpp"
#include "chunkers/recursive.hpp"
#include "chunkers/table.hpp"
#include "core/parallel.hpp"
#include "core/text.hpp"
#include "loaders/pdf.hpp"

namespace vortan {

namespace fs = std::filesystem;

namespace {

/// Length of the well-formed UTF-8 sequence at `s[i]`, or 0.
std::size_t valid_sequence(std::string_view s, std::size_t i) {
  std::size_t len = text::sequence_length(static_cast<unsigned char>(s[i]));
  if (len == 0 || i + len > s.size()) return 0;
  return text::is_valid_utf8(s.substr(i, len)) ? len : 0;
}

std::string lossy_utf8(std::string_view s) {
  if (text::is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (std::size_t i = 0; i < s.size();) {
    if (std::size_t len = valid_sequence(s, i)) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

/// The path between double quotes, with backslashes, quotes and control characters escaped.
std::string quoted(const fs::path& path) {
  std::string text = path_text(path);
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
          out += buf;
        } else {
          out.push_back(c);
        }
    }
  }
  out += "\"";
  return out;
}

/// The extension without its dot, as raw bytes ("" when there is none).
std::string raw_extension(const fs::path& path) {
  std::string ext = path.extension().string();
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  return ext;
}

/// The lower-cased extension; "" when there is none or it is not valid UTF-8.
std::string lower_extension(const fs::path& path) {
  std::string ext = raw_extension(path);
  if (!text::is_valid_utf8(ext)) return {};
  return text::to_lower(ext);
}

/// The last component when it has one and it is valid UTF-8.
std::optional<std::string> file_name_of(const fs::path& path) {
  if (!path.has_filename()) return std::nullopt;
  std::string name = path.filename().string();
  if (!text::is_valid_utf8(name)) return std::nullopt;
  return name;
}

std::uint64_t file_size_of(const fs::path& path) {
  std::error_code ec;
  std::uintmax_t size = fs::file_size(path, ec);
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

/// The whole file as UTF-8 text; `IoError` "<path>: <description>" on failure.
Result<std::string> read_text(const fs::path& path) {
  auto failure = [&](const std::string& why) { return fail(VortanError::io(path_text(path) + ": " + why)); };
  auto os = [](int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; };
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return failure(os(errno));
  std::string out;
  std::error_code ec;
  std::uintmax_t hint = fs::file_size(path, ec);
  if (!ec && hint < (std::uintmax_t{1} << 40)) out.reserve(static_cast<std::size_t>(hint));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      ::close(fd);
      return failure(os(code));
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!text::is_valid_utf8(out)) return failure("stream did not contain valid UTF-8");
  return out;
}

Result<Chunks> chunk_by_extension(std::string_view ext, std::string_view text, std::size_t size, std::size_t overlap) {
  if (ext == "md" || ext == "markdown") return MarkdownChunker(size, overlap, true).chunk(text);
  if (ext == "html" || ext == "htm") return HtmlChunker(size, overlap).chunk(text);
  if (ext == "json") return JsonChunker(size).chunk(text);
  if (ext == "csv" || ext == "tsv") return TableChunker(size, std::nullopt, 1, TableFormat::Auto).chunk(text);
  const char* language = nullptr;
  if (ext == "rs") language = "rust";
  else if (ext == "py") language = "python";
  else if (ext == "js") language = "javascript";
  else if (ext == "ts") language = "typescript";
  else if (ext == "go") language = "go";
  else if (ext == "c" || ext == "h" || ext == "cc" || ext == "cpp" || ext == "cxx" || ext == "hpp") language = "cpp";
  else if (ext == "java") language = "java";
  else if (ext == "sql") language = "sql";
  if (language) return CodeChunker(parse_language(language), size, overlap).chunk(text);
  return RecursiveChunker(size, overlap).chunk(text);
}

}  // namespace

std::string path_text(const fs::path& path) { return lossy_utf8(path.native()); }

const std::vector<std::string>& DirectoryLoader::default_excludes() {
  static const std::vector<std::string> ordered = {".git",  ".venv",   "target",  "node_modules", "__pycache__",
                                                   ".idea", ".vscode", ".agents", ".gemini",      ".codex"};
  return ordered;
}

DirectoryLoader DirectoryLoader::with_extensions(const std::vector<std::string>& extensions) const {
  DirectoryLoader copy = *this;
  std::vector<std::string> normalised;
  normalised.reserve(extensions.size());
  for (const std::string& e : extensions) {
    std::size_t dots = e.find_first_not_of('.');
    std::string_view rest = dots == std::string::npos ? std::string_view() : std::string_view(e).substr(dots);
    normalised.push_back(text::to_lower(rest));
  }
  copy.extensions_ = std::move(normalised);
  return copy;
}

Status DirectoryLoader::scan_dir(const fs::path& dir, std::vector<fs::path>& files) const {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return fail(VortanError::io("Path is not a directory: " + quoted(dir)));
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(VortanError::io(ec.message()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(VortanError::io(ec.message()));
    const fs::path entry = dir / it->path().filename();
    fs::file_status status = it->symlink_status(ec);
    if (ec) return fail(VortanError::io(path_text(entry) + ": " + ec.message()));
    if (fs::is_symlink(status)) continue;
    bool skip = false;
    for (const fs::path& component : entry) {
      const std::string& name = component.native();
      if (name.size() > 1 && name[0] == '.' && name != "..") {
        skip = true;
        break;
      }
      for (const std::string& ex : excludes_) {
        if (iequals_ascii(name, ex)) {
          skip = true;
          break;
        }
      }
      if (skip) break;
    }
    if (skip) continue;
    if (fs::is_directory(status)) {
      if (recursive_) {
        if (Status s = scan_dir(entry, files); !s) return s;
      }
    } else if (fs::is_regular_file(status)) {
      if (!extensions_) {
        files.push_back(entry);
      } else if (entry.has_extension()) {
        std::string ext = raw_extension(entry);
        if (!ext.empty() && text::is_valid_utf8(ext)) {
          for (const std::string& wanted : *extensions_) {
            if (iequals_ascii(ext, wanted)) {
              files.push_back(entry);
              break;
            }
          }
        }
      }
    }
  }
  if (ec) return fail(VortanError::io(ec.message()));
  return {};
}

Result<std::vector<fs::path>> DirectoryLoader::collect_files(const fs::path& dir) const {
  std::vector<fs::path> files;
  if (Status s = scan_dir(dir, files); !s) return fail(std::move(s.error()));
  return files;
}

Result<Document> DirectoryLoader::load_single_file(const fs::path& path) {
  const std::string ext = lower_extension(path);
  if (ext == "pdf") return pdf::load_document(path.native());
  Result<std::string> text = read_text(path);
  if (!text) return fail(std::move(text.error()));
  Document doc;
  doc.content = std::move(*text);
  doc.metadata.insert("file_path", Json(path_text(path)));
  if (auto name = file_name_of(path)) doc.metadata.insert("file_name", Json(std::move(*name)));
  doc.metadata.insert("file_extension", Json(ext));
  doc.metadata.insert("file_size_bytes", Json(file_size_of(path)));
  return doc;
}

Result<Chunks> DirectoryLoader::chunk_single_file(const fs::path& path, std::size_t chunk_size, std::size_t overlap) {
  const std::string file_path = path_text(path);
  const std::string file_name = file_name_of(path).value_or("");
  const std::string ext = lower_extension(path);
  const std::uint64_t size = file_size_of(path);
  Result<Chunks> chunks = [&]() -> Result<Chunks> {
    if (ext == "pdf") {
      Result<std::vector<Document>> pages = pdf::load_pages_from_file(path.native());
      if (!pages) return fail(std::move(pages.error()));
      return RecursiveChunker(chunk_size, overlap).chunk_documents(*pages);
    }
    Result<std::string> text = read_text(path);
    if (!text) return fail(std::move(text.error()));
    if (text::is_blank(*text)) return Chunks{};
    return chunk_by_extension(ext, *text, chunk_size, overlap);
  }();
  if (!chunks) return chunks;
  for (Document& doc : *chunks) {
    doc.metadata.insert("file_path", Json(file_path));
    doc.metadata.insert("file_name", Json(file_name));
    doc.metadata.insert("file_extension", Json(ext));
    doc.metadata.insert("file_size_bytes", Json(size));
  }
  return chunks;
}

Result<std::vector<Document>> DirectoryLoader::load_files(const fs::path& dir) const {
  auto files = collect_files(dir);
  if (!files) return fail(std::move(files.error()));
  return parallel_map(std::span<const fs::path>(*files), [](const fs::path& p) { return load_single_file(p); });
}

Result<std::vector<Document>> DirectoryLoader::load_and_chunk(const fs::path& dir) const {
  auto files = collect_files(dir);
  if (!files) return fail(std::move(files.error()));
  const std::size_t size = chunk_size_, overlap = overlap_;
  auto lists = parallel_map(std::span<const fs::path>(*files),
                            [&](const fs::path& p) { return chunk_single_file(p, size, overlap); });
  if (!lists) return fail(std::move(lists.error()));
  std::size_t total = 0;
  for (const Chunks& c : *lists) total += c.size();
  std::vector<Document> out;
  out.reserve(total);
  for (Chunks& c : *lists)
    for (Document& d : c) out.push_back(std::move(d));
  return out;
}

namespace {

/// Runs `fn` for every file on the pool, keeping each result (success or failure) in file order.
template <class R, class Fn>
std::vector<Result<R>> map_each(const std::vector<fs::path>& files, Fn&& fn) {
  auto wrapped = parallel_map(std::span<const fs::path>(files),
                              [&](const fs::path& p) -> Result<Result<R>> { return Result<Result<R>>(std::in_place, fn(p)); });
  return std::move(*wrapped);  // the wrapper never fails
}

}  // namespace

DirectoryLoader::Lenient DirectoryLoader::load_files_lenient(const fs::path& dir) const {
  Lenient out;
  auto files = collect_files(dir);
  if (!files) {
    out.second.emplace_back(dir, std::move(files.error()));
    return out;
  }
  auto results = map_each<Document>(*files, [](const fs::path& p) { return load_single_file(p); });
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (results[i]) out.first.push_back(std::move(*results[i]));
    else out.second.emplace_back((*files)[i], std::move(results[i].error()));
  }
  return out;
}

DirectoryLoader::Lenient DirectoryLoader::load_and_chunk_lenient(const fs::path& dir) const {
  Lenient out;
  auto files = collect_files(dir);
  if (!files) {
    out.second.emplace_back(dir, std::move(files.error()));
    return out;
  }
  const std::size_t size = chunk_size_, overlap = overlap_;
  auto results = map_each<Chunks>(*files, [&](const fs::path& p) { return chunk_single_file(p, size, overlap); });
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (results[i]) {
      for (Document& d : *results[i]) out.first.push_back(std::move(d));
    } else {
      out.second.emplace_back((*files)[i], std::move(results[i].error()));
    }
  }
  return out;
}

}  // namespace vortan
