/*
 * Turns token strings back into text through decoder steps built from JSON definitions.
 * `build_decoder` reads an object's "type" and settings and returns one `Decoder`; a setting that
 * is absent or null takes a default. "Sequence" definitions build their steps recursively and run
 * them in order. Each `decode_chain` rewrites the token list in place: most steps keep one string
 * per token, while ByteLevel and Fuse collapse the list into a single string. Shared helpers do
 * literal substitution (`replace_all`), punctuation cleanup and lossy UTF-8 repair. Decoders hold
 * only settings fixed at construction.
 */
#include "tokenizers/hf/decoders.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <optional>

#include "core/text.hpp"

namespace vortan::hf {

namespace {

constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";  // U+FFFD

VortanError bad_setting(std::string_view decoder, std::string_view key) {
  return VortanError::tokenizer("Malformed " + std::string(decoder) + " decoder: bad or missing \"" +
                                std::string(key) + "\"");
}

/// Reads an optional string setting; `fallback` when absent or null.
Result<std::string> string_setting(const Json& def, std::string_view decoder, std::string_view key,
                                   std::string_view fallback) {
  const Json* v = def.find(key);
  if (!v || v->is_null()) return std::string(fallback);
  if (v->kind() != Json::Kind::String) return fail(bad_setting(decoder, key));
  return v->as_string();
}

Result<bool> bool_setting(const Json& def, std::string_view decoder, std::string_view key, bool fallback) {
  const Json* v = def.find(key);
  if (!v || v->is_null()) return fallback;
  if (v->kind() != Json::Kind::Bool) return fail(bad_setting(decoder, key));
  return v->as_bool();
}

// An absent or null count is 0; only an unsigned integer is accepted, and any other kind is an
// error.
Result<std::size_t> count_setting(const Json& def, std::string_view decoder, std::string_view key) {
  const Json* v = def.find(key);
  if (!v || v->is_null()) return std::size_t{0};
  if (v->kind() != Json::Kind::U64) return fail(bad_setting(decoder, key));
  return static_cast<std::size_t>(v->as_u64());
}

/// A setting that must hold exactly one character.
Result<std::string> char_setting(const Json& def, std::string_view decoder, std::string_view key,
                                 std::string_view fallback) {
  auto s = string_setting(def, decoder, key, fallback);
  if (!s) return s;
  // The check counts characters, not bytes, so a multi-byte character is accepted.
  if (text::count_chars(*s) != 1) return fail(bad_setting(decoder, key));
  return s;
}

// Replaces non-overlapping occurrences from left to right. E.g. "aa" in "aaa" is replaced once, at
// offset 0, and the last "a" is kept. It returns without copying when `from` is empty or absent.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  if (from.empty() || s.find(from) == std::string::npos) return;
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  for (std::size_t hit; (hit = s.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
    out.append(s, pos, hit - pos);
    out.append(to);
  }
  out.append(s, pos);
  s.swap(out);
}

/// Undoes the common contractions and punctuation spacing of WordPiece-style token joining.
void cleanup(std::string& s) {
  static constexpr std::pair<std::string_view, std::string_view> kRules[] = {
      {" .", "."},    {" ?", "?"},      {" !", "!"},           {" ,", ","},     {" ' ", "'"},     {" n't", "n't"},
      {" 'm", "'m"},  {" do not", " don't"}, {" 's", "'s"},     {" 've", "'ve"}, {" 're", "'re"},
  };
  // The rules run in order, each over the whole string: " n't" turns "do n't" into "don't", and "
  // do not" becomes " don't".
  for (const auto& [from, to] : kRules) replace_all(s, from, to);
}

// ---------------------------------------------------------------------------------------------------------

class ByteLevelDecoder final : public Decoder {
 public:
  // Inverts the byte-level alphabet. The 188 printable bytes stand for themselves, and the other
  // 68 take code points 256 to 323 in byte order, hence 324 entries. E.g. bytes 0 to 31 are the
  // first 32 unprintable ones, so space (0x20) is code point 288, and `byte_of_[288]` is 0x20.
  ByteLevelDecoder() {
    byte_of_.fill(-1);
    int n = 0;
    for (int b = 0; b < 256; ++b) {
      const bool printable = (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
      byte_of_[printable ? b : 256 + n++] = static_cast<std::int16_t>(b);
    }
  }

  Status decode_chain(std::vector<std::string>& tokens) const override {
    std::string bytes;
    // Bytes from all tokens are gathered before the UTF-8 repair, so a character split across
    // tokens is rebuilt. The list always ends as a single string, which is empty for an empty
    // list.
    for (const std::string& token : tokens) {
      // A token made only of the byte alphabet gives its bytes; any other token gives itself.
      const std::size_t mark = bytes.size();
      bool mapped = true;
      for (std::size_t i = 0; i < token.size();) {
        const char32_t cp = text::decode_next(token, i);
        if (cp >= byte_of_.size() || byte_of_[cp] < 0) {
          mapped = false;
          break;
        }
        bytes += static_cast<char>(byte_of_[cp]);
      }
      if (!mapped) {
        // Any bytes already taken from this token are discarded, and its text goes in unchanged.
        bytes.resize(mark);
        bytes += token;
      }
    }
    std::string out;
    append_utf8_lossy(out, bytes);
    tokens.assign(1, std::move(out));
    return {};
  }

 private:
  std::array<std::int16_t, 324> byte_of_;
};

class WordPieceDecoder final : public Decoder {
 public:
  WordPieceDecoder(std::string prefix, bool cleanup) : prefix_(std::move(prefix)), cleanup_(cleanup) {}

