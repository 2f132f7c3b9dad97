"""HtmlChunker: block tags at line starts, matched without regard to case; chunks keep the input's case."""

import pytest

import vortan
from conftest import EMPTY_INPUT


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
