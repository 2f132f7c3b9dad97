/*
 * Turns the "normalizer" object of a tokenizer definition into a tree of Normalizer objects and
 * runs them over text before pre-tokenization. parse_normalizer picks a class by the "type" field,
 * reads its settings and recurses for Sequence; each normalize overwrites `out` with its whole
 * result. Every normalize also takes `lead`, which a step only ever sets to false, when it deletes
 * characters at the very start of the text; Sequence passes one flag through all its steps.
 * Per-thread scratch buffers in Sequence, Replace and BertNormalizer let the const objects be
 * shared by threads without allocating a buffer on each call.
 */
#include "tokenizers/hf/normalizers.hpp"

#include <utf8proc.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "core/text.hpp"
#include "tokenizers/hf/json_fields.hpp"
#include "tokenizers/hf/regex.hpp"
#include "tokenizers/hf/unicode.hpp"

namespace vortan::hf {

namespace {

using text::decode_next;

// Runs `step(cp, out)` over every character of `in`; `lead` turns false when the first character writes nothing.
template <class Step>
void map_chars(std::string_view in, std::string& out, bool& lead, Step step) {
  // Callers may pass a reused string, so earlier contents are dropped; reserving the input size
  // covers the usual case where characters map one to one.
  out.clear();
  out.reserve(in.size());
  std::size_t i = 0;
  bool first = true;
  while (i < in.size()) {
    char32_t cp = decode_next(in, i);
    std::size_t before = out.size();
    step(cp, out);
    if (first) {
      // While nothing has been written yet, a character that writes nothing deletes the start of
      // the text. For example, Nmt on "\x01A" drops the control byte, so `lead` turns false before
      // "A" is written.
      if (out.size() == before) lead = false;
      // Later characters cannot change where the text starts once something was written.
      if (out.size() != before) first = false;
    }
  }
}

// ---------------------------------------------------------------------------------------------------------
// Unicode normal forms (utf8proc).

class UnicodeForm final : public Normalizer {
 public:
  explicit UnicodeForm(int options) : options_(options) {}
  Status normalize(std::string_view in, std::string& out, bool& lead) const override {
    out.clear();
    // Normal forms leave ASCII text unchanged, so it is copied and utf8proc is skipped.
    if (text::is_ascii(in)) {
      out.assign(in);
      return {};
    }
    // Characters newer than the reference's tables stay as they are and cut the text: neither side of one
    // can compose with or reorder across it.
    std::size_t start = 0, i = 0;
    while (i < in.size()) {
      std::size_t at = i;
      char32_t cp = decode_next(in, i);
      // Low code points skip the table check; any other character that passes it ends the segment
      // before it.
      if (cp < 0x300 || !uni::is_after_normalization_tables(cp)) continue;
      // The text before the character is normalized as its own segment, the character is copied
      // unchanged, and the next segment starts after it.
      if (auto s = append_form(in.substr(start, at - start), out); !s) return s;
      out.append(in.substr(at, i - at));
      start = i;
    }
    // The final segment; append_form returns at once when it is empty, for example when the text
    // ends with such a character.
    return append_form(in.substr(start), out);
  }

 private:
  Status append_form(std::string_view in, std::string& out) const {
    if (in.empty()) return {};
    utf8proc_uint8_t* mapped = nullptr;
    // utf8proc_map allocates the result with malloc and returns its length in bytes, or a negative
    // error code. Ownership passes to this code, which frees it on both paths.
    utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(in.data()),
                                      static_cast<utf8proc_ssize_t>(in.size()), &mapped,
                                      static_cast<utf8proc_option_t>(options_));
    if (n < 0) {
      std::free(mapped);
      return fail(VortanError::tokenizer(std::string("Unicode normalization failed: ") + utf8proc_errmsg(n)));
    }
    out.append(reinterpret_cast<const char*>(mapped), static_cast<std::size_t>(n));
    std::free(mapped);
    return {};
  }

