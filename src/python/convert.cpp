/*
 * Converts between Python objects and the engine's values for the bindings. Argument readers check
 * a handle's type and raise a TypeError or ValueError whose message starts with "argument
 * '<name>'". `StrRef` gives UTF-8 for a str, borrowing the str's own buffer when it is ASCII and
 * otherwise encoding it into a caller's scratch string, so a returned view is valid only while
 * both the str and the scratch live. Python values become `Json` through a depth-limited recursive
 * walk, and builders turn engine Documents, metadata, JSON and hierarchy nodes back into Python
 * objects. Builders fill preallocated lists with `PyList_SetItem`, which takes over each released
 * reference.
 */
#include "python/convert.hpp"

#include <cmath>
#include <cstring>

#include "chunkers/hierarchical.hpp"
#include "core/text.hpp"
#include "core/transcode.hpp"

namespace vortan::py {

// Falls back to "object" when the type's `__name__` is missing or is not a str.
std::string py_type_name(nb::handle h) {
  nb::object name = nb::getattr(h.type(), "__name__", nb::none());
  return PyUnicode_Check(name.ptr()) ? std::string(nb::borrow<nb::str>(name).c_str()) : std::string("object");
}

namespace {

/// Deeper values than this are refused: it keeps conversion and destruction off the end of the C stack.
constexpr int kMaxJsonDepth = 512;


/// Turns the pending UnicodeEncodeError into a ValueError that names the argument, chained to the original.
[[noreturn]] void raise_unencodable(const char* what) {
  // Constructing `python_error` takes the pending UnicodeEncodeError; `restore` puts it back so
  // that `chain_error` links the new ValueError to it, and the final throw carries that
  // ValueError.
  nb::python_error original;
  std::string reason = nb::str(original.value()).c_str();
  original.restore();
  nb::chain_error(PyExc_ValueError, "%s: %s", what, reason.c_str());
  throw nb::python_error();
}

/// The UTF-8 form of a str; `what` prefixes the error message when it holds a lone surrogate.
std::string_view utf8_of(nb::handle h, const char* what) {
  Py_ssize_t size = 0;
  // Fails only when the str cannot be encoded, such as one holding a lone surrogate; on success
  // the UTF-8 is cached on the str, so the view lives as long as `h`.
  const char* data = PyUnicode_AsUTF8AndSize(h.ptr(), &size);
  if (!data) raise_unencodable(what);
  return {data, static_cast<std::size_t>(size)};
}

/// `str(h)` as UTF-8, lone surrogates replaced by U+FFFD; a failing `str()` gives "<unprintable ... object>".
std::string display_string(nb::handle h) {
  PyObject* s = PyObject_Str(h.ptr());
  if (!s) {
    PyErr_Clear();
    nb::object name = nb::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(h.ptr())), "__name__"));
    if (name.is_valid() && PyUnicode_Check(name.ptr())) {
      Py_ssize_t size = 0;
      if (const char* data = PyUnicode_AsUTF8AndSize(name.ptr(), &size))
        return "<unprintable " + std::string(data, static_cast<std::size_t>(size)) + " object>";
    }
    // Clears whatever the failed attribute lookup or encoding left pending before the generic text
    // is returned.
    PyErr_Clear();
    return "<unprintable object>";
  }
  nb::object str = nb::steal(s);
  Py_ssize_t size = 0;
  if (const char* data = PyUnicode_AsUTF8AndSize(str.ptr(), &size)) return std::string(data, static_cast<std::size_t>(size));
  PyErr_Clear();
  std::string out;
  Py_ssize_t length = PyUnicode_GetLength(str.ptr());
  for (Py_ssize_t i = 0; i < length; ++i) {
    Py_UCS4 cp = PyUnicode_ReadChar(str.ptr(), i);
    text::append_utf8(out, (cp >= 0xD800 && cp <= 0xDFFF) ? 0xFFFD : cp);
  }
  return out;
}


// Declared ahead because `dict_to_object` and `to_json` call each other.
Json to_json(nb::handle h, int depth);

