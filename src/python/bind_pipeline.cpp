// The post-processing classes: ChunkPacker and ChunkPipeline.
#include <cmath>
#include <span>
#include <vector>

#include "pipeline/packer.hpp"
#include "pipeline/pipeline.hpp"
#include "python/bind.hpp"
#include "python/convert.hpp"

namespace vortan::py {

using namespace nb::literals;

namespace {

struct PyChunkPacker {
  ChunkPacker inner;
};

/// The one Python class whose instances change: the builder methods configure it in place.
struct PyChunkPipeline {
  ChunkPipeline inner;
};

/// The documents of a `docs` argument, read in place. A list or tuple of `Document` is taken without a
/// reference per item: the sequence itself keeps them alive, and nothing that could change it runs while the
/// engine reads them. Anything else goes through `arg_doc_refs`, which also raises the argument errors.
class DocArgs {
 public:
  DocArgs(nb::handle h, const char* name) {
    if (take_list_or_tuple(h)) return;
    refs_ = arg_doc_refs(h, name);
    docs_ = std::move(refs_.docs);
  }
  std::span<const Document* const> docs() const { return docs_; }

 private:
  bool take_list_or_tuple(nb::handle h) {
    PyObject* seq = h.ptr();
    const bool list = PyList_Check(seq);
    if (!list && !PyTuple_Check(seq)) return false;
    static nb::handle document_type = nb::type<PyDocument>();
    auto item = [&](Py_ssize_t i) { return list ? PyList_GetItem(seq, i) : PyTuple_GetItem(seq, i); };
    constexpr Py_ssize_t kAhead = 8;  // items are scattered over the heap: fetch their headers ahead
    const Py_ssize_t n = list ? PyList_Size(seq) : PyTuple_Size(seq);
    docs_.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
      if (i + kAhead < n) __builtin_prefetch(item(i + kAhead));
      PyObject* o = item(i);
      if (Py_TYPE(o) != reinterpret_cast<PyTypeObject*>(document_type.ptr())) {
        docs_.clear();
        return false;
      }
      docs_.push_back(&nb::inst_ptr<PyDocument>(o)->doc);
    }
    sequence_ = nb::borrow(h);
    return true;
  }

  nb::object sequence_;
  DocList refs_;
  std::vector<const Document*> docs_;
};


/// A real number (an int, a float or anything with `__float__` or `__index__`); NaN is refused.
double arg_ratio(nb::handle h, const char* name) {
  if (PyUnicode_Check(h.ptr()) || PyBytes_Check(h.ptr()) || h.is_none() ||
      !(PyFloat_Check(h.ptr()) || PyLong_Check(h.ptr()) || PyNumber_Check(h.ptr())))
    raise_type_error(name, "expected a number, got " + std::string(nb::inst_name(h).c_str()));
  double value = PyFloat_AsDouble(h.ptr());
  if (value == -1.0 && PyErr_Occurred()) {
    if (PyErr_ExceptionMatches(PyExc_TypeError)) {
      PyErr_Clear();
      raise_type_error(name, "expected a number, got " + std::string(nb::inst_name(h).c_str()));
    }
    throw nb::python_error();  // OverflowError for an int too large for a float
  }
  if (std::isnan(value)) throw nb::value_error(("argument '" + std::string(name) + "': ratio must not be NaN").c_str());
  return value;
}

}  // namespace

void bind_chunk_packer(nb::module_& m) {
  nb::class_<PyChunkPacker>(m, "ChunkPacker", nb::is_final())
      .def(
          "__init__",
          [](PyChunkPacker* self, nb::handle max_characters, nb::handle separator) {
            std::size_t max = arg_usize(max_characters, "max_characters");
            std::string sep = arg_string(separator, "separator");
            new (self) PyChunkPacker{ChunkPacker(max, std::move(sep))};
          },
          "max_characters"_a.none() = 1000, "separator"_a.none() = "\n\n",
          nb::sig("def __init__(self, max_characters: int = 1000, separator: str = '\\n\\n') -> None"))
      .def(
          "pack",
          [](const PyChunkPacker& self, nb::handle docs) {
            DocArgs d(docs, "docs");
            return docs_to_py(self.inner.pack(d.docs()));
          },
          "docs"_a.none(), nb::sig("def pack(self, docs: typing.Sequence[Document]) -> list[Document]"));
}

