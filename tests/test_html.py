"""HtmlChunker: block tags at line starts, matched without regard to case; chunks keep the input's case."""

import os

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import vortan
from conftest import EMPTY_INPUT, is_blank

MAX_EXAMPLES = int(os.environ.get("VORTAN_MAX_EXAMPLES", "100"))
HTML_SEPARATORS = ["\n<article", "\n<section", "\n<main", "\n<div", "\n<h1", "\n<h2", "\n<h3", "\n<h4",
                   "\n<table", "\n<ul", "\n<ol", "\n<p", "\n\n", "\n", " ", ""]
ASCII_LOWER = str.maketrans("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz")


def contents(text, size=40, overlap=0):
    return [d.content for d in vortan.HtmlChunker(chunk_size=size, overlap=overlap).chunk(text)]


PAGE = "<html>\n<div>first block of text</div>\n<p>a paragraph here</p>\n<table><tr><td>1</td></tr></table>"


def test_capital_tags_cut_where_lower_case_ones_do_and_keep_their_case():
    upper = PAGE.replace("div", "DIV").replace("<p>", "<P>").replace("table", "TaBlE")
    lower_chunks = contents(PAGE)
    upper_chunks = contents(upper)
    assert [c.lower() for c in upper_chunks] == lower_chunks
    assert any("<DIV>" in c for c in upper_chunks) and any("<TaBlE>" in c for c in upper_chunks)
    assert all(c in upper for c in upper_chunks)


def test_repeated_paragraphs_are_restored_in_chunk_order():
    text = "<P>Same Words Again</p>\n<p>same words again</P>\n<P>SAME WORDS AGAIN</p>"
    assert contents(text, size=25) == text.split("\n")


def test_a_tag_inside_a_line_is_not_a_separator():
    text = "some words <div>inline block</div> and more words to split"
    chunks = contents(text, size=20)
    assert chunks == [d.content for d in vortan.RecursiveChunker(20, 0).chunk(text)]


def test_metadata_and_errors():
    chunks = vortan.HtmlChunker(chunk_size=40, overlap=0).chunk(PAGE)
    for i, d in enumerate(chunks):
        assert d.metadata == {"chunk_index": i, "length": len(d.content.encode()), "format": "html"}
    with pytest.raises(ValueError, match=f"^{EMPTY_INPUT}$"):
        vortan.HtmlChunker().chunk(" \n ")


def test_non_ascii_text_with_capitals_keeps_every_byte():
    text = "<DIV>Überschrift ÄÖÜ</DIV>\n<P>日本語のテキスト É</P>\n" * 5
    for c in contents(text, size=60, overlap=10):
        assert c in text


TAG_TOKENS = ["\n<div>", "\n<DIV class=x>", "\n<Div", "\n<p>", "\n<P>", "\n<H1>", "\n<Section>", "\n<TABLE",
              "\n<ARTICLE>", "\n<ol>", "\n<UL>", "\n<main", "\n<Mai", "Text", "word", " ", "\n", "\n\n", "\u00c9",
              "\u00e9", "\u65e5", "</DIV>", "<div>"]


@settings(deadline=None, max_examples=MAX_EXAMPLES)
@given(
    text=st.lists(st.sampled_from(TAG_TOKENS), max_size=50).map("".join).filter(lambda t: not is_blank(t)),
    size=st.integers(min_value=1, max_value=60),
    overlap_share=st.floats(min_value=0, max_value=0.9),
)
def test_matches_the_recursive_chunker_on_the_lower_cased_text(text, size, overlap_share):
    overlap = int(size * overlap_share)
    chunks = contents(text, size, overlap)
    lowered = text.translate(ASCII_LOWER)
    plain = [d.content for d in vortan.RecursiveChunker(size, overlap, HTML_SEPARATORS).chunk(lowered)]
    assert [c.translate(ASCII_LOWER) for c in chunks] == plain
    position = 0
    for c in chunks:
        position = text.find(c, position)
        assert position != -1
