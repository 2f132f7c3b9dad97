"""RecursiveChunker: cut at the coarsest separator first, recurse into long pieces, merge with overlap."""

import os
import random

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import vortan
from conftest import (
    DEFAULT_SEPARATORS,
    EMPTY_INPUT,
    WHITESPACE,
    invalid_chunk_size,
    invalid_overlap,
    is_blank,
    pairs,
    run_python,
    ustrip,
    utf8_len,
)

MAX_EXAMPLES = int(os.environ.get("VORTAN_MAX_EXAMPLES", "100"))


# --------------------------------------------------------------------------------------------- reference model


def reference_chunks(text, chunk_size, overlap, separators=DEFAULT_SEPARATORS):
    """A slow, plain rendering of the recursive chunker: returns the chunk texts."""
    pieces = []

    def character_split(t):
        return [t[i : i + chunk_size] for i in range(0, len(t), chunk_size)]

    def split(t, seps):
        if utf8_len(t) <= chunk_size:
            pieces.append(t)
            return
        for i, sep in enumerate(seps):
            if sep == "":
                pieces.extend(character_split(t))
                return
            if sep not in t:
                continue
            starts = []
            at = t.find(sep)
            while at != -1:
                starts.append(at)
                at = t.find(sep, at + len(sep))
            bounds = [0] + starts + [len(t)]
            parts = [t[a:b] for a, b in zip(bounds, bounds[1:]) if b > a]
            for part in parts:
                if utf8_len(part) <= chunk_size:
                    pieces.append(part)
                elif i == len(seps) - 1:
                    pieces.extend(character_split(part))
                else:
                    split(part, seps[i + 1 :])
            return
        pieces.extend(character_split(t))

    split(text, list(separators))

    chunks, window = [], []

    def emit():
        joined = ustrip("".join(window))
        if joined:
            chunks.append(joined)

    for piece in pieces:
        size = utf8_len(piece)
        if window and sum(map(utf8_len, window)) + size > chunk_size:
            emit()
            while window and (
                sum(map(utf8_len, window)) > overlap or sum(map(utf8_len, window)) + size > chunk_size
            ):
                window.pop(0)
        window.append(piece)
    if window:
        emit()
    return chunks


def chunk_texts(text, chunk_size, overlap, separators=None):
    return [d.content for d in vortan.RecursiveChunker(chunk_size, overlap, separators).chunk(text)]


# ---------------------------------------------------------------------------------------------- worked examples

