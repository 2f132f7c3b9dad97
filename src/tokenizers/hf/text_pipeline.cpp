// The text side of a definition: added tokens, then the normalizer, then the pre-tokenizer.
//
// As in the reference implementation, tokens marked "normalized": false are found in the raw text first; every
// piece between them is normalized on its own, and tokens marked "normalized": true are then found in the
// normalized pieces (their contents normalized the same way when the pipeline is built). The pre-tokenizer sees
// only the pieces without a token.

#include <algorithm>
#include <unordered_set>

#include "core/text.hpp"
#include "tokenizers/hf/json_fields.hpp"
#include "tokenizers/hf/added_tokens.hpp"
#include "tokenizers/hf/hf.hpp"
#include "tokenizers/hf/normalizers.hpp"
#include "tokenizers/hf/pre_tokenizers.hpp"

namespace vortan::hf {

namespace {

// Builds the message for an entry of "added_tokens", giving its index in the array, as in
// "Malformed added token 3: ...".
VortanError malformed_token(std::size_t index, std::string_view detail) {
  std::string text = "Malformed added token ";
  text.append(std::to_string(index)).append(": ").append(detail);
  return VortanError::tokenizer(std::move(text));
}

// Owns the normalizer, the pre-tokenizer and two token matchers. Any of these may be absent or
// empty, and each such step is then skipped in `run`.
class Pipeline final : public TextPipeline {
 public:
  Pipeline(std::unique_ptr<Normalizer> normalizer, std::unique_ptr<PreTokenizer> pre_tokenizer,
           AddedTokenMatcher raw, AddedTokenMatcher normalized)
      : normalizer_(std::move(normalizer)),
        pre_tokenizer_(std::move(pre_tokenizer)),
        raw_(std::move(raw)),
        normalized_(std::move(normalized)) {}

  // Builds the piece buffer in three steps: split on raw tokens, normalize each gap, then split on
  // normalized tokens. The pre-tokenizer then cuts the pieces, and the spans are copied into `out`
  // as Pieces.
  Status run(std::string_view input, PreTokenized& out) const override {
    struct Work {
      PreTokenizeBuffer buffer;
      std::vector<Segment> raw_segments;
      std::vector<Segment> segments;
      std::string normalized;
    };
    // One Work per thread keeps its string and vector capacity from call to call. Only text and
    // spans are cleared here, because the other members are overwritten before they are read.
    thread_local Work w;
    PreTokenizeBuffer& buf = w.buffer;
    buf.text.clear();
    buf.spans.clear();
    // Offsets are stored as 32-bit values in Span, so the text is kept below a quarter of that
    // range. The same bound is checked again after normalization, which may change the length.
    if (input.size() >= UINT32_MAX / 4) return fail(VortanError::tokenizer("Text too long to tokenize"));

    // Empty pieces are dropped here, which keeps the promise that the pre-tokenizer never gets an
    // empty piece.
    auto push = [&](std::string_view piece, TokenId id, bool first) {
      if (piece.empty()) return;
      auto begin = static_cast<std::uint32_t>(buf.text.size());
      buf.text.append(piece);
      buf.spans.push_back({begin, static_cast<std::uint32_t>(buf.text.size()), id, first});
    };

    // With no raw tokens the whole input is one gap without an id, starting at offset 0.
    if (raw_.empty()) {
      w.raw_segments.assign(1, Segment{0, static_cast<std::uint32_t>(input.size()), kNoId});
    } else {
      raw_.split(input, w.raw_segments);
    }
    for (const Segment& seg : w.raw_segments) {
      std::string_view piece = input.substr(seg.begin, seg.end - seg.begin);
      // A raw token is passed on unnormalized and is never marked first.
      if (seg.id != kNoId) {
        push(piece, seg.id, false);
        continue;
      }
      if (piece.empty()) continue;
      bool lead = true;
      std::string_view normalized = piece;
      // `lead` starts true for each gap, and the normalizer may clear it. A gap is marked first
      // only when it begins at offset 0 of the input and `lead` is still true afterwards.
      if (normalizer_) {
        if (auto st = normalizer_->normalize(piece, w.normalized, lead); !st) return st;
        normalized = w.normalized;
      }
      bool first = seg.begin == 0 && lead;
      if (normalized_.empty()) {
        push(normalized, kNoId, first);
        continue;
      }
      // Offsets in these segments refer to the normalized text. Only the gap segment at offset 0
      // of a first gap carries the first flag; token segments never do.
      normalized_.split(normalized, w.segments);
      for (const Segment& s : w.segments) {
        push(normalized.substr(s.begin, s.end - s.begin), s.id, first && s.id == kNoId && s.begin == 0);
      }
    }
    if (buf.text.size() >= UINT32_MAX / 4) return fail(VortanError::tokenizer("Text too long to tokenize"));
    if (pre_tokenizer_) {
      if (auto st = pre_tokenizer_->pre_tokenize(buf); !st) return st;
    }
    // After the swap `buf.text` holds the string `out` had before, so its capacity is the one
    // checked below. The spans are copied because Span also carries `first`, which Piece does not.
    out.text.swap(buf.text);
    out.pieces.resize(buf.spans.size());
    for (std::size_t k = 0; k < buf.spans.size(); ++k) {
      out.pieces[k] = Piece{buf.spans[k].begin, buf.spans[k].end, buf.spans[k].id};
    }
    // A thread keeps its buffers between calls, but not the memory of one huge text.
    constexpr std::size_t kKeepBytes = std::size_t{64} << 20;
    // Replacing the whole Work frees every buffer, including `raw_segments` and `segments`, once
    // any tracked one has grown past 64 MiB.
    if (buf.text.capacity() > kKeepBytes || buf.next_text.capacity() > kKeepBytes ||
        w.normalized.capacity() > kKeepBytes || buf.spans.capacity() > kKeepBytes / sizeof(Span)) {
      w = Work{};
    }
    return {};
  }

