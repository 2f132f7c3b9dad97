// Loading and chunking whole directory trees.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/chunker.hpp"
#include "core/document.hpp"
#include "core/error.hpp"

namespace vortan {

/// Walks a directory tree (depth first, in the order the system lists entries, never following symbolic
/// links, skipping hidden and excluded names), picks files by extension and loads each as one document or
/// chunks it with the chunker that suits its type. Per-file work runs on the shared worker pool; results keep
/// the walk order. A plain value; safe to share between threads.
///
/// Metadata of loaded text files and of every chunk: "file_path", "file_name", "file_extension",
/// "file_size_bytes" (PDF files loaded whole carry "source", "file_name" and "total_pages" instead).
class DirectoryLoader {
 public:
  using Failure = std::pair<std::filesystem::path, VortanError>;
  using Lenient = std::pair<std::vector<Document>, std::vector<Failure>>;

  /// ".git", ".venv", "target", "node_modules", "__pycache__", ".idea", ".vscode", ".agents", ".gemini", ".codex".
  static const std::vector<std::string>& default_excludes();

  DirectoryLoader() : excludes_(default_excludes()) {}

  /// A copy taking only files with these extensions: leading dots removed, lower-cased.
  DirectoryLoader with_extensions(const std::vector<std::string>& extensions) const;

  std::vector<std::string> excludes_;
  std::optional<std::vector<std::string>> extensions_;
  std::size_t chunk_size_ = 1000;
  std::size_t overlap_ = 150;
  bool recursive_ = true;

  /// Hands the files below `dir` to `on_file`, in walk order, as the walk finds them.
  using FileFound = std::function<void(std::filesystem::path&&)>;
  Status scan_dir(const std::filesystem::path& dir, const FileFound& on_file) const;
  Result<std::vector<std::filesystem::path>> collect_files(const std::filesystem::path& dir) const;

  static Result<Document> load_single_file(const std::filesystem::path& path);
  static Result<Chunks> chunk_single_file(const std::filesystem::path& path, std::size_t chunk_size,
                                          std::size_t overlap);
  /// The chunks of a text file's contents, by the chunker its lower-cased extension (without the dot) gets:
  /// Markdown, HTML, JSON, tables, code, else recursive. Without the file's own metadata keys.
  static Result<Chunks> chunk_text(std::string_view extension, std::string_view text, std::size_t chunk_size,
                                   std::size_t overlap);

  Result<std::vector<Document>> load_files(const std::filesystem::path& dir) const;
  Result<std::vector<Document>> load_and_chunk(const std::filesystem::path& dir) const;
  /// `load_and_chunk` handing each file's chunks to `sink(file, files, chunks)` on the calling thread, in walk
  /// order, as soon as the file and those before it are done (later files are chunked meanwhile); `file` counts
  /// from 0 and `files` is how many the walk found. A failure, the first one recorded, stops the work and is
  /// returned; no chunks of files after it reach `sink`.
  using ChunkSink = std::function<Status(std::size_t file, std::size_t files, Chunks&& chunks)>;
  Status load_and_chunk_each(const std::filesystem::path& dir, const ChunkSink& sink) const;
  Lenient load_files_lenient(const std::filesystem::path& dir) const;
  Lenient load_and_chunk_lenient(const std::filesystem::path& dir) const;

 private:
  /// Whether a path component is hidden or one of `excludes_` (ASCII case ignored).
  bool skips_name(std::string_view name) const;
  /// Lists `dir`, a directory whose own components are already checked; `skip_all` when one of them is skipped.
  Status scan_entries(const std::filesystem::path& dir, bool skip_all, const FileFound& on_file) const;
};

/// The path's bytes as UTF-8 text, invalid sequences replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace vortan
