// Chunks that carry a short line situating them in their document (title, section, position).
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/chunker.hpp"

namespace vortan {

/// Produces the context line of a chunk. Implementations must be callable from several threads at once; share
/// them as `std::shared_ptr<const ContextGenerator>`.
class ContextGenerator {
 public:
  virtual ~ContextGenerator() = default;

  /// The context of `chunk` (as the base chunker produced it), the chunk at `index` of `count` chunks of
  /// `text`, the whole text given to `chunk`. Errors end the chunking call unchanged.
  virtual Result<std::string> generate_context(std::string_view text, const Document& chunk, std::size_t index,
                                               std::size_t count) const = 0;

  /// The contexts of all chunks of `text`, in order. By default one `generate_context` call per chunk;
  /// implementations override it to share the work that depends only on the text.
  virtual Result<std::vector<std::string>> generate_contexts(std::string_view text,
                                                             std::span<const Document> chunks) const;
};

/// The built-in generator, taken from the text itself: "Doc: {title} | Part {i}/{n}", or
/// "Doc: {title} | Section: {header_path} | Part {i}/{n}" when the chunk's "header_path" metadata is a
/// non-empty string, cut to `max_context_chars` characters. The title is the first line that is not empty
/// once stripped of whitespace and leading "#" characters, else "Document". Never fails; immutable.
class ExtractiveContextGenerator final : public ContextGenerator {
 public:
  explicit ExtractiveContextGenerator(std::size_t max_context_chars = 200) : max_context_chars_(max_context_chars) {}

  Result<std::string> generate_context(std::string_view text, const Document& chunk, std::size_t index,
                                       std::size_t count) const override;
  Result<std::vector<std::string>> generate_contexts(std::string_view text,
                                                     std::span<const Document> chunks) const override;

  /// The title of `text` ("Document" when every line is empty).
  static std::string_view find_title(std::string_view text);

  std::size_t max_context_chars() const { return max_context_chars_; }  ///< characters

 private:
  std::string context_for(std::string_view title, const Document& chunk, std::size_t index,
                          std::size_t count) const;

  std::size_t max_context_chars_;
};

/// How the context line enters a chunk's content. The context is always stored as metadata "context".
struct ContextPlacement {
  /// "[Context: {context}]\n\n{content}".
  struct Prefix {};
  /// The content unchanged.
  struct MetadataOnly {};
  /// The template with "{context}" and "{content}" replaced. Both are replaced in one pass over the template,
  /// so a placeholder that happens to occur inside the context or the content is left as it is.
  struct Template {
    std::string text;
  };
  using Kind = std::variant<Prefix, MetadataOnly, Template>;
};

/// Cuts a text with a base chunker and gives each chunk the context line of a `ContextGenerator`, stored as
/// metadata "context" and, with the default placement, put before the content. "length" is the byte length
/// of the final content; the base chunker's other keys stay.
///
/// Errors are those of the base chunker (e.g. `EmptyInput` for a blank text) and of the generator.
/// Immutable after construction; the base chunker and generator are shared handles used from several threads.
class ContextualChunker final : public Chunker {
 public:
  /// A `RecursiveChunker` with its defaults, an `ExtractiveContextGenerator` with 200 characters, `Prefix`.
  ContextualChunker();
  ContextualChunker(std::shared_ptr<const Chunker> base, std::shared_ptr<const ContextGenerator> generator,
                    ContextPlacement::Kind placement = ContextPlacement::Prefix{});

  ContextualChunker with_base_chunker(std::shared_ptr<const Chunker> base) const;
  ContextualChunker with_context_generator(std::shared_ptr<const ContextGenerator> generator) const;
  ContextualChunker with_placement(ContextPlacement::Kind placement) const;

  Result<Chunks> chunk(std::string_view text) const override;

  const std::shared_ptr<const Chunker>& base_chunker() const { return base_; }
  const std::shared_ptr<const ContextGenerator>& context_generator() const { return generator_; }
  const ContextPlacement::Kind& placement() const { return placement_; }

 private:
  std::shared_ptr<const Chunker> base_;
  std::shared_ptr<const ContextGenerator> generator_;
  ContextPlacement::Kind placement_;
};

/// `text` with every "{context}" and "{content}" replaced, in one left-to-right pass.
std::string fill_context_template(std::string_view text, std::string_view context, std::string_view content);

}  // namespace vortan
