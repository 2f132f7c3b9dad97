"""The text side of tokenizer definitions (added tokens, normalizers, pre-tokenizers) against the `tokenizers`
package: the pieces handed to the model must be the same, text for text and added-token id for id."""

import json
import lzma
import os
import random
from pathlib import Path

import pytest

tokenizers = pytest.importorskip("tokenizers")
from tokenizers import Tokenizer  # noqa: E402

from vortan.vortan import _hf_pretokenize  # noqa: E402

DATA = Path(__file__).parent / "data" / "tokenizers"
MAX_EXAMPLES = int(os.environ.get("VORTAN_MAX_EXAMPLES", "150"))


def load_definition(name):
    plain = DATA / f"{name}.json"
    if plain.exists():
        return json.loads(plain.read_text(encoding="utf-8"))
    return json.loads(lzma.decompress((DATA / f"{name}.json.xz").read_bytes()))


def vector_texts():
    texts = {}
    for line in (DATA / "vectors.jsonl").read_text(encoding="utf-8").split("\n"):
        if not line:
            continue
        record = json.loads(line)
        texts.setdefault(record["tokenizer"], []).append(record["text"])
    return texts


VECTOR_TEXTS = vector_texts()
DEFINITIONS = sorted(VECTOR_TEXTS)


def dump(value):
    return "" if value is None else json.dumps(value)


def ours(normalizer, pre_tokenizer, added_tokens, text):
    return _hf_pretokenize(dump(normalizer), dump(pre_tokenizer), dump(added_tokens or []), text)


def byte_alphabet():
    printable = [*range(ord("!"), ord("~") + 1), *range(0xA1, 0xAD), *range(0xAE, 0x100)]
    return {chr(b) for b in printable} | {chr(256 + n) for n in range(256 - len(printable))}


class Oracle:
    """The reference pipeline with the definition's normalizer, pre-tokenizer and added tokens, and a model that
    cuts every piece into single characters (a BPE without merges): its tokens, grouped by word index, give
    back the pieces, and added tokens come out as themselves."""

    def __init__(self, normalizer, pre_tokenizer, added_tokens, chars):
        added_tokens = added_tokens or []
        single = {t["content"]: t["id"] for t in added_tokens if len(t["content"]) == 1}
        chars = set(chars) | byte_alphabet() | {"\u2581"}
        vocab = {c: single.get(c, 1_000_000 + n) for n, c in enumerate(sorted(chars))}
        definition = {
            "version": "1.0", "truncation": None, "padding": None, "added_tokens": added_tokens,
            "normalizer": normalizer, "pre_tokenizer": pre_tokenizer, "post_processor": None, "decoder": None,
            "model": {"type": "BPE", "dropout": None, "unk_token": None, "continuing_subword_prefix": None,
                      "end_of_word_suffix": None, "fuse_unk": False, "byte_fallback": False,
                      "ignore_merges": False, "vocab": vocab, "merges": []},
        }
        self.tokenizer = Tokenizer.from_str(json.dumps(definition))
        # The reference numbers added tokens itself; map its ids back to the definition's.
        first_id = {}
        for t in added_tokens:
            first_id.setdefault(t["content"], t["id"])
        self.added = {i: first_id[t.content] for i, t in self.tokenizer.get_added_tokens_decoder().items()}

    def pieces(self, text):
        encoding = self.tokenizer.encode(text, add_special_tokens=False)
        groups = []
        last = object()
        for token, token_id, word in zip(encoding.tokens, encoding.ids, encoding.word_ids):
            if groups and word == last:
                groups[-1][0] += token
                groups[-1][1].append(token_id)
            else:
                groups.append([token, [token_id]])
            last = word
        return [(s, self.added[ids[0]] if len(ids) == 1 and ids[0] in self.added else None) for s, ids in groups]


def oracle_for(normalizer, pre_tokenizer, added_tokens, texts):
    """An oracle whose alphabet covers every character that either side can produce for `texts`."""
    chars = set()
    norm = reference_normalizer(normalizer) if normalizer is not None else None
    for text in texts:
        chars |= set(text)
        if norm is not None:
            chars |= set(norm.normalize_str(text))
        for piece, _ in ours(normalizer, pre_tokenizer, added_tokens, text):
            chars |= set(piece)
    return Oracle(normalizer, pre_tokenizer, added_tokens, chars)


