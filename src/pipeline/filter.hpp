// Quality filters on chunks.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/document.hpp"

namespace vortan {

/// Four independent criteria, each off until set, all evaluated on the content with leading and trailing
/// White_Space removed (the content itself is not changed). Characters are Unicode scalar values, words
/// maximal runs of non-White_Space characters, alphanumeric characters those that are Alphabetic or Numeric.
/// A chunk is dropped by the first criterion it fails; a filter with no criterion keeps everything.
///
/// Never fails. Safe to share between threads once configured.
struct ChunkFilter {
  std::optional<std::size_t> min_chars;
  std::optional<std::size_t> max_chars;
  std::optional<std::size_t> min_words;
  /// Minimum share of alphanumeric characters, in [0, 1]; a blank chunk fails it.
  std::optional<float> min_alpha_ratio;

  /// Stores `ratio` clamped to [0, 1]. Precondition: `ratio` is not NaN.
  void set_min_alpha_ratio(double ratio);

  bool passes(const Document& doc) const;
  /// The test on a text already stripped of outer White_Space.
  bool passes_text(std::string_view stripped) const;

  /// Copies of the documents that pass, in input order.
  std::vector<Document> filter(std::span<const Document> docs) const;
};

}  // namespace vortan
