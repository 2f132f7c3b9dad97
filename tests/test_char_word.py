"""CharacterChunker and WordChunker: fixed windows of characters or words with an overlap."""

import os
import random
import re

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import vortan
from conftest import EMPTY_INPUT, WHITESPACE, invalid_chunk_size, invalid_overlap, is_blank, pairs, ustrip, utf8_len

MAX_EXAMPLES = int(os.environ.get("VORTAN_MAX_EXAMPLES", "100"))


# ------------------------------------------------------------------------------------------- reference models


def windows(n, size, overlap):
    """Window ranges: start at 0, step size - overlap, stop after the first window that reaches n."""
    step = size - overlap
    start, out = 0, []
    while True:
        end = min(n, start + size)
        out.append((start, end))
        if start + size >= n:
            return out
        start += step


def reference_characters(text, size, overlap):
    out = []
    for s, e in windows(len(text), size, overlap):
        content = ustrip(text[s:e])
        if content:
            meta = {"length": utf8_len(content), "char_count": e - s, "start_char": s, "end_char": e,
                    "chunk_index": len(out)}
            out.append((content, meta))
    return out


WORD_BREAK = re.compile("[" + re.escape("".join(sorted(WHITESPACE))) + "]+")


def split_words(text):
    return [w for w in WORD_BREAK.split(text) if w]


def reference_words(text, size, overlap):
    words = split_words(text)
    out = []
    for s, e in windows(len(words), size, overlap):
        content = " ".join(words[s:e])
        out.append((content, {"length": utf8_len(content), "word_count": e - s, "start_word": s, "end_word": e,
                              "chunk_index": len(out)}))
    return out


def char_chunks(text, size, overlap):
    return pairs(vortan.CharacterChunker(chunk_size=size, overlap=overlap).chunk(text))


def word_chunks(text, size, overlap):
    return pairs(vortan.WordChunker(chunk_size=size, overlap=overlap).chunk(text))


def cmeta(length, count, start, end, index):
    return {"length": length, "char_count": count, "start_char": start, "end_char": end, "chunk_index": index}


def wmeta(length, count, start, end, index):
    return {"length": length, "word_count": count, "start_word": start, "end_word": end, "chunk_index": index}


# ------------------------------------------------------------------------------------------ character windows

CHARACTER_CASES = [
    pytest.param("abcdefghij", 4, 2, [
        ("abcd", cmeta(4, 4, 0, 4, 0)), ("cdef", cmeta(4, 4, 2, 6, 1)),
        ("efgh", cmeta(4, 4, 4, 8, 2)), ("ghij", cmeta(4, 4, 6, 10, 3)),
    ], id="window-at-6-reaches-end-so-8-is-never-used"),
    pytest.param("abcdefg", 4, 2, [
        ("abcd", cmeta(4, 4, 0, 4, 0)), ("cdef", cmeta(4, 4, 2, 6, 1)), ("efg", cmeta(3, 3, 4, 7, 2)),
    ], id="last-window-short"),
    pytest.param("hello", 100, 10, [("hello", cmeta(5, 5, 0, 5, 0))], id="shorter-than-size"),
    pytest.param("abcde", 5, 0, [("abcde", cmeta(5, 5, 0, 5, 0))], id="exactly-size"),
    pytest.param("\u20ac" * 10, 4, 0, [
        ("\u20ac" * 4, cmeta(12, 4, 0, 4, 0)), ("\u20ac" * 4, cmeta(12, 4, 4, 8, 1)),
        ("\u20ac" * 2, cmeta(6, 2, 8, 10, 2)),
    ], id="three-byte-characters-count-once"),
    pytest.param("\U0001F600" * 5, 2, 0, [
        ("\U0001F600" * 2, cmeta(8, 2, 0, 2, 0)), ("\U0001F600" * 2, cmeta(8, 2, 2, 4, 1)),
        ("\U0001F600", cmeta(4, 1, 4, 5, 2)),
    ], id="four-byte-characters-count-once"),
    pytest.param("e\u0301e\u0301", 2, 0, [("e\u0301", cmeta(3, 2, 0, 2, 0)), ("e\u0301", cmeta(3, 2, 2, 4, 1))],
                 id="combining-mark-is-its-own-character"),
    pytest.param("ab" + "\n" * 8 + "cd", 4, 0, [("ab", cmeta(2, 4, 0, 4, 0)), ("cd", cmeta(2, 4, 8, 12, 1))],
                 id="blank-window-skipped-without-index"),
    pytest.param("  abc  def", 5, 0, [("abc", cmeta(3, 5, 0, 5, 0)), ("def", cmeta(3, 5, 5, 10, 1))],
                 id="offsets-refer-to-unstripped-text"),
    pytest.param("abcd", 2, 1, [
        ("ab", cmeta(2, 2, 0, 2, 0)), ("bc", cmeta(2, 2, 1, 3, 1)), ("cd", cmeta(2, 2, 2, 4, 2)),
    ], id="overlap-one-below-size-steps-by-one"),
    pytest.param("a\u3000\u3000b", 2, 0, [("a", cmeta(1, 2, 0, 2, 0)), ("b", cmeta(1, 2, 2, 4, 1))],
                 id="unicode-whitespace-stripped"),
    pytest.param("a\x1fb", 2, 0, [("a\x1f", cmeta(2, 2, 0, 2, 0)), ("b", cmeta(1, 1, 2, 3, 1))],
                 id="control-character-is-not-whitespace"),
]


