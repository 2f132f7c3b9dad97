// The post-processing classes: ChunkPacker and ChunkPipeline.
#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "pipeline/packer.hpp"
#include "pipeline/pipeline.hpp"
#include "python/bind.hpp"
#include "python/convert.hpp"
#include "python/pickle.hpp"

namespace vortan::py {

using namespace nb::literals;

namespace {

// Wraps a ChunkPacker by value. It is pickled as `(max_characters, separator)`, the arguments of
// `__init__`.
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
  // Tries the fast list-or-tuple path first. Otherwise `arg_doc_refs` collects the documents and
  // keeps them alive in `refs_`, and its pointer vector is moved into `docs_`, so `docs()` reads
  // the same member on both paths.
  DocArgs(nb::handle h, const char* name) {
    if (take_list_or_tuple(h)) return;
    refs_ = arg_doc_refs(h, name);
    docs_ = std::move(refs_.docs);
  }
  // The span points into `docs_` and is valid only while this DocArgs lives.
  std::span<const Document* const> docs() const { return docs_; }

 private:
  bool take_list_or_tuple(nb::handle h) {
    PyObject* seq = h.ptr();
    const bool list = PyList_Check(seq);
    if (!list && !PyTuple_Check(seq)) return false;
    // The `Document` type handle is looked up once, on the first call, and reused for every later
    // one.
    static nb::handle document_type = nb::type<PyDocument>();
    // `PyList_GetItem` and `PyTuple_GetItem` return borrowed references, so no reference count
    // changes per item.
    auto item = [&](Py_ssize_t i) { return list ? PyList_GetItem(seq, i) : PyTuple_GetItem(seq, i); };
    constexpr Py_ssize_t kAhead = 8;  // items are scattered over the heap: fetch their headers ahead
    const Py_ssize_t n = list ? PyList_Size(seq) : PyTuple_Size(seq);
    docs_.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
      // Prefetches only while an item eight places ahead exists. For example, with `n = 10`, only
      // items 8 and 9 are prefetched, at `i = 0` and `i = 1`.
      if (i + kAhead < n) __builtin_prefetch(item(i + kAhead));
      PyObject* o = item(i);
      // An exact type comparison: any other type, including a subclass, sends the whole argument
      // down the general path.
      if (Py_TYPE(o) != reinterpret_cast<PyTypeObject*>(document_type.ptr())) {
        // Clears the pointers collected so far, so the general path starts empty and reports the
        // argument errors itself.
        docs_.clear();
        return false;
      }
      docs_.push_back(&nb::inst_ptr<PyDocument>(o)->doc);
    }
    // Holding a reference to the list or tuple keeps it, and so its items, alive for as long as
    // the borrowed pointers are used.
    sequence_ = nb::borrow(h);
    return true;
  }

  // Set only on the fast path. It holds the sequence whose items `docs_` points into.
  nb::object sequence_;
  // Set only on the general path. It keeps alive whatever `arg_doc_refs` collected.
  DocList refs_;
  std::vector<const Document*> docs_;
};


/// A real number (an int, a float or anything with `__float__` or `__index__`); NaN is refused.
double arg_ratio(nb::handle h, const char* name) {
  // `str`, `bytes` and None are refused up front with a uniform message. `bool` passes as an int,
  // so `True` reads as 1.0.
  if (PyUnicode_Check(h.ptr()) || PyBytes_Check(h.ptr()) || h.is_none() ||
      !(PyFloat_Check(h.ptr()) || PyLong_Check(h.ptr()) || PyNumber_Check(h.ptr())))
    raise_type_error(name, "expected a number, got " + std::string(nb::inst_name(h).c_str()));
  // Converts through `__float__`, falling back to `__index__`. Returns -1.0 with an exception set
  // on failure.
  double value = PyFloat_AsDouble(h.ptr());
  // A real -1.0 is a valid ratio, so an error is recognised only when an exception is also set.
  if (value == -1.0 && PyErr_Occurred()) {
    if (PyErr_ExceptionMatches(PyExc_TypeError)) {
      PyErr_Clear();
      raise_type_error(name, "expected a number, got " + std::string(nb::inst_name(h).c_str()));
    }
    throw nb::python_error();  // OverflowError for an int too large for a float
  }
  // Infinities pass through. Only NaN is refused, since it compares false against any threshold.
  if (std::isnan(value)) throw nb::value_error(("argument '" + std::string(name) + "': ratio must not be NaN").c_str());
  return value;
}

/// A pipeline's configuration as the builder calls that recreate it: a list of (method name, arguments).
nb::list pipeline_state(const ChunkPipeline& pipeline) {
  // Calls are listed in a fixed order: the filter settings, then deduplicate, pack and enrich.
  // Only settings that are present appear, so a fresh pipeline yields an empty list.
  nb::list calls;
  auto call = [&](const char* name, nb::tuple args) { calls.append(nb::make_tuple(name, args)); };
  if (const auto& f = pipeline.filter()) {
    if (f->min_chars) call("filter_min_chars", nb::make_tuple(*f->min_chars));
    if (f->max_chars) call("filter_max_chars", nb::make_tuple(*f->max_chars));
    if (f->min_words) call("filter_min_words", nb::make_tuple(*f->min_words));
    // The stored ratio is widened to a Python float. Replaying it goes back through `arg_ratio`.
    if (f->min_alpha_ratio) call("filter_min_alpha_ratio", nb::make_tuple(static_cast<double>(*f->min_alpha_ratio)));
  }
  if (const auto& d = pipeline.deduplicator()) call("deduplicate", nb::make_tuple(d->exact, d->case_sensitive));
  if (const auto& p = pipeline.packer()) call("pack", nb::make_tuple(p->max_characters()));
  // `optional_arg` turns an unset prefix into None, which `enrich` reads as "no prefix".
  if (const auto& e = pipeline.enricher()) call("enrich", nb::make_tuple(optional_arg(e->id_prefix)));
  return calls;
}