  Status decode_chain(std::vector<std::string>& tokens) const override {
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      std::string& token = tokens[i];
      // E.g. ["un", "##able", "now"] becomes ["un", "able", " now"], and the tokens stay separate.
      // `cleanup` sees each token alone, so a token "." that gained a leading space is rejoined by
      // the " ." rule.
      if (i != 0) {
        if (token.starts_with(prefix_))
          token.erase(0, prefix_.size());
        else
          token.insert(0, 1, ' ');
      }
      if (cleanup_) cleanup(token);
    }
    return {};
  }

 private:
  std::string prefix_;
  bool cleanup_;
};

class MetaspaceDecoder final : public Decoder {
 public:
  MetaspaceDecoder(std::string replacement, bool prepend) : replacement_(std::move(replacement)), prepend_(prepend) {}

  Status decode_chain(std::vector<std::string>& tokens) const override {
    // Every replacement character becomes a space, except in the first token when a prefix was prepended on
    // encoding: there they are all dropped.
    for (std::size_t i = 0; i < tokens.size(); ++i)
      replace_all(tokens[i], replacement_, i == 0 && prepend_ ? "" : " ");
    return {};
  }

 private:
  std::string replacement_;
  bool prepend_;
};

class BpeDecoder final : public Decoder {
 public:
  explicit BpeDecoder(std::string suffix) : suffix_(std::move(suffix)) {}

  Status decode_chain(std::vector<std::string>& tokens) const override {
    // The suffix marks a word end: it becomes a space, or nothing in the last token. E.g.
    // ["hi</w>", "there</w>"] becomes ["hi ", "there"].
    for (std::size_t i = 0; i < tokens.size(); ++i) replace_all(tokens[i], suffix_, i + 1 == tokens.size() ? "" : " ");
    return {};
  }

 private:
  std::string suffix_;
};

class ByteFallbackDecoder final : public Decoder {
 public:
  // A run of byte tokens becomes one token when its bytes form valid UTF-8 together; otherwise
  // each byte becomes one U+FFFD token. Any other token ends the run and passes through unchanged.
  // E.g. <0xE2> <0x82> <0xAC> gives the single token U+20AC, and <0xE2> followed by "a" gives
  // U+FFFD and then "a".
  Status decode_chain(std::vector<std::string>& tokens) const override {
    std::vector<std::string> out;
    out.reserve(tokens.size());
    std::string pending;  // bytes of consecutive "<0xAB>" tokens
    auto flush = [&] {
      if (pending.empty()) return;
      if (text::is_valid_utf8(pending)) {
        out.push_back(pending);
      } else {
        for (std::size_t k = 0; k < pending.size(); ++k) out.emplace_back(kReplacementChar);
      }
      pending.clear();
    };
    for (std::string& token : tokens) {
      if (std::optional<unsigned char> b = byte_of(token)) {
        pending += static_cast<char>(*b);
        continue;
      }
      flush();
      out.push_back(std::move(token));
    }
    flush();
    tokens.swap(out);
    return {};
  }

