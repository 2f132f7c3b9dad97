"""The tokenizer.json interpreter against the Hugging Face `tokenizers` package, id by id and text by text.

Every definition in tests/data/tokenizers is checked on every text of vectors.jsonl and on random Unicode text;
definitions built here with the `tokenizers` API cover each model type, each model option and each decoder.
"""

from __future__ import annotations

import functools
import json
import lzma
import os
import random
from pathlib import Path

import pytest

tokenizers = pytest.importorskip("tokenizers")
from hypothesis import given, settings  # noqa: E402
from hypothesis import strategies as st  # noqa: E402
from tokenizers import Tokenizer, decoders, models, normalizers, pre_tokenizers, trainers  # noqa: E402

import vortan  # noqa: E402

DATA = Path(__file__).parent / "data" / "tokenizers"
NAMES = sorted(entry["name"] for entry in json.loads((DATA / "index.json").read_text(encoding="utf-8")))
# Property tests are seeded (derandomized): every run draws the same examples; raise the budget to search wider.
MAX_EXAMPLES = int(os.environ.get("VORTAN_HF_EXAMPLES", "40"))
# Characters assigned in this interpreter's Unicode database. Characters assigned only in later versions get
# different categories from different libraries' tables (the reference's regex engine knows newer ones).
ASSIGNED = st.characters(blacklist_categories=("Cn", "Cs"))


def definition_text(name: str) -> str:
    plain = DATA / f"{name}.json"
    if plain.exists():
        return plain.read_text(encoding="utf-8")
    return lzma.decompress((DATA / f"{name}.json.xz").read_bytes()).decode("utf-8")


def reference_from_str(text: str) -> Tokenizer:
    ref = Tokenizer.from_str(text)
    ref.no_truncation()
    ref.no_padding()
    return ref


@functools.lru_cache(maxsize=2)
def loaded(name: str):
    """(ours, reference) for a fixture; two at a time, since the largest ones are big."""
    text = definition_text(name)
    return vortan.HFTokenChunker.from_json(text), reference_from_str(text)


def vectors() -> dict[str, list[str]]:
    texts: dict[str, list[str]] = {}
    with open(DATA / "vectors.jsonl", encoding="utf-8") as f:
        for line in f:
            row = json.loads(line)
            texts.setdefault(row["tokenizer"], []).append(row["text"])
    return texts


VECTORS = vectors()


def assert_same(ours, ref, text: str) -> list[int]:
    expected = ref.encode(text, add_special_tokens=False).ids
    assert ours._encode(text) == expected, text
    assert ours.count_tokens(text) == len(expected)
    assert ours._decode(expected) == ref.decode(expected, skip_special_tokens=True), text
    return expected


# --- the real definitions -------------------------------------------------------------------------------


@pytest.mark.parametrize("name", NAMES)
def test_fixture_matches_reference_on_every_vector_text(name):
    ours, ref = loaded(name)
    texts = VECTORS[name]
    assert texts
    for text in texts:
        ids = assert_same(ours, ref, text)
        # Windows of the ids, as the chunker decodes them: cuts inside characters and words included.
        for start in range(0, len(ids), 3):
            window = ids[start : start + 5]
            assert ours._decode(window) == ref.decode(window, skip_special_tokens=True), (text, start)


@pytest.mark.parametrize("name", NAMES)
def test_fixture_matches_reference_on_random_text(name):
    ours, ref = loaded(name)

    @settings(max_examples=MAX_EXAMPLES, deadline=None, derandomize=True, database=None)
    @given(st.text(ASSIGNED, max_size=60), st.randoms(use_true_random=False))
    def check(text, rnd):
        ids = assert_same(ours, ref, text)
        if ids:
            a = rnd.randrange(len(ids))
            b = rnd.randrange(a, len(ids)) + 1
            assert ours._decode(ids[a:b]) == ref.decode(ids[a:b], skip_special_tokens=True)

    check()


