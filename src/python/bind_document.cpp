// The Python class `Document` and the list-level `to_dict_list`.
#include "python/bind.hpp"

#include "core/text.hpp"
#include "python/convert.hpp"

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

}  // namespace

void bind_document(nb::module_& m) {
  // The text before "--" becomes the class's __text_signature__; the rest is its docstring.
  nb::class_<PyDocument>(m, "Document", nb::is_final(),
                         "Document(content, metadata=None)\n--\n\nA document chunk holding text content and metadata")
      .def(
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
      .def("__len__", [](const PyDocument& self) { return self.doc.content.size(); });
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

}  // namespace vortan::py
