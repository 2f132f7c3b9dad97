"""Python strings reach the engine as exact UTF-8, whatever their internal width (1, 2 or 4 bytes per
character), including ASCII runs that straddle the converter's 16-character blocks."""

import os

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import vortan

MAX_EXAMPLES = int(os.environ.get("VORTAN_MAX_EXAMPLES", "100"))

# Pieces chosen to force every width and every block alignment: ASCII runs of awkward lengths next to
# Latin-1, other BMP and astral characters.
PIECES = st.one_of(
    st.integers(min_value=1, max_value=40).map(lambda n: "a" * n),
    st.sampled_from(["é", "ÿ", "\x80", "ж", "語", "\u2028", "\uffff", "😀", "\U0010ffff", "\u07ff", "\u0800"]),
)
TEXTS = st.lists(PIECES, max_size=30).map("".join)


@settings(deadline=None, max_examples=MAX_EXAMPLES)
@given(TEXTS)
def test_document_content_round_trips(text):
    doc = vortan.Document(text)
    assert doc.content == text
    assert len(doc) == len(text.encode("utf-8"))


@settings(deadline=None, max_examples=MAX_EXAMPLES)
@given(st.lists(TEXTS, max_size=8))
def test_batch_texts_are_converted_like_single_ones(texts):
    chunker = vortan.CharacterChunker(chunk_size=7, overlap=2)
    expected = [chunker.chunk(t) if t.strip() else [] for t in texts]
    got = chunker.par_chunk_texts(texts)
    assert [[(d.content, d.metadata) for d in docs] for docs in got] == [
        [(d.content, d.metadata) for d in docs] for docs in expected
    ]


@pytest.mark.parametrize("width_char", ["é", "ж", "😀"], ids=["latin1", "bmp", "astral"])
def test_lone_surrogate_after_a_long_ascii_run_is_refused(width_char):
    text = "x" * 37 + width_char + "\ud800" + "y" * 20
    with pytest.raises(ValueError, match=r"^argument 'text': .*surrogates not allowed"):
        vortan.RecursiveChunker().chunk(text)
    with pytest.raises(ValueError, match=r"^argument 'texts': item 1: .*surrogates not allowed"):
        vortan.RecursiveChunker().par_chunk_texts(["fine", text])