@pytest.mark.parametrize("name", ["gpt2", "bert-base-uncased-pkgn", "t5-base", "llama2"])
def test_fixture_matches_reference_on_long_mixed_text(name):
    ours, ref = loaded(name)
    rnd = random.Random(7)
    words = ["the", "Tokenizer", "naïve", "東京", "😀", "don't", "1234567", "\n\n", "  ", "\t", "x" * 150, "ß"]
    text = " ".join(rnd.choice(words) for _ in range(3000))
    assert_same(ours, ref, text)


def test_file_and_json_load_the_same_definition(tmp_path):
    path = DATA / "wordpiece-tiny-1k.json"
    from_file = vortan.HFTokenChunker.from_file(str(path))
    from_json = vortan.HFTokenChunker.from_json(path.read_text(encoding="utf-8"))
    text = "Hello, World! unaffable tokenizers"
    assert from_file._encode(text) == from_json._encode(text) == reference_from_str(path.read_text()).encode(
        text, add_special_tokens=False
    ).ids


# --- models built with the tokenizers API ---------------------------------------------------------------

CORPUS = [
    "the quick brown fox jumps over the lazy dog",
    "lower newest widest lowest slower",
    "tokenization of unusual wordsmithing, unbelievably",
    "hello hello hello world worldwide",
    "aaaa bbbb abab baba aabb",
] * 5
ALPHABET = "abcdefghijklmnopqrstuvwxyz ,.é東😀"


def trained(model, trainer, pre_tokenizer=None) -> Tokenizer:
    tok = Tokenizer(model)
    if pre_tokenizer is not None:
        tok.pre_tokenizer = pre_tokenizer
    tok.train_from_iterator(CORPUS, trainer)
    return tok


def without_pipeline(tok: Tokenizer) -> str:
    """The definition with no normalizer and no pre-tokenizer: every text reaches the model whole."""
    d = json.loads(tok.to_str())
    d["normalizer"] = None
    d["pre_tokenizer"] = None
    return json.dumps(d)


def bpe_with(words: bool = False, **options) -> Tokenizer:
    """A trained BPE; with `words`, trained on whitespace-separated words, so no token holds a space."""
    trainer_options = {k: options.pop(k) for k in ("continuing_subword_prefix", "end_of_word_suffix") if k in options}
    return trained(models.BPE(**options, **trainer_options),
                   trainers.BpeTrainer(vocab_size=120, special_tokens=["[UNK]"], **trainer_options),
                   pre_tokenizers.Whitespace() if words else None)


def string_merges(definition: str) -> str:
    """The same definition with its merges in the older "a b" string form."""
    d = json.loads(definition)
    d["model"]["merges"] = [f"{a} {b}" for a, b in d["model"]["merges"]]
    return json.dumps(d)


def with_byte_tokens(tok: Tokenizer) -> Tokenizer:
    vocab = tok.get_vocab()
    for b in range(256):
        vocab.setdefault(f"<0x{b:02X}>", len(vocab))
    return vocab


def bpe_byte_fallback() -> str:
    tok = bpe_with(unk_token="[UNK]")
    d = json.loads(tok.to_str())
    vocab = d["model"]["vocab"]
    for b in range(256):
        vocab.setdefault(f"<0x{b:02X}>", len(vocab))
    d["model"]["byte_fallback"] = True
    return json.dumps(d)


def bpe_ignore_merges() -> str:
    d = json.loads(bpe_with(unk_token="[UNK]").to_str())
    d["model"]["ignore_merges"] = True
    # A whole-word token that the merges would never build.
    d["model"]["vocab"]["hello world"] = len(d["model"]["vocab"])
    return json.dumps(d)


def unigram_with(byte_fallback: bool = False, unk: bool = True) -> str:
    tok = trained(models.Unigram(), trainers.UnigramTrainer(vocab_size=80, special_tokens=["<unk>"],
                                                            unk_token="<unk>", shrinking_factor=0.9))
    d = json.loads(tok.to_str())
    if byte_fallback:
        d["model"]["byte_fallback"] = True
        d["model"]["vocab"] += [[f"<0x{b:02X}>", -20.0] for b in range(256)]
    if not unk:
        d["model"]["unk_id"] = None
    return json.dumps(d)


