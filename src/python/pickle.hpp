// Pickling and copying, defined once for every Python class.
//
// An object pickles as its class and the constructor arguments that rebuild it, read back from the settings
// of the engine object it wraps (`__reduce__`). Loading a pickle calls the constructor, so it runs the same
// argument checks as a call from Python: a damaged or hand-made pickle gets the constructor's TypeError,
// OverflowError or ValueError, and no object ever holds settings its constructor would refuse. A setting that
// is a Python object is simply one of the arguments and is pickled as the object it is.
//
// Classes whose state is not all constructor arguments (the pipeline, configured by builder calls) pickle as
// the class, no arguments and a state that `__setstate__` applies to the newly constructed object.
//
// Copies do not go through pickling: `__copy__` and `__deepcopy__` copy the binding object. A chunker's copy
// shares its immutable engine object; the other classes hold plain values, which are copied.
#pragma once

#include <nanobind/nanobind.h>

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "python/chunker_methods.hpp"

namespace vortan::py {

namespace pickling {

template <class T>
struct is_py_chunker : std::false_type {};
template <class Engine>
struct is_py_chunker<PyChunker<Engine>> : std::true_type {};

/// `args` applied to the binding object, or for a chunker class to its engine chunker.
template <class Py, class Args>
nb::tuple call_args(const Args& args, const Py& self) {
  if constexpr (is_py_chunker<Py>::value && !std::is_invocable_v<const Args&, const Py&>)
    return args(*self.inner);
  else
    return args(self);
}

template <class Py>
void def_copy(nb::class_<Py>& cls) {
  cls.def("__copy__", [](const Py& self) { return Py(self); });
  cls.def("__deepcopy__", [](const Py& self, nb::handle) { return Py(self); }, nb::arg("memo"));
}

}  // namespace pickling

/// Pickling by construction: `args(self)` (for a chunker class, `args(engine_chunker)`) returns the tuple of
/// constructor arguments that rebuilds an equal object. Also defines the copies.
template <class Py, class Args>
void def_pickle(nb::class_<Py>& cls, Args args) {
  cls.def("__reduce__",
          [args](const Py& self) { return nb::make_tuple(nb::type<Py>(), pickling::call_args(args, self)); });
  pickling::def_copy(cls);
}

/// Pickling by state, for a class built without arguments: `get_state(self)` returns a picklable state and
/// `set_state(fresh, state)` configures `fresh`, a newly constructed object, from it, raising on a bad state.
/// `__setstate__` configures a new object and moves its value into `self` only once all of the state applied,
/// so a bad state leaves `self` as it was.
template <class Py, class GetState, class SetState>
void def_pickle_state(nb::class_<Py>& cls, GetState get_state, SetState set_state) {
  cls.def("__reduce__", [get_state](const Py& self) {
    return nb::make_tuple(nb::type<Py>(), nb::tuple(), get_state(self));
  });
  // `self` is taken as a plain handle: nanobind treats a `__setstate__` whose first parameter is the bound
  // type as a constructor of an uninitialised object, and this one updates a constructed one.
  cls.def(
      "__setstate__",
      [set_state](nb::handle self, nb::handle state) {
        if (!nb::isinstance<Py>(self) || !nb::inst_ready(self))
          throw nb::type_error(("__setstate__ needs a constructed " + std::string(nb::type_name(nb::type<Py>()).c_str()) +
                                " object")
                                   .c_str());
        nb::object fresh = nb::type<Py>()();
        set_state(fresh, state);
        nb::cast<Py&>(self) = std::move(nb::cast<Py&>(fresh));
      },
      nb::arg("state"));
  pickling::def_copy(cls);
}

/// Settings as constructor arguments.
inline nb::list texts_arg(const std::vector<std::string>& texts) {
  nb::list out;
  for (const std::string& t : texts) out.append(nb::str(t.data(), t.size()));
  return out;
}

inline nb::str text_arg(std::string_view text) { return nb::str(text.data(), text.size()); }

template <class T>
nb::object optional_arg(const std::optional<T>& value) {
  if (!value) return nb::none();
  if constexpr (std::is_same_v<T, std::string>)
    return text_arg(*value);
  else
    return nb::cast(*value);
}

/// The strategy or embedded chunker `part` as the built-in type `T` the Python class installs; anything else
/// cannot be described by constructor arguments, and pickling fails with TypeError.
template <class T, class Base>
const T& built_in_part(const Base* part, const char* class_name) {
  const T* typed = dynamic_cast<const T*>(part);
  if (!typed)
    throw nb::type_error(("cannot pickle '" + std::string(class_name) +
                          "' object: it holds a part that its constructor cannot rebuild")
                             .c_str());
  return *typed;
}

}  // namespace vortan::py
