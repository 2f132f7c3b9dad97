/*
 * Turns Oniguruma-style patterns into PCRE2 syntax, compiles them with UTF, UCP and MULTILINE, and
 * returns every non-overlapping match of a text as byte ranges. `Regex::compile` runs
 * `translate_pattern`, compiles the result and then tries JIT compilation. The compiled code sits
 * behind a shared pointer, so copies of a `Regex` share one `pcre2_code`, which the last owner
 * frees. `find_all` takes its match data, match context and JIT stack from a per-thread
 * `ThreadState`, so one compiled pattern needs no locking across threads.
 */
#include "tokenizers/hf/regex.hpp"

// Must be defined before pcre2.h is included; it selects the 8-bit API that the UTF-8 texts need.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "core/text.hpp"

namespace vortan::hf {

namespace {

// White_Space, written out: PCRE2's `\s` with UCP also matches U+180E, which Oniguruma's does not.
constexpr std::string_view kSpaceItems =
    "\\t-\\r\\x{20}\\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}";
// Oniguruma's word characters: letters (Alphabetic), marks, decimal digits, connector punctuation, and the
// Latin-1 superscripts and fractions (measured against the reference; unlike UTS #18, no Join_Control).
constexpr std::string_view kWordItems =
    "\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\x{B2}\\x{B3}\\x{B9}\\x{BC}-\\x{BE}";
constexpr std::string_view kHexItems = "0-9A-Fa-f";

// OR-ing with 0x20 folds ASCII upper case to lower case, so one range test covers both. For
// example 'C' (0x43) becomes 'c' (0x63).
bool is_hex(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

// Inside a class, a non-negated shorthand becomes its bare items so they join the enclosing class:
// `[\sx]` turns into `[<space items>x]`. Everywhere else the items get their own brackets, with
// `[^` when negated, so `\S` becomes `[^<space items>]`.
void append_class(std::string& out, std::string_view items, bool negated, bool in_class) {
  if (in_class && !negated) {
    out += items;
    return;
  }
  out += negated ? "[^" : "[";
  out += items;
  out += ']';
}

}  // namespace

// Walks the pattern once, tracking bracket depth, because whether a shorthand may become bare
// items depends on whether it sits inside a class.
std::string translate_pattern(std::string_view p) {
  std::string out;
  out.reserve(p.size() + 16);
  int class_depth = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    if (c == '\\' && i + 1 < p.size()) {
      char n = p[i + 1];
      bool in_class = class_depth > 0;
      if (n == 'u' && i + 5 < p.size() && is_hex(p[i + 2]) &&
          is_hex(p[i + 3]) && is_hex(p[i + 4]) && is_hex(p[i + 5])) {
        out += "\\x{";
        out.append(p.substr(i + 2, 4));
        out += '}';
        i += 5;
        continue;
      }
      // A negated class inside a class has no PCRE2 spelling as items; those stay as they are.
      if (n == 's' || n == 'w' || n == 'h' || (!in_class && (n == 'S' || n == 'W' || n == 'H'))) {
        // Maps S, W and H to s, w and h. The result picks the item list, and `n != lower` tells
        // whether the class is negated.
        char lower = static_cast<char>(n | 0x20);
        std::string_view items = lower == 's' ? kSpaceItems : lower == 'w' ? kWordItems : kHexItems;
        append_class(out, items, n != lower, in_class);
        ++i;
        continue;
      }
      // Any other escape is copied as a pair, so an escaped bracket such as `\[` or `\]` never
      // changes the class depth.
      out += c;
      out += n;
      ++i;
      continue;
    }
    if (c == '[') {
      ++class_depth;
      out += c;
      // A ']' right after '[' or '[^' is a literal member.
      if (i + 1 < p.size() && p[i + 1] == '^') {
        out += '^';
        ++i;
      }
      // For example `[]a]` becomes `[\]a]` and `[^]a]` becomes `[^\]a]`, so the first ']' does not
      // close the class.
      if (i + 1 < p.size() && p[i + 1] == ']') {
        out += "\\]";
        ++i;
      }
      continue;
    }
    // A ']' outside any class is copied unchanged and leaves the depth at zero.
    if (c == ']' && class_depth > 0) {
      --class_depth;
      out += c;
      continue;
    }
    out += c;
  }
  return out;
}

// Wraps the compiled pattern so that the shared pointer in `Regex` frees it with `pcre2_code_free`
// when the last copy goes away.
struct Regex::Code {
  pcre2_code* code = nullptr;
  ~Code() { pcre2_code_free(code); }
};

namespace {

// Per-thread match state, shared by every pattern: one ovector pair and a JIT stack that may grow to 16 MB.
struct ThreadState {
  pcre2_match_data* data = nullptr;
  pcre2_match_context* context = nullptr;
  pcre2_jit_stack* stack = nullptr;
  // Match data holds a single ovector pair, because only the whole match is read. The JIT stack
  // starts at 32 KiB and may grow to 16 MiB. It is assigned only when both the context and the
  // stack exist, so on a failed allocation the context keeps PCRE2's default JIT stack.
  ThreadState() {
    data = pcre2_match_data_create(1, nullptr);
    context = pcre2_match_context_create(nullptr);
    stack = pcre2_jit_stack_create(32 * 1024, 16 * 1024 * 1024, nullptr);
    if (context && stack) pcre2_jit_stack_assign(context, nullptr, stack);
  }
  ~ThreadState() {
    pcre2_jit_stack_free(stack);
    pcre2_match_context_free(context);
    pcre2_match_data_free(data);
  }
};

ThreadState& thread_state() {
  // Built on a thread's first match and destroyed when the thread exits, so no match state is
  // shared between threads.
  thread_local ThreadState state;
  return state;
}

std::string pcre2_message(int code) {
  PCRE2_UCHAR buffer[256];
  pcre2_get_error_message(code, buffer, sizeof buffer);
  return reinterpret_cast<const char*>(buffer);
}

}  // namespace

Result<Regex> Regex::compile(std::string_view pattern) {
  std::string translated = translate_pattern(pattern);
  int error = 0;
  PCRE2_SIZE offset = 0;
  // The Code is allocated before compiling, so a null `code` on failure is simply freed with the
  // wrapper.
  auto code = std::make_shared<Code>();
  code->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(),
                             PCRE2_UTF | PCRE2_UCP | PCRE2_MULTILINE, &error, &offset, nullptr);
  if (!code->code) {
    return fail(VortanError::tokenizer("Invalid regular expression '" + std::string(pattern) +
                                       "': " + pcre2_message(error)));
  }
  pcre2_jit_compile(code->code, PCRE2_JIT_COMPLETE);  // without JIT the interpreter runs the same pattern
  Regex regex;
  regex.code_ = std::move(code);
  return regex;
}