 private:
  /// The byte of a "<0xAB>" token (either case of hex digit; a '+' may stand before a single digit).
  static std::optional<unsigned char> byte_of(std::string_view t) {
    if (t.size() != 6 || !t.starts_with("<0x") || t[5] != '>') return std::nullopt;
    auto digit = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    const int lo = digit(t[4]);
    if (lo < 0) return std::nullopt;
    // E.g. "<0x+7>" gives 7, and "<0x0A>" gives 10.
    if (t[3] == '+') return static_cast<unsigned char>(lo);
    const int hi = digit(t[3]);
    if (hi < 0) return std::nullopt;
    return static_cast<unsigned char>(hi * 16 + lo);
  }
};

class FuseDecoder final : public Decoder {
 public:
  Status decode_chain(std::vector<std::string>& tokens) const override {
    std::string joined;
    // An empty list becomes one empty string.
    for (const std::string& t : tokens) joined += t;
    tokens.assign(1, std::move(joined));
    return {};
  }
};

class StripDecoder final : public Decoder {
 public:
  StripDecoder(std::string content, std::size_t start, std::size_t stop)
      : content_(std::move(content)), start_(start), stop_(stop) {}

  Status decode_chain(std::vector<std::string>& tokens) const override {
    // Up to `start` leading and `stop` trailing `content` characters are removed. The two never overlap: a
    // token that is nothing but `content` characters loses them all.
    for (std::string& token : tokens) {
      std::size_t begin = 0;
      for (std::size_t k = 0; k < start_ && token.compare(begin, content_.size(), content_) == 0 &&
                              begin + content_.size() <= token.size();
           ++k)
        begin += content_.size();
      std::size_t end = token.size();
      // E.g. with content " ", start 2 and stop 2, a token of three spaces has `begin` reach 2 and
      // `end` drop to 2, so the token becomes empty.
      for (std::size_t k = 0; k < stop_ && end >= begin + content_.size() &&
                              token.compare(end - content_.size(), content_.size(), content_) == 0;
           ++k)
        end -= content_.size();
      token = token.substr(begin, end - begin);
    }
    return {};
  }

 private:
  std::string content_;
  std::size_t start_, stop_;
};

/// A compiled PCRE2 pattern, shared read-only; every match uses its own match data.
class Regex {
 public:
  static Result<std::shared_ptr<const Regex>> compile(const std::string& pattern) {
    int code = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   PCRE2_UTF | PCRE2_UCP, &code, &offset, nullptr);
    if (!re) {
      PCRE2_UCHAR message[256];
      pcre2_get_error_message(code, message, sizeof message);
      return fail(VortanError::tokenizer("Invalid regular expression in Replace decoder: " +
                                         std::string(reinterpret_cast<const char*>(message))));
    }
    // The return value is ignored; when JIT compiling fails, `pcre2_match` runs the interpreted
    // pattern.
    pcre2_jit_compile(re, PCRE2_JIT_COMPLETE);
    return std::shared_ptr<const Regex>(new Regex(re));
  }
  ~Regex() { pcre2_code_free(re_); }

  /// `s` with every match replaced by `content`.
  Status replace(std::string& s, std::string_view content) const {
    pcre2_match_data* md = pcre2_match_data_create_from_pattern(re_, nullptr);
    if (!md) return fail(VortanError::tokenizer("out of memory matching a regular expression"));
    std::string out;
    std::size_t pos = 0, copied = 0;
    Status status;
    // `copied` is the end of the text already moved to `out`, and `pos` is where the next search
    // starts. The loop also runs at `pos == s.size()` so that an empty match at the end is found.
    // E.g. pattern x* on "ab" with content C finds empty matches at 0, 1 and 2, giving "CaCbC".
    while (pos <= s.size()) {
      const int rc = pcre2_match(re_, reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), pos, 0, md, nullptr);
      if (rc == PCRE2_ERROR_NOMATCH) break;
      if (rc < 0) {
        status = fail(VortanError::tokenizer("regular expression match failed in Replace decoder"));
        break;
      }
      const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
      out.append(s, copied, ov[0] - copied);
      out.append(content);
      copied = ov[1];
      if (ov[1] == ov[0]) {  // an empty match: step over one character
        if (ov[1] >= s.size()) break;
        pos = ov[1] + text::sequence_length(static_cast<unsigned char>(s[ov[1]]));
      } else {
        pos = ov[1];
      }
    }
    pcre2_match_data_free(md);
    // On failure `s` is left unchanged and the partial `out` is discarded.
    if (!status) return status;
    out.append(s, copied);
    s.swap(out);
    return {};
  }

 private:
  explicit Regex(pcre2_code* re) : re_(re) {}
  pcre2_code* re_;
};

