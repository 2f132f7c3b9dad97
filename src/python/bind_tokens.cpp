// The token-window classes: TokenChunker and LateChunker.
#include <nanobind/ndarray.h>

#include "chunkers/late.hpp"
#include "chunkers/recursive.hpp"
#include "chunkers/token.hpp"
#include "core/text.hpp"
#include "python/bind.hpp"
#include "python/chunker_methods.hpp"
#include "python/pickle.hpp"

namespace vortan::py {

using namespace nb::literals;

namespace {


/// Token embeddings taken from Python: a 2-D float32/float64 array read in place (kept alive by `owner`), or a
/// sequence of sequences of numbers copied into `rows`.
struct EmbeddingsArg {
  // Holds a reference to the Python array whose buffer `view` reads, so the data stays alive while
  // this struct lives; it stays empty on the sequence path.
  nb::object owner;
  // Filled only on the sequence path, one float row per token; `view` is built from it only after
  // every row is complete.
  std::vector<std::vector<float>> rows;
  // The form the pooling calls read: it points either into the array's buffer or into `rows`.
  TokenEmbeddings view;
};

using AnyArray = nb::ndarray<nb::ro, nb::device::cpu>;

// str, bytes, list and tuple are kept off the array path so they always go through the sequence
// reader; `try_cast` is called with conversion off, so only objects nanobind can already view as a
// CPU ndarray are read in place.
EmbeddingsArg arg_embeddings(nb::handle h, const char* name) {
  EmbeddingsArg out;
  AnyArray array;
  if (!PyUnicode_Check(h.ptr()) && !PyBytes_Check(h.ptr()) && !PyList_Check(h.ptr()) && !PyTuple_Check(h.ptr()) &&
      nb::try_cast<AnyArray>(h, array, false)) {
    // A 1-D array, such as one embedding of 768 floats, is refused here with "got 1 dimensions".
    if (array.ndim() != 2)
      raise_type_error(name, "expected a 2-D array of float32 or float64, got " + std::to_string(array.ndim()) +
                                 " dimensions");
    out.owner = nb::borrow(h);
    // Both strides go to the view with the shape, so a sliced or transposed array is read in place
    // without a copy.
    const std::size_t count = array.shape(0), dim = array.shape(1);
    if (array.dtype() == nb::dtype<float>()) {
      out.view = TokenEmbeddings::matrix(static_cast<const float*>(array.data()), count, dim, array.stride(0),
                                         array.stride(1));
    } else if (array.dtype() == nb::dtype<double>()) {
      out.view = TokenEmbeddings::matrix(static_cast<const double*>(array.data()), count, dim, array.stride(0),
                                         array.stride(1));
    } else {
      // Any other element type, such as int64 or float16, is refused rather than converted.
      raise_type_error(name, "expected a 2-D array of float32 or float64, got another element type");
    }
    return out;
  }
  // Sequence path: each row is read item by item and copied into `rows` as float, so float64 input
  // loses precision here.
  std::vector<nb::object> rows = sequence_items(h, name, "a sequence of sequences of floats or a 2-D float array");
  out.rows.resize(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::vector<nb::object> values = sequence_items(rows[i], name, "each token vector to be a sequence of floats");
    std::vector<float>& row = out.rows[i];
    row.reserve(values.size());
    for (std::size_t k = 0; k < values.size(); ++k) {
      PyObject* v = values[k].ptr();
      // str is refused explicitly; `PyFloat_AsDouble` takes floats and objects with `__float__` or
      // `__index__`, and because -1.0 is also its error value, `PyErr_Occurred` is checked to tell
      // a real -1.0 from a failure.
      double d = PyUnicode_Check(v) ? -1.0 : PyFloat_AsDouble(v);
      if (PyUnicode_Check(v) || (d == -1.0 && PyErr_Occurred())) {
        // The pending conversion error is dropped so the TypeError can name the item instead; for
        // example `[[0.1, "x"]]` gives "item [0][1] is str, expected float".
        PyErr_Clear();
        raise_type_error(name, "item [" + std::to_string(i) + "][" + std::to_string(k) + "] is " +
                                   py_type_name(values[k]) + ", expected float");
      }
      row.push_back(static_cast<float>(d));
    }
  }
  out.view = TokenEmbeddings::rows(out.rows);
  return out;
}

// Reads each item as a two-element, non-str sequence and converts both bounds as sizes; the str
// test matters because a two-character string such as "ab" would otherwise pass the length check.
std::vector<TokenSpan> arg_spans(nb::handle h, const char* name) {
  std::vector<nb::object> items = sequence_items(h, name, "a sequence of (start, end) pairs");
  std::vector<TokenSpan> spans;
  spans.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    nb::handle pair = items[i];
    if (PyUnicode_Check(pair.ptr()) || !PySequence_Check(pair.ptr()) || PySequence_Size(pair.ptr()) != 2) {
      // `PySequence_Size` may have left an error pending (it returns -1 on failure); it is cleared
      // so that only the TypeError naming the item is raised.
      PyErr_Clear();
      raise_type_error(name, "item " + std::to_string(i) + " is " + py_type_name(pair) + ", expected a (start, end) pair");
    }
    std::vector<nb::object> bounds = sequence_items(pair, name, "a (start, end) pair");
    // Bounds are stored in (start, end) order as given, with no check here that start is at most
    // end.
    spans.push_back({arg_usize(bounds[0], name), arg_usize(bounds[1], name)});
  }
  return spans;
}

// Builds a new Python list of lists, widening each float to a Python float (a double).
nb::list vectors_to_py(const std::vector<std::vector<float>>& vectors) {
  nb::list out;
  for (const auto& v : vectors) {
    nb::list row;
    for (float x : v) row.append(nb::float_(static_cast<double>(x)));
    out.append(row);
  }
  return out;
}

nb::list vector_to_py(const std::vector<float>& v) {
  nb::list row;
  for (float x : v) row.append(nb::float_(static_cast<double>(x)));
  return row;
}

}  // namespace

