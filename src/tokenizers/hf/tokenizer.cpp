// Loading a `tokenizer.json` definition, and encoding and decoding with it.
//
// The definition is parsed once with simdjson's DOM parser. The model's vocabulary and merges, by far the
// largest part, are read straight from the DOM; the small sections (added tokens, normalizer, pre-tokenizer,
// decoder) are converted to our `Json` for the text side and the decoder builder. The post-processor is not
// read: no special tokens are ever added around the ids.
#include <simdjson.h>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

#include "core/text.hpp"
#include "tokenizers/hf/decoders.hpp"
#include "tokenizers/hf/hf.hpp"
#include "tokenizers/hf/models.hpp"

namespace vortan::hf {

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// Prefixes every structural problem of the definition with one message, for example "Malformed
// tokenizer definition: no \"model\"".
VortanError malformed(std::string what) { return VortanError::tokenizer("Malformed tokenizer definition: " + what); }

// Recursively copies a simdjson DOM value into our `Json`. Object members keep their file order,
// and keys and strings are copied into owned strings.
Json to_json(element e) {
  switch (e.type()) {
    case element_type::NULL_VALUE: return Json();
    case element_type::BOOL: return Json(bool(e.get_bool().value_unsafe()));
    case element_type::INT64: return Json(e.get_int64().value_unsafe());
    case element_type::UINT64: return Json(e.get_uint64().value_unsafe());
    case element_type::DOUBLE: return Json(e.get_double().value_unsafe());
    case element_type::STRING: return Json(e.get_string().value_unsafe());
    case element_type::ARRAY: {
      Json::Array items;
      simdjson::dom::array array = e.get_array().value_unsafe();
      items.reserve(array.size());
      for (element item : array) items.push_back(to_json(item));
      return Json(std::move(items));
    }
    case element_type::OBJECT: {
      Json::Object members;
      simdjson::dom::object object = e.get_object().value_unsafe();
      for (auto member : object) members.emplace_back(std::string(member.key), to_json(member.value));
      return Json(std::move(members));
    }
  }
  return Json();
}

/// The member `key` of `object`, or nullopt when absent.
std::optional<element> member(simdjson::dom::object object, std::string_view key) {
  element e;
  // `get` returns a non-zero error code when the key is absent, which becomes nullopt.
  if (object.at_key(key).get(e)) return std::nullopt;
  return e;
}

/// An optional string setting: absent or null gives nullopt.
Result<std::optional<std::string_view>> optional_string(simdjson::dom::object o, std::string_view key,
                                                        std::string_view model) {
  auto e = member(o, key);
  // Absent and null are both "not set". Any other non-string value is an error naming the model
  // and the key.
  if (!e || e->is_null()) return std::optional<std::string_view>();
  std::string_view s;
  if (e->get_string().get(s)) return fail(malformed(std::string(model) + " \"" + std::string(key) + "\" is not a string"));
  return std::optional<std::string_view>(s);
}

// An absent or null key gives `fallback`; a value that is not a boolean fails.
Result<bool> optional_bool(simdjson::dom::object o, std::string_view key, std::string_view model, bool fallback) {
  auto e = member(o, key);
  if (!e || e->is_null()) return fallback;
  bool b;
  if (e->get_bool().get(b)) return fail(malformed(std::string(model) + " \"" + std::string(key) + "\" is not a boolean"));
  return b;
}

// Each vocabulary value must be an unsigned integer below kNoId; a negative number, a fraction or
// a string fails. Entries keep the object's order.
Result<std::vector<VocabEntry>> token_id_vocab(simdjson::dom::object o, std::string_view model) {
  auto v = member(o, "vocab");
  simdjson::dom::object vocab;
  if (!v || v->get_object().get(vocab)) return fail(malformed(std::string(model) + " \"vocab\" is not an object"));
  std::vector<VocabEntry> entries;
  entries.reserve(vocab.size());
  // The key names the token in the error message when its id is rejected.
  for (auto [key, value] : vocab) {
    std::uint64_t id;
    if (value.get_uint64().get(id) || id >= kNoId)
      return fail(malformed(std::string(model) + " vocabulary id of " + std::string(key) + " is not a valid id"));
    entries.emplace_back(key, static_cast<TokenId>(id));
  }
  return entries;
}

Result<std::unique_ptr<Model>> load_bpe(simdjson::dom::object o) {
  BpeSettings s;
  auto vocab = token_id_vocab(o, "BPE");
  if (!vocab) return fail(std::move(vocab.error()));
  s.vocab = std::move(*vocab);
  auto m = member(o, "merges");
  simdjson::dom::array merges;
  if (!m || m->get_array().get(merges)) return fail(malformed("BPE \"merges\" is not an array"));
  s.merges.reserve(merges.size());
  std::size_t rank = 0;
  for (element merge : merges) {
    // The rank is counted from 1 before the checks, so error messages name the first merge "merge
    // 1".
    ++rank;
    std::string_view line;
    simdjson::dom::array pair;
    if (!merge.get_string().get(line)) {
      // "a b": exactly one space separates the two tokens.
      const std::size_t space = line.find(' ');
      // Rejects a line with no space or with a second one. For example "a b" gives ("a", "b"),
      // while "a b c" and "ab" fail. An empty side such as " b" passes this check.
      if (space == std::string_view::npos || line.find(' ', space + 1) != std::string_view::npos)
        return fail(malformed("BPE merge " + std::to_string(rank) + " is not two tokens separated by a space"));
      s.merges.emplace_back(line.substr(0, space), line.substr(space + 1));
    } else if (!merge.get_array().get(pair) && pair.size() == 2) {
      std::string_view a, b;
      if (pair.at(0).get_string().get(a) || pair.at(1).get_string().get(b))
        return fail(malformed("BPE merge " + std::to_string(rank) + " is not a pair of strings"));
      s.merges.emplace_back(a, b);
    } else {
      return fail(malformed("BPE merge " + std::to_string(rank) + " is neither \"a b\" nor [\"a\", \"b\"]"));
    }
  }
  // A numeric dropout of 0 is accepted as if it were absent; any other number is refused.
  if (auto d = member(o, "dropout"); d && !d->is_null()) {
    double p;
    if (d->get_double().get(p)) return fail(malformed("BPE \"dropout\" is not a number"));
    // Dropout makes encoding random; a probability of 0 is the same as none.
    if (p != 0.0)
      return fail(VortanError::tokenizer("Unsupported BPE setting: dropout " + std::to_string(p) +
                                         " (only null is supported: dropout makes encoding random)"));
  }
  auto unk = optional_string(o, "unk_token", "BPE");
  if (!unk) return fail(std::move(unk.error()));
  s.unk_token = *unk;
  auto prefix = optional_string(o, "continuing_subword_prefix", "BPE");
  if (!prefix) return fail(std::move(prefix.error()));
  s.continuing_subword_prefix = *prefix;
  auto suffix = optional_string(o, "end_of_word_suffix", "BPE");
  if (!suffix) return fail(std::move(suffix.error()));
  s.end_of_word_suffix = *suffix;
  // Each of these three flags defaults to false when absent or null.
  for (auto [key, field] : {std::pair{"fuse_unk", &s.fuse_unk}, std::pair{"byte_fallback", &s.byte_fallback},
                            std::pair{"ignore_merges", &s.ignore_merges}}) {
    auto b = optional_bool(o, key, "BPE", false);
    if (!b) return fail(std::move(b.error()));
    *field = *b;
  }
  return make_bpe(s);
}

Result<std::unique_ptr<Model>> load_wordpiece(simdjson::dom::object o) {
  WordPieceSettings s;
  auto vocab = token_id_vocab(o, "WordPiece");
  if (!vocab) return fail(std::move(vocab.error()));
  s.vocab = std::move(*vocab);
  auto unk = optional_string(o, "unk_token", "WordPiece");
  if (!unk) return fail(std::move(unk.error()));
  // WordPiece and WordLevel keep the settings' own defaults for an absent or null key and override
  // them only when a string is given.
  if (*unk) s.unk_token = **unk;
  auto prefix = optional_string(o, "continuing_subword_prefix", "WordPiece");
  if (!prefix) return fail(std::move(prefix.error()));
  if (*prefix) s.continuing_subword_prefix = **prefix;
  // Any unsigned integer is taken as the limit.
  if (auto m = member(o, "max_input_chars_per_word"); m && !m->is_null()) {
    std::uint64_t n;
    if (m->get_uint64().get(n)) return fail(malformed("WordPiece \"max_input_chars_per_word\" is not a count"));
    s.max_input_chars_per_word = static_cast<std::size_t>(n);
  }
  return make_wordpiece(s);
}

Result<std::unique_ptr<Model>> load_wordlevel(simdjson::dom::object o) {
  WordLevelSettings s;
  auto vocab = token_id_vocab(o, "WordLevel");
  if (!vocab) return fail(std::move(vocab.error()));
  s.vocab = std::move(*vocab);
  auto unk = optional_string(o, "unk_token", "WordLevel");
  if (!unk) return fail(std::move(unk.error()));
  if (*unk) s.unk_token = **unk;
  return make_wordlevel(s);
}

Result<std::unique_ptr<Model>> load_unigram(simdjson::dom::object o) {
  UnigramSettings s;
  auto v = member(o, "vocab");
  simdjson::dom::array vocab;
  if (!v || v->get_array().get(vocab)) return fail(malformed("Unigram \"vocab\" is not an array"));
  s.vocab.reserve(vocab.size());
  for (element item : vocab) {
    simdjson::dom::array pair;
    std::string_view token;
    double score;
    if (item.get_array().get(pair) || pair.size() != 2 || pair.at(0).get_string().get(token) ||
        pair.at(1).get_double().get(score))
      return fail(malformed("Unigram vocabulary entry " + std::to_string(s.vocab.size()) +
                            " is not a [token, score] pair"));
    s.vocab.emplace_back(token, score);
  }
  if (auto u = member(o, "unk_id"); u && !u->is_null()) {
    std::uint64_t id;
    if (u->get_uint64().get(id)) return fail(malformed("Unigram \"unk_id\" is not an id"));
    // Stored as given; it is not checked against the vocabulary size here.
    s.unk_id = static_cast<std::size_t>(id);
  }
  auto fallback = optional_bool(o, "byte_fallback", "Unigram", false);
  if (!fallback) return fail(std::move(fallback.error()));
  s.byte_fallback = *fallback;
  return make_unigram(s);
}

Result<std::unique_ptr<Model>> load_model(element e) {
  simdjson::dom::object o;
  if (e.get_object().get(o)) return fail(malformed("\"model\" is not an object"));
  std::string_view type;
  // With no "type" key, a "merges" member means BPE and an array "vocab" means Unigram. Anything
  // else is read as WordPiece, so WordLevel is chosen only by name.
  if (auto t = member(o, "type")) {
    if (t->get_string().get(type)) return fail(malformed("model \"type\" is not a string"));
  } else {
    // Files older than the "type" key: the shape tells the model.
    auto vocab = member(o, "vocab");
    if (member(o, "merges")) type = "BPE";
    else if (vocab && vocab->is_array()) type = "Unigram";
    else type = "WordPiece";
  }
  if (type == "BPE") return load_bpe(o);
  if (type == "WordPiece") return load_wordpiece(o);
  if (type == "WordLevel") return load_wordlevel(o);
  if (type == "Unigram") return load_unigram(o);
  return fail(VortanError::tokenizer("Unsupported model type: " + std::string(type)));
}

/// The ids the added tokens really get. The ids written in the file are not used: in file order, a token keeps
/// the id of an earlier added token or of a model token with the same content, and any other token takes the
/// next id after the vocabulary and the added tokens so far. Empty tokens and exact repeats are dropped; a
/// repeated content with other settings replaces the earlier entry.
std::vector<AddedToken> assign_added_ids(std::vector<AddedToken> tokens, const Model& model) {
  // Maps each kept content to its index in `out`. A later entry with the same content but
  // different settings overwrites that slot and keeps its id.
  std::vector<AddedToken> out;
  absl::flat_hash_map<std::string, std::size_t> by_content;  // content -> index in `out`
  const std::size_t vocab_size = model.vocab_size();
  std::optional<TokenId> max_added;
  auto same = [](const AddedToken& a, const AddedToken& b) {
    return a.content == b.content && a.special == b.special && a.single_word == b.single_word &&
           a.lstrip == b.lstrip && a.rstrip == b.rstrip && a.normalized == b.normalized;
  };
  for (AddedToken& token : tokens) {
    if (token.content.empty()) continue;
    if (auto it = by_content.find(token.content); it != by_content.end()) {
      if (same(out[it->second], token)) continue;  // an exact repeat
      token.id = out[it->second].id;
      out[it->second] = std::move(token);
      continue;
    }
    // A content already in the model keeps the model's id. Otherwise, with a vocabulary of 100,
    // the first new token gets 100, and once the largest added id is at least 100, the next gets
    // that id plus 1, so 101. If the largest added id so far is a model id such as 5, the next new
    // token gets 100.
    TokenId id = model.token_to_id(token.content);
    if (id == kNoId) {
      if (!max_added)
        id = static_cast<TokenId>(vocab_size);
      else
        id = (*max_added >= vocab_size || vocab_size == 0) ? *max_added + 1 : static_cast<TokenId>(vocab_size);
    }
    max_added = max_added ? std::max(*max_added, id) : id;
    token.id = id;
    by_content.emplace(token.content, out.size());
    out.push_back(std::move(token));
  }
  return out;
}

class LoadedTokenizer final : public Tokenizer {
 public:
  LoadedTokenizer(simdjson::padded_string definition, std::unique_ptr<TextPipeline> text, std::unique_ptr<Model> model,
                  std::unique_ptr<Decoder> decoder, std::span<const AddedToken> added)
      : definition_(std::move(definition)),
        text_(std::move(text)),
        model_(std::move(model)),
        decoder_(std::move(decoder)) {
    // When two entries share an id, the later one wins.
    for (const AddedToken& t : added) added_by_id_.insert_or_assign(t.id, Added{t.content, t.special});
    // The views point into the map's entries, which stay put: nothing is inserted after this.
    for (const auto& [id, token] : added_by_id_) {
      if (!token.special) continue;
      special_.insert(std::string_view(token.content));
      // `assign_added_ids` drops empty contents, so `content[0]` is always readable.
      special_first_[static_cast<unsigned char>(token.content[0])] = true;  // contents are never empty
      special_min_ = std::min(special_min_, token.content.size());
      special_max_ = std::max(special_max_, token.content.size());
    }
  }