class ReplaceDecoder final : public Decoder {
 public:
  ReplaceDecoder(std::string pattern, std::shared_ptr<const Regex> regex, std::string content)
      : pattern_(std::move(pattern)), regex_(std::move(regex)), content_(std::move(content)) {}

  Status decode_chain(std::vector<std::string>& tokens) const override {
    for (std::string& token : tokens) {
      if (regex_) {
        if (auto ok = regex_->replace(token, content_); !ok) return ok;
      } else {
        replace_all(token, pattern_, content_);
      }
    }
    return {};
  }

 private:
  std::string pattern_;
  std::shared_ptr<const Regex> regex_;  // null: `pattern_` is a literal string
  std::string content_;
};

class CtcDecoder final : public Decoder {
 public:
  CtcDecoder(std::string pad, std::string delimiter, bool cleanup)
      : pad_(std::move(pad)), delimiter_(std::move(delimiter)), cleanup_(cleanup) {}

  Status decode_chain(std::vector<std::string>& tokens) const override {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      // A token is compared with the previous one before pads are removed. So "h", "h" keeps one
      // "h", while "h", "<pad>", "h" keeps both.
      if (i > 0 && tokens[i] == tokens[i - 1]) continue;  // repeats collapse
      std::string t = tokens[i];
      replace_all(t, pad_, "");
      if (cleanup_) {
        cleanup(t);
        // The delimiter becomes a space only when cleanup is on; otherwise it stays in the text.
        replace_all(t, delimiter_, " ");
      }
      // Tokens left empty, such as a lone pad, are dropped.
      if (!t.empty()) out.push_back(std::move(t));
    }
    tokens.swap(out);
    return {};
  }

 private:
  std::string pad_, delimiter_;
  bool cleanup_;
};

class SequenceDecoder final : public Decoder {
 public:
  explicit SequenceDecoder(std::vector<std::unique_ptr<Decoder>> decoders) : decoders_(std::move(decoders)) {}

  Status decode_chain(std::vector<std::string>& tokens) const override {
    // The first failing step stops the chain and its status is returned; tokens keep the changes
    // of the steps already run.
    for (const auto& d : decoders_)
      if (auto ok = d->decode_chain(tokens); !ok) return ok;
    return {};
  }

 private:
  std::vector<std::unique_ptr<Decoder>> decoders_;
};

}  // namespace

void append_utf8_lossy(std::string& out, std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  out.reserve(out.size() + n);
  // Each byte that cannot start a sequence gives one U+FFFD, and so does each sequence that is
  // started but cut short.
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // Expected length and the allowed range of the second byte (the rest are plain continuation bytes).
    std::size_t len = 0;
    // The second-byte ranges exclude overlong forms (E0, F0), surrogates (ED) and code points
    // above U+10FFFF (F4). Lead bytes C0, C1 and F5 to FF get no length.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) len = 3, lo = 0xA0;
    else if (c >= 0xE1 && c <= 0xEC) len = 3;
    else if (c == 0xED) len = 3, hi = 0x9F;
    else if (c >= 0xEE && c <= 0xEF) len = 3;
    else if (c == 0xF0) len = 4, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else if (c == 0xF4) len = 4, hi = 0x8F;
    if (len == 0) {
      out.append(kReplacementChar);
      ++i;
      continue;
    }
    std::size_t good = 1;  // bytes of the longest valid prefix of the sequence
    while (good < len && i + good < n) {
      const unsigned char b = p[i + good];
      const bool ok = good == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
      if (!ok) break;
      ++good;
    }
    if (good == len) {
      out.append(bytes.substr(i, len));
    } else {
      out.append(kReplacementChar);
    }
    // Only the valid prefix is consumed, so the byte that broke the sequence is read again as a
    // possible start. E.g. E2 82 41 gives U+FFFD and then "A".
    i += good;
  }
}

