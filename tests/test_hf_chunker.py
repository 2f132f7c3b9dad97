"""HFTokenChunker: token windows of a tokenizer.json definition, its constructors and its errors."""

from __future__ import annotations

import json
import lzma
from pathlib import Path

import pytest

import vortan
from conftest import EMPTY_INPUT, invalid_overlap, pairs, utf8_len

DATA = Path(__file__).parent / "data" / "tokenizers"
LETTERS = "abcdefghijklmnopqrstuvwxyz .,\n"


def char_level(decoder=None) -> str:
    """One token per character of LETTERS (no unknown token: other characters are dropped); Fuse decoding."""
    return json.dumps({
        "added_tokens": [{"id": len(LETTERS), "content": "[SEP]", "special": True, "single_word": False,
                          "lstrip": False, "rstrip": False, "normalized": False}],
        "normalizer": None,
        "pre_tokenizer": None,
        "decoder": decoder if decoder is not None else {"type": "Fuse"},
        "model": {"type": "BPE", "vocab": {c: i for i, c in enumerate(LETTERS)}, "merges": []},
    })


CHAR_LEVEL = char_level()


def fixture_text(name: str) -> str:
    plain = DATA / f"{name}.json"
    if plain.exists():
        return plain.read_text(encoding="utf-8")
    return lzma.decompress((DATA / f"{name}.json.xz").read_bytes()).decode("utf-8")


@pytest.fixture(scope="module")
def gpt2_json():
    return fixture_text("gpt2")


def test_windows_and_their_metadata():
    chunker = vortan.HFTokenChunker(CHAR_LEVEL, chunk_size=4, overlap=1)
    chunks = chunker.chunk("abcdefghij")
    assert pairs(chunks) == [
        (text, {"token_count": e - s, "token_start": s, "token_end": e, "length": e - s, "chunk_index": i,
                "tokenizer": "huggingface"})
        for i, (text, s, e) in enumerate([("abcd", 0, 4), ("defg", 3, 7), ("ghij", 6, 10)])
    ]


def test_blank_windows_are_skipped_without_taking_an_index():
    chunker = vortan.HFTokenChunker(CHAR_LEVEL, chunk_size=2, overlap=0)
    chunks = chunker.chunk("ab  \n cd")
    assert [(c.content, c.metadata["token_start"], c.metadata["chunk_index"]) for c in chunks] == [
        ("ab", 0, 0), ("cd", 6, 1)]
    # Trimming changes the length but not the token count.
    trimmed = vortan.HFTokenChunker(CHAR_LEVEL, chunk_size=4, overlap=0).chunk("ab  cd")
    assert [(c.content, c.metadata["token_count"], c.metadata["length"]) for c in trimmed] == [("ab", 4, 2),
                                                                                             ("cd", 2, 2)]


@pytest.mark.parametrize("text", ["", "   ", "\n\t", "ÀÉÎ"])
def test_blank_text_or_text_without_tokens_is_empty_input(text):
    chunker = vortan.HFTokenChunker(CHAR_LEVEL, chunk_size=4, overlap=1)
    with pytest.raises(ValueError, match=f"^{EMPTY_INPUT}$"):
        chunker.chunk(text)
    if text in ("", "ÀÉÎ"):
        assert chunker.count_tokens(text) == 0


def test_special_tokens_are_dropped_from_the_decoded_text():
    chunker = vortan.HFTokenChunker(CHAR_LEVEL, chunk_size=5, overlap=0)
    assert chunker._decode([0, len(LETTERS), 1]) == "ab"
    assert chunker._encode("a[SEP]b") == [0, len(LETTERS), 1]
    assert [c.content for c in chunker.chunk("a[SEP]b")] == ["ab"]
    # A text of special tokens only has ids, so it is not empty input, but every window decodes to nothing.
    assert chunker.chunk("[SEP][SEP]") == []


def test_counts():
    chunker = vortan.HFTokenChunker(CHAR_LEVEL)
    assert chunker.count_tokens("") == 0
    assert chunker.count_tokens("hello world") == 11