  std::string_view definition() const override { return definition_; }

  // Appends to `ids` without clearing it. Pieces that already carry an added token's id go
  // straight in, and every other piece goes to the model. The `PreTokenized` is per thread, so its
  // buffers are reused between calls.
  Status encode(std::string_view text, std::vector<TokenId>& ids) const override {
    thread_local PreTokenized pieces;
    if (auto ok = text_->run(text, pieces); !ok) return ok;
    const std::string_view buffer = pieces.text;
    for (const Piece& p : pieces.pieces) {
      if (p.id != kNoId) {
        ids.push_back(p.id);
        continue;
      }
      // Checked before `substr`, so a bad offset from the pipeline fails with an error instead of
      // reading outside the text.
      if (p.begin > p.end || p.end > buffer.size())
        return fail(VortanError::tokenizer("internal: a piece lies outside its text"));
      if (auto ok = model_->tokenize(buffer.substr(p.begin, p.end - p.begin), ids); !ok) return ok;
    }
    return {};
  }

  // Reuses one id vector per thread, cleared first, because `encode` only appends.
  Result<std::size_t> count(std::string_view text) const override {
    thread_local std::vector<TokenId> ids;
    ids.clear();
    if (auto ok = encode(text, ids); !ok) return fail(std::move(ok.error()));
    return ids.size();
  }