  // A bit set of utf8proc options, chosen by parse_normalizer for NFC, NFD, NFKC or NFKD.
  int options_;
};

// ---------------------------------------------------------------------------------------------------------

class Lowercase final : public Normalizer {
 public:
  Status normalize(std::string_view in, std::string& out, bool& lead) const override {
    out.clear();
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
      unsigned char b = static_cast<unsigned char>(in[i]);
      if (b < 0x80) {
        // Setting the 0x20 bit lowercases ASCII letters only, for example 'A' (0x41) becomes 'a'
        // (0x61); every other byte below 0x80 is copied unchanged.
        out += static_cast<char>(b >= 'A' && b <= 'Z' ? b | 0x20 : b);
        ++i;
        continue;
      }
      // Non-ASCII characters are decoded and lowercased through the unicode helpers. This step
      // never deletes characters, so `lead` is left untouched.
      uni::append_lower_char(out, decode_next(in, i));
    }
    return {};
  }
};

class StripAccents final : public Normalizer {
 public:
  Status normalize(std::string_view in, std::string& out, bool& lead) const override {
    if (text::is_ascii(in)) {
      out.assign(in);
      return {};
    }
    // Only separate combining marks are dropped; nothing is decomposed here, so a precomposed
    // letter passes through unless an earlier step such as NFD has split it. A leading mark that
    // is dropped clears `lead` through map_chars.
    map_chars(in, out, lead, [](char32_t cp, std::string& o) {
      if (!uni::is_combining_mark(cp)) text::append_utf8(o, cp);
    });
    return {};
  }
};

class Strip final : public Normalizer {
 public:
  Strip(bool left, bool right) : left_(left), right_(right) {}
  Status normalize(std::string_view in, std::string& out, bool& lead) const override {
    std::size_t begin = 0, end = in.size();
    if (left_) {
      while (begin < end) {
        std::size_t k = begin;
        // `k` is a copy, so `begin` moves past a character only when it is whitespace.
        if (!uni::is_space(decode_next(in, k))) break;
        begin = k;
      }
      // Only removed leading whitespace moves the start; trailing whitespace never affects `lead`.
      if (begin > 0) lead = false;
    }
    if (right_) {
      // Stops at `begin`, so text that is all whitespace yields an empty result instead of the two
      // scans crossing.
      while (end > begin) {
        std::size_t k = end;
        if (!uni::is_space(text::decode_prev(in, k))) break;
        end = k;
      }
    }
    out.assign(in.substr(begin, end - begin));
    return {};
  }

 private:
  bool left_, right_;
};

class Prepend final : public Normalizer {
 public:
  explicit Prepend(std::string prefix) : prefix_(std::move(prefix)) {}
  Status normalize(std::string_view in, std::string& out, bool& lead) const override {
    out.clear();
    // An empty input stays empty, so an empty piece never gains the prefix. Nothing is removed, so
    // `lead` is left untouched.
    if (!in.empty()) out += prefix_;
    out += in;
    return {};
  }

 private:
  std::string prefix_;
};

class Nmt final : public Normalizer {
 public:
  Status normalize(std::string_view in, std::string& out, bool& lead) const override {
    // Each character is dropped (clearing `lead` through map_chars when it leads), turned into a
    // single space, or copied as it is.
    map_chars(in, out, lead, [](char32_t cp, std::string& o) {
      if ((cp >= 0x01 && cp <= 0x08) || cp == 0x0B || (cp >= 0x0E && cp <= 0x1F) || cp == 0x7F || cp == 0x8F ||
          cp == 0x9F) {
        // These control characters are removed.
        return;
      }
      switch (cp) {
        case 0x09: case 0x0A: case 0x0C: case 0x0D: case 0x1680: case 0x200B: case 0x200C: case 0x200D:
        case 0x200E: case 0x200F: case 0x2028: case 0x2029: case 0x2581: case 0xFEFF: case 0xFFFD:
          // These characters each become one ASCII space.
          o += ' ';
          return;
        default:
          text::append_utf8(o, cp);
      }
    });
    return {};
  }
};

// Maps every byte to the printable character that stands for it (the GPT-2 byte alphabet).
class ByteLevelNormalizer final : public Normalizer {
 public:
  // Defined after the anonymous namespace because it needs byte_level_alphabet, which is declared
  // there.
  Status normalize(std::string_view in, std::string& out, bool& lead) const override;
};

// ---------------------------------------------------------------------------------------------------------