def wordpiece_with(**options) -> str:
    tok = trained(models.WordPiece(unk_token="[UNK]", **options),
                  trainers.WordPieceTrainer(vocab_size=120, special_tokens=["[UNK]"]), pre_tokenizers.Whitespace())
    return without_pipeline(tok)


def wordpiece_legacy() -> str:
    d = json.loads(wordpiece_with())
    del d["model"]["type"]
    return json.dumps(d)


def wordlevel() -> str:
    tok = trained(models.WordLevel(unk_token="<unk>"), trainers.WordLevelTrainer(special_tokens=["<unk>"]),
                  pre_tokenizers.Whitespace())
    return without_pipeline(tok)


BUILT = {
    "bpe": lambda: without_pipeline(bpe_with(unk_token="[UNK]")),
    "bpe-string-merges": lambda: string_merges(without_pipeline(bpe_with(words=True, unk_token="[UNK]"))),
    "bpe-no-unk": lambda: without_pipeline(bpe_with()),
    "bpe-fuse-unk": lambda: without_pipeline(bpe_with(unk_token="[UNK]", fuse_unk=True)),
    "bpe-prefix-suffix": lambda: without_pipeline(
        bpe_with(unk_token="[UNK]", continuing_subword_prefix="##", end_of_word_suffix="</w>")),
    "bpe-byte-fallback": lambda: without_pipeline(Tokenizer.from_str(bpe_byte_fallback())),
    "bpe-ignore-merges": lambda: without_pipeline(Tokenizer.from_str(bpe_ignore_merges())),
    "bpe-dropout-zero": lambda: json.dumps({**json.loads(without_pipeline(bpe_with(unk_token="[UNK]"))),
                                            "model": {**json.loads(bpe_with(unk_token="[UNK]").to_str())["model"],
                                                      "dropout": 0.0}}),
    "unigram": lambda: unigram_with(),
    "unigram-byte-fallback": lambda: unigram_with(byte_fallback=True),
    "wordpiece": wordpiece_with,
    "wordpiece-short-words": lambda: wordpiece_with(max_input_chars_per_word=6),
    "wordpiece-legacy": wordpiece_legacy,
    "wordlevel": wordlevel,
}


@functools.lru_cache(maxsize=None)
def built(name: str):
    text = BUILT[name]()
    return vortan.HFTokenChunker.from_json(text), reference_from_str(text)


@pytest.mark.parametrize("name", list(BUILT))
def test_built_model_matches_reference(name):
    ours, ref = built(name)
    for text in ["hello", "lowest", "hello world", "unbelievably", "zzz", "é東😀", "aaaaaaaaaaaaaaaa", "x" * 300,
                 "tokenization" * 20, "", " "]:
        assert_same(ours, ref, text)

    @settings(max_examples=MAX_EXAMPLES * 2, deadline=None, derandomize=True, database=None)
    @given(st.text(alphabet=ALPHABET, max_size=40))
    def check(text):
        assert_same(ours, ref, text)

    check()


@pytest.mark.parametrize(
    "definition, text",
    [
        pytest.param(lambda: unigram_with(unk=False), "東", id="unigram-without-unk-id"),
        pytest.param(lambda: without_pipeline(bpe_with(unk_token="[MISSING]")), "東", id="bpe-unk-not-in-vocab"),
    ],
)
def test_unrepresentable_text_fails_like_the_reference(definition, text):
    text_def = definition()
    ref = reference_from_str(text_def)
    with pytest.raises(Exception):
        ref.encode(text, add_special_tokens=False)
    ours = vortan.HFTokenChunker.from_json(text_def)
    with pytest.raises(ValueError, match="^Tokenizer error: "):
        ours.count_tokens(text)
    with pytest.raises(ValueError, match="^Tokenizer error: "):
        ours.chunk(text)
    assert ours.count_tokens("hello") == len(ref.encode("hello", add_special_tokens=False).ids)


