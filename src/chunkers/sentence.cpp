/*
 * Splits text into sentences by scanning its bytes for terminators, and groups those sentences
 * into overlapping windows for SentenceChunker. A terminator closes a sentence only when a break
 * space, a closing mark or the end of the text follows it, and not when it is a full stop after
 * another full stop or ends a listed abbreviation. `split_sentences` returns views into its input,
 * so the text must outlive them; `chunk` joins them into owned strings before any cut.
 */
#include "chunkers/sentence.hpp"

#include <array>

#include "core/text.hpp"

namespace vortan {

namespace {

// A word longer than this cannot match any entry, so `is_abbreviation` rejects it before scanning
// the table.
constexpr std::size_t kMaxAbbreviationBytes = 16;

// Entries are lower case and keep their trailing full stop, because the word checked always ends
// at the terminator; the array size must equal the number of entries.
constexpr std::array<std::string_view, 40> kAbbreviations{
    "mr.",  "mrs.", "ms.",  "dr.",   "prof.", "sr.",  "jr.",  "vs.",    "etc.", "e.g.",
    "i.e.", "inc.", "corp.", "co.",  "ltd.",  "u.s.", "u.k.", "u.s.a.", "p.m.", "a.m.",
    "jan.", "feb.", "mar.", "apr.",  "jun.",  "jul.", "aug.", "sep.",   "sept.", "oct.",
    "nov.", "dec.", "dept.", "approx.", "est.", "fig.", "al.",  "no.",    "vol.", "pp."};

// Narrower than general whitespace: vertical tab and form feed after a terminator do not end a
// sentence.
inline bool is_break_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool is_terminator(unsigned char c) { return c == '.' || c == '!' || c == '?'; }
inline bool is_closing_mark(unsigned char c) { return c == '"' || c == '\'' || c == ')' || c == ']'; }

// Compares byte by byte after lower-casing ASCII only, so "Dr." and "DR." both match "dr.".
bool is_abbreviation(std::string_view word) {
  if (word.size() > kMaxAbbreviationBytes) return false;
  for (std::string_view abbreviation : kAbbreviations) {
    if (abbreviation.size() != word.size()) continue;
    bool equal = true;
    for (std::size_t i = 0; i < word.size() && equal; ++i) {
      unsigned char c = static_cast<unsigned char>(word[i]);
      if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
      equal = c == static_cast<unsigned char>(abbreviation[i]);
    }
    if (equal) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string_view> split_sentences(std::string_view text) {
  std::vector<std::string_view> sentences;
  const std::size_t n = text.size();
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  auto push = [&](std::size_t begin, std::size_t end) {
    std::string_view sentence = text::trim(text.substr(begin, end - begin));
    if (!sentence.empty()) sentences.push_back(sentence);
  };

  std::size_t a = 0;  // where the current sentence began
  std::size_t j = 0;
  while (j < n) {
    const unsigned char c = at(j);
    if (!is_terminator(c)) {
      ++j;
      continue;
    }
    // Is this terminator a candidate end, and where would the sentence end?
    std::size_t end;
    // For example, in "Hi. There" the sentence ends just past the full stop.
    if (j + 1 == n || is_break_space(at(j + 1))) {
      end = j + 1;
    } else if (is_closing_mark(at(j + 1)) &&
               (j + 2 == n || at(j + 2) == ' ' || at(j + 2) == '\n' || at(j + 2) == '\r')) {
      // The closing mark stays in the sentence, as in "He said \"Go.\" Then"; a tab after the mark
      // does not qualify.
      end = j + 2;
    } else {
      // A terminator inside a token such as "3.14" never ends a sentence.
      ++j;
      continue;
    }
    if (c == '.') {
      // In an ellipsis each later dot follows a dot, so "..." never splits.
      if (j > 0 && at(j - 1) == '.') {
        ++j;
        continue;
      }
      // The word runs back to the last break space but never before the sentence start, so "(Dr."
      // includes the parenthesis and does not match.
      std::size_t word_start = j;
      while (word_start > a && !is_break_space(at(word_start - 1))) --word_start;
      if (is_abbreviation(text.substr(word_start, j + 1 - word_start))) {
        ++j;
        continue;
      }
    }
    // Scanning resumes at `end`, so the following space becomes leading whitespace of the next
    // sentence, which `push` trims away.
    push(a, end);
    a = end;
    j = end;
  }
  // Text after the last accepted terminator becomes the final sentence.
  if (a < n) push(a, n);
  return sentences;
}

Result<Chunks> SentenceChunker::chunk(std::string_view text) const {
  if (auto ok = check_window_settings(text, sentences_per_chunk_, overlap_); !ok)
    return fail(std::move(ok.error()));
  const std::vector<std::string_view> sentences = split_sentences(text);
  // A text whose split yields no sentences fails with EmptyInput.
  if (sentences.empty()) return fail(VortanError::empty_input());
  const std::span<const std::string_view> all(sentences);
  Chunks chunks;
  for_each_window(sentences.size(), sentences_per_chunk_, sentences_per_chunk_ - overlap_,
                  [&](std::size_t s, std::size_t e) {
                    std::string content = text::join(all.subspan(s, e - s), " ");
                    // The limit counts characters, not bytes; converting it to a byte offset keeps
                    // the cut on a character boundary, and trimming afterwards means "length"
                    // describes the stored content.
                    if (max_characters_ && text::count_chars(content) > *max_characters_) {
                      std::string_view head(content.data(), text::byte_offset_of_char(content, *max_characters_));
                      content = std::string(text::trim(head));
                    }
                    Document doc{std::move(content), {}};
                    doc.metadata.reserve(6);
                    doc.metadata.insert("length", doc.content.size());
                    doc.metadata.insert("sentence_count", e - s);
                    doc.metadata.insert("start_sentence", s);
                    doc.metadata.insert("end_sentence", e);
                    // The index is read before `push_back`, so it equals the chunk's position in
                    // the result.
                    doc.metadata.insert("chunk_index", chunks.size());
                    chunks.push_back(std::move(doc));
                  });
  return chunks;
}

}  // namespace vortan
