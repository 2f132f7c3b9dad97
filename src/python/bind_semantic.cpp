// The chunker classes that score sentences: semantic, query-aware and agentic.
#include <cmath>
#include <limits>

#include "chunkers/agentic.hpp"
#include "chunkers/query_aware.hpp"
#include "chunkers/semantic.hpp"
#include "python/bind.hpp"
#include "python/chunker_methods.hpp"
#include "python/pickle.hpp"

namespace vortan::py {

using namespace nb::literals;

namespace {

/// `x` rounded to single precision, to nearest with ties to even; magnitudes past the largest float become
/// infinities (as the hardware does, without relying on an out-of-range conversion).
float narrow_to_float(double x) {
  // At exactly this value the result is a tie between FLT_MAX and 2^128. FLT_MAX's last
  // significand bit is odd, so ties-to-even picks 2^128, which is infinity. Hence the `>=`.
  constexpr double kRoundsToInfinity = 0x1.ffffffp+127;  // FLT_MAX plus half of its last step
  // Infinities and NaN skip this branch, and `static_cast` converts them as they are.
  if (std::isfinite(x) && std::fabs(x) >= kRoundsToInfinity)
    return std::signbit(x) ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  // Here `|x|` is below the rounding limit, so the conversion is defined and rounds to nearest.
  return static_cast<float>(x);
}

}  // namespace

void bind_semantic_chunker(nb::module_& m) {
  using Py = PyChunker<SemanticChunker>;
  nb::class_<Py> cls(m, "SemanticChunker", nb::is_final());
  cls.def(
      "__init__",
      [](Py* self, nb::handle percentile, nb::handle min_size, nb::handle max_size, nb::handle buffer_size) {
        // The percentile is read as a double and then narrowed with the rule above. For example,
        // 1e39 becomes +inf rather than an undefined conversion.
        float p = narrow_to_float(arg_f64(percentile, "percentile"));
        std::size_t min = arg_usize(min_size, "min_size");
        std::size_t max = arg_usize(max_size, "max_size");
        std::size_t buffer = arg_usize(buffer_size, "buffer_size");
        // The chunker is immutable and shared through a `shared_ptr` to const.
        new (self) Py{std::make_shared<const SemanticChunker>(CutoffRule::percentile(p), min, max, buffer)};
      },
      "percentile"_a.none() = 90.0, "min_size"_a.none() = 100, "max_size"_a.none() = 2000,
      "buffer_size"_a.none() = 1,
      nb::sig("def __init__(self, percentile: float = 90.0, min_size: int = 100, max_size: int = 2000, "
              "buffer_size: int = 1) -> None"));
  // `def_chunker_methods` adds the chunking methods shared by every chunker class.
  def_chunker_methods(cls);
  def_pickle(cls, [](const SemanticChunker& c) {
    // The embedder is passed through `built_in_part` with the class name before anything is
    // pickled. The tuple itself carries no embedder, only the four constructor values.
    built_in_part<FastLexicalEmbedder>(c.embedder().get(), "SemanticChunker");
    // Widening float to double is exact, so narrowing it again in `__init__` gives back the same
    // float.
    return nb::make_tuple(static_cast<double>(c.cutoff_rule().parameter), c.min_size(), c.max_size(),
                          c.buffer_size());
  });
}

void bind_query_aware_chunker(nb::module_& m) {
  using Py = PyChunker<QueryAwareChunker>;
  nb::class_<Py> cls(m, "QueryAwareChunker", nb::is_final());
  cls.def(
      "__init__",
      [](Py* self, nb::handle query, nb::handle hotspot_sentences, nb::handle hotspot_overlap,
         nb::handle context_sentences, nb::handle relevance_threshold) {
        std::string q = arg_string(query, "query");
        std::size_t hotspot = arg_usize(hotspot_sentences, "hotspot_sentences");
        std::size_t overlap = arg_usize(hotspot_overlap, "hotspot_overlap");
        std::size_t context = arg_usize(context_sentences, "context_sentences");
        double threshold = arg_f64(relevance_threshold, "relevance_threshold");
        // Settings go through `adjusted` before the chunker is built, so the getters read back
        // adjusted values.
        new (self) Py{std::make_shared<const QueryAwareChunker>(
            QueryAwareChunker::adjusted(std::move(q), hotspot, overlap, context, threshold))};
      },
      "query"_a.none(), "hotspot_sentences"_a.none() = 2, "hotspot_overlap"_a.none() = 1,
      "context_sentences"_a.none() = 5, "relevance_threshold"_a.none() = 0.1,
      nb::sig("def __init__(self, query: str, hotspot_sentences: int = 2, hotspot_overlap: int = 1, "
              "context_sentences: int = 5, relevance_threshold: float = 0.1) -> None"));
  def_chunker_methods(cls);
  // The stored settings are already adjusted, and adjusting them again changes nothing.
  def_pickle(cls, [](const QueryAwareChunker& c) {
    return nb::make_tuple(text_arg(c.query()), c.hotspot_sentences(), c.hotspot_overlap(), c.context_sentences(),
                          c.relevance_threshold());
  });
}

void bind_agentic_chunker(nb::module_& m) {
  using Py = PyChunker<AgenticChunker>;
  nb::class_<Py> cls(m, "AgenticChunker", nb::is_final());
  cls.def(
      "__init__",
      [](Py* self, nb::handle min_chars, nb::handle max_chars) {
        std::size_t min = arg_usize(min_chars, "min_chars");
        std::size_t max = arg_usize(max_chars, "max_chars");
        // The decision maker takes `max` before `min`, the reverse of the Python argument order.
        new (self) Py{std::make_shared<const AgenticChunker>(
            std::make_shared<const HeuristicAgenticDecisionMaker>(/*max_chars=*/max, /*min_chars=*/min))};
      },
      "min_chars"_a.none() = 150, "max_chars"_a.none() = 1200,
      nb::sig("def __init__(self, min_chars: int = 150, max_chars: int = 1200) -> None"));
  def_chunker_methods(cls);
  def_pickle(cls, [](const AgenticChunker& c) {
    // The reference returned by `built_in_part` is used to read the two limits, pickled in
    // `__init__`'s order, min then max.
    const auto& decider = built_in_part<HeuristicAgenticDecisionMaker>(c.decision_maker().get(), "AgenticChunker");
    return nb::make_tuple(decider.min_chars(), decider.max_chars());
  });
}

}  // namespace vortan::py