CASES = [
    pytest.param("aaaa bbbb cccc dddd", 9, 4, None, ["aaaa bbbb", "cccc", "dddd"], id="piece-larger-than-overlap"),
    pytest.param(
        "one two three four five six", 11, 4, None, ["one two", "two three", "four five", "six"], id="overlap-carried"
    ),
    pytest.param(
        "Hello world. This is a test.", 12, 5, None, ["Hello world.", ". This is a", "is a test."],
        id="sentence-separator-starts-next-piece",
    ),
    pytest.param("abcdefghij", 4, 1, None, ["abcd", "efgh", "ij"], id="character-split-no-partial-overlap"),
    pytest.param("\u00e9" * 12, 10, 0, None, ["\u00e9" * 10, "\u00e9" * 2], id="character-split-counts-characters"),
    pytest.param("First para.\n\nSecond para.", 15, 0, None, ["First para.", "Second para."], id="paragraphs-trimmed"),
    pytest.param("  hello world \n", 100, 10, None, ["hello world"], id="fits-trimmed"),
    pytest.param("ab cd", 5, 0, None, ["ab cd"], id="exactly-chunk-size"),
    pytest.param("ab cd", 4, 0, None, ["ab", "cd"], id="one-byte-over"),
    pytest.param("a b\nc d", 3, 0, None, ["a b", "c", "d"], id="coarsest-separator-first"),
    pytest.param("x\n\nfoo bar baz", 8, 0, None, ["x\n\nfoo", "bar baz"], id="recurse-with-finer-separators-only"),
    pytest.param("abc\n\n   \n\ndef", 5, 0, None, ["abc", "def"], id="blank-window-dropped"),
    pytest.param("\u00e9\u00e9\u00e9 \u00e9\u00e9\u00e9", 7, 0, None, ["\u00e9\u00e9\u00e9", "\u00e9\u00e9\u00e9"],
                 id="sizes-in-bytes"),
    pytest.param("a|b|c", 2, 0, ["|"], ["a", "|b", "|c"], id="separator-starts-piece"),
    pytest.param("|ab|cd", 3, 0, ["|"], ["|ab", "|cd"], id="separator-at-start-gives-no-empty-piece"),
    pytest.param("aaaaa", 3, 0, ["aa"], ["aa", "aaa"], id="occurrences-do-not-overlap"),
    pytest.param("abcdefghij\nxy", 4, 0, ["\n"], ["abcd", "efgh", "ij", "xy"], id="no-empty-separator-still-cuts"),
    pytest.param("ab cd ef", 3, 0, ["", " "], ["ab", "cd", "ef"], id="empty-separator-first"),
    pytest.param("ab cd ef", 3, 0, [], ["ab", "cd", "ef"], id="empty-separator-list"),
    pytest.param("ab cd ef gh", 5, 0, ["\n", ";"], ["ab cd", "ef g", "h"], id="no-separator-occurs"),
    pytest.param("aa bb-cc dd", 6, 0, ["-", " "], ["aa bb", "-cc dd"], id="custom-order-dash-first"),
    pytest.param("aa bb-cc dd", 6, 0, [" ", "-"], ["aa", "bb-cc", "dd"], id="custom-order-space-first"),
    pytest.param("a-b c-d", 3, 0, ["-", " "], ["a-b", "c", "-d"], id="custom-recurse-into-long-piece"),
    pytest.param("Stop! Go? Now. End", 6, 0, None, ["Stop", "! Go", "? Now", ". End"],
                 id="each-terminator-starts-a-piece"),
    pytest.param("aa bb cc dd ee", 8, 3, None, ["aa bb cc", "cc dd", "dd ee"], id="overlap-equal-to-piece"),
    pytest.param("\u00e9" * 5 + " " + "x" * 3, 6, 0, None, ["\u00e9" * 5, "xxx"],
                 id="multibyte-run-not-cut-mid-character"),
]


@pytest.mark.parametrize("text, size, overlap, separators, expected", CASES)
def test_worked_examples(text, size, overlap, separators, expected):
    assert chunk_texts(text, size, overlap, separators) == expected


@pytest.mark.parametrize("text, size, overlap, separators, expected", CASES)
def test_reference_model_agrees_with_worked_examples(text, size, overlap, separators, expected):
    seps = DEFAULT_SEPARATORS if separators is None else separators
    assert reference_chunks(text, size, overlap, seps) == expected


def test_metadata_is_chunk_index_and_length():
    chunks = vortan.RecursiveChunker(chunk_size=10, overlap=0).chunk("\u00e9" * 12)
    assert [d.metadata for d in chunks] == [
        {"chunk_index": 0, "length": 20},
        {"chunk_index": 1, "length": 4},
    ]


def test_fitting_text_is_one_trimmed_chunk():
    chunks = vortan.RecursiveChunker(chunk_size=50, overlap=0).chunk("\u3000 caf\u00e9 au lait\n\n")
    assert pairs(chunks) == [("caf\u00e9 au lait", {"chunk_index": 0, "length": 13})]


def test_chunk_index_skips_dropped_windows():
    chunks = vortan.RecursiveChunker(chunk_size=5, overlap=0).chunk("abc\n\n   \n\ndef")
    assert pairs(chunks) == [("abc", {"chunk_index": 0, "length": 3}), ("def", {"chunk_index": 1, "length": 3})]


def test_chunks_never_start_with_line_breaks():
    text = "\n\n".join(f"Paragraph number {i} has some words." for i in range(10))
    for d in vortan.RecursiveChunker(chunk_size=60, overlap=20).chunk(text):
        assert not d.content.startswith("\n") and not d.content.endswith("\n")


def test_defaults_are_1000_bytes_and_120_overlap():
    words = " ".join(f"w{i:03d}" + "x" * (i % 7) for i in range(600))
    expected = reference_chunks(words, 1000, 120)
    assert len(expected) > 2
    assert chunk_texts(words, 1000, 120) == expected
    assert [d.content for d in vortan.RecursiveChunker().chunk(words)] == expected
    assert [d.content for d in vortan.RecursiveChunker(separators=None).chunk(words)] == expected