class BertNormalizer final : public Normalizer {
 public:
  BertNormalizer(bool clean_text, bool chinese, bool strip_accents, bool lowercase)
      : clean_text_(clean_text), chinese_(chinese), strip_accents_(strip_accents), lowercase_(lowercase) {}

  Status normalize(std::string_view in, std::string& out, bool& lead) const override {
    out.clear();
    // The slack leaves room for the spaces added around CJK ideographs without a regrowth in the
    // common case.
    out.reserve(in.size() + 8);
    // Pass 1: cleaning, CJK isolation and (without accent stripping) lower-casing, with an ASCII fast path.
    bool first = true;
    bool need_nfd = false;
    std::size_t i = 0;
    while (i < in.size()) {
      unsigned char b = static_cast<unsigned char>(in[i]);
      std::size_t before = out.size();
      if (b < 0x80) {
        ++i;
        if (clean_text_) {
          if (b == '\t' || b == '\n' || b == '\r') {
            b = ' ';
          } else if (b < 0x20 || b == 0x7F) {
            // A control byte deleted before anything was written removes the start of the text.
            if (first) lead = false;
            continue;
          }
        }
        // ASCII is lowercased here even when accents are stripped; pass 2 lowercases again, which
        // leaves ASCII letters as they are.
        if (lowercase_ && b >= 'A' && b <= 'Z') b |= 0x20;
        out += static_cast<char>(b);
      } else {
        char32_t cp = decode_next(in, i);
        if (clean_text_) {
          // Replacement characters and the "other" category are deleted; any Unicode whitespace
          // becomes one ASCII space.
          if (cp == 0xFFFD || uni::is_other(cp)) {
            if (first) lead = false;
            continue;
          }
          if (uni::is_space(cp)) cp = ' ';
        }
        if (chinese_ && uni::is_cjk_ideograph(cp)) {
          // Accent stripping decomposes these too (CJK compatibility ideographs have canonical forms).
          need_nfd = need_nfd || strip_accents_;
          // Each ideograph is surrounded by spaces so that a whitespace pre-tokenizer splits it
          // off on its own.
          out += ' ';
          text::append_utf8(out, cp);
          out += ' ';
        } else if (strip_accents_) {
          // The strip_accents branch comes before the lowercase branch, so non-ASCII characters
          // are left for pass 2 to decompose and lowercase.
          need_nfd = true;
          text::append_utf8(out, cp);
        } else if (lowercase_) {
          uni::append_lower_char(out, cp);
        } else {
          text::append_utf8(out, cp);
        }
      }
      // `first` flips only once output exists, so any run of deleted leading characters clears
      // `lead`.
      if (out.size() != before) first = false;
    }
    // Without accent stripping, or with pure ASCII input, pass 1 is the whole result.
    if (!need_nfd) return {};
    // Pass 2 (non-ASCII text with accent stripping): NFD, drop the nonspacing marks, then lower-case.
    thread_local std::string decomposed;
    const UnicodeForm nfd(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE);
    // NFD never changes `lead`; the real flag is set below when leading marks are dropped.
    bool unused = true;
    if (auto s = nfd.normalize(out, decomposed, unused); !s) return s;
    out.clear();
    std::size_t k = 0;
    // `first` is reset because pass 2 decides again what counts as the start, now on the
    // decomposed text.
    first = true;
    while (k < decomposed.size()) {
      char32_t cp = decode_next(decomposed, k);
      if (uni::is_nonspacing_mark(cp)) {
        // A nonspacing mark at the start, for example one that was left alone by pass 1, deletes
        // the start of the text.
        if (first) lead = false;
        continue;
      }
      first = false;
      if (lowercase_) {
        uni::append_lower_char(out, cp);
      } else {
        text::append_utf8(out, cp);
      }
    }
    return {};
  }

 private:
  // The four switches from the "BertNormalizer" definition.
  bool clean_text_, chinese_, strip_accents_, lowercase_;
};

// ---------------------------------------------------------------------------------------------------------

// Every non-overlapping occurrence of a string or regular expression, replaced by a fixed text.
class Replace final : public Normalizer {
 public:
  Replace(std::string literal, std::optional<Regex> regex, std::string content)
      : literal_(std::move(literal)), regex_(std::move(regex)), content_(std::move(content)) {}