def assert_same_pieces(normalizer, pre_tokenizer, added_tokens, texts):
    oracle = oracle_for(normalizer, pre_tokenizer, added_tokens, texts)
    mismatches = []
    for text in texts:
        expected = oracle.pieces(text)
        got = ours(normalizer, pre_tokenizer, added_tokens, text)
        if got != expected:
            mismatches.append((text, expected, got))
    assert not mismatches, mismatches[:3]


# ---------------------------------------------------------------------------------------------------------
# The real definitions, on their text vectors.


@pytest.mark.parametrize("name", DEFINITIONS)
def test_real_definition_pieces(name):
    definition = load_definition(name)
    assert_same_pieces(definition.get("normalizer"), definition.get("pre_tokenizer"),
                       definition.get("added_tokens"), VECTOR_TEXTS[name])


# ---------------------------------------------------------------------------------------------------------
# Every normalizer type with its options, against the reference's normalize_str.

TEXTS = [
    "", " ", "Hello World", "  leading and trailing  ", "Héllo Wörld, ÀÉÎÕÜ", "e\u0301 a\u0300\u0323",
    "ﬁ ﬂ ligatures ① ② ㎏ ½", "ΣΑΣ ΟΔΟΣ İstanbul ǅ", "tabs\tand\nnew\r\nlines\x0b\x0c", "\x00nul \x01 \x7f del \x85",
    "zero\u200bwidth\u200djoin\ufeffbom\ufffd", "nbsp\u00a0ideographic\u3000space\u2028sep", "中文字符 and 日本語のテキスト",
    "한국어 텍스트", "नमस्ते दुनिया", "مرحبا بالعالم", "สวัสดีชาวโลก", "👨\u200d👩\u200d👧 family 🇫🇷",
    "DON'T you're we'll it's", "x" * 40 + "   " + "y" * 3, "numbers 12345 ٣٤٥ ①", "a\u0308\u0301b\u0327c",
    "``quoted'' text", "multi   spaces   here", "Ǆemo\u0345\u0301", "\U0001d400\U0001d7d8 math",
    # Characters newer than the reference's normalization tables, which it leaves alone.
    "\u0301\u07fd a\u1df6\u0323 \U0001f16c \u32ff \U00011938 \U00011935\U00011930",
]

T5_CHARSMAP = load_definition("t5-base")["normalizer"]["precompiled_charsmap"]