// Registers `TokenChunker` and the `_encode_ordinary` test function on the module.
void bind_token_chunker(nb::module_& m) {
  using Py = PyChunker<TokenChunker>;
  nb::class_<Py> cls(m, "TokenChunker", nb::is_final());
  cls.def(
      "__init__",
      [](Py* self, nb::handle chunk_size, nb::handle overlap, nb::handle encoding) {
        // All arguments are converted and checked before the placement `new` below, so a raised
        // error leaves no half-built object behind.
        std::size_t size = arg_usize(chunk_size, "chunk_size");
        std::size_t o = arg_usize(overlap, "overlap");
        // The name is normalized before lookup, and the error message shows the normalized form.
        std::string name = normalize_encoding_name(arg_string(encoding, "encoding"));
        std::optional<TokenEncoding> e = resolve_encoding_name(name);
        if (!e) throw nb::value_error(("Unsupported encoding: " + name).c_str());
        // `check_settings` returns an error value rather than throwing; its message is raised as a
        // ValueError.
        if (auto ok = TokenChunker::check_settings(size, o); !ok) raise_engine_error(ok.error());
        new (self) Py{std::make_shared<const TokenChunker>(size, o, *e)};
      },
      "chunk_size"_a.none() = 512, "overlap"_a.none() = 50, "encoding"_a.none() = "cl100k_base",
      nb::sig("def __init__(self, chunk_size: int = 512, overlap: int = 50, encoding: str = 'cl100k_base') -> None"));
  def_chunker_methods(cls);
  // The state tuple lists the values in the same order as the `__init__` parameters: chunk_size,
  // overlap, encoding.
  def_pickle(cls, [](const TokenChunker& c) {
    return nb::make_tuple(c.chunk_size(), c.overlap(), text_arg(canonical_name(c.encoding())));
  });
  cls.def(
      "count_tokens",
      [](const Py& self, nb::handle text) {
        std::string storage;
        std::string_view t = arg_text(text, "text", storage);
        return self.inner->count_tokens(t);
      },
      "text"_a.none(), nb::sig("def count_tokens(self, text: str) -> int"));

  // Test hook: the token ids of `text` in the named encoding (a canonical name), for comparing the encoder
  // with other implementations id by id.
  m.def("_encode_ordinary", [](nb::handle encoding, nb::handle text) {
    // Unlike the constructor, this lookup takes the name as given with no normalization, so only
    // canonical names resolve.
    std::optional<TokenEncoding> e = encoding_from_canonical_name(arg_string(encoding, "encoding"));
    if (!e) throw nb::value_error("unknown encoding");
    std::string storage;
    std::string_view t = arg_text(text, "text", storage);
    std::vector<TokenId> ids = shared_bpe(*e)->encode_ordinary(t);
    nb::list out;
    for (TokenId id : ids) out.append(id);
    return out;
  });
}