void bind_chunk_pipeline(nb::module_& m) {
  using Py = PyChunkPipeline;
  // Builders return the pipeline itself (the existing Python object), so calls chain.
  constexpr auto self_ref = nb::rv_policy::reference;
  nb::class_<Py>(m, "ChunkPipeline", nb::is_final())
      .def(nb::init<>(), nb::sig("def __init__(self) -> None"))
      .def(
          "filter_min_chars",
          [](Py& self, nb::handle min_chars) -> Py& {
            self.inner.filter_min_chars(arg_usize(min_chars, "min_chars"));
            return self;
          },
          "min_chars"_a.none(), self_ref, nb::sig("def filter_min_chars(self, min_chars: int) -> ChunkPipeline"))
      .def(
          "filter_max_chars",
          [](Py& self, nb::handle max_chars) -> Py& {
            self.inner.filter_max_chars(arg_usize(max_chars, "max_chars"));
            return self;
          },
          "max_chars"_a.none(), self_ref, nb::sig("def filter_max_chars(self, max_chars: int) -> ChunkPipeline"))
      .def(
          "filter_min_words",
          [](Py& self, nb::handle min_words) -> Py& {
            self.inner.filter_min_words(arg_usize(min_words, "min_words"));
            return self;
          },
          "min_words"_a.none(), self_ref, nb::sig("def filter_min_words(self, min_words: int) -> ChunkPipeline"))
      .def(
          "filter_min_alpha_ratio",
          [](Py& self, nb::handle ratio) -> Py& {
            self.inner.filter_min_alpha_ratio(arg_ratio(ratio, "ratio"));
            return self;
          },
          "ratio"_a.none(), self_ref, nb::sig("def filter_min_alpha_ratio(self, ratio: float) -> ChunkPipeline"))
      .def(
          "deduplicate",
          [](Py& self, nb::handle exact, nb::handle case_sensitive) -> Py& {
            bool e = arg_bool(exact, "exact");
            bool c = arg_bool(case_sensitive, "case_sensitive");
            self.inner.deduplicate(e, c);
            return self;
          },
          "exact"_a.none() = true, "case_sensitive"_a.none() = true, self_ref,
          nb::sig("def deduplicate(self, exact: bool = True, case_sensitive: bool = True) -> ChunkPipeline"))
      .def(
          "pack",
          [](Py& self, nb::handle max_characters) -> Py& {
            self.inner.pack(arg_usize(max_characters, "max_characters"));
            return self;
          },
          "max_characters"_a.none(), self_ref, nb::sig("def pack(self, max_characters: int) -> ChunkPipeline"))
      .def(
          "enrich",
          [](Py& self, nb::handle id_prefix) -> Py& {
            std::optional<std::string> prefix;
            if (!id_prefix.is_none()) prefix = arg_string(id_prefix, "id_prefix");
            self.inner.enrich(std::move(prefix));
            return self;
          },
          "id_prefix"_a.none() = nb::none(), self_ref,
          nb::sig("def enrich(self, id_prefix: str | None = None) -> ChunkPipeline"))
      .def(
          "process",
          [](const Py& self, nb::handle docs) {
            DocArgs d(docs, "docs");
            return docs_to_py(self.inner.process(d.docs()));
          },
          "docs"_a.none(), nb::sig("def process(self, docs: typing.Sequence[Document]) -> list[Document]"))
      .def(
          "par_process",
          [](const Py& self, nb::handle docs) {
            DocArgs d(docs, "docs");
            return docs_to_py(self.inner.par_process(d.docs()));
          },
          "docs"_a.none(), nb::sig("def par_process(self, docs: typing.Sequence[Document]) -> list[Document]"));
}

}  // namespace vortan::py
