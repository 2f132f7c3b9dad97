/*
 * Splits sentences into propositions by surface rules and groups the results into chunks.
 * extract_propositions trims a sentence and returns it unchanged when it holds no comma or
 * semicolon; otherwise it tries split_relative, then split_coordinated, then falls back to the
 * sentence. Both rules slice the sentence, strip end punctuation and rebuild sentences with
 * sentence_of, while the verb lists decide when a subject or noun is put back in front.
 * PropositionChunker runs the extractor over each sentence from split_sentences and joins windows
 * of the propositions with spaces.
 */
#include "chunkers/proposition.hpp"

#include <algorithm>
#include <array>

#include "chunkers/sentence.hpp"
#include "core/text.hpp"

namespace vortan {

namespace {

// Words that end the subject in subject_of; the first listed word after the sentence's first word
// marks where the subject stops.
constexpr std::array<std::string_view, 21> kSubjectVerbs{
    "is",    "was",      "are",     "has",      "had",      "can",      "were",    "have",
    "will",  "uses",     "built",   "serves",   "located",  "created",  "designed", "released",
    "provides", "features", "includes", "supports", "published"};
// A coordinated part starting with one of these words gets the sentence's subject put in front of
// it.
constexpr std::array<std::string_view, 12> kClauseVerbs{"is",     "was",      "are",      "has",
                                                        "had",    "were",     "have",     "serves",
                                                        "welcomes", "provides", "features", "supports"};
// A relative clause starting with one of these words is restated after the last word of the main
// part.
constexpr std::array<std::string_view, 13> kRelativeVerbs{"is",    "was",     "are",     "has",     "had",
                                                          "were",  "have",    "built",   "serves",  "located",
                                                          "created", "features", "supports"};

// Tried in list order, and the first one present is used rather than the earliest in the sentence:
// in "A, that B, which C" the ", which " marker decides.
constexpr std::array<std::string_view, 4> kRelativeMarkers{", which ", ", who ", ", where ", ", that "};
// Each marker is tried alone in list order; the first that yields at least two propositions wins,
// so "; " takes precedence over ", and ".
constexpr std::array<std::string_view, 6> kCoordinatingMarkers{"; ",         ", and ",     ", but ",
                                                               ", however, ", ", whereas ", ", while "};

/// The longest word of the verb lists, in bytes.
constexpr std::size_t kMaxVerbBytes = 9;

/// Whether `word`, lower-cased, is in `list`. The lists are ASCII, and lower-casing a non-ASCII character
/// never yields an ASCII letter of them (the one such mapping, KELVIN SIGN to "k", has no list word to reach),
/// so a word with a non-ASCII byte is never listed and only ASCII letters need folding.
template <std::size_t N>
bool is_listed(const std::array<std::string_view, N>& list, std::string_view word) {
  if (word.empty() || word.size() > kMaxVerbBytes) return false;
  char folded[kMaxVerbBytes];
  for (std::size_t i = 0; i < word.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(word[i]);
    if (c >= 0x80) return false;
    folded[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  }
  const std::string_view w(folded, word.size());
  return std::find(list.begin(), list.end(), w) != list.end();
}

/// `word` without non-alphabetic characters at either end.
std::string_view strip_non_alphabetic(std::string_view word) {
  // Steps one decoded character at a time from each end, so a multi-byte letter is never cut:
  // "(built)," gives "built".
  std::size_t begin = 0, end = word.size();
  while (begin < end) {
    std::size_t k = begin;
    if (text::is_alphabetic(text::decode_next(word, k))) break;
    begin = k;
  }
  while (end > begin) {
    std::size_t k = end;
    if (text::is_alphabetic(text::decode_prev(word, k))) break;
    end = k;
  }
  return word.substr(begin, end - begin);
}

// Whether the character at byte i is whitespace; sets next to the byte after it, decoding only
// when the byte is not ASCII.
bool is_space_at(std::string_view s, std::size_t i, std::size_t& next) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    next = i + 1;
    return c == ' ' || (c >= '\t' && c <= '\r');
  }
  next = i;
  return text::is_white_space(text::decode_next(s, next));
}

/// The next whitespace-separated word of `s` at or after byte `pos`, which moves past it; empty at the end.
std::string_view next_word(std::string_view s, std::size_t& pos) {
  // Leading whitespace is skipped first, then the word runs to the next whitespace; pos is left
  // just past the word, ready for the next call.
  std::size_t next = pos;
  while (pos < s.size() && is_space_at(s, pos, next)) pos = next;
  const std::size_t begin = pos;
  while (pos < s.size() && !is_space_at(s, pos, next)) pos = next;
  return s.substr(begin, pos - begin);
}

/// `s` without the characters of `chars` at its end.
std::string_view strip_end_of(std::string_view s, std::string_view chars) {
  while (!s.empty() && chars.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

/// `s` without the characters of `chars` at either end.
std::string_view strip_of(std::string_view s, std::string_view chars) {
  while (!s.empty() && chars.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  return strip_end_of(s, chars);
}

std::string_view first_word(std::string_view s) {
  std::size_t pos = 0;
  return next_word(s, pos);
}

std::string_view last_word(std::string_view s) {
  // Trailing whitespace is dropped first, then the scan walks back character by character to the
  // previous whitespace: "visited old Rome " gives "Rome".
  s = text::trim_end(s);
  std::size_t begin = s.size();
  while (begin > 0) {
    std::size_t k = begin;
    if (text::is_white_space(text::decode_prev(s, k))) break;
    begin = k;
  }
  return s.substr(begin);
}

// Concatenates the parts and ends them with one period; callers strip trailing periods from the
// parts first, so none doubles up.
std::string sentence_of(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out.append(p);
  out.push_back('.');
  return out;
}

/// The relative-clause rule; empty when it does not apply.
std::vector<std::string> split_relative(std::string_view s) {
  for (std::string_view marker : kRelativeMarkers) {
    const std::size_t p = s.find(marker);
    if (p == std::string_view::npos) continue;
    // The main part loses the whitespace and any commas before the marker.
    const std::string_view main = strip_end_of(text::trim(s.substr(0, p)), ",");
    // Nothing before the marker leaves nothing to restate: the propositions would be a bare period and a
    // clause without its noun. The sentence is then left to the other rules.
    if (main.empty()) return {};
    const std::string_view rest = s.substr(p + marker.size());
    // A later ", " ends the clause and starts the remainder: "The tower, which is tall, stands in
    // Paris." gives "The tower stands in Paris." and "The tower is tall."
    const std::size_t comma = rest.find(", ");
    if (comma != std::string_view::npos) {
      const std::string_view clause = strip_end_of(text::trim(rest.substr(0, comma)), ".");
      const std::string_view remainder = strip_end_of(text::trim(rest.substr(comma + 2)), ".");
      return {sentence_of({main, " ", remainder}), sentence_of({main, " ", clause})};
    }
    const std::string_view clause = strip_end_of(text::trim(rest), ".");
    std::vector<std::string> out{sentence_of({main})};
    if (is_listed(kRelativeVerbs, first_word(clause)))
      out.push_back(sentence_of({last_word(main), " ", clause}));
    else
      out.push_back(sentence_of({clause}));
    return out;
  }
  return {};
}

/// The coordinating rule; empty when no marker gives two propositions.
std::vector<std::string> split_coordinated(std::string_view s) {
  // The subject depends only on s, so it is worked out at most once, the first time a part needs
  // it, and reused across markers.
  std::string subject;
  bool subject_known = false;
  for (std::string_view marker : kCoordinatingMarkers) {
    if (s.find(marker) == std::string_view::npos) continue;
    std::vector<std::string> out;
    std::size_t begin = 0;
    for (std::size_t k = 0;; ++k) {
      const std::size_t at = s.find(marker, begin);
      const std::string_view raw = s.substr(begin, at == std::string_view::npos ? std::string_view::npos : at - begin);
      const std::string_view part = strip_of(text::trim(raw), ",.");
      // Parts after the first are kept only when they hold a space, so a single word after the
      // marker is dropped.
      if (!part.empty() && (k == 0 || part.find(' ') != std::string_view::npos)) {
        const bool clause_verb = is_listed(kClauseVerbs, first_word(part));
        if (clause_verb && !subject_known) {
          subject = SyntacticPropositionExtractor::subject_of(s);
          subject_known = true;
        }
        // "The library is old, and has a garden." gives "The library is old." and, as "has" opens
        // a clause, "The library has a garden."; with no subject a part stands alone.
        if (clause_verb && !subject.empty())
          out.push_back(sentence_of({subject, " ", part}));
        else
          out.push_back(sentence_of({part}));
      }
      if (at == std::string_view::npos) break;
      begin = at + marker.size();
    }
    // With fewer than two propositions this marker's output is discarded and the next marker is
    // tried.
    if (out.size() >= 2) return out;
  }
  return {};
}

}  // namespace

// The first word always belongs to the subject, even when it is a listed verb, and words keep
// their punctuation. With no verb found, a single word gives nothing and more words give the first
// two.
std::string SyntacticPropositionExtractor::subject_of(std::string_view sentence) {
  std::vector<std::string_view> words;  // the words before the verb, once found
  std::size_t pos = 0;
  for (std::string_view word = next_word(sentence, pos); !word.empty(); word = next_word(sentence, pos)) {
    if (!words.empty() && is_listed(kSubjectVerbs, strip_non_alphabetic(word))) return text::join(words, " ");
    words.push_back(word);
  }
  if (words.size() < 2) return {};
  return text::join(std::span(words).first(2), " ");
}

Result<std::vector<std::string>> SyntacticPropositionExtractor::extract_propositions(std::string_view sentence) const {
  const std::string_view s = text::trim(sentence);
  if (s.empty()) return std::vector<std::string>{};
  // Every marker starts with a comma or a semicolon: most sentences need no marker search at all.
  if (s.find_first_of(",;") == std::string_view::npos) return std::vector<std::string>{std::string(s)};
  if (auto relative = split_relative(s); !relative.empty()) return relative;
  if (auto coordinated = split_coordinated(s); !coordinated.empty()) return coordinated;
  return std::vector<std::string>{std::string(s)};
}

PropositionChunker::PropositionChunker(std::size_t propositions_per_chunk, std::size_t overlap)
    : PropositionChunker(std::make_shared<const SyntacticPropositionExtractor>(), propositions_per_chunk, overlap) {}

PropositionChunker::PropositionChunker(std::shared_ptr<const PropositionExtractor> extractor,
                                       std::size_t propositions_per_chunk, std::size_t overlap)
    : extractor_(std::move(extractor)), propositions_per_chunk_(propositions_per_chunk), overlap_(overlap) {
  // Every call goes through the extractor, so a null one is checked for at construction.
  VORTAN_CHECK(extractor_ != nullptr);
}

Status PropositionChunker::check_settings() const {
  if (propositions_per_chunk_ == 0) return fail(VortanError::invalid_chunk_size(0));
  if (overlap_ >= propositions_per_chunk_) return fail(VortanError::invalid_overlap(propositions_per_chunk_, overlap_));
  return {};
}

// Sentences are processed in order and their propositions appended, the first batch moved in
// whole. The first extractor error ends the call and drops what was gathered.
Result<std::vector<std::string>> PropositionChunker::propositions(std::string_view text) const {
  std::vector<std::string> out;
  for (std::string_view sentence : split_sentences(text)) {
    auto props = extractor_->extract_propositions(sentence);
    if (!props) return fail(std::move(props.error()));
    if (out.empty()) {
      out = std::move(*props);
    } else {
      out.insert(out.end(), std::make_move_iterator(props->begin()), std::make_move_iterator(props->end()));
    }
  }
  return out;
}

Result<Chunks> PropositionChunker::chunk(std::string_view text) const {
  if (auto ok = check_window_settings(text, propositions_per_chunk_, overlap_); !ok) return fail(std::move(ok.error()));
  auto props = propositions(text);
  if (!props) return fail(std::move(props.error()));
  // Non-blank text can still yield no propositions, for instance when the extractor returns none
  // for every sentence.
  if (props->empty()) return fail(VortanError::empty_input());
  std::vector<std::string_view> views(props->begin(), props->end());
  Chunks out;
  std::size_t index = 0;
  for_each_window(views.size(), propositions_per_chunk_, propositions_per_chunk_ - overlap_,
                  [&](std::size_t start, std::size_t end) {
                    Document doc{text::join(std::span(views).subspan(start, end - start), " "), {}};
                    doc.metadata.reserve(5);
                    doc.metadata.insert("length", doc.content.size());
                    doc.metadata.insert("proposition_count", end - start);
                    doc.metadata.insert("start_prop_idx", start);
                    doc.metadata.insert("end_prop_idx", end);
                    doc.metadata.insert("chunk_index", index++);
                    out.push_back(std::move(doc));
                  });
  return out;
}

}  // namespace vortan