Json::Object dict_to_object(nb::handle h, int depth) {
  // Iterate over a snapshot of the items: a value's __str__ may run code that changes the dict.
  nb::object items = nb::steal(PyDict_Items(h.ptr()));
  if (!items.is_valid()) throw nb::python_error();
  Py_ssize_t n = PyList_Size(items.ptr());
  Json::Object object;
  object.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    nb::handle pair = PyList_GetItem(items.ptr(), i);
    nb::handle key = PyTuple_GetItem(pair.ptr(), 0), value = PyTuple_GetItem(pair.ptr(), 1);
    // Non-str keys are refused; `{1: "x"}` gives "dict keys must be str, not int".
    if (!PyUnicode_Check(key.ptr()))
      throw nb::type_error(("dict keys must be str, not " + py_type_name(key)).c_str());
    std::string_view k = utf8_of(key, "dict key");
    // Each level of nesting adds one to `depth`, which `to_json` checks against `kMaxJsonDepth`.
    object.emplace_back(std::string(k), to_json(value, depth + 1));
  }
  return object;
}

Json to_json(nb::handle h, int depth) {
  // The top-level value has depth 0, so a value nested 513 levels deep is refused.
  if (depth > kMaxJsonDepth) throw nb::value_error("value nested too deeply to convert");
  PyObject* o = h.ptr();
  if (o == Py_None) return Json();
  // Tested before int because bool is a subclass of int; otherwise True would become the integer
  // 1.
  if (PyBool_Check(o)) return Json(o == Py_True);
  if (PyLong_Check(o)) {
    int overflow = 0;
    // Values outside the signed 64-bit range set `overflow`; for example 2**63 is refused, while
    // -2**63 fits.
    long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (overflow) {
      PyErr_SetString(PyExc_OverflowError, "int too large to store as a JSON integer (must fit a signed 64-bit integer)");
      throw nb::python_error();
    }
    // -1 is also the error value, so `PyErr_Occurred` tells a real -1 from a failed conversion.
    if (v == -1 && PyErr_Occurred()) throw nb::python_error();
    return Json(static_cast<std::int64_t>(v));
  }
  if (PyFloat_Check(o)) return Json(PyFloat_AsDouble(o));
  if (PyUnicode_Check(o)) return Json(std::string(utf8_of(h, "string value")));
  if (PyDict_Check(o)) return Json(dict_to_object(h, depth));
  if (PyList_Check(o)) {
    nb::object list = nb::borrow(h);  // items may be replaced while a nested __str__ runs
    Json::Array array;
    // The size is reread on every pass and each item is held by its own reference, because
    // converting an item can change the list.
    for (Py_ssize_t i = 0; i < PyList_Size(o); ++i) {
      nb::object item = nb::borrow(PyList_GetItem(o, i));
      array.push_back(to_json(item, depth + 1));
    }
    return Json(std::move(array));
  }
  // Any other value, such as a tuple, set or custom object, is stored as its `str()` text; `(1,
  // 2)` becomes the string "(1, 2)".
  return Json(display_string(h));
}

}  // namespace

// str and bytes are refused even though they are sequences; each item comes back from
// `PySequence_GetItem` as a new reference, which the vector then owns.
std::vector<nb::object> sequence_items(nb::handle h, const char* name, const std::string& expected) {
  if (PyUnicode_Check(h.ptr()) || PyBytes_Check(h.ptr()) || !PySequence_Check(h.ptr()))
    raise_type_error(name, "expected " + expected + ", got " + py_type_name(h));
  Py_ssize_t n = PySequence_Size(h.ptr());
  if (n < 0) throw nb::python_error();
  std::vector<nb::object> items;
  items.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PySequence_GetItem(h.ptr(), i);
    if (!item) throw nb::python_error();
    items.push_back(nb::steal(item));
  }
  return items;
}

void raise_type_error(const char* name, const std::string& detail) {
  // Every argument error follows the form "argument 'name': detail".
  throw nb::type_error(("argument '" + std::string(name) + "': " + detail).c_str());
}

