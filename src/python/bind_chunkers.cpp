// The plain-text chunker classes.
#include <chrono>

#include "chunkers/char.hpp"
#include "chunkers/paragraph.hpp"
#include "chunkers/recursive.hpp"
#include "chunkers/sentence.hpp"
#include "chunkers/word.hpp"
#include "python/bind.hpp"
#include "python/chunker_methods.hpp"
#include "python/pickle.hpp"

namespace vortan::py {

using namespace nb::literals;

namespace {

/// A window chunker class whose constructor takes two unsigned sizes; `size_of` reads the first back.
template <class Engine, class SizeOf>
void bind_two_size_chunker(nb::module_& m, const char* name, const char* size_name, std::size_t size_default,
                           std::size_t overlap_default, const char* init_sig, SizeOf size_of) {
  using Py = PyChunker<Engine>;
  // Marked final, so Python code cannot subclass the binding type.
  nb::class_<Py> cls(m, name, nb::is_final());
  cls.def(
      "__init__",
      [size_name](Py* self, nb::handle size, nb::handle overlap) {
        // Both sizes go through arg_usize under their Python argument names, so a bad value is
        // reported against the name the caller used.
        std::size_t s = arg_usize(size, size_name);
        std::size_t o = arg_usize(overlap, "overlap");
        // The engine is built once, as a shared pointer to const, and the Python object only wraps
        // that pointer; the placement new constructs the wrapper in the storage nanobind supplies
        // for self.
        new (self) Py{std::make_shared<const Engine>(s, o)};
      },
      nb::arg(size_name).none() = size_default, "overlap"_a.none() = overlap_default, nb::sig(init_sig));
  // Adds the chunking methods that every chunker binding shares.
  def_chunker_methods(cls);
  // The pickle state is (size, overlap), in the constructor's argument order, so unpickling can
  // pass it straight back to __init__. size_of is a member-function pointer, so each engine can
  // expose its first size under its own accessor name. For example, a default ParagraphChunker
  // pickles as (2, 0).
  def_pickle(cls, [size_of](const Engine& c) { return nb::make_tuple((c.*size_of)(), c.overlap()); });
}

}  // namespace

void bind_recursive_chunker(nb::module_& m) {
  using Py = PyChunker<RecursiveChunker>;
  nb::class_<Py> cls(m, "RecursiveChunker", nb::is_final());
  cls.def(
      "__init__",
      [](Py* self, nb::handle chunk_size, nb::handle overlap, nb::handle separators) {
        std::size_t size = arg_usize(chunk_size, "chunk_size");
        std::size_t o = arg_usize(overlap, "overlap");
        // With no separators given, the two-argument constructor is used, so the engine keeps its
        // own default separator list.
        if (separators.is_none()) {
          new (self) Py{std::make_shared<const RecursiveChunker>(size, o)};
          return;
        }
        TextList list = arg_texts(separators, "separators");
        // The views are copied into owned strings, which the engine keeps after list goes out of
        // scope.
        std::vector<std::string> seps(list.views.begin(), list.views.end());
        new (self) Py{std::make_shared<const RecursiveChunker>(size, o, std::move(seps))};
      },
      "chunk_size"_a.none() = 1000, "overlap"_a.none() = 120, "separators"_a.none() = nb::none(),
      nb::sig("def __init__(self, chunk_size: int = 1000, overlap: int = 120, "
              "separators: typing.Sequence[str] | None = None) -> None"));
  def_chunker_methods(cls);
  // Separators are always written out through texts_arg, so a chunker that used the defaults is
  // restored with an explicit list holding the same separators.
  def_pickle(cls, [](const RecursiveChunker& c) {
    return nb::make_tuple(c.chunk_size(), c.overlap(), texts_arg(c.separators()));
  });
}

void bind_sentence_chunker(nb::module_& m) {
  using Py = PyChunker<SentenceChunker>;
  nb::class_<Py> cls(m, "SentenceChunker", nb::is_final());
  cls.def(
      "__init__",
      [](Py* self, nb::handle sentences_per_chunk, nb::handle overlap, nb::handle max_characters) {
        std::size_t n = arg_usize(sentences_per_chunk, "sentences_per_chunk");
        std::size_t o = arg_usize(overlap, "overlap");
        std::optional<std::size_t> cap;
        // The cap stays empty when max_characters is None; otherwise it is converted like the
        // other sizes.
        if (!max_characters.is_none()) cap = arg_usize(max_characters, "max_characters");
        new (self) Py{std::make_shared<const SentenceChunker>(n, o, cap)};
      },
      "sentences_per_chunk"_a.none() = 3, "overlap"_a.none() = 1, "max_characters"_a.none() = nb::none(),
      nb::sig("def __init__(self, sentences_per_chunk: int = 3, overlap: int = 1, "
              "max_characters: int | None = None) -> None"));
  def_chunker_methods(cls);
  def_pickle(cls, [](const SentenceChunker& c) {
    // optional_arg carries the cap, or its absence, into the state, in the constructor's argument
    // order.
    return nb::make_tuple(c.sentences_per_chunk(), c.overlap(), optional_arg(c.max_characters()));
  });
}

void bind_paragraph_chunker(nb::module_& m) {
  // Defaults are two paragraphs per chunk with no overlap.
  bind_two_size_chunker<ParagraphChunker>(
      m, "ParagraphChunker", "paragraphs_per_chunk", 2, 0,
      "def __init__(self, paragraphs_per_chunk: int = 2, overlap: int = 0) -> None",
      &ParagraphChunker::paragraphs_per_chunk);
}

void bind_character_chunker(nb::module_& m) {
  // Defaults are 1000 per chunk with an overlap of 200.
  bind_two_size_chunker<CharacterChunker>(m, "CharacterChunker", "chunk_size", 1000, 200,
                                          "def __init__(self, chunk_size: int = 1000, overlap: int = 200) -> None",
                                          &CharacterChunker::chunk_size);
}

void bind_word_chunker(nb::module_& m) {
  // Defaults are 200 per chunk with an overlap of 20.
  bind_two_size_chunker<WordChunker>(m, "WordChunker", "chunk_size", 200, 20,
                                     "def __init__(self, chunk_size: int = 200, overlap: int = 20) -> None",
                                     &WordChunker::chunk_size);
}

void bind_profile_hooks(nb::module_& m) {
  // Benchmark hook: one `RecursiveChunker.chunk` call with its three phases timed separately, in seconds:
  // converting the argument, the engine, and building the Python result (the result is then dropped, and
  // its destruction timed as a fourth phase).
  m.def("_profile_chunk", [](const PyChunker<RecursiveChunker>& chunker, nb::handle text) {
    using Clock = std::chrono::steady_clock;
    auto seconds = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); };
    auto t0 = Clock::now();
    // t may point into storage, so storage has to outlive every use of t below.
    std::string storage;
    std::string_view t = arg_text(text, "text", storage);
    auto t1 = Clock::now();
    Chunks chunks = unwrap(chunker.inner->chunk(t));
    auto t2 = Clock::now();
    nb::list result = docs_to_py(std::move(chunks));
    auto t3 = Clock::now();
    // result is the only reference to the new list, so dropping it here frees the list and its
    // documents inside the t3–t4 interval.
    result = nb::list();
    auto t4 = Clock::now();
    // Four durations in seconds: conversion, engine, result building, destruction.
    return nb::make_tuple(seconds(t0, t1), seconds(t1, t2), seconds(t2, t3), seconds(t3, t4));
  });
}

}  // namespace vortan::py