Result<Regex> Regex::literal(std::string_view literal) {
  std::string quoted;
  quoted.reserve(literal.size() * 2);
  for (char c : literal) {
    // Every character in the set gets a backslash, including the backslash itself.
    // `translate_pattern` therefore sees each `\\` as one escape pair and never rewrites the
    // literal's own letters, such as a 'u' or an 's'.
    if (std::string_view("\\^$.|?*+()[]{}-#&~ \t\n\r\f\v").find(c) != std::string_view::npos) quoted += '\\';
    quoted += c;
  }
  return compile(quoted);
}

Status Regex::find_all(std::string_view text, std::vector<ByteRange>& out) const {
  ThreadState& state = thread_state();
  // Either allocation in ThreadState may have failed; matching needs both the data and the
  // context.
  if (!state.data || !state.context) return fail(VortanError::tokenizer("Out of memory for regular expressions"));
  auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(state.data);
  std::size_t pos = 0;
  bool have_last = false;
  std::size_t last_end = 0;
  // With `a*` on "ba" the loop gives [0,0] and then [1,2]. At pos 0 the empty match moves pos to
  // 1. At pos 1 the match "a" ends at 2. At pos 2 the empty match is skipped because it sits where
  // the last match ended, and pos becomes 3, which ends the loop.
  while (pos <= text.size()) {
    int rc = pcre2_match(code_->code, subject, text.size(), pos, PCRE2_NO_UTF_CHECK, state.data, state.context);
    if (rc == PCRE2_ERROR_NOMATCH) break;
    if (rc < 0) return fail(VortanError::tokenizer("Regular expression failed: " + pcre2_message(rc)));
    std::size_t s = ovector[0], e = ovector[1];
    if (s == e) {
      // Step over one character so an empty match cannot repeat.
      pos = e;
      if (pos < text.size()) {
        // Steps a whole UTF-8 sequence, not one byte, so the next start offset stays on a
        // character boundary, as PCRE2_NO_UTF_CHECK requires. At the end of the text, pos moves
        // past the size to stop the loop.
        pos += text::sequence_length(static_cast<unsigned char>(text[pos]));
      } else {
        pos = text.size() + 1;
      }
      if (have_last && last_end == e) continue;
    } else {
      pos = e;
    }
    have_last = true;
    last_end = e;
    out.push_back({static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(e)});
  }
  return {};
}

}  // namespace vortan::hf