NORMALIZERS = [
    pytest.param({"type": "NFC"}, id="nfc"),
    pytest.param({"type": "NFD"}, id="nfd"),
    pytest.param({"type": "NFKC"}, id="nfkc"),
    pytest.param({"type": "NFKD"}, id="nfkd"),
    pytest.param({"type": "Lowercase"}, id="lowercase"),
    pytest.param({"type": "StripAccents"}, id="strip-accents"),
    pytest.param({"type": "Strip", "strip_left": True, "strip_right": True}, id="strip"),
    pytest.param({"type": "Strip", "strip_left": True, "strip_right": False}, id="strip-left"),
    pytest.param({"type": "Strip", "strip_left": False, "strip_right": True}, id="strip-right"),
    pytest.param({"type": "Replace", "pattern": {"String": " "}, "content": "\u2581"}, id="replace-string"),
    pytest.param({"type": "Replace", "pattern": {"String": "ab"}, "content": ""}, id="replace-delete"),
    pytest.param({"type": "Replace", "pattern": {"String": ""}, "content": "-"}, id="replace-empty-string"),
    pytest.param({"type": "Replace", "pattern": {"Regex": " {2,}"}, "content": " "}, id="replace-regex"),
    pytest.param({"type": "Replace", "pattern": {"Regex": "\\s+"}, "content": " "}, id="replace-space-class"),
    pytest.param({"type": "Replace", "pattern": {"Regex": "x*"}, "content": "-"}, id="replace-empty-matches"),
    pytest.param({"type": "Replace", "pattern": {"Regex": "$"}, "content": "|"}, id="replace-line-end"),
    pytest.param({"type": "Replace", "pattern": {"Regex": "(?i:[aeiou])"}, "content": "*"}, id="replace-caseless"),
    pytest.param({"type": "Prepend", "prepend": "\u2581"}, id="prepend"),
    pytest.param({"type": "Nmt"}, id="nmt"),
    pytest.param({"type": "ByteLevel"}, id="byte-level"),
    pytest.param({"type": "BertNormalizer", "clean_text": True, "handle_chinese_chars": True,
                  "strip_accents": None, "lowercase": True}, id="bert-uncased"),
    pytest.param({"type": "BertNormalizer", "clean_text": True, "handle_chinese_chars": True,
                  "strip_accents": None, "lowercase": False}, id="bert-cased"),
    pytest.param({"type": "BertNormalizer", "clean_text": False, "handle_chinese_chars": False,
                  "strip_accents": True, "lowercase": False}, id="bert-strip-only"),
    pytest.param({"type": "BertNormalizer", "clean_text": True, "handle_chinese_chars": False,
                  "strip_accents": False, "lowercase": True}, id="bert-keep-accents"),
    pytest.param({"type": "Precompiled", "precompiled_charsmap": T5_CHARSMAP}, id="precompiled-t5"),
    pytest.param({"type": "Sequence", "normalizers": []}, id="sequence-empty"),
    pytest.param({"type": "Sequence", "normalizers": [{"type": "NFKD"}, {"type": "StripAccents"},
                  {"type": "Sequence", "normalizers": [{"type": "Lowercase"}, {"type": "Strip",
                   "strip_left": True, "strip_right": True}]}]}, id="sequence-nested"),
]


def reference_normalizer(normalizer):
    definition = {"version": "1.0", "added_tokens": [], "normalizer": normalizer, "pre_tokenizer": None,
                  "post_processor": None, "decoder": None, "truncation": None, "padding": None,
                  "model": {"type": "WordLevel", "vocab": {"[UNK]": 0}, "unk_token": "[UNK]"}}
    return Tokenizer.from_str(json.dumps(definition)).normalizer


@pytest.mark.parametrize("normalizer", NORMALIZERS)
def test_normalizer_matches_reference(normalizer):
    reference = reference_normalizer(normalizer)
    for text in TEXTS:
        pieces = ours(normalizer, None, [], text)
        expected = reference.normalize_str(text)
        assert [p for p, _ in pieces] == ([expected] if expected else []), repr(text)


# ---------------------------------------------------------------------------------------------------------
# Every pre-tokenizer type with its options, against the reference's pre_tokenize_str.

BEHAVIORS = ["Removed", "Isolated", "MergedWithPrevious", "MergedWithNext", "Contiguous"]

