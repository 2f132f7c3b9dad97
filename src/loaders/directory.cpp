#include "loaders/directory.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <simdjson.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <system_error>
#include <algorithm>
#include <array>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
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

/// A text file read whole, with its size in bytes as the file system reports it (0 when it cannot tell).
struct TextFile {
  std::string text;
  std::uint64_t size_bytes = 0;
};

/// The whole file as UTF-8 text; `IoError` "<path>: <description>" on failure. The text is read straight into
/// its string, sized from the open file, and checked with simdjson's vectorised UTF-8 validator.
Result<TextFile> read_text(const fs::path& path) {
  auto failure = [&](const std::string& why) { return fail(VortanError::io(path_text(path) + ": " + why)); };
  auto os = [](int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; };
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return failure(os(errno));
  TextFile file;
  struct stat info;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) file.size_bytes = static_cast<std::uint64_t>(info.st_size);
  // One byte more than the size, so that a single read normally reaches the end; a file that grew meanwhile
  // is read on in larger steps.
  std::size_t room = file.size_bytes < (std::uint64_t{1} << 40) ? static_cast<std::size_t>(file.size_bytes) + 1 : 1;
  std::size_t length = 0;
  int error = 0;
  bool at_end = false;
  while (!at_end && error == 0) {
    // Reads up to the size asked for (libstdc++ 12 may pass the grown capacity to the callback instead).
    const std::size_t capacity = length + room;
    file.text.resize_and_overwrite(capacity, [&](char* data, std::size_t) {
      while (length < capacity) {
        const ssize_t n = ::read(fd, data + length, capacity - length);
        if (n < 0) {
          if (errno == EINTR) continue;
          error = errno;
          break;
        }
        if (n == 0) {
          at_end = true;
          break;
        }
        length += static_cast<std::size_t>(n);
      }
      return length;
    });
    room = std::max<std::size_t>(length, 65536);
  }
  ::close(fd);
  if (error != 0) return failure(os(error));
  if (!simdjson::validate_utf8(file.text.data(), file.text.size()))
    return failure("stream did not contain valid UTF-8");
  return file;
}

/// Which chunker a file's (lower-cased) extension gets.
enum class FileKind : std::uint8_t { Markdown, Html, Json, Table, Code, Text };

FileKind file_kind(std::string_view ext, const char*& language) {
  language = nullptr;
  if (ext == "md" || ext == "markdown") return FileKind::Markdown;
  if (ext == "html" || ext == "htm") return FileKind::Html;
  if (ext == "json") return FileKind::Json;
  if (ext == "csv" || ext == "tsv") return FileKind::Table;
  if (ext == "rs") language = "rust";
  else if (ext == "py") language = "python";
  else if (ext == "js") language = "javascript";
  else if (ext == "ts") language = "typescript";
  else if (ext == "go") language = "go";
  else if (ext == "c" || ext == "h" || ext == "cc" || ext == "cpp" || ext == "cxx" || ext == "hpp") language = "cpp";
  else if (ext == "java") language = "java";
  else if (ext == "sql") language = "sql";
  return language ? FileKind::Code : FileKind::Text;
}

std::unique_ptr<Chunker> make_file_chunker(FileKind kind, const char* language, std::size_t size,
                                           std::size_t overlap) {
  switch (kind) {
    case FileKind::Markdown: return std::make_unique<MarkdownChunker>(size, overlap, true);
    case FileKind::Html: return std::make_unique<HtmlChunker>(size, overlap);
    case FileKind::Json: return std::make_unique<JsonChunker>(size);
    case FileKind::Table: return std::make_unique<TableChunker>(size, std::nullopt, 1, TableFormat::Auto);
    case FileKind::Code: return std::make_unique<CodeChunker>(parse_language(language), size, overlap);
    case FileKind::Text: break;
  }
  return std::make_unique<RecursiveChunker>(size, overlap);
}

}  // namespace

std::string path_text(const fs::path& path) { return lossy_utf8(path.native()); }