// `owner_` keeps the str alive because `data_` and `ready_` point into its buffers.
StrRef::StrRef(nb::handle str) : owner_(nb::borrow(str)) {
#if defined(Py_LIMITED_API)
  // No access to the string's own buffer: take (and let the string cache) its UTF-8 form now.
  Py_ssize_t size = 0;
  if (const char* data = PyUnicode_AsUTF8AndSize(str.ptr(), &size)) {
    ready_ = std::string_view(data, static_cast<std::size_t>(size));
    kind_ = -1;
  } else {
    PyErr_Clear();  // reported by raise_unencodable_item
  }
#else
  PyObject* o = str.ptr();
#if PY_VERSION_HEX < 0x030C0000
  // Before Python 3.12, the length, kind and data fields can be read only after `PyUnicode_READY`.
  if (PyUnicode_READY(o) < 0) throw nb::python_error();
#endif
  length_ = static_cast<std::size_t>(PyUnicode_GET_LENGTH(o));
  data_ = PyUnicode_DATA(o);
  // An ASCII str's one-byte buffer is already valid UTF-8, so it is viewed directly, with `kind_`
  // -1 marking the view as ready.
  if (PyUnicode_IS_ASCII(o)) {
    ready_ = std::string_view(static_cast<const char*>(data_), length_);
    kind_ = -1;
  } else {
    // The kind is the width of a stored code unit in bytes: 1, 2 or 4.
    kind_ = static_cast<int>(PyUnicode_KIND(o));
  }
#endif
}

// A ready view is returned without touching `scratch`; otherwise the code units are encoded into
// `scratch` and a view into it is returned, with nullopt when `encode_units` reports failure or
// the kind is unknown.
std::optional<std::string_view> StrRef::utf8(std::string& scratch) const {
  bool ok;
  switch (kind_) {
    case -1: return ready_;
    case 1: ok = text::encode_units(static_cast<const std::uint8_t*>(data_), length_, scratch); break;
    case 2: ok = text::encode_units(static_cast<const std::uint16_t*>(data_), length_, scratch); break;
    case 4: ok = text::encode_units(static_cast<const std::uint32_t*>(data_), length_, scratch); break;
    default: return std::nullopt;
  }
  if (!ok) return std::nullopt;
  return std::string_view(scratch);
}

std::string_view arg_text(nb::handle h, const char* name, std::string& storage) {
  if (!PyUnicode_Check(h.ptr())) raise_type_error(name, "expected str, got " + py_type_name(h));
  if (auto text = StrRef(h).utf8(storage)) return *text;
  return utf8_of(h, ("argument '" + std::string(name) + "'").c_str());  // raises the codec's error
}

std::string arg_string(nb::handle h, const char* name) {
  std::string storage;
  std::string_view text = arg_text(h, name, storage);
  // When the view is not backed by `storage` (the ASCII case), the text is copied; otherwise
  // `storage` is returned, shrunk when its capacity exceeds the size by more than a quarter, so
  // size 100 with capacity 130 shrinks and capacity 120 does not.
  if (text.data() != storage.data()) return std::string(text);
  if (storage.capacity() > storage.size() + storage.size() / 4) storage.shrink_to_fit();
  return storage;
}

std::vector<StrRef> arg_str_refs(nb::handle h, const char* name) {
  std::vector<nb::object> items = sequence_items(h, name, "a sequence of str");
  std::vector<StrRef> refs;
  refs.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!PyUnicode_Check(items[i].ptr()))
      raise_type_error(name, "item " + std::to_string(i) + " is " + py_type_name(items[i]) + ", expected str");
    // Each `StrRef` holds its own reference to the str, so the refs stay valid after `items` is
    // destroyed.
    refs.emplace_back(items[i]);
  }
  return refs;
}

void raise_unencodable_item(const std::vector<StrRef>& items, std::size_t index, const char* name) {
  // Raises the codec's own error, chained; the generic ValueError after it is reached only if the
  // Python codec accepts the text that the engine-side encoder refused.
  utf8_of(items[index].object(), ("argument '" + std::string(name) + "': item " + std::to_string(index)).c_str());
  throw nb::value_error(("argument '" + std::string(name) + "': item " + std::to_string(index) +
                         " cannot be encoded as UTF-8").c_str());
}