PRE_TOKENIZERS = [
    *[pytest.param({"type": "ByteLevel", "add_prefix_space": p, "trim_offsets": True, "use_regex": r},
                   id=f"byte-level-prefix{int(p)}-regex{int(r)}") for p in (False, True) for r in (False, True)],
    pytest.param({"type": "Whitespace"}, id="whitespace"),
    pytest.param({"type": "WhitespaceSplit"}, id="whitespace-split"),
    pytest.param({"type": "BertPreTokenizer"}, id="bert"),
    *[pytest.param({"type": "Metaspace", "replacement": "\u2581", "prepend_scheme": scheme, "split": split},
                   id=f"metaspace-{scheme}-split{int(split)}")
      for scheme in ("always", "first", "never") for split in (False, True)],
    pytest.param({"type": "Metaspace", "replacement": "_", "add_prefix_space": False, "prepend_scheme": "never"},
                 id="metaspace-legacy-off"),
    pytest.param({"type": "Metaspace", "replacement": "\u2581", "add_prefix_space": True}, id="metaspace-legacy-on"),
    *[pytest.param({"type": "Split", "pattern": {"String": " "}, "behavior": b, "invert": inv},
                   id=f"split-string-{b}-invert{int(inv)}") for b in BEHAVIORS for inv in (False, True)],
    *[pytest.param({"type": "Split", "pattern": {"Regex": "\\s+|[,.!?]"}, "behavior": b, "invert": inv},
                   id=f"split-regex-{b}-invert{int(inv)}") for b in BEHAVIORS for inv in (False, True)],
    pytest.param({"type": "Split", "pattern": {"String": ""}, "behavior": "Isolated", "invert": False},
                 id="split-empty-string"),
    pytest.param({"type": "Split", "pattern": {"Regex": "x*"}, "behavior": "MergedWithNext", "invert": False},
                 id="split-empty-matches"),
    pytest.param({"type": "Split", "pattern": {"Regex": "\\p{N}{1,3}"}, "behavior": "Isolated", "invert": False},
                 id="split-digit-groups"),
    pytest.param({"type": "Split", "pattern": {"Regex": "[\\u4e00-\\u9fa5\\u3040-\\u309f]+"}, "behavior": "Isolated",
                  "invert": False}, id="split-u-escapes"),
    pytest.param({"type": "Split", "pattern": {"Regex": "\\w+"}, "behavior": "Isolated", "invert": False},
                 id="split-word-class"),
    *[pytest.param({"type": "Punctuation", "behavior": b}, id=f"punctuation-{b}") for b in BEHAVIORS],
    pytest.param({"type": "Digits", "individual_digits": False}, id="digits"),
    pytest.param({"type": "Digits", "individual_digits": True}, id="digits-individual"),
    pytest.param({"type": "CharDelimiterSplit", "delimiter": "a"}, id="char-delimiter"),
    pytest.param({"type": "CharDelimiterSplit", "delimiter": "\u00e9"}, id="char-delimiter-non-ascii"),
    pytest.param({"type": "UnicodeScripts"}, id="unicode-scripts"),
    pytest.param({"type": "FixedLength", "length": 3}, id="fixed-length"),
    pytest.param({"type": "Sequence", "pretokenizers": []}, id="sequence-empty"),
    pytest.param({"type": "Sequence", "pretokenizers": [{"type": "WhitespaceSplit"},
                  {"type": "Metaspace", "replacement": "\u2581", "prepend_scheme": "first", "split": True}]},
                 id="sequence-metaspace-first-after-split"),
    pytest.param({"type": "Sequence", "pretokenizers": [{"type": "Digits", "individual_digits": True},
                  {"type": "Punctuation", "behavior": "Isolated"},
                  {"type": "ByteLevel", "add_prefix_space": True, "trim_offsets": True, "use_regex": True}]},
                 id="sequence-mixed"),
]

PRE_TEXTS = TEXTS + [
    "Hello, world! How's it going?", "  spaces  before, between   and after  ", "a1b22c333d4444 12345678",
    "x" * 5 + "ab" + "é" * 7, "don't stop: (really) [now] {ok} <tag> a-b_c", "\u2581already\u2581marked",
    "mixed Latin中文Ελληνικά русский 123", "café\u0301 naïve", "xaxx", "'s 'S 'll 'LL \u017f",
    "\u180e mongolian \u0085 next line \u00a0 nbsp", "tab\tsep\t\tdouble", "  ", "é",
    "漢字한글かなカナー漢字 Ελλάδα\u0589 \U000f0000 private \u1de1\u0953 \u0915\u0953", "\u0301\u07fd a\u1df6\u0323 \U0001f16c \u32ff",
]


@pytest.mark.parametrize("pre_tokenizer", PRE_TOKENIZERS)
def test_pre_tokenizer_matches_reference(pre_tokenizer):
    reference = Tokenizer.from_str(json.dumps({
        "version": "1.0", "added_tokens": [], "normalizer": None, "pre_tokenizer": pre_tokenizer,
        "post_processor": None, "decoder": None, "truncation": None, "padding": None,
        "model": {"type": "WordLevel", "vocab": {"[UNK]": 0}, "unk_token": "[UNK]"}})).pre_tokenizer
    for text in PRE_TEXTS:
        # The reference leaves an empty text as one empty piece when no step cuts it; the model ignores it.
        expected = [piece for piece, _ in reference.pre_tokenize_str(text) if piece]
        got = [piece for piece, _ in ours(None, pre_tokenizer, [], text)]
        assert got == expected, repr(text)