// Chunkers are read-only values, so each thread keeps the ones it built for the settings in use rather than
// building one per file (the splitters prepare their separators when they are built).
Result<Chunks> DirectoryLoader::chunk_text(std::string_view ext, std::string_view text, std::size_t size,
                                           std::size_t overlap) {
  struct Kept {
    FileKind kind;
    const char* language;  // a literal of file_kind, compared by address
    std::size_t size, overlap;
    std::unique_ptr<Chunker> chunker;
  };
  constexpr std::size_t kMaxKept = 32;
  thread_local std::vector<Kept> kept;
  const char* language;
  const FileKind kind = file_kind(ext, language);
  for (const Kept& k : kept)
    if (k.kind == kind && k.language == language && k.size == size && k.overlap == overlap) return k.chunker->chunk(text);
  // Kept chunkers are never dropped while the thread lives: one may be in use further up this thread's stack.
  if (kept.size() >= kMaxKept) return make_file_chunker(kind, language, size, overlap)->chunk(text);
  kept.push_back({kind, language, size, overlap, make_file_chunker(kind, language, size, overlap)});
  return kept.back().chunker->chunk(text);
}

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

bool DirectoryLoader::skips_name(std::string_view name) const {
  if (name.size() > 1 && name[0] == '.' && name != "..") return true;  // hidden
  return std::any_of(excludes_.begin(), excludes_.end(),
                     [&](const std::string& excluded) { return iequals_ascii(name, excluded); });
}

Status DirectoryLoader::scan_dir(const fs::path& dir, const FileFound& on_file) const {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return fail(VortanError::io("Path is not a directory: " + quoted(dir)));
  // Every entry's path starts with the components of `dir`: when one of them is hidden or excluded, the whole
  // listing is skipped (an empty component, from a trailing separator, is not part of an entry's path).
  bool skip_all = false;
  for (const fs::path& component : dir) {
    if (!component.empty() && skips_name(component.native())) {
      skip_all = true;
      break;
    }
  }
  return scan_entries(dir, skip_all, on_file);
}

Status DirectoryLoader::scan_entries(const fs::path& dir, bool skip_all, const FileFound& on_file) const {
  // readdir gives each entry's type without a further lookup on the file systems that record it; the others
  // (DT_UNKNOWN) get one lstat-like lookup relative to the open directory.
  DIR* listing = ::opendir(dir.c_str());
  if (!listing) return fail(VortanError::io(std::generic_category().message(errno)));
  struct Closer {
    DIR* listing;
    ~Closer() { ::closedir(listing); }
  } closer{listing};
  std::string prefix = dir.native();  // `dir` joined with an entry's name, as `dir / name` would be
  if (!prefix.empty() && prefix.back() != '/') prefix.push_back('/');
  const std::size_t prefix_size = prefix.size();
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (!entry) {
      if (errno != 0) return fail(VortanError::io(std::generic_category().message(errno)));
      break;
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    // The components of `dir` were checked on the way down; only the entry's own name is new.
    if (skip_all || skips_name(name)) continue;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat info;
      if (::fstatat(::dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        const int code = errno;
        prefix.resize(prefix_size);
        prefix.append(name);
        return fail(VortanError::io(path_text(fs::path(prefix)) + ": " + std::generic_category().message(code)));
      }
      type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_DIR) {
      if (!recursive_) continue;
      prefix.resize(prefix_size);
      prefix.append(name);
      if (Status s = scan_entries(fs::path(prefix), false, on_file); !s) return s;
    } else if (type == DT_REG) {  // symbolic links (DT_LNK) are never followed
      if (extensions_) {
        // The extension as `path::extension` gives it: after the last dot, unless the name starts there.
        const std::size_t dot = name.rfind('.');
        if (dot == std::string_view::npos || dot == 0) continue;
        const std::string_view ext = name.substr(dot + 1);
        if (ext.empty() || !text::is_valid_utf8(ext) ||
            std::none_of(extensions_->begin(), extensions_->end(),
                         [&](const std::string& wanted) { return iequals_ascii(ext, wanted); }))
          continue;
      }
      prefix.resize(prefix_size);
      prefix.append(name);
      on_file(fs::path(prefix));
    }
  }
  return {};
}

Result<std::vector<fs::path>> DirectoryLoader::collect_files(const fs::path& dir) const {
  std::vector<fs::path> files;
  if (Status s = scan_dir(dir, [&](fs::path&& file) { files.push_back(std::move(file)); }); !s)
    return fail(std::move(s.error()));
  return files;
}