  Status normalize(std::string_view in, std::string& out, bool& lead) const override {
    out.clear();
    if (!regex_) {
      // A non-empty literal: plain substring search.
      std::size_t pos = 0;
      while (true) {
        std::size_t hit = in.find(literal_, pos);
        if (hit == std::string_view::npos) break;
        // Replaced text keeps the place of what it replaces; only deleting the first characters moves the start.
        if (hit == 0 && content_.empty()) lead = false;
        out.append(in.substr(pos, hit - pos));
        out += content_;
        // Searching resumes after the match, so matches never overlap: "aaa" with literal "aa" and
        // content "b" yields "ba".
        pos = hit + literal_.size();
      }
      out.append(in.substr(pos));
      return {};
    }
    // Per-thread match buffer, cleared on each call so results from an earlier input are never
    // reused.
    thread_local std::vector<ByteRange> matches;
    matches.clear();
    // An empty input gives an empty output without running the regex.
    if (in.empty()) return {};
    if (auto s = regex_->find_all(in, matches); !s) return s;
    std::size_t pos = 0;
    for (const ByteRange& m : matches) {
      // An empty match at the start deletes nothing, so only a non-empty match at offset 0 with
      // empty content moves the start.
      if (m.begin == 0 && m.end > 0 && content_.empty()) lead = false;
      out.append(in.substr(pos, m.begin - pos));
      out += content_;
      pos = m.end;
    }
    out.append(in.substr(pos));
    return {};
  }

 private:
  // Empty whenever `regex_` is set; the literal is used only when there is no regex.
  std::string literal_;
  std::optional<Regex> regex_;
  std::string content_;
};

// ---------------------------------------------------------------------------------------------------------
// SentencePiece's precompiled character map: a double-array trie (darts-clone units) over UTF-8 keys whose
// values index a blob of NUL-terminated replacement strings.

class Precompiled final : public Normalizer {
 public:
  // Builds the map from the base64 "precompiled_charsmap" string; see its definition for the data
  // layout.
  static Result<std::unique_ptr<Precompiled>> from_base64(std::string_view encoded);