# ---------------------------------------------------------------------------------------------------------
# Added tokens, through the whole reference pipeline.


def token(content, token_id, special=False, single_word=False, lstrip=False, rstrip=False, normalized=None):
    return {"id": token_id, "content": content, "single_word": single_word, "lstrip": lstrip, "rstrip": rstrip,
            "normalized": (not special) if normalized is None else normalized, "special": special}


METASPACE_FIRST = {"type": "Metaspace", "replacement": "\u2581", "prepend_scheme": "first", "split": False}
ADDED_TOKEN_CASES = [
    pytest.param(None, None, [token("<s>", 1, special=True), token("</s>", 2, special=True)],
                 ["<s>hello</s>", "a<s><s>b", "<s", "</s></s>", "x</s>y<s>z", ""], id="special"),
    pytest.param(None, None, [token("ab", 10), token("abc", 11), token("bcd", 12), token("b", 13)],
                 ["abcd", "xabcdx", "abab", "bbcd", "cdab", "abcabcd"], id="overlapping-leftmost-longest"),
    pytest.param(None, None, [token("cat", 5, single_word=True)],
                 ["cat", "a cat sat", "concat", "cats", "cat_x", "(cat)", "caté", "ñcat"], id="single-word"),
    pytest.param(None, None, [token("<m>", 7, lstrip=True), token("<n>", 8, rstrip=True)],
                 ["a  <m>  b", "a <n>  b", "<m><n>  <m>", "\u3000<m>\u3000", "  <n>", "<n>  <m>"],
                 id="lstrip-rstrip"),
    pytest.param(None, None, [token("<n>", 8, rstrip=True), token(" x", 9)], ["<n>  x y", "<n> x"],
                 id="rstrip-over-next-token"),
    pytest.param({"type": "Lowercase"}, None,
                 [token("HeLLo", 20), token("WORLD", 21, normalized=False), token("<SEP>", 22, special=True)],
                 ["hello HELLO HeLLo", "WORLD world", "<SEP><sep>", "xhELLoy"], id="normalized-contents"),
    pytest.param({"type": "NFKC"}, {"type": "Whitespace"}, [token("ﬁ", 30), token("½", 31, normalized=False)],
                 ["ﬁne fine ½ 1⁄2", "ﬁﬁ"], id="normalized-by-nfkc"),
    pytest.param(None, METASPACE_FIRST, [token("<s>", 1, special=True)],
                 ["<s>hello world", "hello<s>world", " <s> x", "x"], id="metaspace-first-after-token"),
    pytest.param({"type": "Strip", "strip_left": True, "strip_right": False}, METASPACE_FIRST, [],
                 ["  hello", "hello", " "], id="metaspace-first-after-stripped-start"),
    pytest.param({"type": "Sequence", "normalizers": [{"type": "Strip", "strip_left": True, "strip_right": True},
                  {"type": "Replace", "pattern": {"String": "h"}, "content": "H"}]}, METASPACE_FIRST, [],
                 ["  hello", "  ahello", "hello"], id="metaspace-first-after-replaced-start"),
    pytest.param({"type": "BertNormalizer", "clean_text": True, "handle_chinese_chars": True, "strip_accents": None,
                  "lowercase": True}, METASPACE_FIRST, [],
                 ["\x01hello", "hello"], id="metaspace-first-after-removed-control"),
    pytest.param({"type": "Prepend", "prepend": "\u2581"},
                 {"type": "ByteLevel", "add_prefix_space": True, "trim_offsets": True, "use_regex": True},
                 [token("<|im_start|>", 40, special=True), token("  ", 41), token("\t\t", 42)],
                 ["<|im_start|>user\n  hi\t\t there", "   three spaces"], id="byte-level-and-prepend"),
]


@pytest.mark.parametrize("normalizer, pre_tokenizer, added, texts", ADDED_TOKEN_CASES)
def test_added_tokens_match_reference(normalizer, pre_tokenizer, added, texts):
    assert_same_pieces(normalizer, pre_tokenizer, added, texts)