def test_default_size_boundary():
    text = "abcd " * 199 + "abcd"  # 999 bytes
    assert len(vortan.RecursiveChunker().chunk(text + "z")) == 1
    assert len(vortan.RecursiveChunker().chunk(text + "zz")) == 2


def test_separators_accept_a_tuple():
    assert chunk_texts("a-b c-d", 3, 0, ("-", " ")) == chunk_texts("a-b c-d", 3, 0, ["-", " "])


# ------------------------------------------------------------------------------------------------------ errors

ERROR_CASES = [
    pytest.param("abc", 10, 10, invalid_overlap(10, 10), id="overlap-equal-size"),
    pytest.param("abc", 100, 150, "Invalid chunk overlap: 150 (must be strictly less than chunk_size 100)",
                 id="overlap-above-size"),
    pytest.param("abc", 0, 0, invalid_chunk_size(0), id="zero-size-zero-overlap"),
    pytest.param("abc", 0, 5, invalid_chunk_size(0), id="zero-size-before-overlap"),
    pytest.param("", 0, 5, EMPTY_INPUT, id="empty-before-sizes"),
    pytest.param(" \t\n\u2003", 10, 20, EMPTY_INPUT, id="unicode-blank-before-overlap"),
]


@pytest.mark.parametrize("text, size, overlap, message", ERROR_CASES)
def test_errors(text, size, overlap, message):
    chunker = vortan.RecursiveChunker(chunk_size=size, overlap=overlap)  # builds without checking
    with pytest.raises(ValueError) as info:
        chunker.chunk(text)
    assert str(info.value) == message


def test_overlap_one_below_size_is_fine():
    assert chunk_texts("aaa bbb ccc", 4, 3) == reference_chunks("aaa bbb ccc", 4, 3)


# -------------------------------------------------------------------------------------------------- properties

ALPHABET = ["a", "b", "Z", "\u00e9", "\u65e5", "\U0001F600", " ", "\n", "\t", ".", "!", "?", "\u00a0", "\u3000", "-"]
TOKENS = ALPHABET + ["\n\n", ". ", "! ", "? ", "word", "longerword", "  ", "\r\n", "\x1f", "\u2028", "\x00"]

texts = st.lists(st.sampled_from(TOKENS), max_size=80).map("".join).filter(lambda t: not is_blank(t))
sizes = st.integers(min_value=1, max_value=40)


@st.composite
def size_and_overlap(draw):
    size = draw(sizes)
    return size, draw(st.integers(min_value=0, max_value=size - 1))


custom_separators = st.lists(st.sampled_from(["\n\n", "\n", " ", "-", ". ", "a", "", "\u00e9", "ab"]), max_size=5)


@settings(deadline=None, max_examples=MAX_EXAMPLES)
@given(text=texts, so=size_and_overlap())
def test_matches_reference_model(text, so):
    size, overlap = so
    chunks = vortan.RecursiveChunker(chunk_size=size, overlap=overlap).chunk(text)
    assert [d.content for d in chunks] == reference_chunks(text, size, overlap)
    assert [d.metadata for d in chunks] == [
        {"chunk_index": i, "length": utf8_len(d.content)} for i, d in enumerate(chunks)
    ]


@settings(deadline=None, max_examples=MAX_EXAMPLES)
@given(text=texts, so=size_and_overlap(), separators=custom_separators)
def test_matches_reference_model_with_custom_separators(text, so, separators):
    size, overlap = so
    assert chunk_texts(text, size, overlap, separators) == reference_chunks(text, size, overlap, separators)


@settings(deadline=None, max_examples=MAX_EXAMPLES)
@given(text=texts, so=size_and_overlap())
def test_chunks_are_substrings_and_bounded(text, so):
    size, overlap = so
    for d in vortan.RecursiveChunker(chunk_size=size, overlap=overlap).chunk(text):
        assert d.content in text
        assert d.content == ustrip(d.content) and d.content
        # Only a single run from the character split may exceed the byte budget, and it has at most
        # chunk_size characters.
        assert utf8_len(d.content) <= size or len(d.content) <= size