// Registers `LateChunker`, which wraps a `RecursiveChunker` built from chunk_size and overlap and
// adds token-embedding pooling.
void bind_late_chunker(nb::module_& m) {
  using Py = PyChunker<LateChunker>;
  nb::class_<Py> cls(m, "LateChunker", nb::is_final());
  cls.def(
      "__init__",
      [](Py* self, nb::handle encoding, nb::handle chunk_size, nb::handle overlap, nb::handle normalize) {
        // Only lower-casing is applied before the canonical lookup, so "CL100K_BASE" is accepted,
        // while a spelling that needs further normalization is not.
        std::string name = text::to_lower(arg_string(encoding, "encoding"));
        std::size_t size = arg_usize(chunk_size, "chunk_size");
        std::size_t o = arg_usize(overlap, "overlap");
        bool norm = arg_bool(normalize, "normalize");
        std::optional<TokenEncoding> e = encoding_from_canonical_name(name);
        if (!e)
          throw nb::value_error(("Unsupported encoding '" + name +
                                 "'. Supported: cl100k_base, o200k_base, p50k_base, r50k_base").c_str());
        new (self) Py{std::make_shared<const LateChunker>(std::make_shared<const RecursiveChunker>(size, o), *e, norm)};
      },
      "encoding"_a.none() = "cl100k_base", "chunk_size"_a.none() = 500, "overlap"_a.none() = 50,
      "normalize"_a.none() = true,
      nb::sig("def __init__(self, encoding: str = 'cl100k_base', chunk_size: int = 500, overlap: int = 50, "
              "normalize: bool = True) -> None"));
  def_chunker_methods(cls);
  // The state tuple follows the `__init__` parameter order; chunk_size and overlap are read back
  // from the base chunker through `built_in_part` as a `RecursiveChunker`.
  def_pickle(cls, [](const LateChunker& c) {
    const auto& base = built_in_part<RecursiveChunker>(&c.base_chunker(), "LateChunker");
    return nb::make_tuple(text_arg(canonical_name(c.encoding())), base.chunk_size(), base.overlap(), c.normalize());
  });
  cls.def(
      "chunk_spans",
      [](const Py& self, nb::handle text) {
        std::string storage;
        std::string_view t = arg_text(text, "text", storage);
        // The engine result is unwrapped before any Python object is built; each element pairs a
        // chunk document with its token span, returned as `(Document, (start, end))`.
        auto spans = unwrap(self.inner->chunk_spans(t));
        nb::list out;
        for (auto& [doc, span] : spans)
          out.append(nb::make_tuple(doc_to_py(std::move(doc)), nb::make_tuple(span.start, span.end)));
        return out;
      },
      "text"_a.none(), nb::sig("def chunk_spans(self, text: str) -> list[tuple[Document, tuple[int, int]]]"));
  cls.def(
      "pool_span",
      [](const Py& self, nb::handle token_embeddings, nb::handle start, nb::handle end) {
        // `e` owns or references the embedding data for the whole call, so `e.view` stays valid
        // while the engine pools.
        EmbeddingsArg e = arg_embeddings(token_embeddings, "token_embeddings");
        std::size_t s = arg_usize(start, "start");
        std::size_t t = arg_usize(end, "end");
        return vector_to_py(self.inner->pool_span(e.view, s, t));
      },
      "token_embeddings"_a.none(), "start"_a.none(), "end"_a.none(),
      nb::sig("def pool_span(self, token_embeddings: typing.Sequence[typing.Sequence[float]] | "
              "numpy.typing.ArrayLike, start: int, end: int) -> list[float]"));
  cls.def(
      "pool_embeddings",
      [](const Py& self, nb::handle token_embeddings, nb::handle chunks) {
        EmbeddingsArg e = arg_embeddings(token_embeddings, "token_embeddings");
        // `arg_docs` copies the documents, so the engine works on values independent of the Python
        // objects.
        std::vector<Document> docs = arg_docs(chunks, "chunks");
        return vectors_to_py(self.inner->pool_embeddings(e.view, docs));
      },
      "token_embeddings"_a.none(), "chunks"_a.none(),
      nb::sig("def pool_embeddings(self, token_embeddings: typing.Sequence[typing.Sequence[float]] | "
              "numpy.typing.ArrayLike, chunks: typing.Sequence[Document]) -> list[list[float]]"));
  cls.def(
      "pool_spans",
      [](const Py& self, nb::handle token_embeddings, nb::handle spans) {
        EmbeddingsArg e = arg_embeddings(token_embeddings, "token_embeddings");
        std::vector<TokenSpan> s = arg_spans(spans, "spans");
        return vectors_to_py(self.inner->pool_spans(e.view, s));
      },
      "token_embeddings"_a.none(), "spans"_a.none(),
      nb::sig("def pool_spans(self, token_embeddings: typing.Sequence[typing.Sequence[float]] | "
              "numpy.typing.ArrayLike, spans: typing.Sequence[tuple[int, int]]) -> list[list[float]]"));
}

}  // namespace vortan::py