  Status normalize(std::string_view in, std::string& out, bool& lead) const override {
    out.clear();
    out.reserve(in.size());
    utf8proc_int32_t state = 0;
    std::size_t i = 0;
    while (i < in.size()) {
      // Fast path: an ASCII character followed by another ASCII character is a grapheme of its own (CR LF
      // aside), so its replacement comes from the table built at construction.
      auto b = static_cast<unsigned char>(in[i]);
      // The two bytes CR LF form one grapheme, so CR followed by LF takes the general path.
      if (b < 0x80 && (i + 1 == in.size() || (static_cast<unsigned char>(in[i + 1]) < 0x80 &&
                                               !(b == '\r' && in[i + 1] == '\n')))) {
        // A table hit copies the replacement precomputed by fill_ascii; without one the byte is
        // kept.
        const AsciiEntry& e = ascii_[b];
        if (e.mapped) {
          out.append(normalized_, e.offset, e.length);
        } else {
          out += static_cast<char>(b);
        }
        ++i;
        continue;
      }
      // One extended grapheme cluster [i, end).
      std::size_t end = i;
      char32_t prev = decode_next(in, end);
      while (end < in.size()) {
        std::size_t k = end;
        char32_t next = decode_next(in, k);
        // utf8proc decides the break between each pair of characters, carrying `state` across the
        // pairs of one cluster.
        if (utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(prev),
                                             static_cast<utf8proc_int32_t>(next), &state)) {
          break;
        }
        prev = next;
        end = k;
      }
      // The break state is reset so that each cluster starts fresh.
      state = 0;
      std::string_view grapheme = in.substr(i, end - i);
      std::string_view replacement;
      // Short clusters are first looked up whole; on a miss, or for longer clusters, each
      // character is looked up alone and kept unchanged when it has no entry.
      if (grapheme.size() < 6 && lookup(grapheme, replacement)) {
        out += replacement;
      } else {
        std::size_t k = 0;
        while (k < grapheme.size()) {
          // The lead byte gives the length of each UTF-8 character, so the cluster is cut into
          // whole characters.
          std::size_t len = text::sequence_length(static_cast<unsigned char>(grapheme[k]));
          std::string_view ch = grapheme.substr(k, len);
          if (lookup(ch, replacement)) {
            out += replacement;
          } else {
            out += ch;
          }
          k += len;
        }
      }
      i = end;
    }
    return {};
  }

 private:
  // The replacement of the shortest key that is a prefix of `key`, as the reference implementation picks it.
  bool lookup(std::string_view key, std::string_view& replacement) const {
    // Every unit read is bounds-checked, so a malformed map gives no match instead of reading
    // outside `units_`.
    auto unit_at = [&](std::size_t pos, std::uint32_t& unit) {
      if (pos >= units_.size()) return false;
      unit = units_[pos];
      return true;
    };
    auto offset = [](std::uint32_t u) -> std::size_t { return (u >> 10) << ((u & (1u << 9)) >> 6); };
    std::uint32_t unit;
    // The walk starts at unit 0, the root; an empty trie matches nothing.
    if (!unit_at(0, unit)) return false;
    std::size_t node = offset(unit);
    for (char ch : key) {
      auto c = static_cast<unsigned char>(ch);
      // A NUL byte never matches a key.
      if (c == 0) return false;
      // The child for byte `c` sits at the current base XOR `c`; it is a real child only when the
      // unit stored there carries `c` as its label.
      node ^= c;
      if (!unit_at(node, unit)) return false;
      if ((unit & ((1u << 31) | 0xFFu)) != c) return false;
      node ^= offset(unit);
      // The first node along the path that has a value ends the walk, so the shortest matching
      // prefix wins over longer ones.
      if ((unit >> 8) & 1u) {
        std::uint32_t leaf;
        if (!unit_at(node, leaf)) return false;
        std::size_t index = leaf & ((1u << 31) - 1);
        // The replacement runs from the leaf's index to the next NUL, or to the end of the blob
        // when none follows.
        if (index >= normalized_.size()) return false;
        std::size_t stop = normalized_.find('\0', index);
        if (stop == std::string::npos) stop = normalized_.size();
        replacement = std::string_view(normalized_).substr(index, stop - index);
        return true;
      }
    }
    return false;
  }

  // Keeps an offset and length into `normalized_` rather than a view, taken from the replacement's
  // position by pointer difference.
  struct AsciiEntry {
    bool mapped = false;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
  };
  // Runs the trie lookup once for each of the 128 ASCII bytes so that normalize can skip the trie
  // for ASCII text.
  void fill_ascii() {
    for (int b = 0; b < 0x80; ++b) {
      char c = static_cast<char>(b);
      std::string_view replacement;
      if (lookup(std::string_view(&c, 1), replacement)) {
        ascii_[b] = {true, static_cast<std::uint32_t>(replacement.data() - normalized_.data()),
                     static_cast<std::uint32_t>(replacement.size())};
      }
    }
  }

  // The trie units; `normalized_` holds the replacement strings that their leaves index.
  std::vector<std::uint32_t> units_;
  std::string normalized_;
  std::array<AsciiEntry, 128> ascii_{};
};

bool base64_decode(std::string_view in, std::string& out) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  while (!in.empty() && in.back() == '=') in.remove_suffix(1);
  std::uint32_t acc = 0;
  int bits = 0;
  out.reserve(in.size() * 3 / 4);
  for (char c : in) {
    int v = value(c);
    if (v < 0) return false;
    // Each character adds 6 bits, and a byte is emitted once 8 or more are pending, taken from the
    // top of what is pending.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Leftover bits below 6 mean a valid length: "QQ" gives 12 bits, one byte and 4 leftover bits,
  // so it is accepted, while "Q" leaves 6 bits and no byte, so it is rejected.
  return bits < 6;
}