@pytest.mark.parametrize("text, size, overlap, expected", CHARACTER_CASES)
def test_character_windows(text, size, overlap, expected):
    assert char_chunks(text, size, overlap) == expected


@pytest.mark.parametrize("text, size, overlap, expected", CHARACTER_CASES)
def test_character_reference_agrees_with_examples(text, size, overlap, expected):
    assert reference_characters(text, size, overlap) == expected


def test_character_defaults_are_1000_and_200():
    text = "x" * 1500
    chunks = vortan.CharacterChunker().chunk(text)
    assert [(d.metadata["start_char"], d.metadata["end_char"]) for d in chunks] == [(0, 1000), (800, 1500)]


# ----------------------------------------------------------------------------------------------- word windows

WORD_CASES = [
    pytest.param("a b c d e", 3, 1, [("a b c", wmeta(5, 3, 0, 3, 0)), ("c d e", wmeta(5, 3, 2, 5, 1))],
                 id="stops-once-a-window-reaches-the-end"),
    pytest.param("one\n\ntwo\tthree", 5, 0, [("one two three", wmeta(13, 3, 0, 3, 0))],
                 id="whitespace-collapses-to-single-spaces"),
    pytest.param("  lead and trail  ", 2, 0, [("lead and", wmeta(8, 2, 0, 2, 0)), ("trail", wmeta(5, 1, 2, 3, 1))],
                 id="outer-whitespace-ignored"),
    pytest.param("a b c d e", 2, 0, [
        ("a b", wmeta(3, 2, 0, 2, 0)), ("c d", wmeta(3, 2, 2, 4, 1)), ("e", wmeta(1, 1, 4, 5, 2)),
    ], id="last-window-short"),
    pytest.param("a b c d e f", 4, 2, [("a b c d", wmeta(7, 4, 0, 4, 0)), ("c d e f", wmeta(7, 4, 2, 6, 1))],
                 id="exact-end"),
    pytest.param("w1\u00a0w2\u3000w3\u2028w4\x85w5", 10, 0, [("w1 w2 w3 w4 w5", wmeta(14, 5, 0, 5, 0))],
                 id="unicode-whitespace-separates-words"),
    pytest.param("a\u200bb c\x1fd", 10, 0, [("a\u200bb c\x1fd", wmeta(9, 2, 0, 2, 0))],
                 id="zero-width-space-and-control-do-not-separate"),
    pytest.param("caf\u00e9 \u65e5\u672c", 1, 0, [("caf\u00e9", wmeta(5, 1, 0, 1, 0)),
                                                  ("\u65e5\u672c", wmeta(6, 1, 1, 2, 1))],
                 id="length-in-bytes"),
    pytest.param("a,b;c", 1, 0, [("a,b;c", wmeta(5, 1, 0, 1, 0))], id="punctuation-is-part-of-word"),
]


