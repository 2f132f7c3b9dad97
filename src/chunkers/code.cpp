/*
 * Maps each known code language to a name and an ordered separator list, and builds CodeChunker on
 * a RecursiveChunker that uses that list. The table in languages() is the one source of this data:
 * entry() finds a language's row, and language_name() and get_separators() read from that row.
 * parse_language() turns a user-supplied name into the enum. CodeChunker::chunk runs the inner
 * chunker, then stamps every chunk with the language name.
 */
#include "chunkers/code.hpp"

#include <array>

#include "core/text.hpp"

namespace vortan {

namespace {

struct LanguageEntry {
  CodeLanguage language;
  std::string_view name;
  std::vector<std::string_view> separators;
};

// Shared by the JavaScript and TypeScript rows. Every list puts declaration boundaries first and
// the empty string last.
const std::vector<std::string_view> kJavaScriptSeparators{
    "\nclass ", "\nexport class ", "\nfunction ", "\nexport function ", "\nexport default ", "\ninterface ",
    "\ntype ",  "\nconst ",        "\nlet ",      "\n\n",              "\n",               " ",
    ""};
// Shared by the C++ and Java rows, so both split at the same keywords.
const std::vector<std::string_view> kCppSeparators{"\nclass ", "\npublic ", "\nprotected ", "\nprivate ", "\nvoid ",
                                                   "\n\n",     "\n",        " ",            ""};

// Built once, on the first call, as a function-local static.
const std::array<LanguageEntry, 11>& languages() {
  static const std::array<LanguageEntry, 11> table{{
      {CodeLanguage::Rust,
       "rust",
       {"\nimpl ", "\ntrait ", "\npub fn ", "\nfn ", "\npub struct ", "\nstruct ", "\npub enum ", "\nenum ",
        "\npub mod ", "\nmod ", "\n\n", "\n", " ", ""}},
      {CodeLanguage::Python,
       "python",
       {"\nclass ", "\ndef ", "\nasync def ", "\n\tdef ", "\n    def ", "\n\n", "\n", " ", ""}},
      {CodeLanguage::JavaScript, "javascript", kJavaScriptSeparators},
      {CodeLanguage::TypeScript, "typescript", kJavaScriptSeparators},
      {CodeLanguage::Go, "go", {"\nfunc ", "\ntype ", "\npackage ", "\nimport ", "\n\n", "\n", " ", ""}},
      {CodeLanguage::Cpp, "cpp", kCppSeparators},
      {CodeLanguage::Java, "java", kCppSeparators},
      {CodeLanguage::Html,
       "html",
       {"\n<article", "\n<section", "\n<div", "\n<p", "\n<table", "\n\n", "\n", " ", ""}},
      {CodeLanguage::Sql,
       "sql",
       {"\nCREATE TABLE ", "\nCREATE VIEW ", "\nSELECT ", "\nINSERT INTO ", "\nUPDATE ", "\nDELETE FROM ", "\n\n",
        "\n", " ", ""}},
      {CodeLanguage::Markdown,
       "markdown",
       {"\n# ", "\n## ", "\n### ", "\n#### ", "\n##### ", "\n###### ", "```\n", "\n\n", "\n", " ", ""}},
      {CodeLanguage::Generic, "generic", {"\n\n", "\n", " ", ""}},
  }};
  return table;
}

const LanguageEntry& entry(CodeLanguage language) {
  for (const auto& e : languages())
    if (e.language == language) return e;
  // A language without a row gets the Generic entry, which is the table's last row.
  return languages().back();
}

}  // namespace

std::string_view language_name(CodeLanguage language) { return entry(language).name; }

CodeLanguage parse_language(std::string_view name) {
  struct Alias {
    std::string_view name;
    CodeLanguage language;
  };
  // "c" maps to Cpp. "generic" has no alias, so it reaches Generic only through the fallback
  // below, like any unknown name.
  static constexpr Alias kAliases[] = {
      {"rust", CodeLanguage::Rust},   {"rs", CodeLanguage::Rust},           {"python", CodeLanguage::Python},
      {"py", CodeLanguage::Python},   {"javascript", CodeLanguage::JavaScript}, {"js", CodeLanguage::JavaScript},
      {"typescript", CodeLanguage::TypeScript}, {"ts", CodeLanguage::TypeScript}, {"go", CodeLanguage::Go},
      {"golang", CodeLanguage::Go},   {"c", CodeLanguage::Cpp},             {"cpp", CodeLanguage::Cpp},
      {"c++", CodeLanguage::Cpp},     {"java", CodeLanguage::Java},         {"html", CodeLanguage::Html},
      {"htm", CodeLanguage::Html},    {"sql", CodeLanguage::Sql},           {"markdown", CodeLanguage::Markdown},
      {"md", CodeLanguage::Markdown},
  };
  const std::string lowered = text::to_lower(name);
  for (const Alias& alias : kAliases)
    if (alias.name == lowered) return alias.language;
  return CodeLanguage::Generic;
}

// Copies the views into owned strings, so a caller can change the list without touching the shared
// table.
std::vector<std::string> get_separators(CodeLanguage language) {
  const auto& separators = entry(language).separators;
  return {separators.begin(), separators.end()};
}

Result<Chunks> CodeChunker::chunk(std::string_view text) const {
  auto chunks = inner_.chunk(text);
  // An error from the inner chunker, such as a bad chunk size, is returned unchanged.
  if (!chunks) return chunks;
  const std::string name(language_name(language_));
  for (Document& doc : *chunks) doc.metadata.insert("language", name);
  return chunks;
}

}  // namespace vortan