@pytest.mark.parametrize("size, overlap", [(0, 0), (4, 4), (4, 9)])
def test_overlap_not_below_size_is_refused_before_loading(size, overlap, tmp_path):
    message = f"^{invalid_overlap(size, overlap).replace('(', '[(]').replace(')', '[)]')}$"
    for make in (
        lambda: vortan.HFTokenChunker(CHAR_LEVEL, chunk_size=size, overlap=overlap),
        lambda: vortan.HFTokenChunker.from_json("{not json", chunk_size=size, overlap=overlap),
        lambda: vortan.HFTokenChunker.from_file(str(tmp_path / "missing.json"), chunk_size=size, overlap=overlap),
        lambda: vortan.HFTokenChunker(str(tmp_path / "missing.json"), True, size, overlap),
        lambda: vortan.HFTokenChunker.from_tokenizer(Serialisable(CHAR_LEVEL), chunk_size=size, overlap=overlap),
    ):
        with pytest.raises(ValueError, match=message):
            make()


class Serialisable:
    def __init__(self, result):
        self.result = result
        self.calls = 0

    def to_str(self):
        self.calls += 1
        if isinstance(self.result, Exception):
            raise self.result
        return self.result


class WithoutToStr:
    pass


def test_from_tokenizer_takes_the_definition_from_to_str():
    source = Serialisable(CHAR_LEVEL)
    chunker = vortan.HFTokenChunker.from_tokenizer(source, chunk_size=3, overlap=0)
    assert source.calls == 1
    assert [c.content for c in chunker.chunk("abcdef")] == ["abc", "def"]


def test_from_tokenizer_with_the_real_package(gpt2_json):
    tokenizers = pytest.importorskip("tokenizers")
    ref = tokenizers.Tokenizer.from_str(gpt2_json)
    chunker = vortan.HFTokenChunker.from_tokenizer(ref, chunk_size=8, overlap=2)
    ref.no_truncation()  # the definition truncates at 50 tokens; the chunker never truncates
    text = "Hello world, this is a test of the tokenizer. " * 20
    assert chunker.count_tokens(text) == len(ref.encode(text, add_special_tokens=False).ids)


EXPECTED_TOKENIZER = "^Expected Hugging Face tokenizer with a to_str\\(\\) method or a JSON string$"


@pytest.mark.parametrize("tokenizer", [CHAR_LEVEL, WithoutToStr(), Serialisable(RuntimeError("boom")), None])
def test_from_tokenizer_without_a_working_to_str(tokenizer):
    with pytest.raises(ValueError, match=EXPECTED_TOKENIZER):
        vortan.HFTokenChunker.from_tokenizer(tokenizer)


def test_from_tokenizer_conversions():
    with pytest.raises(TypeError, match="tokenizer"):
        vortan.HFTokenChunker.from_tokenizer(Serialisable(42))
    source = Serialisable(CHAR_LEVEL)
    with pytest.raises(OverflowError):
        vortan.HFTokenChunker.from_tokenizer(source, chunk_size=-1)
    with pytest.raises(TypeError, match="overlap"):
        vortan.HFTokenChunker.from_tokenizer(source, overlap=1.5)
    assert source.calls == 0  # sizes are converted before to_str() is called
    with pytest.raises(ValueError, match="^Tokenizer error: "):
        vortan.HFTokenChunker.from_tokenizer(Serialisable("{}"))