// Each definition must be an object with a string "type". A missing or null setting takes the
// default written here, and a setting of the wrong kind is an error that names it.
Result<std::unique_ptr<Decoder>> build_decoder(const Json& def) {
  if (def.kind() != Json::Kind::Object) return fail(VortanError::tokenizer("Malformed decoder: expected an object"));
  const Json* type_value = def.find("type");
  if (!type_value || type_value->kind() != Json::Kind::String)
    return fail(VortanError::tokenizer("Malformed decoder: missing \"type\""));
  const std::string& type = type_value->as_string();
  using Ptr = std::unique_ptr<Decoder>;
  if (type == "ByteLevel") return Ptr(std::make_unique<ByteLevelDecoder>());
  if (type == "WordPiece") {
    auto prefix = string_setting(def, type, "prefix", "##");
    if (!prefix) return fail(std::move(prefix.error()));
    auto clean = bool_setting(def, type, "cleanup", true);
    if (!clean) return fail(std::move(clean.error()));
    return Ptr(std::make_unique<WordPieceDecoder>(std::move(*prefix), *clean));
  }
  if (type == "Metaspace") {
    auto replacement = char_setting(def, type, "replacement", "\xE2\x96\x81");
    if (!replacement) return fail(std::move(replacement.error()));
    // "prepend_scheme" decides; files older than it say "add_prefix_space" instead.
    bool prepend = true;
    if (const Json* scheme = def.find("prepend_scheme"); scheme && !scheme->is_null()) {
      if (scheme->kind() != Json::Kind::String) return fail(bad_setting(type, "prepend_scheme"));
      const std::string& s = scheme->as_string();
      if (s != "always" && s != "first" && s != "never") return fail(bad_setting(type, "prepend_scheme"));
      // "first" is treated like "always": both mean the first token's replacement characters are
      // dropped.
      prepend = s != "never";
    } else {
      auto add = bool_setting(def, type, "add_prefix_space", true);
      if (!add) return fail(std::move(add.error()));
      prepend = *add;
    }
    return Ptr(std::make_unique<MetaspaceDecoder>(std::move(*replacement), prepend));
  }
  if (type == "BPEDecoder") {
    auto suffix = string_setting(def, type, "suffix", "</w>");
    if (!suffix) return fail(std::move(suffix.error()));
    return Ptr(std::make_unique<BpeDecoder>(std::move(*suffix)));
  }
  if (type == "ByteFallback") return Ptr(std::make_unique<ByteFallbackDecoder>());
  if (type == "Fuse") return Ptr(std::make_unique<FuseDecoder>());
  if (type == "Strip") {
    auto content = char_setting(def, type, "content", " ");
    if (!content) return fail(std::move(content.error()));
    auto start = count_setting(def, type, "start");
    if (!start) return fail(std::move(start.error()));
    auto stop = count_setting(def, type, "stop");
    if (!stop) return fail(std::move(stop.error()));
    return Ptr(std::make_unique<StripDecoder>(std::move(*content), *start, *stop));
  }
  if (type == "Replace") {
    const Json* pattern = def.find("pattern");
    const Json* content = def.find("content");
    if (!pattern || pattern->kind() != Json::Kind::Object) return fail(bad_setting(type, "pattern"));
    if (!content || content->kind() != Json::Kind::String) return fail(bad_setting(type, "content"));
    // A "String" pattern is checked before "Regex" and is matched literally.
    if (const Json* s = pattern->find("String"); s && s->kind() == Json::Kind::String)
      return Ptr(std::make_unique<ReplaceDecoder>(s->as_string(), nullptr, content->as_string()));
    if (const Json* r = pattern->find("Regex"); r && r->kind() == Json::Kind::String) {
      auto regex = Regex::compile(r->as_string());
      if (!regex) return fail(std::move(regex.error()));
      return Ptr(std::make_unique<ReplaceDecoder>(r->as_string(), std::move(*regex), content->as_string()));
    }
    return fail(bad_setting(type, "pattern"));
  }
  if (type == "CTC") {
    auto pad = string_setting(def, type, "pad_token", "<pad>");
    if (!pad) return fail(std::move(pad.error()));
    auto delimiter = string_setting(def, type, "word_delimiter_token", "|");
    if (!delimiter) return fail(std::move(delimiter.error()));
    auto clean = bool_setting(def, type, "cleanup", true);
    if (!clean) return fail(std::move(clean.error()));
    return Ptr(std::make_unique<CtcDecoder>(std::move(*pad), std::move(*delimiter), *clean));
  }
  if (type == "Sequence") {
    const Json* list = def.find("decoders");
    if (!list || list->kind() != Json::Kind::Array) return fail(bad_setting(type, "decoders"));
    std::vector<Ptr> decoders;
    for (const Json& item : list->as_array()) {
      // Nested definitions are built recursively, and any failure aborts the whole sequence.
      auto d = build_decoder(item);
      if (!d) return fail(std::move(d.error()));
      decoders.push_back(std::move(*d));
    }
    return Ptr(std::make_unique<SequenceDecoder>(std::move(decoders)));
  }
  return fail(VortanError::tokenizer("Unsupported decoder type: " + type));
}

}  // namespace vortan::hf
