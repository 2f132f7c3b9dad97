"""ContextualChunker: recursive chunks prefixed with a context line (document title and position)."""

import os

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from conftest import EMPTY_INPUT, contents, invalid_chunk_size, invalid_overlap, is_blank, ustrip, utf8_len
from vortan import ContextualChunker, RecursiveChunker

MAX_EXAMPLES = int(os.environ.get("VORTAN_MAX_EXAMPLES", "100"))

REPORT = (
    "# Annual Report\n\n"
    "Revenue grew in every region this year. The board thanks all staff.\n\n"
    "Costs fell slightly. Next year brings new products and a new office."
)


def prefixed(context, content):
    return f"[Context: {context}]\n\n{content}"


@pytest.mark.parametrize(
    "text, title",
    [
        pytest.param("# Annual Report\nBody text.", "Annual Report", id="markdown-header"),
        pytest.param("###\n\nSecond Line\nBody.", "Second Line", id="hashes-alone-skipped"),
        pytest.param("\n  \n\t\nFirst words here\nmore", "First words here", id="blank-lines-skipped"),
        pytest.param("  ##  Spaced ## out  \r\nBody", "Spaced ## out", id="only-leading-hashes-removed"),
        pytest.param("Title\r\nBody", "Title", id="carriage-return-stripped"),
        pytest.param("#\n##\n###", "Document", id="no-title"),
        pytest.param("\u00c9t\u00e9 \u00e0 Z\u00fcrich\nBody", "\u00c9t\u00e9 \u00e0 Z\u00fcrich", id="non-ascii"),
    ],
)
def test_title_is_the_first_non_empty_line(text, title):
    chunks = ContextualChunker(chunk_size=1000, overlap=0).chunk(text)
    assert [c.metadata["context"] for c in chunks] == [f"Doc: {title} | Part 1/1"]


def test_single_chunk_is_prefixed_with_part_one_of_one():
    [chunk] = ContextualChunker().chunk("# Notes\nShort text.")
    context = "Doc: Notes | Part 1/1"
    assert chunk.content == prefixed(context, "# Notes\nShort text.")
    assert chunk.metadata == {"chunk_index": 0, "context": context, "length": utf8_len(chunk.content)}


def test_every_chunk_gets_the_document_title_and_its_position():
    chunker = ContextualChunker(chunk_size=60, overlap=10)
    base = RecursiveChunker(chunk_size=60, overlap=10).chunk(REPORT)
    chunks = chunker.chunk(REPORT)
    n = len(base)
    assert n >= 3
    contexts = [f"Doc: Annual Report | Part {i + 1}/{n}" for i in range(n)]
    assert [c.metadata["context"] for c in chunks] == contexts
    assert contents(chunks) == [prefixed(ctx, b.content) for ctx, b in zip(contexts, base)]
    for i, chunk in enumerate(chunks):
        # "length" is that of the prefixed content, not of the base chunk.
        assert chunk.metadata == {"chunk_index": i, "context": contexts[i], "length": utf8_len(chunk.content)}
        assert chunk.metadata["length"] > base[i].metadata["length"]


@pytest.mark.parametrize(
    "max_chars, context",
    [
        pytest.param(0, "", id="zero"),
        pytest.param(3, "Doc", id="inside-the-label"),
        pytest.param(8, "Doc: \u65e5\u672c\u8a9e", id="inside-the-title"),
        pytest.param(21, "Doc: \u65e5\u672c\u8a9e\u306e\u5831\u544a\u66f8 | Part 1", id="part-suffix-cut"),
        pytest.param(23, "Doc: \u65e5\u672c\u8a9e\u306e\u5831\u544a\u66f8 | Part 1/1", id="exact-fit"),
        pytest.param(2**64 - 1, "Doc: \u65e5\u672c\u8a9e\u306e\u5831\u544a\u66f8 | Part 1/1", id="unbounded"),
    ],
)
def test_context_is_cut_in_characters(max_chars, context):
    text = "\u65e5\u672c\u8a9e\u306e\u5831\u544a\u66f8\nBody."
    [chunk] = ContextualChunker(max_context_chars=max_chars).chunk(text)
    assert chunk.metadata["context"] == context
    assert chunk.content == prefixed(context, text)


def test_long_first_line_cuts_the_whole_context():
    title = "A very long first line " * 40
    text = title + "\n\n" + "Body sentence here. " * 30
    chunks = ContextualChunker(chunk_size=100, overlap=0, max_context_chars=50).chunk(text)
    assert len(chunks) > 5
    for chunk in chunks:
        assert chunk.metadata["context"] == ("Doc: " + title)[:50]
        assert chunk.content.startswith("[Context: " + ("Doc: " + title)[:50] + "]\n\n")


def test_max_context_chars_zero_leaves_an_empty_prefix():
    chunks = ContextualChunker(chunk_size=30, overlap=0, max_context_chars=0).chunk(REPORT)
    assert all(c.content.startswith("[Context: ]\n\n") for c in chunks)
    assert all(c.metadata["context"] == "" for c in chunks)


@pytest.mark.parametrize(
    "kwargs, text, message",
    [
        pytest.param({}, " \n ", EMPTY_INPUT, id="blank"),
        pytest.param({"chunk_size": 0, "overlap": 0}, "text", invalid_chunk_size(0), id="zero-size"),
        pytest.param({"chunk_size": 100, "overlap": 100}, "text", invalid_overlap(100, 100), id="overlap-equal"),
        pytest.param({"chunk_size": 0, "overlap": 5}, "", EMPTY_INPUT, id="blank-before-size"),
    ],
)
def test_errors_come_from_the_base_chunker_when_chunking(kwargs, text, message):
    chunker = ContextualChunker(**kwargs)  # settings are not checked when building
    with pytest.raises(ValueError) as info:
        chunker.chunk(text)
    assert str(info.value) == message


@pytest.mark.parametrize("name", ["chunk_size", "overlap", "max_context_chars"])
def test_arguments_are_checked(name):
    with pytest.raises(TypeError) as info:
        ContextualChunker(**{name: "3"})
    assert str(info.value).startswith(f"argument '{name}':")
    with pytest.raises(OverflowError):
        ContextualChunker(**{name: -1})


# ------------------------------------------------------------------------------------- against a plain reference


def reference_title(text):
    for line in text.split("\n"):
        title = ustrip(ustrip(line).lstrip("#"))
        if title:
            return title
    return "Document"


TOKENS = ["#", "##", " ", "\n", "\n\n", "\r\n", "\t", "\u3000", "Title", "words here", ". ", "\u00e9t\u00e9",
          "\U0001F600", "[x]", "{content}", "Part 1/2"]


@settings(deadline=None, max_examples=MAX_EXAMPLES)
@given(
    text=st.lists(st.sampled_from(TOKENS), min_size=1, max_size=40).map("".join),
    chunk_size=st.integers(5, 60),
    max_chars=st.integers(0, 40),
)
def test_contexts_match_a_plain_reference(text, chunk_size, max_chars):
    if is_blank(text):
        return
    base = RecursiveChunker(chunk_size=chunk_size, overlap=0).chunk(text)
    chunks = ContextualChunker(chunk_size=chunk_size, overlap=0, max_context_chars=max_chars).chunk(text)
    n = len(base)
    contexts = [f"Doc: {reference_title(text)} | Part {i + 1}/{n}"[:max_chars] for i in range(n)]
    assert [c.metadata["context"] for c in chunks] == contexts
    assert contents(chunks) == [prefixed(ctx, b.content) for ctx, b in zip(contexts, base)]