# --- decoders -------------------------------------------------------------------------------------------

# Token strings that exercise every decoder: byte tokens, metaspace and byte-level markers, prefixes, suffixes,
# padding and delimiters, contractions and punctuation for the clean-ups.
DECODER_VOCAB = [
    "<unk>", "<0x41>", "<0xE2>", "<0x82>", "<0xAC>", "<0xF0>", "<0x9F>", "<0x98>", "<0x80>", "<0xe2>", "▁", "▁the",
    "▁▁", "a▁b", "Ġ", "Ġthe", "Ã©", "âĤ", "¬", "é", "##ing", "##", "play", "</w>", "end</w>", "mid</w>dle", "<pad>",
    "|", " ", "  ", ".", " .", "?", "n't", "'m", "'s", "'ve", "'re", " do", "not", "'", "x", "東", "[CLS]", "ab",
]


def decoder_tokenizer(decoder) -> str:
    tok = Tokenizer(models.WordLevel({t: i for i, t in enumerate(DECODER_VOCAB)}, unk_token="<unk>"))
    if decoder is not None:
        tok.decoder = decoder
    tok.add_special_tokens(["[CLS]"])
    return tok.to_str()


DECODERS = {
    "none": None,
    "byte-level": decoders.ByteLevel(),
    "wordpiece": decoders.WordPiece(),
    "wordpiece-no-cleanup": decoders.WordPiece(prefix="##", cleanup=False),
    "metaspace-always": decoders.Metaspace(),
    "metaspace-never": decoders.Metaspace(prepend_scheme="never"),
    "metaspace-first": decoders.Metaspace(replacement="a", prepend_scheme="first"),
    "bpe-decoder": decoders.BPEDecoder(),
    "bpe-decoder-suffix": decoders.BPEDecoder(suffix="d"),
    "byte-fallback": decoders.ByteFallback(),
    "fuse": decoders.Fuse(),
    "strip": decoders.Strip(content=" ", left=1, right=0),
    "strip-right": decoders.Strip(content="▁", left=0, right=1),
    "replace-string": decoders.Replace("▁", " "),
    "replace-regex": decoders.Replace(tokenizers.Regex("[a-e]+"), "-"),
    "ctc": decoders.CTC(),
    "ctc-no-cleanup": decoders.CTC(pad_token="x", word_delimiter_token="|", cleanup=False),
    "sequence": decoders.Sequence(
        [decoders.Replace("▁", " "), decoders.ByteFallback(), decoders.Fuse(), decoders.Strip(content=" ", left=1, right=0)]
    ),
}


@functools.lru_cache(maxsize=None)
def with_decoder(name: str):
    text = decoder_tokenizer(DECODERS[name])
    return vortan.HFTokenChunker.from_json(text), reference_from_str(text)


@pytest.mark.parametrize("name", list(DECODERS))
def test_decoder_matches_reference(name):
    ours, ref = with_decoder(name)
    ids = list(range(len(DECODER_VOCAB) + 1))  # the last id is the added [CLS]; one past it is unknown
    for window in [ids, ids[1:5], ids[10:14], [1, 2, 3, 4], [2, 3], [5, 6, 7, 8], [10, 10, 12], [27, 27, 28, 1],
                   [len(DECODER_VOCAB) + 5], []]:
        assert ours._decode(window) == ref.decode(window, skip_special_tokens=True), window

    @settings(max_examples=MAX_EXAMPLES * 3, deadline=None, derandomize=True, database=None)
    @given(st.lists(st.integers(0, len(DECODER_VOCAB) + 1), max_size=12))
    def check(window):
        assert ours._decode(window) == ref.decode(window, skip_special_tokens=True)

    check()


