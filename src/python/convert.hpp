// Conversions between Python objects and engine values, shared by every binding.
//
// All of these run on the calling thread with the interpreter lock held. Argument conversions raise
// `TypeError` whose message begins with "argument '<name>': ", or the interpreter's own OverflowError for
// out-of-range integers; engine errors become `ValueError` in `unwrap`, the one place that does so.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/chunker.hpp"
#include "core/document.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace vortan {
struct HierarchyNode;
}

namespace vortan::py {

namespace nb = nanobind;

/// The Python class `Document`: owns one engine document by value.
struct PyDocument {
  Document doc;
};

/// Texts taken from Python strings: the views stay valid while `owners` holds the strings and `storage` the
/// converted ones.
struct TextList {
  std::vector<nb::object> owners;
  std::vector<std::string> storage;
  std::vector<std::string_view> views;
};

/// A Python `str` captured under the interpreter lock and converted to UTF-8 later, possibly on a worker
/// thread (the string is immutable and `owner` keeps it alive). ASCII strings are used in place.
class StrRef {
 public:
  StrRef() = default;
  explicit StrRef(nb::handle str);

  /// The UTF-8 text, encoded into `scratch` when the string is not ASCII. nullopt when the string holds a
  /// lone surrogate, which has no UTF-8 form. Needs no interpreter lock.
  std::optional<std::string_view> utf8(std::string& scratch) const;

  nb::handle object() const { return owner_; }

 private:
  nb::object owner_;
  std::string_view ready_;  // the UTF-8 text, when available without conversion
  const void* data_ = nullptr;
  std::size_t length_ = 0;
  int kind_ = 0;
};

/// Documents read in place from their Python objects, which `owners` keeps alive.
struct DocList {
  std::vector<nb::object> owners;
  std::vector<const Document*> docs;
};

[[noreturn]] void raise_type_error(const char* name, const std::string& detail);
/// The items of a sequence other than `str` or `bytes`, as new references; else TypeError
/// "argument '<name>': expected <expected>, got <type>".
std::vector<nb::object> sequence_items(nb::handle h, const char* name, const std::string& expected);
/// The name of an object's type, for error messages.
std::string py_type_name(nb::handle h);

/// The UTF-8 form of a `str` (or subclass), valid while `h` lives and `storage` is unchanged (non-ASCII text
/// is converted into `storage`). A lone surrogate raises ValueError naming the argument.
std::string_view arg_text(nb::handle h, const char* name, std::string& storage);
/// The same as an owned string.
std::string arg_string(nb::handle h, const char* name);
/// A sequence other than `str` (list, tuple, ...) whose items are all `str`.
TextList arg_texts(nb::handle h, const char* name);
/// The items of a sequence of `str`, checked but not yet converted.
std::vector<StrRef> arg_str_refs(nb::handle h, const char* name);
/// Raises the ValueError for item `index` of a text list that holds a lone surrogate.
[[noreturn]] void raise_unencodable_item(const std::vector<StrRef>& items, std::size_t index, const char* name);
/// A sequence other than `str` of `Document`, read in place.
DocList arg_doc_refs(nb::handle h, const char* name);
/// A sequence other than `str` of `Document`; the engine documents are copied.
std::vector<Document> arg_docs(nb::handle h, const char* name);
/// A non-negative `int` (or any object with `__index__`, but not a float).
std::uint64_t arg_u64(nb::handle h, const char* name);
inline std::size_t arg_usize(nb::handle h, const char* name) { return static_cast<std::size_t>(arg_u64(h, name)); }
/// A Python number (`float`, `int`, or anything with `__float__` or `__index__`; not a `str`) as a double.
double arg_f64(nb::handle h, const char* name);
/// A Python `bool` (not merely something truthy).
bool arg_bool(nb::handle h, const char* name);
/// `dict` (or subclass) with `str` keys, values converted by `py_to_json`; `None` gives an empty map.
Metadata arg_metadata(nb::handle h, const char* name);

/// Python object to JSON value (None, bool, int, float, str, dict, list; anything else as its `str()`).
Json py_to_json(nb::handle h);
/// JSON value to a new Python object; objects become dicts in key order.
nb::object json_to_py(const Json& value);
/// A new dict built from a metadata map.
nb::dict metadata_to_py(const Metadata& metadata);

/// Moves an engine document into a new Python `Document`.
nb::object doc_to_py(Document&& doc);
nb::list docs_to_py(std::vector<Document>&& docs);
/// Moves engine documents onto the end of a Python list as new `Document`s.
void append_docs(nb::list& list, std::vector<Document>&& docs);
nb::list doc_lists_to_py(std::vector<std::vector<Document>>&& lists);
/// A node of the parent/child tree as a dict with the keys "id", "parent_id" (None for the root), "depth",
/// "document" and "children", inserted in that order; the node's documents are moved into the result.
nb::dict node_to_py(HierarchyNode&& node);

/// Raises `ValueError` with the error's message.
[[noreturn]] void raise_engine_error(const VortanError& error);

template <class T>
T unwrap(Result<T>&& result) {
  if (!result) raise_engine_error(result.error());
  return std::move(*result);
}

}  // namespace vortan::py