  // Turns ids back into token strings and joins them. Unknown ids, special added tokens and model
  // tokens whose text is a special token's content all produce nothing.
  Result<std::string> decode(std::span<const TokenId> ids) const override {
    std::vector<std::string> tokens;
    tokens.reserve(ids.size());
    for (TokenId id : ids) {
      std::string_view token;
      if (auto it = added_by_id_.find(id); it != added_by_id_.end()) {
        // Special added tokens are left out of decoded text.
        if (it->second.special) continue;
        token = it->second.content;
      } else if (auto t = model_->id_to_token(id)) {
        token = *t;
      } else {
        continue;  // an id nobody knows decodes to nothing
      }
      // Catches a model id whose token text equals a special added token, so it is dropped as
      // well.
      if (is_special(token)) continue;
      tokens.emplace_back(token);
    }
    // Without a decoder the tokens are joined with single spaces, for example "a", "b" gives "a
    // b".
    if (!decoder_) {
      std::string joined;
      for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (i) joined += ' ';
        joined += tokens[i];
      }
      return joined;
    }
    // The decoder chain rewrites `tokens` in place, and the results are then concatenated with no
    // separator.
    if (auto ok = decoder_->decode_chain(tokens); !ok) return fail(std::move(ok.error()));
    std::string joined;
    for (const std::string& t : tokens) joined += t;
    return joined;
  }