Result<std::unique_ptr<Precompiled>> Precompiled::from_base64(std::string_view encoded) {
  std::string bytes;
  if (!base64_decode(encoded, bytes)) {
    return fail(fields::malformed("normalizer Precompiled", "\"precompiled_charsmap\" is not valid base64"));
  }
  auto out = std::make_unique<Precompiled>();
  // An empty decoded map matches nothing, so every character passes through unchanged.
  if (bytes.empty()) return out;
  if (bytes.size() < 4) return fail(fields::malformed("normalizer Precompiled", "charsmap too short"));
  std::uint32_t trie_size;
  // The first 4 bytes give the trie size in bytes, copied in host byte order; the trie units
  // follow, then the string blob.
  std::memcpy(&trie_size, bytes.data(), 4);
  // Comparing against size minus 4 cannot underflow, because the size was checked to be at least 4
  // above.
  if (trie_size > bytes.size() - 4) {
    return fail(fields::malformed("normalizer Precompiled", "charsmap trie larger than the data"));
  }
  // Whole 4-byte units only; the strings start right after the declared trie size.
  out->units_.resize(trie_size / 4);
  std::memcpy(out->units_.data(), bytes.data() + 4, out->units_.size() * 4);
  out->normalized_ = bytes.substr(4 + trie_size);
  // Checked once here so that every replacement appended by normalize is valid UTF-8.
  if (!text::is_valid_utf8(out->normalized_)) {
    return fail(fields::malformed("normalizer Precompiled", "charsmap strings are not valid UTF-8"));
  }
  out->fill_ascii();
  return out;
}

// ---------------------------------------------------------------------------------------------------------

class Sequence final : public Normalizer {
 public:
  explicit Sequence(std::vector<std::unique_ptr<Normalizer>> steps) : steps_(std::move(steps)) {}
  Status normalize(std::string_view in, std::string& out, bool& lead) const override {
    if (steps_.empty()) {
      out.assign(in);
      return {};
    }
    // One buffer per nesting depth, so nested Sequences running on the same thread never share a
    // scratch string.
    thread_local std::vector<std::string> pool;
    thread_local std::size_t depth = 0;
    if (pool.size() <= depth) pool.resize(depth + 1);
    // The buffer is moved out rather than referenced, because a nested call may resize `pool` and
    // move its elements.
    std::string tmp = std::move(pool[depth]);
    ++depth;
    Status status;
    // Alternate between `out` and `tmp` so that the last step writes `out`.
    bool into_out = steps_.size() % 2 == 1;
    std::string_view current = in;
    for (const auto& step : steps_) {
      std::string& target = into_out ? out : tmp;
      status = step->normalize(current, target, lead);
      // On a failure the remaining steps are skipped; the buffer is still returned to the pool and
      // the failing status is passed on.
      if (!status) break;
      current = target;
      into_out = !into_out;
    }
    --depth;
    pool[depth] = std::move(tmp);
    return status;
  }

 private:
  std::vector<std::unique_ptr<Normalizer>> steps_;
};

}  // namespace

// The byte alphabet is shared with the ByteLevel pre-tokenizer (pre_tokenizers.cpp).
const std::array<std::string, 256>& byte_level_alphabet();

Status ByteLevelNormalizer::normalize(std::string_view in, std::string& out, bool& lead) const {
  const auto& alphabet = byte_level_alphabet();
  out.clear();
  // Reserves twice the input size, since each byte becomes the whole alphabet string stored for
  // it. Every byte is kept, so `lead` is left untouched.
  out.reserve(in.size() * 2);
  for (char c : in) out += alphabet[static_cast<unsigned char>(c)];
  return {};
}

