// The Python class `PDFLoader` and the module functions `load_pdf` and `load_pdf_pages`.
#include <cstdint>
#include <span>
#include <string>

#include "loaders/pdf.hpp"
#include "python/bind.hpp"
#include "python/convert.hpp"
#include "python/pickle.hpp"

namespace vortan::py {

using namespace nb::literals;

namespace {

// The class has no state. Every method forwards straight to a `pdf::` function, and it pickles as
// an empty tuple.
struct PyPDFLoader {};

/// The bytes of a `bytes`, `bytearray` or any object with the buffer interface (copied). A `str` is refused.
std::string arg_bytes(nb::handle h, const char* name) {
  PyObject* o = h.ptr();
  // Fast path for an exact `bytes` object: copy its storage directly, with no buffer request.
  if (PyBytes_Check(o)) return std::string(PyBytes_AS_STRING(o), static_cast<std::size_t>(PyBytes_GET_SIZE(o)));
  // A `str` is refused explicitly before the buffer protocol is tried. Any other object without
  // the buffer protocol gets the same error.
  if (PyUnicode_Check(o) || !PyObject_CheckBuffer(o))
    raise_type_error(name, "expected bytes, got " + py_type_name(h));
  Py_buffer view;
  // A `PyBUF_SIMPLE` request succeeds only for contiguous exporters. On failure the error is
  // cleared and a full read-only request is tried, to tell a non-contiguous buffer apart from an
  // object that cannot export at all.
  if (PyObject_GetBuffer(o, &view, PyBUF_SIMPLE) != 0) {
    PyErr_Clear();
    if (PyObject_GetBuffer(o, &view, PyBUF_FULL_RO) != 0) {
      PyErr_Clear();
      raise_type_error(name, "expected bytes, got " + py_type_name(h));
    }
    // A non-contiguous buffer: copy it through `bytes(...)`.
    PyBuffer_Release(&view);
    // `PyBytes_FromObject` returns a new reference, taken over by `steal`. A null result carries
    // the Python error and is rethrown as is.
    nb::object b = nb::steal(PyBytes_FromObject(o));
    if (!b.is_valid()) throw nb::python_error();
    return std::string(PyBytes_AS_STRING(b.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(b.ptr())));
  }
  // Copies the contiguous buffer before releasing the view, because `view.buf` may not be used
  // after the release.
  std::string out(static_cast<const char*>(view.buf), static_cast<std::size_t>(view.len));
  PyBuffer_Release(&view);
  return out;
}

// Reinterprets the bytes without copying. The span is valid only while `s` lives, so each caller
// keeps `data` in a local for the whole call.
std::span<const std::uint8_t> as_span(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

nb::str to_str(std::string&& s) { return nb::str(s.data(), s.size()); }

}  // namespace

void bind_pdf_loader(nb::module_& m) {
  using Py = PyPDFLoader;
  // Shared by both `load` and `load_from_file`, so the two names behave identically.
  auto text_from_file = [](const Py&, nb::handle path) {
    std::string p = arg_string(path, "path");
    return to_str(unwrap(pdf::load_from_file(p)));
  };
  // Shared by `load_pages` and `load_pages_from_file`.
  auto pages_from_file = [](const Py&, nb::handle path) {
    std::string p = arg_string(path, "path");
    return docs_to_py(unwrap(pdf::load_pages_from_file(p)));
  };
  nb::class_<Py> cls(m, "PDFLoader", nb::is_final());
  def_pickle(cls, [](const Py&) { return nb::tuple(); });
  cls.def(nb::init<>(), nb::sig("def __init__(self) -> None"))
      .def("load", text_from_file, "path"_a.none(), nb::sig("def load(self, path: str) -> str"))
      .def("load_from_file", text_from_file, "path"_a.none(), nb::sig("def load_from_file(self, path: str) -> str"))
      .def(
          "load_from_bytes",
          [](const Py&, nb::handle bytes) {
            std::string data = arg_bytes(bytes, "bytes");
            // `data` outlives this full expression, so the span passed in stays valid during
            // parsing.
            return to_str(unwrap(pdf::load_from_bytes(as_span(data))));
          },
          "bytes"_a.none(), nb::sig("def load_from_bytes(self, bytes: bytes) -> str"))
      .def(
          "load_document",
          [](const Py&, nb::handle path) {
            std::string p = arg_string(path, "path");
            return doc_to_py(unwrap(pdf::load_document(p)));
          },
          "path"_a.none(), nb::sig("def load_document(self, path: str) -> Document"))
      .def(
          "load_document_from_bytes",
          [](const Py&, nb::handle bytes) {
            std::string data = arg_bytes(bytes, "bytes");
            return doc_to_py(unwrap(pdf::load_document_from_bytes(as_span(data))));
          },
          "bytes"_a.none(), nb::sig("def load_document_from_bytes(self, bytes: bytes) -> Document"))
      .def("load_pages", pages_from_file, "path"_a.none(), nb::sig("def load_pages(self, path: str) -> list[Document]"))
      .def("load_pages_from_file", pages_from_file, "path"_a.none(),
           nb::sig("def load_pages_from_file(self, path: str) -> list[Document]"))
      .def(
          "load_pages_from_bytes",
          [](const Py&, nb::handle bytes) {
            std::string data = arg_bytes(bytes, "bytes");
            return docs_to_py(unwrap(pdf::load_pages_from_bytes(as_span(data))));
          },
          "bytes"_a.none(), nb::sig("def load_pages_from_bytes(self, bytes: bytes) -> list[Document]"));
}

// Module-level forms of `PDFLoader.load` and `PDFLoader.load_pages`, built from the same `pdf::`
// calls and without a loader object.
void bind_pdf_functions(nb::module_& m) {
  m.def(
      "load_pdf",
      [](nb::handle path) {
        std::string p = arg_string(path, "path");
        return to_str(unwrap(pdf::load_from_file(p)));
      },
      "path"_a.none(), nb::sig("def load_pdf(path: str) -> str"));
  m.def(
      "load_pdf_pages",
      [](nb::handle path) {
        std::string p = arg_string(path, "path");
        return docs_to_py(unwrap(pdf::load_pages_from_file(p)));
      },
      "path"_a.none(), nb::sig("def load_pdf_pages(path: str) -> list[Document]"));
}

}  // namespace vortan::py
