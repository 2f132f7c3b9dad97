// The stream chunker and the directory loader.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "chunkers/stream.hpp"
#include "loaders/directory.hpp"
#include "python/bind.hpp"
#include "python/convert.hpp"
#include "python/pickle.hpp"

namespace vortan::py {

using namespace nb::literals;

namespace {

// Wraps a StreamChunker by value. The Python object holds no other state, so the pickled
// `(chunk_size, overlap)` pair is all that is needed to rebuild it.
struct PyStreamChunker {
  StreamChunker inner;
};

/// Collects every chunk of an iterator; the first error item discards what was collected and raises.
nb::list drain(StreamChunkIterator&& it) {
  std::vector<Document> docs;
  for (;;) {
    // `next()` gives one of three results: an error, an empty optional that marks the end of the
    // stream, or the next document. The loop stops only at the first two.
    Result<std::optional<Document>> item = it.next();
    if (!item) raise_engine_error(item.error());
    if (!*item) break;
    docs.push_back(std::move(**item));
  }
  return docs_to_py(std::move(docs));
}

// The loader's fields are public. The pickle function below reads them directly and `__init__`
// assigns them directly, so these two must be kept in step when a field is added.
struct PyDirectoryLoader {
  DirectoryLoader inner;
};

// Copies each view into its own `std::string`, so the result stays valid after `list` is gone,
// which the views need not.
std::vector<std::string> owned_texts(nb::handle h, const char* name) {
  TextList list = arg_texts(h, name);
  return std::vector<std::string>(list.views.begin(), list.views.end());
}

// Passes the length explicitly, so the Python string gets every byte of `path_text`'s result,
// including any embedded NUL.
nb::str path_to_py(const std::filesystem::path& path) {
  std::string text = path_text(path);
  return nb::str(text.data(), text.size());
}

// Turns the lenient result into `(documents, failures)`, matching the `tuple[list[Document],
// list[tuple[str, str]]]` signature. Each failure becomes a `(path, message)` pair, in the order
// the loader reported them.
nb::tuple lenient_to_py(DirectoryLoader::Lenient&& result) {
  nb::list docs = docs_to_py(std::move(result.first));
  nb::list failures;
  for (const auto& [path, error] : result.second) {
    std::string message = error.message();
    failures.append(nb::make_tuple(path_to_py(path), nb::str(message.data(), message.size())));
  }
  return nb::make_tuple(docs, failures);
}

}  // namespace

// The pickled tuple holds the same two values that `__init__` takes, in the same order.
void bind_stream_chunker(nb::module_& m) {
  nb::class_<PyStreamChunker> cls(m, "StreamChunker", nb::is_final(),
                                  "Chunks text read line by line, keeping only a bounded window of it in memory");
  def_pickle(cls, [](const PyStreamChunker& self) {
    return nb::make_tuple(self.inner.chunk_size(), self.inner.overlap());
  });
  // Every argument is an `nb::handle` declared with `.none()`, so None reaches the `arg_*`
  // helpers, and their errors name the argument instead of a generic nanobind overload error.
  cls.def(
          "__init__",
          [](PyStreamChunker* self, nb::handle chunk_size, nb::handle overlap) {
            std::size_t size = arg_usize(chunk_size, "chunk_size");
            std::size_t over = arg_usize(overlap, "overlap");
            // The object is constructed in place only after both numbers are read and `create`'s
            // result is unwrapped. A refused size and overlap pair therefore leaves `self`
            // unbuilt.
            new (self) PyStreamChunker{unwrap(StreamChunker::create(size, over))};
          },
          "chunk_size"_a.none() = 1000, "overlap"_a.none() = 150,
          nb::sig("def __init__(self, chunk_size: int = 1000, overlap: int = 150) -> None"))
      .def(
          "chunk_file",
          [](const PyStreamChunker& self, nb::handle path) {
            std::string p = arg_string(path, "path");
            // Errors from `chunk_file` itself are handled by `unwrap`. Errors that appear while
            // lines are read come out of the iterator inside `drain`.
            return drain(unwrap(self.inner.chunk_file(p)));
          },
          "path"_a.none(), nb::sig("def chunk_file(self, path: str) -> list[Document]"))
      .def(
          "chunk_text",
          [](const PyStreamChunker& self, nb::handle text) {
            // `chunk_text` returns the iterator directly rather than a Result, so any error can
            // only come from iteration.
            return drain(self.inner.chunk_text(arg_string(text, "text")));
          },
          "text"_a.none(), nb::sig("def chunk_text(self, text: str) -> list[Document]"))
      .def(
          "chunk_lines",
          [](const PyStreamChunker& self, nb::handle lines) {
            TextList list = arg_texts(lines, "lines");
            std::string joined;
            // The newline goes between items, never after the last one. For example, `["a", "b",
            // "c"]` becomes `"a\nb\nc"`, and an empty list becomes the empty string.
            for (std::size_t i = 0; i < list.views.size(); ++i) {
              if (i > 0) joined.push_back('\n');
              joined.append(list.views[i]);
            }
            return drain(self.inner.chunk_text(std::move(joined)));
          },
          "lines"_a.none(), nb::sig("def chunk_lines(self, lines: list[str]) -> list[Document]"));
}

// Both the pickle function and `__init__` work on the loader's public fields. The pickled tuple is
// `(recursive, extensions, extra excludes, chunk_size, overlap)`, in `__init__`'s argument order.
void bind_directory_loader(nb::module_& m) {
  nb::class_<PyDirectoryLoader> cls(m, "DirectoryLoader", nb::is_final(),
                                    "Loads or chunks the files of a directory tree, picking a chunker per file type");
  def_pickle(cls, [](const PyDirectoryLoader& self) {
    const DirectoryLoader& loader = self.inner;
    // The constructor's `excludes` are added to the default ones, which the stored list starts with.
    const std::vector<std::string>& defaults = DirectoryLoader::default_excludes();
    // Example: with defaults `[d1, d2]` and a stored list `[d1, d2, x]`, `extra` skips two entries
    // and only `[x]` is pickled. If the stored list does not begin with the defaults, the whole
    // list is pickled.
    auto extra = loader.excludes_.begin();
    if (loader.excludes_.size() >= defaults.size() &&
        std::equal(defaults.begin(), defaults.end(), loader.excludes_.begin()))
      extra += static_cast<std::ptrdiff_t>(defaults.size());
    // An unset extension list pickles as None, which is also `__init__`'s default for "not given".
    nb::object extensions = loader.extensions_ ? nb::object(texts_arg(*loader.extensions_)) : nb::none();
    return nb::make_tuple(loader.recursive_, extensions,
                          texts_arg(std::vector<std::string>(extra, loader.excludes_.end())), loader.chunk_size_,
                          loader.overlap_);
  });
  cls.def(
          "__init__",
          [](PyDirectoryLoader* self, nb::handle recursive, nb::handle extensions, nb::handle excludes,
             nb::handle chunk_size, nb::handle overlap) {
            // Every argument is read and checked before the loader is built, so a bad later
            // argument leaves nothing half-constructed.
            bool rec = arg_bool(recursive, "recursive");
            std::optional<std::vector<std::string>> exts;
            if (!extensions.is_none()) exts = owned_texts(extensions, "extensions");
            std::vector<std::string> extra;
            if (!excludes.is_none()) extra = owned_texts(excludes, "excludes");
            std::size_t size = arg_usize(chunk_size, "chunk_size");
            std::size_t over = arg_usize(overlap, "overlap");
            // Starts from a default loader. The comment in the pickle function implies its
            // `excludes_` already holds the default excludes.
            DirectoryLoader loader;
            loader.recursive_ = rec;
            loader.chunk_size_ = size;
            loader.overlap_ = over;
            // Runs only when extensions were given. Otherwise `extensions_` stays unset and
            // pickles back as None.
            if (exts) loader = loader.with_extensions(*exts);
            // Extra names are appended after the defaults as given, with no check for duplicates.
            for (std::string& name : extra) loader.excludes_.push_back(std::move(name));
            new (self) PyDirectoryLoader{std::move(loader)};
          },
          "recursive"_a.none() = true, "extensions"_a.none() = nb::none(), "excludes"_a.none() = nb::none(),
          "chunk_size"_a.none() = 1000, "overlap"_a.none() = 150,
          nb::sig("def __init__(self, recursive: bool = True, extensions: typing.Sequence[str] | None = None, "
                  "excludes: typing.Sequence[str] | None = None, chunk_size: int = 1000, overlap: int = 150) -> None"))
      .def(
          "load",
          [](const PyDirectoryLoader& self, nb::handle path) {
            std::filesystem::path dir(arg_string(path, "path"));
            // The whole result is unwrapped and converted into one Python list in a single step.
            return docs_to_py(unwrap(self.inner.load_files(dir)));
          },
          "path"_a.none(), nb::sig("def load(self, path: str) -> list[Document]"))
      .def(
          "load_and_chunk",
          [](const PyDirectoryLoader& self, nb::handle path, nb::handle progress) {
            std::filesystem::path dir(arg_string(path, "path"));
            // The type of `progress` is checked before any file is read, so a wrong type fails
            // before any work is done.
            if (!progress.is_none() && !PyCallable_Check(progress.ptr()))
              raise_type_error("progress", "expected a callable or None, got " + py_type_name(progress));
            // Each file's chunks become Python documents on this thread, which keeps the interpreter lock,
            // while the pool is still chunking later files.
            nb::list out;
            Status status = self.inner.load_and_chunk_each(
                dir, [&](std::size_t file, std::size_t files, Chunks&& chunks) -> Status {
                  // `file` is zero-based, so `progress` receives 1 through `files`. For three
                  // files it gets `(1, 3)`, `(2, 3)` and `(3, 3)`.
                  append_docs(out, std::move(chunks));
                  if (!progress.is_none()) progress(file + 1, files);  // an exception it raises ends the call
                  // An empty status tells the loader to go on with the next file.
                  return {};
                });
            // On an error the documents already appended to `out` are dropped together with it.
            if (!status) raise_engine_error(status.error());
            return out;
          },
          "path"_a.none(), "progress"_a.none() = nb::none(),
          nb::sig("def load_and_chunk(self, path: str, progress: typing.Callable[[int, int], object] | None = None) "
                  "-> list[Document]"))
      .def(
          "load_files_lenient",
          [](const PyDirectoryLoader& self, nb::handle path) {
            std::filesystem::path dir(arg_string(path, "path"));
            // The lenient variant does not unwrap: per-file failures come back as data in the
            // second tuple element instead of raising.
            return lenient_to_py(self.inner.load_files_lenient(dir));
          },
          "path"_a.none(),
          nb::sig("def load_files_lenient(self, path: str) -> tuple[list[Document], list[tuple[str, str]]]"))
      .def(
          "load_and_chunk_lenient",
          [](const PyDirectoryLoader& self, nb::handle path) {
            std::filesystem::path dir(arg_string(path, "path"));
            // Same as `load_files_lenient`, but the documents are the chunks of each file rather
            // than the loaded files.
            return lenient_to_py(self.inner.load_and_chunk_lenient(dir));
          },
          "path"_a.none(),
          nb::sig("def load_and_chunk_lenient(self, path: str) -> tuple[list[Document], list[tuple[str, str]]]"));
}

}  // namespace vortan::py