def test_many_added_tokens():
    added = [token(f"<unused{n}>", 1000 + n, special=n % 3 == 0) for n in range(3000)]
    texts = ["a<unused12>b<unused2999><unused3000>", "<unused1<unused10>>", "<unused0>" * 5]
    assert_same_pieces(None, {"type": "WhitespaceSplit"}, added, texts)


# ---------------------------------------------------------------------------------------------------------
# Seeded random text through the real pipelines.

# Blocks across scripts, marks, spaces, controls and symbols, with characters of many Unicode versions, and
# now and then any code point at all; only characters assigned by Unicode 14.0 (what Python's tables know) are
# kept: the reference lower-cases and classifies with Unicode 16, so letters assigned later could differ.
BLOCKS = [(0x20, 0x7E), (0x00, 0x1F), (0xA0, 0x24F), (0x300, 0x36F), (0x370, 0x3FF), (0x400, 0x4FF),
          (0x5D0, 0x5EA), (0x620, 0x64A), (0x900, 0x97F), (0xE01, 0xE3A), (0x1100, 0x11FF), (0x2000, 0x206F),
          (0x20A0, 0x20BF), (0x2100, 0x214F), (0x2460, 0x24FF), (0x3000, 0x30FF), (0x4E00, 0x4FFF),
          (0xAC00, 0xACFF), (0xFB00, 0xFB06), (0xFE00, 0xFE0F), (0xFF01, 0xFF5E), (0x1F300, 0x1F5FF),
          (0x1D400, 0x1D4FF), (0x7C0, 0x7FF), (0x1DC0, 0x1DFF), (0x1F100, 0x1F1FF), (0x11900, 0x1195F),
          (0x3200, 0x32FF), (0x10D00, 0x10D3F)]


def random_text(rng, extras):
    import unicodedata
    out = []
    for _ in range(rng.randint(0, 30)):
        r = rng.random()
        if r < 0.35:
            out.append(rng.choice(["hello", "World", "  ", " ", "\n", "don't", "123", "\t", "é"]))
        elif r < 0.45 and extras:
            out.append(rng.choice(extras))
        else:
            lo, hi = rng.choice(BLOCKS) if r < 0.9 else (0x80, 0x10FFFF)
            c = chr(rng.randint(lo, hi))
            if unicodedata.category(c) not in ("Cn", "Cs"):
                out.append(c)
    return "".join(out)


PROPERTY_DEFINITIONS = ["t5-base", "albert-base-v2", "bert-base-uncased-pkgn", "gpt2", "llama3", "qwen3",
                        "gpt4o", "clip-vit-base-patch32", "llama2", "phi-2-chatml", "deepseek_v3", "claude",
                        "bpe-whitespace-8k", "gpt35turbo", "gemma3"]


@pytest.mark.parametrize("name", PROPERTY_DEFINITIONS)
def test_random_text_matches_reference(name):
    definition = load_definition(name)
    extras = [t["content"] for t in definition.get("added_tokens", [])][:50]
    rng = random.Random(f"hf-text-{name}")
    texts = [random_text(rng, extras) for _ in range(MAX_EXAMPLES)]
    assert_same_pieces(definition.get("normalizer"), definition.get("pre_tokenizer"),
                       definition.get("added_tokens"), texts)


# ---------------------------------------------------------------------------------------------------------
# Unsupported and malformed components: a clear error, never a crash.