@settings(deadline=None, max_examples=MAX_EXAMPLES)
@given(text=texts, size=sizes)
def test_without_overlap_every_visible_character_appears_once_in_order(text, size):
    chunks = chunk_texts(text, size, 0)
    assert "".join(visible(c) for c in chunks) == visible(text)


def visible(s):
    return "".join(ch for ch in s if ch not in WHITESPACE)


@settings(deadline=None, max_examples=MAX_EXAMPLES)
@given(text=texts, so=size_and_overlap())
def test_overlapped_chunks_still_cover_the_text_in_order(text, so):
    size, overlap = so
    chunks = chunk_texts(text, size, overlap)
    # Every chunk can be located in the text at or after the previous chunk's start.
    position = 0
    for c in chunks:
        found = text.find(c, position)
        assert found != -1
        position = found
    assert visible(text)[:1] == visible(chunks[0])[:1]
    assert visible(text)[-1:] == visible(chunks[-1])[-1:]


# Separators that begin with a line break, overlap themselves, run past the end of the piece they are looked for
# in, or are long; texts made of the same material.
LINE_TOKENS = ["a", "b", "x", " ", "\n", "\n\n", "\n\n\n", "\nab", "\n    def f", "b\n", "\u00e9", "\t", "-",
               "\nexport function g", "\nexport func"]
line_texts = st.lists(st.sampled_from(LINE_TOKENS), max_size=60).map("".join).filter(lambda t: not is_blank(t))
line_separators = st.lists(
    st.sampled_from(["\n\n", "\n", "\n\n\n", "\n\n\n\n", "\nab", "\n ", "\n    def ", "b\n", "\nexport function ",
                     "x", " ", "", "a\n"]),
    max_size=6,
)


@settings(deadline=None, max_examples=MAX_EXAMPLES)
@given(text=line_texts, so=size_and_overlap(), separators=line_separators)
def test_matches_reference_model_with_line_separators(text, so, separators):
    size, overlap = so
    assert chunk_texts(text, size, overlap, separators) == reference_chunks(text, size, overlap, separators)


LINE_CASES = [
    pytest.param("a\n\n\nb\n\n\n\nc", 3, ["\n\n", "\n"], id="blank-line-runs-cut-greedily"),
    pytest.param("aaaa\n\nbcccc", 4, ["\nb", "\n\n", "\n"], id="match-past-the-piece-end-is-not-in-it"),
    pytest.param("one\nexport function f() {}\nexport func x", 12, ["\nexport function ", "\n", " "],
                 id="long-separator-and-its-prefix"),
    pytest.param("p-q\nr-s\nt", 3, ["-", "\n", ""], id="scanned-separator-before-line-separator"),
]


@pytest.mark.parametrize("text, size, separators", LINE_CASES)
def test_line_separator_cases_match_reference(text, size, separators):
    expected = reference_chunks(text, size, 0, separators)
    assert len(expected) > 1
    assert chunk_texts(text, size, 0, separators) == expected


def test_a_long_separator_list_nesting_deep_does_not_exhaust_the_stack():
    # Every separator occurs once, the last listed first, so each level cuts off one short piece and passes the
    # rest down: the pieces nest as deep as the list is long, in the calling thread and in the pool's.
    result = run_python(
        """
        import vortan
        n = 30_000
        separators = [f"\\n{i}:" for i in range(n)]
        text = "".join(f"\\n{i}: x" for i in reversed(range(n)))
        chunker = vortan.RecursiveChunker(10, 0, separators)
        chunks = [d.content for d in chunker.chunk(text)]
        assert "".join(chunks).replace("\\n", "") == text.replace("\\n", ""), "chunks do not cover the text"
        batch = chunker.par_chunk_documents([vortan.Document(text, {})] * 2)
        assert [d.content for d in batch] == chunks * 2
        print(len(chunks))
        """
    )
    assert result.returncode == 0, result.stderr
    assert int(result.stdout) > 10_000


def test_large_text_matches_reference():
    rng = random.Random(7)
    pieces = ["word", "longerword", "\u00e9t\u00e9", "\U0001F600", " ", ". ", "! ", "\n", "\n\n", "x" * 90]
    text = "".join(rng.choice(pieces) for _ in range(20_000))
    assert chunk_texts(text, 200, 40) == reference_chunks(text, 200, 40)