def test_constructor_forms(tmp_path):
    path = tmp_path / "tokenizer.json"
    path.write_text(CHAR_LEVEL, encoding="utf-8")
    text = "the quick brown fox"
    expected = pairs(vortan.HFTokenChunker.from_json(CHAR_LEVEL, 6, 2).chunk(text))
    assert pairs(vortan.HFTokenChunker(str(path), is_file=True, chunk_size=6, overlap=2).chunk(text)) == expected
    assert pairs(vortan.HFTokenChunker.from_file(str(path), chunk_size=6, overlap=2).chunk(text)) == expected
    assert pairs(vortan.HFTokenChunker(json_or_path=CHAR_LEVEL, chunk_size=6, overlap=2).chunk(text)) == expected
    # Defaults: 512 tokens, overlap 50.
    long_text = "ab" * 600
    starts = [c.metadata["token_start"] for c in vortan.HFTokenChunker(CHAR_LEVEL).chunk(long_text)]
    assert starts == [0, 462, 924]
    with pytest.raises(ValueError, match="^Tokenizer error: "):
        vortan.HFTokenChunker(str(tmp_path / "nope.json"), is_file=True)
    with pytest.raises(ValueError, match="^Tokenizer error: "):
        vortan.HFTokenChunker(str(path))  # a path without is_file is taken as JSON text


def test_argument_conversion_errors():
    chunker = vortan.HFTokenChunker(CHAR_LEVEL)
    with pytest.raises(TypeError, match="text"):
        chunker.chunk(1)
    with pytest.raises(TypeError, match="text"):
        chunker.count_tokens(b"abc")
    with pytest.raises(TypeError, match="json_or_path"):
        vortan.HFTokenChunker(3)
    with pytest.raises(OverflowError):
        vortan.HFTokenChunker(CHAR_LEVEL, chunk_size=-5)


def test_windows_equal_the_reference_decoding(gpt2_json):
    tokenizers = pytest.importorskip("tokenizers")
    ref = tokenizers.Tokenizer.from_str(gpt2_json)
    ref.no_truncation()  # the definition truncates at 50 tokens
    text = ("Chunking splits long documents into windows.  Each window is decoded again, so the text of a chunk "
            "is what the tokenizer gives back: naïve café, 東京, emoji 😀👍🏽 and all.\n\n") * 4
    chunker = vortan.HFTokenChunker.from_json(gpt2_json, chunk_size=7, overlap=3)
    ids = ref.encode(text, add_special_tokens=False).ids
    expected = []
    for s in range(0, len(ids), 4):
        e = min(len(ids), s + 7)
        content = ref.decode(ids[s:e], skip_special_tokens=True).strip()
        if content:
            expected.append((content, s, e))
        if e >= len(ids):
            break
    got = [(c.content, c.metadata["token_start"], c.metadata["token_end"]) for c in chunker.chunk(text)]
    assert got == expected
    # A window boundary inside an emoji decodes to replacement characters instead of failing.
    assert any("\ufffd" in content for content, _, _ in got)


def test_decoded_content_follows_the_normalizer():
    chunker = vortan.HFTokenChunker.from_file(str(DATA / "wordpiece-tiny-1k.json"), chunk_size=50, overlap=0)
    chunks = chunker.chunk("HELLO WORLD, THE END.")
    assert chunks and all(c.content == c.content.lower() for c in chunks)
    assert "hello" in chunks[0].content


def test_parallel_batches_equal_sequential_results(gpt2_json):
    chunker = vortan.HFTokenChunker.from_json(gpt2_json, chunk_size=16, overlap=4)
    texts = [f"Document {i}: " + "lorem ipsum dolor sit amet, " * (i % 17 + 1) + "東京😀" * (i % 3) for i in range(120)]
    texts[5] = "   "
    expected = [chunker.chunk(t) if t.strip() else [] for t in texts]
    for _ in range(3):
        assert [pairs(x) for x in chunker.par_chunk_texts(texts)] == [pairs(x) for x in expected]
    docs = [vortan.Document(t, {"source": i}) for i, t in enumerate(texts)]
    sequential = chunker.chunk_documents(docs)
    assert pairs(chunker.par_chunk_documents(docs)) == pairs(sequential)
    assert {c.metadata["doc_index"] for c in sequential} == set(range(120)) - {5}
    assert all(c.metadata["tokenizer"] == "huggingface" and c.metadata["length"] == utf8_len(c.content)
               for c in sequential)