ERROR_CASES = [
    pytest.param({"type": "Foo"}, None, [], "Unsupported normalizer type: Foo", id="normalizer-unknown"),
    pytest.param(None, {"type": "Foo"}, [], "Unsupported pre-tokenizer type: Foo", id="pre-tokenizer-unknown"),
    pytest.param({"type": "Sequence", "normalizers": [{"type": "Bar"}]}, None, [],
                 "Unsupported normalizer type: Bar", id="nested-unknown"),
    pytest.param({"kind": "NFC"}, None, [], "Malformed normalizer", id="normalizer-without-type"),
    pytest.param(["NFC"], None, [], "Malformed normalizer", id="normalizer-not-object"),
    pytest.param({"type": 5}, None, [], "Malformed normalizer", id="normalizer-type-not-string"),
    pytest.param(None, "ByteLevel", [], "Malformed pre-tokenizer", id="pre-tokenizer-not-object"),
    pytest.param({"type": "Sequence", "normalizers": {}}, None, [], "Malformed normalizer Sequence",
                 id="sequence-not-array"),
    pytest.param({"type": "Replace", "pattern": {"Regex": "("}, "content": ""}, None, [],
                 "Invalid regular expression", id="bad-regex"),
    pytest.param({"type": "Replace", "pattern": "x", "content": ""}, None, [], "Malformed normalizer Replace",
                 id="replace-pattern-not-object"),
    pytest.param({"type": "Strip", "strip_left": "yes"}, None, [], "Malformed normalizer Strip",
                 id="bool-not-bool"),
    pytest.param({"type": "Precompiled", "precompiled_charsmap": "!!!"}, None, [],
                 "Malformed normalizer Precompiled", id="charsmap-not-base64"),
    pytest.param({"type": "Precompiled", "precompiled_charsmap": "/////w=="}, None, [],
                 "Malformed normalizer Precompiled", id="charsmap-truncated"),
    pytest.param(None, {"type": "Split", "pattern": {"Regex": "[a-"}, "behavior": "Isolated"}, [],
                 "Invalid regular expression", id="split-bad-regex"),
    pytest.param(None, {"type": "Split", "pattern": {"String": "a"}, "behavior": "Sideways"}, [],
                 "Malformed pre-tokenizer Split", id="split-unknown-behavior"),
    pytest.param(None, {"type": "Metaspace", "replacement": "ab"}, [], "Malformed pre-tokenizer Metaspace",
                 id="metaspace-replacement-two-chars"),
    pytest.param(None, {"type": "Metaspace", "replacement": "_", "prepend_scheme": "sometimes"}, [],
                 "Malformed pre-tokenizer Metaspace", id="metaspace-unknown-scheme"),
    pytest.param(None, {"type": "CharDelimiterSplit", "delimiter": ""}, [], "Malformed pre-tokenizer",
                 id="delimiter-empty"),
    pytest.param(None, None, {"id": 1}, "Malformed added_tokens", id="added-tokens-not-array"),
    pytest.param(None, None, [{"id": -1, "content": "x"}], "Malformed added token 0", id="added-token-negative-id"),
    pytest.param(None, None, [{"id": 1, "content": 5}], "Malformed added token 0", id="added-token-content"),
    pytest.param(None, None, [token("a", 1), {"id": 2, "content": "b", "lstrip": 1}], "Malformed added token 1",
                 id="added-token-flag"),
]


@pytest.mark.parametrize("normalizer, pre_tokenizer, added, message", ERROR_CASES)
def test_malformed_components_are_errors(normalizer, pre_tokenizer, added, message):
    with pytest.raises(ValueError, match=message):
        _hf_pretokenize(dump(normalizer), dump(pre_tokenizer), json.dumps(added), "some text")


def test_long_whitespace_runs_do_not_exhaust_the_regex_engine():
    definition = load_definition("gpt35turbo")
    text = " " * 200_000 + "x" + "\n" * 100_000
    pieces = ours(None, definition["pre_tokenizer"], [], text)
    assert "".join(p for p, _ in pieces).count("\u0120") == 200_000


COMPONENTS = [pytest.param("normalizer", p.values[0], id=f"normalizer-{p.id}") for p in NORMALIZERS] + [
    pytest.param("pre_tokenizer", p.values[0], id=f"pre-tokenizer-{p.id}") for p in PRE_TOKENIZERS]


@pytest.mark.parametrize("kind, config", COMPONENTS)
def test_random_text_through_each_component(kind, config):
    rng = random.Random(f"hf-component-{json.dumps(config, sort_keys=True)[:200]}")
    texts = [random_text(rng, []) for _ in range(max(20, MAX_EXAMPLES // 3))]
    if kind == "normalizer":
        assert_same_pieces(config, None, [], texts)
    else:
        assert_same_pieces(None, config, [], texts)