// `owners` keeps each str alive for views into its buffer, and `storage` holds the encoded copies
// of non-ASCII items.
TextList arg_texts(nb::handle h, const char* name) {
  std::vector<StrRef> refs = arg_str_refs(h, name);
  TextList list;
  list.owners.reserve(refs.size());
  list.storage.reserve(refs.size());  // no reallocation: the views point into these strings
  list.views.reserve(refs.size());
  for (std::size_t i = 0; i < refs.size(); ++i) {
    std::string scratch;
    auto text = refs[i].utf8(scratch);
    if (!text) raise_unencodable_item(refs, i, name);
    if (text->data() == scratch.data() && !text->empty()) {
      list.storage.push_back(std::move(scratch));
      // The view is pointed at the moved string, since moving a short string held inline changes
      // its address; an empty view needs no backing.
      text = list.storage.back();
    }
    list.views.push_back(*text);
    list.owners.push_back(nb::borrow(refs[i].object()));
  }
  return list;
}

// `owners` keeps the Python Document objects alive, because `docs` points straight into their
// instances.
DocList arg_doc_refs(nb::handle h, const char* name) {
  DocList list;
  list.owners = sequence_items(h, name, "a sequence of Document");
  list.docs.reserve(list.owners.size());
  // `Document` cannot be subclassed, so an exact type test suffices; it spares nanobind's type lookup per item.
  static nb::handle document_type = nb::type<PyDocument>();
  for (std::size_t i = 0; i < list.owners.size(); ++i) {
    if (Py_TYPE(list.owners[i].ptr()) != reinterpret_cast<PyTypeObject*>(document_type.ptr()))
      raise_type_error(name, "item " + std::to_string(i) + " is " + py_type_name(list.owners[i]) + ", expected Document");
    list.docs.push_back(&nb::inst_ptr<PyDocument>(list.owners[i])->doc);
  }
  return list;
}

// Copies each Document, so the result no longer depends on the Python objects.
std::vector<Document> arg_docs(nb::handle h, const char* name) {
  DocList list = arg_doc_refs(h, name);
  std::vector<Document> docs;
  docs.reserve(list.docs.size());
  for (const Document* doc : list.docs) docs.push_back(*doc);
  return docs;
}

std::uint64_t arg_u64(nb::handle h, const char* name) {
  // Floats are refused outright, so 3.0 gives "expected int, got float"; ints and objects with
  // `__index__` pass, and a negative value raises the OverflowError from
  // `PyLong_AsUnsignedLongLong` unchanged.
  if (PyFloat_Check(h.ptr())) raise_type_error(name, "expected int, got float");
  PyObject* index = PyNumber_Index(h.ptr());
  if (!index) {
    PyErr_Clear();
    raise_type_error(name, "expected int, got " + py_type_name(h));
  }
  nb::object owner = nb::steal(index);
  unsigned long long value = PyLong_AsUnsignedLongLong(index);
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw nb::python_error();
  return value;
}

double arg_f64(nb::handle h, const char* name) {
  // Exact floats take the fast path; for other values an OverflowError, such as one from the int
  // 10**400, passes through, and any other failure becomes a TypeError naming the argument.
  if (PyFloat_Check(h.ptr())) return PyFloat_AS_DOUBLE(h.ptr());
  double value = PyFloat_AsDouble(h.ptr());  // __float__, else __index__; refuses str
  if (value == -1.0 && PyErr_Occurred()) {
    if (PyErr_ExceptionMatches(PyExc_OverflowError)) throw nb::python_error();
    PyErr_Clear();
    raise_type_error(name, "expected a number, got " + py_type_name(h));
  }
  return value;
}

bool arg_bool(nb::handle h, const char* name) {
  // Only True and False are accepted; 1 and None are refused.
  if (!PyBool_Check(h.ptr())) raise_type_error(name, "expected bool, got " + py_type_name(h));
  return h.ptr() == Py_True;
}

Metadata arg_metadata(nb::handle h, const char* name) {
  if (h.is_none()) return {};
  if (!PyDict_Check(h.ptr())) raise_type_error(name, "expected dict or None, got " + py_type_name(h));
  // None gives empty metadata; the keys of a dict are already unique, which is what
  // `from_unique_entries` is given.
  return Metadata::from_unique_entries(dict_to_object(h, 0));
}

Json py_to_json(nb::handle h) { return to_json(h, 0); }

