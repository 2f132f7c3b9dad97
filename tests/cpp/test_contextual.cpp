// The engine-only parts of the contextual chunker: other base chunkers, other generators, other placements.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "chunkers/contextual.hpp"
#include "chunkers/markdown.hpp"
#include "chunkers/recursive.hpp"

namespace {

using vortan::ContextPlacement;
using vortan::ContextualChunker;
using vortan::Document;
using vortan::ExtractiveContextGenerator;

constexpr const char* kGuide = "# Guide\n\n## Install\n\nRun the installer.\n\n## Use\n\nOpen the app.";

TEST(ContextualChunker, SectionComesFromTheBaseChunkersHeaderPath) {
  // The markdown base chunker replaces the default one, and its header path becomes the "Section"
  // part of each context: the top heading alone gives "Guide", and deeper levels are joined with "
  // > ", as in "Guide > Install".
  auto chunker = ContextualChunker().with_base_chunker(std::make_shared<const vortan::MarkdownChunker>(1000, 0));
  auto chunks = chunker.chunk(kGuide);
  ASSERT_TRUE(chunks.has_value());
  const std::vector<std::string> expected{"Doc: Guide | Section: Guide | Part 1/3",
                                          "Doc: Guide | Section: Guide > Install | Part 2/3",
                                          "Doc: Guide | Section: Guide > Use | Part 3/3"};
  ASSERT_EQ(chunks->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Document& chunk = (*chunks)[i];
    // The same context string is stored under the "context" metadata key and, with the default
    // placement, also put in front of the content as "[Context: ...]" followed by a blank line.
    EXPECT_EQ(chunk.metadata.find("context")->as_string(), expected[i]);
    EXPECT_TRUE(chunk.content.starts_with("[Context: " + expected[i] + "]\n\n"));
  }
}

TEST(ContextualChunker, MetadataOnlyKeepsTheContent) {
  // With the MetadataOnly placement the context goes only into metadata.
  auto chunker = ContextualChunker().with_placement(ContextPlacement::MetadataOnly{});
  auto chunks = chunker.chunk("Title\nSome body.");
  ASSERT_TRUE(chunks.has_value());
  ASSERT_EQ(chunks->size(), 1u);
  EXPECT_EQ((*chunks)[0].content, "Title\nSome body.");
  // The title is taken from the first line, "Title". Without a header path, the context has no
  // Section part.
  EXPECT_EQ((*chunks)[0].metadata.find("context")->as_string(), "Doc: Title | Part 1/1");
  // "length" is the byte size of the unchanged content: 5 for "Title", 1 for the line break and 10
  // for "Some body.", so 16.
  EXPECT_EQ((*chunks)[0].metadata.find("length")->as_u64(), 16u);
}

struct TemplateCase {
  const char* name;
  const char* tpl;
  const char* text;
  const char* expected;
};

// A placeholder inside the context (here: the title) or the content stays as it is: both are filled in one
// pass over the template.
const TemplateCase kTemplateCases[] = {
    {"both", "<{context}> {content}", "T\nbody", "<Doc: T | Part 1/1> T\nbody"},
    {"repeated", "{content}|{content}|{context}", "T", "T|T|Doc: T | Part 1/1"},
    {"neither", "fixed {text}", "T", "fixed {text}"},
    {"unclosed", "{context", "T", "{context"},
    {"placeholder-in-title", "{context} :: {content}", "{content} x",
     "Doc: {content} x | Part 1/1 :: {content} x"},
    {"placeholder-in-content", "{content}!", "Title {context}", "Title {context}!"},
};

TEST(ContextualChunker, TemplatePlacement) {
  for (const TemplateCase& c : kTemplateCases) {
    SCOPED_TRACE(c.name);
    auto chunker = ContextualChunker().with_placement(ContextPlacement::Template{c.tpl});
    auto chunks = chunker.chunk(c.text);
    ASSERT_TRUE(chunks.has_value());
    ASSERT_EQ(chunks->size(), 1u);
    EXPECT_EQ((*chunks)[0].content, c.expected);
    // "length" is measured on the content after the template is filled, not on the chunk text
    // before it.
    EXPECT_EQ((*chunks)[0].metadata.find("length")->as_u64(), std::string(c.expected).size());
  }
}

// Returns an error for the chunk at index 1 and "ok" for every other index, so any run with at
// least two chunks must meet the failure.
class FailingGenerator final : public vortan::ContextGenerator {
 public:
  vortan::Result<std::string> generate_context(std::string_view, const Document&, std::size_t index,
                                               std::size_t) const override {
    if (index == 1) return vortan::fail(vortan::VortanError::generic("no context"));
    return std::string("ok");
  }
};

TEST(ContextualChunker, GeneratorErrorsPassThrough) {
  // With a chunk size of 10, the 27-byte text is cut into at least three chunks, so index 1
  // exists.
  auto chunker = ContextualChunker()
                     .with_base_chunker(std::make_shared<const vortan::RecursiveChunker>(10, 0))
                     .with_context_generator(std::make_shared<const FailingGenerator>());
  auto chunks = chunker.chunk("one two three four five six");
  ASSERT_FALSE(chunks.has_value());
  // The generator's error comes back unchanged and is compared by equality, not just by kind.
  EXPECT_EQ(chunks.error(), vortan::VortanError::generic("no context"));
}

TEST(ExtractiveContextGenerator, OneContextMatchesTheBatch) {
  ExtractiveContextGenerator generator(40);
  const std::string text = "  ## Heading\nbody";
  std::vector<Document> chunks{Document::from_text("a"), Document::from_text("b")};
  auto batch = generator.generate_contexts(text, chunks);
  ASSERT_TRUE(batch.has_value());
  // Each single call, given index i and a total of 2, must return exactly the batch's entry i. The
  // text starts with spaces before its heading marker.
  for (std::size_t i = 0; i < chunks.size(); ++i) EXPECT_EQ(*generator.generate_context(text, chunks[i], i, 2), (*batch)[i]);
}

}  // namespace