@pytest.mark.parametrize("text, size, overlap, expected", WORD_CASES)
def test_word_windows(text, size, overlap, expected):
    assert word_chunks(text, size, overlap) == expected


@pytest.mark.parametrize("text, size, overlap, expected", WORD_CASES)
def test_word_reference_agrees_with_examples(text, size, overlap, expected):
    assert reference_words(text, size, overlap) == expected


def test_word_defaults_are_200_and_20():
    text = " ".join(f"w{i}" for i in range(300))
    chunks = vortan.WordChunker().chunk(text)
    assert [(d.metadata["start_word"], d.metadata["end_word"]) for d in chunks] == [(0, 200), (180, 300)]


# ------------------------------------------------------------------------------------------------------ errors

CLASSES = [pytest.param(vortan.CharacterChunker, id="character"), pytest.param(vortan.WordChunker, id="word")]

ERROR_CASES = [
    pytest.param("   ", 10, 2, EMPTY_INPUT, id="spaces-only"),
    pytest.param("\n\u00a0\t", 0, 0, EMPTY_INPUT, id="blank-before-zero-size"),
    pytest.param("text", 0, 0, invalid_chunk_size(0), id="zero-size"),
    pytest.param("text", 0, 3, invalid_chunk_size(0), id="zero-size-before-overlap"),
    pytest.param("text", 4, 4, invalid_overlap(4, 4), id="overlap-equals-size"),
    pytest.param("text", 4, 9, invalid_overlap(4, 9), id="overlap-above-size"),
]


@pytest.mark.parametrize("cls", CLASSES)
@pytest.mark.parametrize("text, size, overlap, message", ERROR_CASES)
def test_errors(cls, text, size, overlap, message):
    chunker = cls(chunk_size=size, overlap=overlap)  # nothing is checked when building
    with pytest.raises(ValueError) as info:
        chunker.chunk(text)
    assert str(info.value) == message


@pytest.mark.parametrize("cls", CLASSES)
def test_spaces_only_document_is_skipped(cls):
    chunker = cls(chunk_size=3, overlap=1)
    docs = [vortan.Document("     "), vortan.Document("a b c d")]
    result = chunker.chunk_documents(docs)
    assert result and all(d.metadata["doc_index"] == 1 for d in result)


# -------------------------------------------------------------------------------------------------- properties

ALPHABET = ["a", "b", "\u00e9", "\u65e5", "\U0001F600", " ", "  ", "\n", "\t", "\u00a0", "\u3000", "\x1f", ".", "word"]
texts = st.lists(st.sampled_from(ALPHABET), max_size=80).map("".join).filter(lambda t: not is_blank(t))


@st.composite
def size_and_overlap(draw, max_size):
    size = draw(st.integers(min_value=1, max_value=max_size))
    return size, draw(st.integers(min_value=0, max_value=size - 1))


@settings(deadline=None, max_examples=MAX_EXAMPLES)
@given(text=texts, so=size_and_overlap(30))
def test_character_chunker_matches_reference(text, so):
    size, overlap = so
    result = char_chunks(text, size, overlap)
    assert result == reference_characters(text, size, overlap)
    for content, meta in result:
        assert content in text
        assert text[meta["start_char"] : meta["end_char"]].find(content) != -1


@settings(deadline=None, max_examples=MAX_EXAMPLES)
@given(text=texts, so=size_and_overlap(12))
def test_word_chunker_matches_reference(text, so):
    size, overlap = so
    assert word_chunks(text, size, overlap) == reference_words(text, size, overlap)


def big_text(seed, n):
    rng = random.Random(seed)
    pieces = ["alpha", "\u00e9t\u00e9", "\u65e5\u672c", "\U0001F600", " ", " ", "\n", "\n\n\n\n\n\n", "\t", "x"]
    return "".join(rng.choice(pieces) for _ in range(n))


def test_large_text_character_windows_match_reference():
    text = big_text(1, 40_000)
    assert char_chunks(text, 97, 13) == reference_characters(text, 97, 13)


def test_large_text_word_windows_match_reference():
    text = big_text(2, 40_000)
    assert word_chunks(text, 50, 7) == reference_words(text, 50, 7)