 private:
  struct Added {
    std::string content;
    bool special;
  };
  // The raw definition text is kept so that `definition()` can return it unchanged.
  simdjson::padded_string definition_;
  std::unique_ptr<TextPipeline> text_;
  std::unique_ptr<Model> model_;
  std::unique_ptr<Decoder> decoder_;
  absl::flat_hash_map<TokenId, Added> added_by_id_;
  /// Whether a model token's text is that of a special added token; the first byte and the length rule out
  /// most tokens without hashing.
  bool is_special(std::string_view token) const {
    // Checks the cheap conditions first: first byte, then length bounds, then the hash lookup.
    // With no special tokens `special_first_` is all false, so every call returns false at once.
    return !token.empty() && special_first_[static_cast<unsigned char>(token[0])] && token.size() >= special_min_ &&
           token.size() <= special_max_ && special_.contains(token);
  }

  absl::flat_hash_set<std::string_view> special_;  // contents of the special added tokens
  std::array<bool, 256> special_first_{};
  // The starting values make the bounds empty until the first special token narrows them.
  std::size_t special_min_ = SIZE_MAX, special_max_ = 0;
};

// Order matters. Added tokens are parsed first, but their ids can only be assigned once the model
// exists, and the text pipeline is built from those assigned ids. The parser and its DOM live only
// for this call.
Result<std::shared_ptr<const Tokenizer>> load_from_padded(simdjson::padded_string json) {
  simdjson::dom::parser parser;
  element root;
  if (auto error = parser.parse(json).get(root)) {
    if (error == simdjson::UTF8_ERROR) return fail(VortanError::tokenizer("the definition is not valid UTF-8"));
    return fail(VortanError::tokenizer(std::string("the definition is not valid JSON: ") +
                                       simdjson::error_message(error)));
  }
  simdjson::dom::object object;
  if (root.get_object().get(object)) return fail(malformed("the top level is not an object"));

  // An absent key gives nullopt, while a present null converts to a null `Json`; callers treat
  // both as "not set".
  auto section = [&](std::string_view key) -> std::optional<Json> {
    auto e = member(object, key);
    if (!e) return std::nullopt;
    return to_json(*e);
  };
  std::optional<Json> added_json = section("added_tokens");
  auto added = parse_added_tokens(added_json ? &*added_json : nullptr);
  if (!added) return fail(std::move(added.error()));

  auto model_element = member(object, "model");
  if (!model_element) return fail(malformed("no \"model\""));
  auto model = load_model(*model_element);
  if (!model) return fail(std::move(model.error()));

  // The ids written in the file are replaced here, before the pipeline and the tokenizer ever see
  // the tokens.
  std::vector<AddedToken> added_tokens = assign_added_ids(std::move(*added), **model);

  std::unique_ptr<Decoder> decoder;
  if (std::optional<Json> d = section("decoder"); d && !d->is_null()) {
    auto built = build_decoder(*d);
    if (!built) return fail(std::move(built.error()));
    decoder = std::move(*built);
  }

  std::optional<Json> normalizer = section("normalizer");
  std::optional<Json> pre_tokenizer = section("pre_tokenizer");
  auto text = build_text_pipeline(normalizer ? &*normalizer : nullptr, pre_tokenizer ? &*pre_tokenizer : nullptr,
                                  added_tokens);
  if (!text) return fail(std::move(text.error()));
  // The padded definition is moved into the tokenizer, so `definition()` returns the same bytes
  // that were parsed.
  return std::shared_ptr<const Tokenizer>(
      std::make_shared<const LoadedTokenizer>(std::move(json), std::move(*text), std::move(*model), std::move(decoder),
                                              added_tokens));
}

}  // namespace

