/*
 * Attaches a short context string to each chunk's content and metadata. ContextualChunker asks its
 * base chunker for chunks, then asks its generator for one context per chunk. Depending on the
 * placement, it prefixes the context, fills a template, or leaves the content alone. In every case
 * it stores the context under "context" and refreshes "length". ExtractiveContextGenerator builds
 * the context from the text itself: a title line, the chunk's "header_path" and its position as
 * "Part i/n".
 */
#include "chunkers/contextual.hpp"

#include "chunkers/recursive.hpp"
#include "core/text.hpp"

namespace vortan {

namespace {

// These are the only placeholders fill_context_template replaces.
constexpr std::string_view kContextKey = "{context}";
constexpr std::string_view kContentKey = "{content}";

/// `s` cut after `max_chars` characters (never inside a character).
std::string_view cut_chars(std::string_view s, std::size_t max_chars) {
  if (s.size() <= max_chars) return s;  // never more characters than bytes
  return s.substr(0, text::byte_offset_of_char(s, max_chars));
}

}  // namespace

// Asks for each chunk in order. It stops at the first failure and returns only that error, none of
// the contexts made so far.
Result<std::vector<std::string>> ContextGenerator::generate_contexts(std::string_view text,
                                                                    std::span<const Document> chunks) const {
  std::vector<std::string> out;
  out.reserve(chunks.size());
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    auto context = generate_context(text, chunks[i], i, chunks.size());
    if (!context) return fail(std::move(context.error()));
    out.push_back(std::move(*context));
  }
  return out;
}

// The title is the first line that is non-empty after trimming and dropping leading '#' marks. For
// example, "\n## Intro\n..." gives "Intro", and a line of only "###" is skipped. Without such a
// line the title is "Document".
std::string_view ExtractiveContextGenerator::find_title(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text::trim(text.substr(0, end));
    std::size_t hashes = 0;
    while (hashes < line.size() && line[hashes] == '#') ++hashes;
    line = text::trim(line.substr(hashes));
    if (!line.empty()) return line;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return "Document";
}

std::string ExtractiveContextGenerator::context_for(std::string_view title, const Document& chunk,
                                                    std::size_t index, std::size_t count) const {
  // Only the first `max_context_chars_` characters of the context survive the cut, so a longer title is cut
  // first: a title as long as the whole text would otherwise be copied once per chunk.
  title = cut_chars(title, max_context_chars_);
  // For example, title "Intro", header_path "Setup", index 0 and count 3 give "Doc: Intro |
  // Section: Setup | Part 1/3".
  std::string context = "Doc: ";
  context.append(title);
  const Json* section = chunk.metadata.find("header_path");
  // The section is added only when header_path is a non-empty string. Any other kind of value is
  // ignored.
  if (section && section->kind() == Json::Kind::String && !section->as_string().empty()) {
    context.append(" | Section: ");
    context.append(section->as_string());
  }
  context.append(" | Part ");
  context.append(std::to_string(index + 1));
  context.push_back('/');
  context.append(std::to_string(count));
  // The whole context is cut to max_context_chars_ characters, so the section or the part number
  // can be lost.
  context.resize(cut_chars(context, max_context_chars_).size());
  return context;
}

Result<std::string> ExtractiveContextGenerator::generate_context(std::string_view text, const Document& chunk,
                                                                 std::size_t index, std::size_t count) const {
  return context_for(find_title(text), chunk, index, count);
}

// Gives what generate_context would give for each chunk, but cannot fail partway through.
Result<std::vector<std::string>> ExtractiveContextGenerator::generate_contexts(
    std::string_view text, std::span<const Document> chunks) const {
  const std::string_view title = find_title(text);  // once per text, not once per chunk
  std::vector<std::string> out;
  out.reserve(chunks.size());
  for (std::size_t i = 0; i < chunks.size(); ++i) out.push_back(context_for(title, chunks[i], i, chunks.size()));
  return out;
}

// Works in one left-to-right pass, so substituted text is not scanned again: a "{content}" inside
// the context stays literal. For example, "{context}: {content}" with context "A" and content "b"
// gives "A: b".
std::string fill_context_template(std::string_view text, std::string_view context, std::string_view content) {
  std::string out;
  out.reserve(text.size() + context.size() + content.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t brace = text.find('{', i);
    if (brace == std::string_view::npos) break;
    out.append(text.substr(i, brace - i));
    std::string_view rest = text.substr(brace);
    if (rest.starts_with(kContextKey)) {
      out.append(context);
      i = brace + kContextKey.size();
    } else if (rest.starts_with(kContentKey)) {
      out.append(content);
      i = brace + kContentKey.size();
    } else {
      // A brace that begins neither key is kept, and the scan resumes right after it. So "{x}" is
      // copied unchanged, and "{{context}" gives "{" followed by the context.
      out.push_back('{');
      i = brace + 1;
    }
  }
  if (i < text.size()) out.append(text.substr(i));
  return out;
}

ContextualChunker::ContextualChunker()
    : ContextualChunker(std::make_shared<const RecursiveChunker>(),
                        std::make_shared<const ExtractiveContextGenerator>(200)) {}

ContextualChunker::ContextualChunker(std::shared_ptr<const Chunker> base,
                                     std::shared_ptr<const ContextGenerator> generator,
                                     ContextPlacement::Kind placement)
    : base_(std::move(base)), generator_(std::move(generator)), placement_(std::move(placement)) {
  // Both pointers must be set, because chunk() dereferences them.
  VORTAN_CHECK(base_ && generator_);
}

// Returns a new chunker that shares the other two settings; this one is not changed.
ContextualChunker ContextualChunker::with_base_chunker(std::shared_ptr<const Chunker> base) const {
  return ContextualChunker(std::move(base), generator_, placement_);
}

ContextualChunker ContextualChunker::with_context_generator(std::shared_ptr<const ContextGenerator> generator) const {
  return ContextualChunker(base_, std::move(generator), placement_);
}

ContextualChunker ContextualChunker::with_placement(ContextPlacement::Kind placement) const {
  return ContextualChunker(base_, generator_, std::move(placement));
}

Result<Chunks> ContextualChunker::chunk(std::string_view text) const {
  auto chunks = base_->chunk(text);
  if (!chunks) return chunks;
  auto contexts = generator_->generate_contexts(text, *chunks);
  if (!contexts) return fail(std::move(contexts.error()));
  // Contexts are paired with chunks by index below, so there must be exactly one per chunk.
  VORTAN_CHECK(contexts->size() == chunks->size());
  for (std::size_t i = 0; i < chunks->size(); ++i) {
    Document& chunk = (*chunks)[i];
    std::string& context = (*contexts)[i];
    if (std::holds_alternative<ContextPlacement::Prefix>(placement_)) {
      std::string content;
      // 13 is the length of "[Context: " (10) plus "]\n\n" (3).
      content.reserve(context.size() + chunk.content.size() + 13);
      content.append("[Context: ").append(context).append("]\n\n").append(chunk.content);
      chunk.content = std::move(content);
    } else if (const auto* tpl = std::get_if<ContextPlacement::Template>(&placement_)) {
      chunk.content = fill_context_template(tpl->text, context, chunk.content);
    }
    // The context is moved only after its last use above. The length is recomputed because the
    // content may have changed.
    chunk.metadata.insert("context", std::move(context));
    chunk.metadata.insert("length", chunk.content.size());
  }
  return chunks;
}

}  // namespace vortan
