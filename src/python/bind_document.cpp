// The Python class `Document`, the list-level `to_dict_list` and the LangChain / LlamaIndex converters.
#include "python/bind.hpp"

#include "core/text.hpp"
#include "python/convert.hpp"
#include "python/pickle.hpp"

namespace vortan::py {

using namespace nb::literals;

namespace {

constexpr std::size_t kReprPreviewChars = 50;

nb::dict document_to_dict(const Document& doc) {
  nb::dict dict;
  dict["content"] = nb::str(doc.content.data(), doc.content.size());
  dict["metadata"] = metadata_to_py(doc.metadata);
  return dict;
}

std::string document_repr(const Document& doc) {
  const std::string& content = doc.content;
  std::size_t end = text::byte_offset_of_char(content, kReprPreviewChars);
  std::string out = "Document(content='";
  out.reserve(out.size() + end + 32);
  for (std::size_t i = 0; i < end; ++i) out.push_back(content[i] == '\n' ? ' ' : content[i]);
  out += "...', len=" + std::to_string(content.size()) + ")";
  return out;
}

constexpr const char* kLangchainImportError =
    "Could not import langchain_core.documents or langchain.schema. Ensure langchain is installed.";
constexpr const char* kLlamaImportError = "Could not import llama_index.core.schema. Ensure llama-index is installed.";
constexpr const char* kLlamaNodeError = "Expected LlamaIndex node with 'text' attribute or get_content() method";

/// Imports `first`, else `second`; when neither imports, raises ValueError `message`. Import errors are dropped.
nb::object import_either(const char* first, const char* second, const char* message) {
  try {
    return nb::module_::import_(first);
  } catch (nb::python_error&) {
  }
  try {
    return nb::module_::import_(second);
  } catch (nb::python_error&) {
  }
  throw nb::value_error(message);
}

/// Calls `cls` with the keywords `content_key` (the content) and "metadata" (the metadata dict).
nb::object build_framework_object(nb::handle module, const char* class_name, const char* content_key,
                                  const Document& doc) {
  nb::object cls = module.attr(class_name);
  nb::dict kwargs;
  kwargs[content_key] = nb::str(doc.content.data(), doc.content.size());
  kwargs["metadata"] = metadata_to_py(doc.metadata);
  nb::tuple no_args = nb::steal<nb::tuple>(PyTuple_New(0));
  PyObject* result = PyObject_Call(cls.ptr(), no_args.ptr(), kwargs.ptr());
  if (!result) throw nb::python_error();
  return nb::steal(result);
}

nb::object to_langchain_object(const Document& doc) {
  nb::object module = import_either("langchain_core.documents", "langchain.schema", kLangchainImportError);
  return build_framework_object(module, "Document", "page_content", doc);
}

nb::object to_llamaindex_object(const Document& doc) {
  nb::object module = import_either("llama_index.core.schema", "llama_index.schema", kLlamaImportError);
  return build_framework_object(module, "TextNode", "text", doc);
}

/// The "metadata" attribute of a framework object: a missing attribute or a value that is not a dict gives
/// empty metadata.
Metadata framework_metadata(nb::handle obj) {
  nb::object value;
  try {
    value = obj.attr("metadata");
  } catch (nb::python_error&) {
    return {};
  }
  if (!PyDict_Check(value.ptr())) return {};
  return arg_metadata(value, "metadata");
}

nb::object from_langchain_object(nb::handle obj) {
  nb::object content = obj.attr("page_content");
  std::string text = arg_string(content, "page_content");
  Metadata metadata = framework_metadata(obj);
  return doc_to_py(Document{std::move(text), std::move(metadata)});
}

nb::object from_llamaindex_object(nb::handle obj) {
  std::string text;
  nb::object value;
  bool have_text = true;
  try {
    value = obj.attr("text");
  } catch (nb::python_error&) {
    have_text = false;
  }
  if (have_text) {
    text = arg_string(value, "text");
  } else {
    try {
      value = obj.attr("get_content")();
    } catch (nb::python_error&) {
      throw nb::value_error(kLlamaNodeError);
    }
    text = arg_string(value, "get_content()");
  }
  Metadata metadata = framework_metadata(obj);
  return doc_to_py(Document{std::move(text), std::move(metadata)});
}

/// The items of a `list` (or subclass); any other object is refused with TypeError naming `name`.
nb::list arg_plain_list(nb::handle h, const char* name) {
  if (!PyList_Check(h.ptr())) raise_type_error(name, "expected list, got " + py_type_name(h));
  return nb::borrow<nb::list>(h);
}

}  // namespace

void bind_document(nb::module_& m) {
  // The text before "--" becomes the class's __text_signature__; the rest is its docstring.
  // Calls return tens of thousands of documents at a time. A freed document gives up its text and metadata at
  // once, but its empty shell (under 100 bytes) waits in a pool of up to 65,536 for the next document made, as
  // CPython's own free lists do for its built-in types: that spares the allocation and, above all, the
  // registration of every new object in nanobind's instance map, a cache miss apiece, and its removal on the way
  // out.
  nb::class_<PyDocument> cls(m, "Document", nb::is_final(), nb::pooled(65536),
                             "Document(content, metadata=None)\n--\n\nA document chunk holding text content and metadata");
  def_pickle(cls, [](const PyDocument& self) {
    return nb::make_tuple(text_arg(self.doc.content), metadata_to_py(self.doc.metadata));
  });
  cls.def(
          "__init__",
          [](PyDocument* self, nb::handle content, nb::handle metadata) {
            std::string text = arg_string(content, "content");
            Metadata map = arg_metadata(metadata, "metadata");
            new (self) PyDocument{Document{std::move(text), std::move(map)}};
          },
          "content"_a.none(), "metadata"_a.none() = nb::none(), nb::sig("def __init__(self, content: str, metadata: dict[str, object] | None = None) -> None"))
      .def_prop_ro(
          "content", [](const PyDocument& self) { return nb::str(self.doc.content.data(), self.doc.content.size()); },
          nb::sig("def content(self) -> str"))
      .def_prop_ro(
          "metadata", [](const PyDocument& self) { return metadata_to_py(self.doc.metadata); },
          nb::sig("def metadata(self) -> dict[str, object]"))
      .def("to_dict", [](const PyDocument& self) { return document_to_dict(self.doc); },
           nb::sig("def to_dict(self) -> dict[str, object]"))
      .def("__repr__", [](const PyDocument& self) {
        std::string repr = document_repr(self.doc);
        return nb::str(repr.data(), repr.size());
      })
      .def("__len__", [](const PyDocument& self) { return self.doc.content.size(); })
      .def("to_langchain", [](const PyDocument& self) { return to_langchain_object(self.doc); },
           nb::sig("def to_langchain(self) -> typing.Any"))
      .def("to_llamaindex", [](const PyDocument& self) { return to_llamaindex_object(self.doc); },
           nb::sig("def to_llamaindex(self) -> typing.Any"))
      .def_static("from_langchain", [](nb::handle doc) { return from_langchain_object(doc); }, "doc"_a.none(),
                  nb::sig("def from_langchain(doc: typing.Any) -> Document"))
      .def_static("from_llamaindex", [](nb::handle node) { return from_llamaindex_object(node); }, "node"_a.none(),
                  nb::sig("def from_llamaindex(node: typing.Any) -> Document"));
}

void bind_to_dict_list(nb::module_& m) {
  m.def(
      "to_dict_list",
      [](nb::handle docs) {
        DocList list = arg_doc_refs(docs, "docs");
        nb::list out;
        for (const Document* doc : list.docs) out.append(document_to_dict(*doc));
        return out;
      },
      "docs"_a.none(), nb::sig("def to_dict_list(docs: typing.Sequence[Document]) -> list[dict[str, object]]"));
}

void bind_interop(nb::module_& m) {
  m.def(
      "to_langchain",
      [](nb::handle docs) {
        DocList list = arg_doc_refs(docs, "docs");
        nb::list out;
        for (const Document* doc : list.docs) out.append(to_langchain_object(*doc));
        return out;
      },
      "docs"_a.none(), nb::sig("def to_langchain(docs: typing.Sequence[Document]) -> list[typing.Any]"));
  m.def(
      "from_langchain",
      [](nb::handle docs) {
        nb::list items = arg_plain_list(docs, "docs");
        nb::list out;
        for (Py_ssize_t i = 0; i < PyList_Size(items.ptr()); ++i)  // the list may change size during the loop
          out.append(from_langchain_object(nb::borrow(PyList_GetItem(items.ptr(), i))));
        return out;
      },
      "docs"_a.none(), nb::sig("def from_langchain(docs: list[typing.Any]) -> list[Document]"));
  m.def(
      "to_llamaindex",
      [](nb::handle docs) {
        DocList list = arg_doc_refs(docs, "docs");
        nb::list out;
        for (const Document* doc : list.docs) out.append(to_llamaindex_object(*doc));
        return out;
      },
      "docs"_a.none(), nb::sig("def to_llamaindex(docs: typing.Sequence[Document]) -> list[typing.Any]"));
  m.def(
      "from_llamaindex",
      [](nb::handle nodes) {
        nb::list items = arg_plain_list(nodes, "nodes");
        nb::list out;
        for (Py_ssize_t i = 0; i < PyList_Size(items.ptr()); ++i)
          out.append(from_llamaindex_object(nb::borrow(PyList_GetItem(items.ptr(), i))));
        return out;
      },
      "nodes"_a.none(), nb::sig("def from_llamaindex(nodes: list[typing.Any]) -> list[Document]"));
}

}  // namespace vortan::py