nb::object json_to_py(const Json& value) {
  switch (value.kind()) {
    case Json::Kind::Null: return nb::none();
    case Json::Kind::Bool: return nb::bool_(value.as_bool());
    // Unsigned and signed JSON integers both become Python int.
    case Json::Kind::U64: return nb::steal(PyLong_FromUnsignedLongLong(value.as_u64()));
    case Json::Kind::I64: return nb::steal(PyLong_FromLongLong(value.as_i64()));
    case Json::Kind::F64: return nb::float_(value.as_f64());
    case Json::Kind::String: {
      const std::string& s = value.as_string();
      return nb::steal(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
    }
    case Json::Kind::Array: {
      nb::list list;
      for (const Json& item : value.as_array()) list.append(json_to_py(item));
      return list;
    }
    case Json::Kind::Object: {
      nb::dict dict;
      for (const auto& [key, item] : value.as_object())
        dict[nb::str(key.data(), key.size())] = json_to_py(item);
      return dict;
    }
  }
  // Reached only for a kind outside the cases above.
  return nb::none();
}

nb::dict metadata_to_py(const Metadata& metadata) {
  nb::dict dict;
  for (const auto& [key, value] : metadata) dict[nb::str(key.data(), key.size())] = json_to_py(value);
  return dict;
}

// Allocates the instance without running `__init__`, moves `doc` into it with placement `new`,
// then marks it ready so Python treats it as constructed; `doc` is left moved-from.
nb::object doc_to_py(Document&& doc) {
  static nb::handle type = nb::type<PyDocument>();
  nb::object instance = nb::inst_alloc(type);
  new (nb::inst_ptr<PyDocument>(instance)) PyDocument{std::move(doc)};
  nb::inst_mark_ready(instance);
  return instance;
}

nb::list docs_to_py(std::vector<Document>&& docs) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(docs.size()));
  if (!list) throw nb::python_error();
  nb::list result = nb::steal<nb::list>(list);
  for (std::size_t i = 0; i < docs.size(); ++i)
    PyList_SetItem(list, static_cast<Py_ssize_t>(i), doc_to_py(std::move(docs[i])).release().ptr());
  return result;
}

// Appends to an existing list one item at a time; a failed append raises with the earlier items
// already added.
void append_docs(nb::list& list, std::vector<Document>&& docs) {
  for (std::size_t i = 0; i < docs.size(); ++i) {
    // The documents were written by pool threads: fetching a few ahead hides the wait for their cache lines.
    if (i + 4 < docs.size()) __builtin_prefetch(&docs[i + 4]);
    nb::object item = doc_to_py(std::move(docs[i]));
    if (PyList_Append(list.ptr(), item.ptr()) != 0) throw nb::python_error();
  }
}

nb::list doc_lists_to_py(std::vector<std::vector<Document>>&& lists) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(lists.size()));
  if (!list) throw nb::python_error();
  nb::list result = nb::steal<nb::list>(list);
  for (std::size_t i = 0; i < lists.size(); ++i)
    PyList_SetItem(list, static_cast<Py_ssize_t>(i), docs_to_py(std::move(lists[i])).release().ptr());
  return result;
}

// Recursion follows the tree, so the call depth equals the tree's depth; `parent_id` is None when
// the node has none.
nb::dict node_to_py(HierarchyNode&& node) {
  nb::dict dict;
  dict["id"] = nb::str(node.id.data(), node.id.size());
  if (node.parent_id)
    dict["parent_id"] = nb::str(node.parent_id->data(), node.parent_id->size());
  else
    dict["parent_id"] = nb::none();
  dict["depth"] = nb::steal(PyLong_FromSize_t(node.depth));
  dict["document"] = doc_to_py(std::move(node.document));
  PyObject* children = PyList_New(static_cast<Py_ssize_t>(node.children.size()));
  if (!children) throw nb::python_error();
  nb::list list = nb::steal<nb::list>(children);
  for (std::size_t i = 0; i < node.children.size(); ++i)
    PyList_SetItem(children, static_cast<Py_ssize_t>(i), node_to_py(std::move(node.children[i])).release().ptr());
  dict["children"] = list;
  return dict;
}

// Every engine error reaches Python as a ValueError that carries the engine's message.
void raise_engine_error(const VortanError& error) { throw nb::value_error(error.message().c_str()); }

}  // namespace vortan::py