 private:
  std::unique_ptr<Normalizer> normalizer_;
  std::unique_ptr<PreTokenizer> pre_tokenizer_;
  AddedTokenMatcher raw_;
  AddedTokenMatcher normalized_;
};

}  // namespace

// A missing or null "added_tokens" gives an empty list. Any other non-array value, and any
// malformed entry, fails the whole parse.
Result<std::vector<AddedToken>> parse_added_tokens(const Json* added_tokens) {
  std::vector<AddedToken> out;
  if (!added_tokens || added_tokens->is_null()) return out;
  if (added_tokens->kind() != Json::Kind::Array) {
    return fail(VortanError::tokenizer("Malformed added_tokens: expected an array"));
  }
  const Json::Array& items = added_tokens->as_array();
  out.reserve(items.size());
  for (std::size_t k = 0; k < items.size(); ++k) {
    const Json& item = items[k];
    if (item.kind() != Json::Kind::Object) return fail(malformed_token(k, "expected a JSON object"));
    AddedToken token;
    const Json* id = item.find("id");
    // The id must be below kNoId, which is reserved for pieces without a token.
    if (!id || id->kind() != Json::Kind::U64 || id->as_u64() >= kNoId) {
      return fail(malformed_token(k, "\"id\" must be an integer from 0 to 4294967294"));
    }
    token.id = static_cast<TokenId>(id->as_u64());
    const Json* content = item.find("content");
    if (!content || content->kind() != Json::Kind::String) {
      return fail(malformed_token(k, "\"content\" must be a string"));
    }
    token.content = content->as_string();
    struct Flag {
      const char* key;
      bool* target;
    };
    for (Flag flag : {Flag{"special", &token.special}, Flag{"single_word", &token.single_word},
                      Flag{"lstrip", &token.lstrip}, Flag{"rstrip", &token.rstrip},
                      Flag{"normalized", &token.normalized}}) {
      const Json* v = item.find(flag.key);
      // An absent or null flag keeps the AddedToken default.
      if (!v || v->is_null()) continue;
      if (v->kind() != Json::Kind::Bool) {
        return fail(malformed_token(k, fields::key_must(flag.key, "a boolean")));
      }
      *flag.target = v->as_bool();
    }
    out.push_back(std::move(token));
  }
  return out;
}

Result<std::unique_ptr<TextPipeline>> build_text_pipeline(const Json* normalizer, const Json* pre_tokenizer,
                                                          std::span<const AddedToken> added_tokens) {
  std::unique_ptr<Normalizer> norm;
  if (normalizer && !normalizer->is_null()) {
    auto parsed = parse_normalizer(*normalizer);
    if (!parsed) return fail(parsed.error());
    norm = std::move(*parsed);
  }
  std::unique_ptr<PreTokenizer> pre;
  if (pre_tokenizer && !pre_tokenizer->is_null()) {
    auto parsed = parse_pre_tokenizer(*pre_tokenizer);
    if (!parsed) return fail(parsed.error());
    pre = std::move(*parsed);
  }
  // Special tokens come before the others; within each group the definition's order holds.
  AddedTokenMatcher raw, normalized;
  std::string normalized_content;
  // Of tokens with the same content only the first one counts.
  std::vector<const AddedToken*> unique;
  {
    // The views point into `added_tokens`, which outlives this set. Empty contents are dropped and
    // never count as seen, and a later token with an already seen content is ignored.
    std::unordered_set<std::string_view> seen;
    for (const AddedToken& token : added_tokens) {
      if (!token.content.empty() && seen.insert(token.content).second) unique.push_back(&token);
    }
  }
  // The outer loop adds special tokens to both matchers before any other token.
  for (bool special : {true, false}) {
    for (const AddedToken* t : unique) {
      const AddedToken& token = *t;
      if (token.special != special) continue;
      if (!text::is_valid_utf8(token.content)) {
        return fail(VortanError::tokenizer("Malformed added token: content is not valid UTF-8"));
      }
      // Tokens with "normalized" set to false are matched in the raw input. The others have their
      // content normalized with a fresh `lead`, just as each gap is in `run`, so they are found in
      // normalized text. Without a normalizer they are added as written.
      if (!token.normalized) {
        raw.add(token.content, token);
      } else if (norm) {
        bool lead = true;
        if (auto st = norm->normalize(token.content, normalized_content, lead); !st) return fail(st.error());
        normalized.add(normalized_content, token);
      } else {
        normalized.add(token.content, token);
      }
    }
  }
  // Both matchers are built even when empty; `run` checks `empty()` before splitting.
  raw.build();
  normalized.build();
  return std::make_unique<Pipeline>(std::move(norm), std::move(pre), std::move(raw), std::move(normalized));
}

}  // namespace vortan::hf