Result<Document> DirectoryLoader::load_single_file(const fs::path& path) {
  const std::string ext = lower_extension(path);
  if (ext == "pdf") return pdf::load_document(path.native());
  Result<TextFile> file = read_text(path);
  if (!file) return fail(std::move(file.error()));
  Document doc;
  doc.content = std::move(file->text);
  doc.metadata.reserve(4);
  doc.metadata.insert("file_path", Json(path_text(path)));
  if (auto name = file_name_of(path)) doc.metadata.insert("file_name", Json(std::move(*name)));
  doc.metadata.insert("file_extension", Json(ext));
  doc.metadata.insert("file_size_bytes", Json(file->size_bytes));
  return doc;
}

Result<Chunks> DirectoryLoader::chunk_single_file(const fs::path& path, std::size_t chunk_size, std::size_t overlap) {
  const std::string ext = lower_extension(path);
  std::uint64_t size = 0;
  Result<Chunks> chunks = [&]() -> Result<Chunks> {
    if (ext == "pdf") {
      size = file_size_of(path);
      Result<std::vector<Document>> pages = pdf::load_pages_from_file(path.native());
      if (!pages) return fail(std::move(pages.error()));
      return RecursiveChunker(chunk_size, overlap).chunk_documents(*pages);
    }
    Result<TextFile> file = read_text(path);  // its size comes from the open file, without another lookup
    if (!file) return fail(std::move(file.error()));
    size = file->size_bytes;
    if (text::is_blank(file->text)) return Chunks{};
    return chunk_text(ext, file->text, chunk_size, overlap);
  }();
  if (!chunks || chunks->empty()) return chunks;
  // The same four entries on every chunk: built once and shared by all of them. The chunkers of text files never
  // write these keys; the chunks of PDF pages carry the page's "file_name", which the file's replaces.
  auto file_fields = std::make_shared<const Metadata::Block>(Metadata::Block{
      {"file_path", Json::shared_string(path_text(path))},
      {"file_name", Json::shared_string(file_name_of(path).value_or(""))},
      {"file_extension", Json(ext)},
      {"file_size_bytes", Json(size)},
  });
  for (Document& doc : *chunks) {
    if (ext == "pdf") {
      for (const auto& [key, value] : *file_fields) doc.metadata.insert(key, value);
    } else {
      doc.metadata.share(file_fields);
    }
  }
  return chunks;
}

Result<std::vector<Document>> DirectoryLoader::load_files(const fs::path& dir) const {
  auto files = collect_files(dir);
  if (!files) return fail(std::move(files.error()));
  return parallel_map(std::span<const fs::path>(*files), [](const fs::path& p) { return load_single_file(p); });
}

Result<std::vector<Document>> DirectoryLoader::load_and_chunk(const fs::path& dir) const {
  std::vector<Document> out;
  Status status = load_and_chunk_each(dir, [&](std::size_t, std::size_t, Chunks&& chunks) -> Status {
    if (out.empty()) {
      out = std::move(chunks);
    } else {
      out.insert(out.end(), std::make_move_iterator(chunks.begin()), std::make_move_iterator(chunks.end()));
    }
    return {};
  });
  if (!status) return fail(std::move(status.error()));
  return out;
}

Status DirectoryLoader::load_and_chunk_each(const fs::path& dir, const ChunkSink& sink) const {
  // The pool starts on the first files while the calling thread is still walking. The walk appends to
  // `files`, which the pool reads: a deque keeps its elements in place as it grows, and the mutex guards its
  // bookkeeping; each element is then used by one thread at a time.
  struct File {
    fs::path path;
    Chunks chunks;
  };
  std::deque<File> files;
  std::mutex files_mutex;
  auto file = [&](std::size_t i) -> File& {
    std::lock_guard lock(files_mutex);
    return files[i];
  };
  const std::size_t size = chunk_size_, overlap = overlap_;
  return parallel_for_each_found(
      [&](const std::function<void(std::size_t)>& found) {
        return scan_dir(dir, [&](fs::path&& path) {
          {
            std::lock_guard lock(files_mutex);
            files.push_back({std::move(path), {}});
          }
          found(1);
        });
      },
      [&](std::size_t i) -> Status {
        File& f = file(i);
        Result<Chunks> chunks = chunk_single_file(f.path, size, overlap);
        if (!chunks) return fail(std::move(chunks.error()));
        f.chunks = std::move(*chunks);
        return {};
      },
      [&](std::size_t i) {
        Chunks chunks = std::move(file(i).chunks);  // its storage goes as soon as the sink has taken the documents
        return sink(i, files.size(), std::move(chunks));
      });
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