/// Replays the builder calls of `pipeline_state` on `pipeline`, each through its Python method, so every
/// argument gets the method's own checks. Only builder methods are called.
void apply_pipeline_state(nb::handle pipeline, nb::handle state) {
  // The allowlist keeps replay limited to builder methods. A name such as `process` is refused
  // with a ValueError.
  static constexpr std::string_view kBuilders[] = {"filter_min_chars", "filter_max_chars", "filter_min_words",
                                                   "filter_min_alpha_ratio", "deduplicate", "pack", "enrich"};
  constexpr const char* kShape = "a list of (builder name, arguments tuple) pairs";
  std::vector<nb::object> calls = sequence_items(state, "state", kShape);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    nb::handle call = calls[i];
    auto refuse = [&] { raise_type_error("state", "expected " + std::string(kShape) + ", item " + std::to_string(i) +
                                                      " is not such a pair"); };
    // Each item must be a tuple of exactly two elements, a `str` and a `tuple`. Any other shape
    // raises a TypeError naming the item's index.
    if (!PyTuple_Check(call.ptr()) || PyTuple_Size(call.ptr()) != 2) refuse();
    nb::handle name = PyTuple_GetItem(call.ptr(), 0), args = PyTuple_GetItem(call.ptr(), 1);
    if (!PyUnicode_Check(name.ptr()) || !PyTuple_Check(args.ptr())) refuse();
    std::string builder = arg_string(name, "state");
    if (std::find(std::begin(kBuilders), std::end(kBuilders), builder) == std::end(kBuilders))
      throw nb::value_error(("argument 'state': '" + builder + "' is not a ChunkPipeline builder").c_str());
    // Calls the bound Python method with the stored argument tuple. The method returns the
    // pipeline itself, and that new reference is released at once.
    PyObject* result = PyObject_Call(pipeline.attr(name).ptr(), args.ptr(), nullptr);
    if (!result) throw nb::python_error();
    Py_DECREF(result);
  }
}

}  // namespace

void bind_chunk_packer(nb::module_& m) {
  nb::class_<PyChunkPacker> cls(m, "ChunkPacker", nb::is_final());
  def_pickle(cls, [](const PyChunkPacker& self) {
    // `text_arg` turns the separator back into a Python string, so the pair matches `__init__`'s
    // arguments.
    return nb::make_tuple(self.inner.max_characters(), text_arg(self.inner.separator()));
  });
  cls.def(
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
            // `d` must outlive `pack`, because the span it gives out borrows its pointers.
            DocArgs d(docs, "docs");
            return docs_to_py(self.inner.pack(d.docs()));
          },
          "docs"_a.none(), nb::sig("def pack(self, docs: typing.Sequence[Document]) -> list[Document]"));
}

void bind_chunk_pipeline(nb::module_& m) {
  using Py = PyChunkPipeline;
  // Builders return the pipeline itself (the existing Python object), so calls chain.
  constexpr auto self_ref = nb::rv_policy::reference;
  nb::class_<Py> cls(m, "ChunkPipeline", nb::is_final());
  // Unlike the other classes, the state is a list of builder calls: `pipeline_state` produces it
  // and `apply_pipeline_state` replays it on a fresh pipeline.
  def_pickle_state(cls, [](const Py& self) { return pipeline_state(self.inner); }, apply_pipeline_state);
  cls.def(nb::init<>(), nb::sig("def __init__(self) -> None"))
      .def(
          "filter_min_chars",
          [](Py& self, nb::handle min_chars) -> Py& {
            // Each builder changes `inner` in place and returns the same object, so
            // `p.filter_min_chars(10).pack(500)` configures one pipeline.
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
            // The ratio goes through `arg_ratio`, which refuses NaN and any non-number.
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
            // Configures the pipeline's packing step by its size alone. The separator is not set
            // here.
            self.inner.pack(arg_usize(max_characters, "max_characters"));
            return self;
          },
          "max_characters"_a.none(), self_ref, nb::sig("def pack(self, max_characters: int) -> ChunkPipeline"))
      .def(
          "enrich",
          [](Py& self, nb::handle id_prefix) -> Py& {
            std::optional<std::string> prefix;
            // None leaves the prefix unset rather than empty.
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
            // The arguments are read in the same way as for `pack`, and the result is a new list.
            return docs_to_py(self.inner.process(d.docs()));
          },
          "docs"_a.none(), nb::sig("def process(self, docs: typing.Sequence[Document]) -> list[Document]"))
      .def(
          "par_process",
          [](const Py& self, nb::handle docs) {
            DocArgs d(docs, "docs");
            // Same input handling as `process`. Only the engine call differs.
            return docs_to_py(self.inner.par_process(d.docs()));
          },
          "docs"_a.none(), nb::sig("def par_process(self, docs: typing.Sequence[Document]) -> list[Document]"));
}

}  // namespace vortan::py