// Returns the normalizer built from `json`, or an error naming the component for a malformed field
// or an unknown type.
Result<std::unique_ptr<Normalizer>> parse_normalizer(const Json& json) {
  auto type = fields::type_of(json, "normalizer");
  if (!type) return fail(type.error());
  std::string component = "normalizer " + std::string(*type);
  std::unique_ptr<Normalizer> out;
  if (*type == "NFC") {
    out = std::make_unique<UnicodeForm>(UTF8PROC_STABLE | UTF8PROC_COMPOSE);
  } else if (*type == "NFD") {
    out = std::make_unique<UnicodeForm>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE);
  } else if (*type == "NFKC") {
    out = std::make_unique<UnicodeForm>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT);
  } else if (*type == "NFKD") {
    out = std::make_unique<UnicodeForm>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT);
  } else if (*type == "Lowercase") {
    out = std::make_unique<Lowercase>();
  } else if (*type == "StripAccents") {
    out = std::make_unique<StripAccents>();
  } else if (*type == "Nmt") {
    out = std::make_unique<Nmt>();
  } else if (*type == "ByteLevel") {
    out = std::make_unique<ByteLevelNormalizer>();
  } else if (*type == "Strip") {
    // Both Strip sides default to true when the field is absent.
    auto left = fields::get_bool(json, "strip_left", true, component);
    if (!left) return fail(left.error());
    auto right = fields::get_bool(json, "strip_right", true, component);
    if (!right) return fail(right.error());
    out = std::make_unique<Strip>(*left, *right);
  } else if (*type == "Prepend") {
    auto prefix = fields::get_string(json, "prepend", component);
    if (!prefix) return fail(prefix.error());
    out = std::make_unique<Prepend>(std::string(*prefix));
  } else if (*type == "BertNormalizer") {
    auto clean = fields::get_bool(json, "clean_text", true, component);
    if (!clean) return fail(clean.error());
    auto chinese = fields::get_bool(json, "handle_chinese_chars", true, component);
    if (!chinese) return fail(chinese.error());
    auto lower = fields::get_bool(json, "lowercase", true, component);
    if (!lower) return fail(lower.error());
    // strip_accents null (or absent) follows lowercase.
    auto strip = fields::get_bool(json, "strip_accents", *lower, component);
    if (!strip) return fail(strip.error());
    out = std::make_unique<BertNormalizer>(*clean, *chinese, *strip, *lower);
  } else if (*type == "Replace") {
    const Json* pattern = json.find("pattern");
    if (!pattern || pattern->kind() != Json::Kind::Object) {
      return fail(fields::malformed(component, "\"pattern\" must be an object with \"String\" or \"Regex\""));
    }
    auto content = fields::get_string(json, "content", component);
    if (!content) return fail(content.error());
    const Json* literal = pattern->find("String");
    const Json* regex = pattern->find("Regex");
    // When both "String" and "Regex" are present, the string pattern is used.
    if (literal && literal->kind() == Json::Kind::String) {
      if (literal->as_string().empty()) {
        // An empty literal becomes a regex so that the literal search never sees an empty needle.
        auto compiled = Regex::literal("");
        if (!compiled) return fail(compiled.error());
        out = std::make_unique<Replace>("", std::move(*compiled), std::string(*content));
      } else {
        out = std::make_unique<Replace>(literal->as_string(), std::nullopt, std::string(*content));
      }
    } else if (regex && regex->kind() == Json::Kind::String) {
      auto compiled = Regex::compile(regex->as_string());
      if (!compiled) return fail(compiled.error());
      out = std::make_unique<Replace>("", std::move(*compiled), std::string(*content));
    } else {
      return fail(fields::malformed(component, "\"pattern\" must be an object with \"String\" or \"Regex\""));
    }
  } else if (*type == "Precompiled") {
    const Json* charsmap = json.find("precompiled_charsmap");
    if (!charsmap || charsmap->is_null()) {
      // A missing or null map becomes an empty Sequence, which copies its input unchanged.
      out = std::make_unique<Sequence>(std::vector<std::unique_ptr<Normalizer>>{});
    } else if (charsmap->kind() != Json::Kind::String) {
      return fail(fields::malformed(component, "\"precompiled_charsmap\" must be a string"));
    } else {
      auto compiled = Precompiled::from_base64(charsmap->as_string());
      if (!compiled) return fail(compiled.error());
      out = std::move(*compiled);
    }
  } else if (*type == "Sequence") {
    auto items = fields::get_array(json, "normalizers", component);
    if (!items) return fail(items.error());
    std::vector<std::unique_ptr<Normalizer>> steps;
    // Each entry is parsed recursively, so Sequences may nest; the first failing entry fails the
    // whole Sequence.
    for (const Json& item : **items) {
      auto step = parse_normalizer(item);
      if (!step) return fail(step.error());
      steps.push_back(std::move(*step));
    }
    out = std::make_unique<Sequence>(std::move(steps));
  } else {
    return fail(VortanError::tokenizer("Unsupported normalizer type: " + std::string(*type)));
  }
  return out;
}

}  // namespace vortan::hf
