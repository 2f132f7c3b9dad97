// HFTokenChunker: token windows with a tokenizer loaded from a `tokenizer.json` definition.
#include "chunkers/hf_token.hpp"
#include "python/bind.hpp"
#include "python/chunker_methods.hpp"
#include "python/pickle.hpp"

namespace vortan::py {

using namespace nb::literals;

void bind_hf_token_chunker(nb::module_& m) {
  using Py = PyChunker<HFTokenChunker>;
  // Final, like the other chunker classes.
  nb::class_<Py> cls(m, "HFTokenChunker", nb::is_final());
  cls.def(
      "__init__",
      [](Py* self, nb::handle json_or_path, nb::handle is_file, nb::handle chunk_size, nb::handle overlap) {
        std::string storage;
        // When is_file is true, source is a path; otherwise it is the JSON definition itself.
        std::string_view source = arg_text(json_or_path, "json_or_path", storage);
        const bool file = arg_bool(is_file, "is_file");
        const std::size_t size = arg_usize(chunk_size, "chunk_size");
        const std::size_t o = arg_usize(overlap, "overlap");
        // from_file takes an owned string, so the view is copied into one; from_json reads the
        // view directly.
        HFTokenChunker chunker = unwrap(file ? HFTokenChunker::from_file(std::string(source), size, o)
                                             : HFTokenChunker::from_json(source, size, o));
        new (self) Py{std::make_shared<const HFTokenChunker>(std::move(chunker))};
      },
      "json_or_path"_a.none(), "is_file"_a.none() = false, "chunk_size"_a.none() = 512, "overlap"_a.none() = 50,
      nb::sig("def __init__(self, json_or_path: str, is_file: bool = False, chunk_size: int = 512, "
              "overlap: int = 50) -> None"));
  // This factory and the two below build the wrapper and return it by value, unlike __init__,
  // which constructs in place.
  cls.def_static(
      "from_file",
      [](nb::handle path, nb::handle chunk_size, nb::handle overlap) {
        std::string p = arg_string(path, "path");
        const std::size_t size = arg_usize(chunk_size, "chunk_size");
        const std::size_t o = arg_usize(overlap, "overlap");
        return Py{std::make_shared<const HFTokenChunker>(unwrap(HFTokenChunker::from_file(p, size, o)))};
      },
      "path"_a.none(), "chunk_size"_a.none() = 512, "overlap"_a.none() = 50,
      nb::sig("def from_file(path: str, chunk_size: int = 512, overlap: int = 50) -> HFTokenChunker"));
  cls.def_static(
      "from_json",
      [](nb::handle json_str, nb::handle chunk_size, nb::handle overlap) {
        std::string storage;
        std::string_view json = arg_text(json_str, "json_str", storage);
        const std::size_t size = arg_usize(chunk_size, "chunk_size");
        const std::size_t o = arg_usize(overlap, "overlap");
        return Py{std::make_shared<const HFTokenChunker>(unwrap(HFTokenChunker::from_json(json, size, o)))};
      },
      "json_str"_a.none(), "chunk_size"_a.none() = 512, "overlap"_a.none() = 50,
      nb::sig("def from_json(json_str: str, chunk_size: int = 512, overlap: int = 50) -> HFTokenChunker"));
  cls.def_static(
      "from_tokenizer",
      [](nb::handle tokenizer, nb::handle chunk_size, nb::handle overlap) {
        const std::size_t size = arg_usize(chunk_size, "chunk_size");
        const std::size_t o = arg_usize(overlap, "overlap");
        nb::object json;
        // Any Python error from looking up or calling to_str becomes a ValueError that names what
        // was expected.
        try {
          json = tokenizer.attr("to_str")();
        } catch (nb::python_error&) {
          throw nb::value_error("Expected Hugging Face tokenizer with a to_str() method or a JSON string");
        }
        std::string storage;
        // The returned JSON must be text; arg_text reports anything else under the name
        // "tokenizer".
        std::string_view text = arg_text(json, "tokenizer", storage);
        return Py{std::make_shared<const HFTokenChunker>(unwrap(HFTokenChunker::from_json(text, size, o)))};
      },
      "tokenizer"_a.none(), "chunk_size"_a.none() = 512, "overlap"_a.none() = 50,
      nb::sig("def from_tokenizer(tokenizer: typing.Any, chunk_size: int = 512, overlap: int = 50) -> HFTokenChunker"));
  def_chunker_methods(cls);
  // The definition travels as JSON text, so the receiving process needs no access to the original file.
  def_pickle(cls, [](const HFTokenChunker& c) {
    // is_file is always False in the state, so unpickling goes through the from_json path.
    return nb::make_tuple(text_arg(c.tokenizer().definition()), false, c.chunk_size(), c.overlap());
  });
  cls.def(
      "count_tokens",
      [](const Py& self, nb::handle text) {
        std::string storage;
        std::string_view t = arg_text(text, "text", storage);
        // A tokenizer failure comes back through unwrap, so counting can raise like chunking can.
        return unwrap(self.inner->count_tokens(t));
      },
      "text"_a.none(), nb::sig("def count_tokens(self, text: str) -> int"));

  // Test hooks: the ids of a text and the text of ids, for comparing the tokenizer with other implementations.
  cls.def("_encode", [](const Py& self, nb::handle text) {
    std::string storage;
    std::string_view t = arg_text(text, "text", storage);
    std::vector<hf::TokenId> ids;
    // On failure the engine error is raised and no partial id list is returned.
    if (auto ok = self.inner->tokenizer().encode(t, ids); !ok) raise_engine_error(ok.error());
    nb::list out;
    for (hf::TokenId id : ids) out.append(id);
    return out;
  });
  cls.def("_decode", [](const Py& self, nb::handle ids) {
    std::vector<nb::object> items = sequence_items(ids, "ids", "a sequence of token ids");
    std::vector<hf::TokenId> values;
    values.reserve(items.size());
    for (const nb::object& item : items) {
      const std::uint64_t id = arg_u64(item, "ids");
      // Ids above 2^32−1 are rejected before the narrowing cast, so the cast only ever sees values
      // that fit in 32 bits: 4294967295 is accepted, 4294967296 raises ValueError.
      if (id > 0xFFFFFFFFu) throw nb::value_error("token id out of range");
      values.push_back(static_cast<hf::TokenId>(id));
    }
    // Decoding goes through the same tokenizer the chunker uses, so round trips can be compared
    // with other implementations.
    std::string text = unwrap(self.inner->tokenizer().decode(values));
    return nb::str(text.data(), text.size());
  });
}

}  // namespace vortan::py