def test_strip_decoder_on_a_token_of_only_the_stripped_character():
    # The reference panics when the leading and trailing cuts of one token overlap; here the token is emptied.
    definition = decoder_tokenizer(decoders.Strip(content=" ", left=1, right=1))
    ours = vortan.HFTokenChunker.from_json(definition)
    assert ours._decode([DECODER_VOCAB.index(" "), DECODER_VOCAB.index("x")]) == "x"
    assert ours._decode([DECODER_VOCAB.index("  ")]) == ""


# --- malformed and unsupported definitions --------------------------------------------------------------


def tiny(model=None, **sections) -> str:
    d = {
        "version": "1.0",
        "added_tokens": [],
        "normalizer": None,
        "pre_tokenizer": None,
        "post_processor": None,
        "decoder": None,
        "model": model or {"type": "WordLevel", "vocab": {"a": 0, "<unk>": 1}, "unk_token": "<unk>"},
    }
    d.update(sections)
    return json.dumps(d)


BPE_MODEL = {"type": "BPE", "vocab": {"a": 0, "b": 1, "ab": 2}, "merges": ["a b"]}

BAD_DEFINITIONS = [
    pytest.param("{", "not valid JSON", id="truncated-json"),
    pytest.param("[1, 2]", "top level", id="not-an-object"),
    pytest.param("{}", "model", id="no-model"),
    pytest.param(tiny({"type": "Wordz", "vocab": {}}), "Unsupported model type: Wordz", id="unknown-model"),
    pytest.param(tiny(decoder={"type": "Mystery"}), "Unsupported decoder type: Mystery", id="unknown-decoder"),
    pytest.param(tiny(decoder={"type": "Sequence", "decoders": [{"type": "Fuse"}, {"type": "Nope"}]}),
                 "Unsupported decoder type: Nope", id="unknown-decoder-in-sequence"),
    pytest.param(tiny(decoder={"type": "Strip", "content": "ab", "start": 1, "stop": 0}), "Strip",
                 id="strip-content-not-one-char"),
    pytest.param(tiny(decoder={"type": "Replace", "pattern": {"Regex": "("}, "content": ""}), "regular expression",
                 id="bad-regex"),
    pytest.param(tiny(decoder="ByteLevel"), "decoder", id="decoder-not-an-object"),
    pytest.param(tiny({**BPE_MODEL, "dropout": 0.1}), "dropout", id="bpe-dropout"),
    pytest.param(tiny({**BPE_MODEL, "merges": ["a c"]}), "c", id="merge-token-not-in-vocab"),
    pytest.param(tiny({**BPE_MODEL, "merges": ["a b c"]}), "merge 1", id="merge-three-parts"),
    pytest.param(tiny({**BPE_MODEL, "merges": [["a"]]}), "merge 1", id="merge-one-part"),
    pytest.param(tiny({**BPE_MODEL, "merges": ["b a"]}), "ba", id="merged-token-not-in-vocab"),
    pytest.param(tiny({**BPE_MODEL, "vocab": {"a": -1}}), "id", id="negative-id"),
    pytest.param(tiny({**BPE_MODEL, "vocab": ["a"]}), "vocab", id="vocab-not-an-object"),
    pytest.param(tiny({"type": "BPE", "vocab": {"a": 0}}), "merges", id="bpe-without-merges"),
    pytest.param(tiny({**BPE_MODEL, "unk_token": 3}), "unk_token", id="unk-token-not-a-string"),
    pytest.param(tiny({"type": "Unigram", "vocab": [["a", -1.0]], "unk_id": 5}), "unk_id", id="unigram-unk-outside"),
    pytest.param(tiny({"type": "Unigram", "vocab": [["a"]], "unk_id": 0}), "Unigram", id="unigram-entry"),
    pytest.param(tiny({"type": "WordPiece", "vocab": {"a": 0}, "max_input_chars_per_word": "x"}),
                 "max_input_chars_per_word", id="wordpiece-bad-limit"),
]


