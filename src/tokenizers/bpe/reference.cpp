// The reference pre-tokenizer: PCRE2 running the encodings' published patterns. The engine cuts text with the
// hand-written scanners of scanner.cpp; this is what the tests compare them with.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>
#include <string>

#include "core/text.hpp"
#include "tokenizers/bpe/bpe.hpp"

namespace vortan {

namespace {

// Each encoding's pre-tokenization pattern, exactly as the encoding publishes it.
constexpr std::string_view kCl100kPattern =
    R"('(?i:[sdmt]|ll|ve|re)|[^\r\n\p{L}\p{N}]?+\p{L}++|\p{N}{1,3}+| ?[^\s\p{L}\p{N}]++[\r\n]*+|\s++$|\s*[\r\n]|\s+(?!\S)|\s)";
constexpr std::string_view kO200kPattern =
    R"([^\r\n\p{L}\p{N}]?[\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]*[\p{Ll}\p{Lm}\p{Lo}\p{M}]+(?i:'s|'t|'re|'ve|'m|'ll|'d)?|[^\r\n\p{L}\p{N}]?[\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]+[\p{Ll}\p{Lm}\p{Lo}\p{M}]*(?i:'s|'t|'re|'ve|'m|'ll|'d)?|\p{N}{1,3}| ?[^\s\p{L}\p{N}]+[\r\n/]*|\s*[\r\n]+|\s+(?!\S)|\s+)";
constexpr std::string_view kP50kPattern =
    R"('(?:[sdmt]|ll|ve|re)| ?\p{L}++| ?\p{N}++| ?[^\s\p{L}\p{N}]++|\s++$|\s+(?!\S)|\s)";

// The White_Space characters, which is what `\s` means in the published patterns. PCRE2's own `\s` also
// matches U+180E, which is not White_Space, so the patterns are rewritten to use this set.
constexpr std::string_view kWhiteSpaceSet =
    R"(\t-\r\x{20}\x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000})";

std::string rewrite_white_space(std::string_view pattern) {
  std::string out;
  bool in_class = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      char e = pattern[++i];
      if (e == 's') {
        out += in_class ? std::string(kWhiteSpaceSet) : "[" + std::string(kWhiteSpaceSet) + "]";
      } else if (e == 'S') {
        VORTAN_CHECK(!in_class);
        out += "[^" + std::string(kWhiteSpaceSet) + "]";
      } else {
        out += c;
        out += e;
      }
      continue;
    }
    if (c == '[' && !in_class) {
      in_class = true;
      if (i + 1 < pattern.size() && pattern[i + 1] == '^') out += c, c = pattern[++i];
    } else if (c == ']' && in_class) {
      in_class = false;
    }
    out += c;
  }
  return out;
}

std::string_view published_pattern(TokenEncoding e) {
  switch (e) {
    case TokenEncoding::Cl100kBase: return kCl100kPattern;
    case TokenEncoding::O200kBase: return kO200kPattern;
    case TokenEncoding::P50kBase:
    case TokenEncoding::R50kBase: return kP50kPattern;
  }
  return kCl100kPattern;
}

struct MatchDataDeleter {
  void operator()(pcre2_match_data* m) const { pcre2_match_data_free(m); }
};
struct JitStackDeleter {
  void operator()(pcre2_jit_stack* s) const { pcre2_jit_stack_free(s); }
};
struct MatchContextDeleter {
  void operator()(pcre2_match_context* c) const { pcre2_match_context_free(c); }
};

// The compiled pattern, JIT-compiled where the platform allows.
struct Pretokenizer {
  pcre2_code* code = nullptr;
  bool jit = false;
  ~Pretokenizer() { pcre2_code_free(code); }
};

Result<std::unique_ptr<Pretokenizer>> compile_pattern(std::string_view published) {
  std::string pattern = rewrite_white_space(published);
  int error = 0;
  PCRE2_SIZE offset = 0;
  auto out = std::make_unique<Pretokenizer>();
  // DOLLAR_ENDONLY: `$` means the end of the text only, not also before a final newline.
  out->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                            PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY, &error, &offset, nullptr);
  if (!out->code) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    return fail(VortanError::tokenizer("pattern does not compile at " + std::to_string(offset) + ": " +
                                       reinterpret_cast<const char*>(message)));
  }
  out->jit = pcre2_jit_compile(out->code, PCRE2_JIT_COMPLETE) == 0;
  return out;
}

// Per-thread match state: match data for one pair of offsets and a JIT stack that can grow for long runs.
struct MatchState {
  std::unique_ptr<pcre2_match_data, MatchDataDeleter> data{pcre2_match_data_create(1, nullptr)};
  std::unique_ptr<pcre2_jit_stack, JitStackDeleter> stack{pcre2_jit_stack_create(32 * 1024, 64 * 1024 * 1024, nullptr)};
  std::unique_ptr<pcre2_match_context, MatchContextDeleter> context{pcre2_match_context_create(nullptr)};
  MatchState() {
    if (stack && context) pcre2_jit_stack_assign(context.get(), nullptr, stack.get());
  }
};

MatchState& match_state() {
  thread_local MatchState state;
  return state;
}

}  // namespace

std::vector<std::string_view> BpeTokenizer::pretokenize_with_pcre2(std::string_view text) const {
  auto pattern = compile_pattern(published_pattern(encoding_));
  VORTAN_CHECK(pattern.has_value());
  MatchState& state = match_state();
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(state.data.get());
  std::vector<std::string_view> pieces;
  std::size_t pos = 0;
  while (pos < text.size()) {
    int rc = pcre2_match((*pattern)->code, subject, text.size(), pos, 0, state.data.get(), state.context.get());
    if (rc == PCRE2_ERROR_NOMATCH) break;
    VORTAN_CHECK(rc > 0 && "pre-tokenization match");
    std::size_t start = ovector[0], end = ovector[1];
    if (end == start) {
      pos = start + text::sequence_length(static_cast<unsigned char>(text[start]));
      continue;
    }
    pieces.push_back(text.substr(start, end - start));
    pos = end;
  }
  return pieces;
}

}  // namespace vortan