// Copies the text into a padded buffer, which the simdjson parser needs.
Result<std::shared_ptr<const Tokenizer>> load_tokenizer_json(std::string_view json) {
  return load_from_padded(simdjson::padded_string(json));
}

Result<std::shared_ptr<const Tokenizer>> load_tokenizer_file(const std::string& path) {
  // `fopen` reads `c_str()`, which would end at the first NUL and open a different path.
  if (path.find('\0') != std::string::npos)
    return fail(VortanError::tokenizer("cannot open a path that holds a NUL character"));
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return fail(VortanError::tokenizer("cannot open " + path + ": " + std::strerror(errno)));
  // A regular file is read straight into the parser's padded buffer; anything else through a growing one.
  // The parser checks the UTF-8.
  simdjson::padded_string padded;
  struct stat info;
  // `fopen` succeeds on a directory on common systems, so a directory is reported as EISDIR before
  // any read is tried.
  const int error_stat = fstat(fileno(f), &info) != 0 ? errno : S_ISDIR(info.st_mode) ? EISDIR : 0;
  if (error_stat != 0) {
    std::fclose(f);
    return fail(VortanError::tokenizer("cannot read " + path + ": " + std::strerror(error_stat)));
  }
  // The parser takes documents of up to 4 GiB.
  constexpr off_t kMaxBytes = 0xFFFFFFFF;
  // Checked only for regular files, whose size is known; other inputs are checked while they are
  // read.
  if (S_ISREG(info.st_mode) && info.st_size > kMaxBytes) {
    std::fclose(f);
    return fail(VortanError::tokenizer(path + " is too large for a tokenizer definition"));
  }
  // Files that report a size of 0, such as pipes, are read in chunks. For regular files the size
  // is only an expected length, and a short read marks the read as failed.
  const off_t size = S_ISREG(info.st_mode) ? info.st_size : 0;
  bool failed = false;
  if (size > 0) {
    padded = simdjson::padded_string(static_cast<std::size_t>(size));
    failed = std::fread(padded.data(), 1, static_cast<std::size_t>(size), f) != static_cast<std::size_t>(size);
  } else {
    std::string bytes;
    char buffer[1 << 16];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) {
      bytes.append(buffer, n);
      // Stops as soon as the collected bytes pass the limit, so an endless input cannot grow the
      // buffer without bound.
      if (bytes.size() > static_cast<std::size_t>(kMaxBytes)) {
        std::fclose(f);
        return fail(VortanError::tokenizer(path + " is too large for a tokenizer definition"));
      }
    }
    padded = simdjson::padded_string(bytes);
  }
  // `errno` is captured before `fclose`, which may change it.
  const bool read_error = std::ferror(f) != 0;
  const int error = errno;
  std::fclose(f);
  if (read_error) return fail(VortanError::tokenizer("cannot read " + path + ": " + std::strerror(error)));
  // A short read without a stream error means the file is shorter than `fstat` reported.
  if (failed) return fail(VortanError::tokenizer("cannot read " + path + ": it changed while it was read"));
  auto loaded = load_from_padded(std::move(padded));
  // Puts the path in front of the loader's message, as in "<path>: Malformed tokenizer definition:
  // ...".
  if (!loaded) return fail(VortanError::tokenizer(path + ": " + loaded.error().text()));
  return loaded;
}

}  // namespace vortan::hf