@pytest.mark.parametrize("definition, fragment", BAD_DEFINITIONS)
def test_bad_definitions_are_refused_with_a_message(definition, fragment, tmp_path):
    with pytest.raises(ValueError, match="^Tokenizer error: ") as info:
        vortan.HFTokenChunker.from_json(definition)
    assert fragment in str(info.value)
    path = tmp_path / "tokenizer.json"
    path.write_text(definition, encoding="utf-8")
    with pytest.raises(ValueError, match="^Tokenizer error: .*tokenizer.json"):
        vortan.HFTokenChunker(str(path), is_file=True)


def test_unreadable_files_are_tokenizer_errors(tmp_path):
    with pytest.raises(ValueError, match="^Tokenizer error: cannot open .*missing.json"):
        vortan.HFTokenChunker.from_file(str(tmp_path / "missing.json"))
    with pytest.raises(ValueError, match="^Tokenizer error: "):
        vortan.HFTokenChunker.from_file(str(tmp_path))
    good = tmp_path / "good.json"
    good.write_text(tiny(), encoding="utf-8")
    with pytest.raises(ValueError, match="^Tokenizer error: .*NUL"):
        vortan.HFTokenChunker.from_file(str(good) + "\0ignored")
    latin1 = tmp_path / "latin1.json"
    latin1.write_bytes(tiny().replace('"a"', '"\xe9"').encode("latin-1"))
    with pytest.raises(ValueError, match="^Tokenizer error: .*not valid UTF-8"):
        vortan.HFTokenChunker.from_file(str(latin1))


def test_optional_parts_may_be_missing_or_null():
    minimal = json.dumps({"model": {"type": "WordLevel", "vocab": {"a": 0, "<unk>": 1}, "unk_token": "<unk>"}})
    ours = vortan.HFTokenChunker.from_json(minimal)
    assert ours._encode("a") == [0]
    assert ours._decode([0, 1, 0]) == "a <unk> a"  # no decoder: tokens joined by spaces


def test_legacy_unigram_and_bpe_without_type_key():
    unigram = {"vocab": [["<unk>", 0.0], ["a", -1.0], ["b", -2.0], ["ab", -1.5]], "unk_id": 0}
    bpe = {"vocab": {"a": 0, "b": 1, "ab": 2}, "merges": ["a b"]}
    for model in (unigram, bpe):
        text = tiny(model)
        ref = reference_from_str(text)
        ours = vortan.HFTokenChunker.from_json(text)
        for sample in ("ab", "ba", "abab", "c"):
            if model is bpe and sample == "c":
                continue
            assert ours._encode(sample) == ref.encode(sample, add_special_tokens=False).ids


def test_added_tokens_take_the_ids_the_reference_gives_them():
    # The ids written in the file are not what the reference uses: a token found in the vocabulary takes the
    # vocabulary's id, any other the next free id after the vocabulary; empty tokens and repeats are dropped.
    def added(content, id, special):
        return {"id": id, "content": content, "special": special, "single_word": False, "lstrip": False,
                "rstrip": False, "normalized": False}

    text = tiny(
        {"type": "WordLevel", "vocab": {"a": 0, "b": 1, "<unk>": 2, "c": 7}, "unk_token": "<unk>"},
        added_tokens=[added("<x>", 500, True), added("<y>", 1, False), added("b", 9, True), added("", 3, False),
                      added("<x>", 500, True), added("<z>", 2, False)],
    )
    ref = reference_from_str(text)
    ours = vortan.HFTokenChunker.from_json(text)
    for ids in ([0, 500, 1, 3, 2], [3, 4, 5, 6, 7, 8, 9], list(range(12)), [1, 1, 4]):
        assert ours._decode(ids) == ref.decode(ids, skip_special_tokens=True), ids
    for sample in ("a<x>b<y>c", "<z><x>", "b", "a b c"):
        assert ours._encode(sample) == ref.encode(sample, add_special_tokens=False).ids, sample
