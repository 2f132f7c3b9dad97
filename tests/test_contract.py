"""The behaviour every chunker shares: chunk_documents, par_chunk_documents and par_chunk_texts."""

import os
import threading

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from conftest import (
    CHUNKER_FACTORIES,
    EMPTY_INPUT,
    SAMPLE_TEXT,
    SIZED_FACTORIES,
    invalid_chunk_size,
    invalid_overlap,
    is_blank,
    pairs,
    source_texts,
    utf8_len,
)
from vortan import Document

MAX_EXAMPLES = int(os.environ.get("VORTAN_MAX_EXAMPLES", "100"))

OTHER_TEXT = "Short one. Then another!\n\nA last paragraph with a few more words in it."

SOURCE_TEXT = "use std::io;\n\nfn first() -> u8 {\n    1\n}\n\nstruct Second {\n    x: u8,\n}\n"

BLANKS = ["", " ", "\n\n\t", "\u3000\u00a0\u2028"]


def expected_documents(chunker, docs):
    """What chunk_documents must return, built from chunk() by the documented rules."""
    out = []
    for d, doc in enumerate(docs):
        if is_blank(doc.content):
            continue
        for c, chunk in enumerate(chunker.chunk(doc.content)):
            meta = dict(doc.metadata)
            meta.update(chunk.metadata)
            meta["doc_index"] = d
            meta["chunk_index"] = c
            out.append((chunk.content, meta))
    return out


# ------------------------------------------------------------------------------------------------ empty input


@pytest.mark.parametrize("make_chunker", CHUNKER_FACTORIES)
def test_empty_lists(make_chunker):
    chunker = make_chunker()
    assert chunker.chunk_documents([]) == []
    assert chunker.par_chunk_documents([]) == []
    assert chunker.par_chunk_texts([]) == []


@pytest.mark.parametrize("make_chunker", CHUNKER_FACTORIES)
@pytest.mark.parametrize("blank", BLANKS, ids=["empty", "space", "newlines-tab", "unicode-spaces"])
def test_chunk_of_blank_text_is_empty_input(make_chunker, blank):
    with pytest.raises(ValueError) as info:
        make_chunker().chunk(blank)
    assert str(info.value) == EMPTY_INPUT


@pytest.mark.parametrize("make_chunker", CHUNKER_FACTORIES)
def test_blank_documents_and_texts_are_skipped(make_chunker):
    chunker = make_chunker()
    docs = [Document(b, {"k": 1}) for b in BLANKS]
    assert chunker.chunk_documents(docs) == []
    assert chunker.par_chunk_documents(docs) == []
    assert chunker.par_chunk_texts(BLANKS) == [[] for _ in BLANKS]


@pytest.mark.parametrize("make_chunker", CHUNKER_FACTORIES)
def test_non_whitespace_control_character_is_not_blank(make_chunker):
    # U+001F is not Unicode whitespace (although Python's str.isspace() says so).
    chunks = make_chunker().chunk("\x1f")
    assert source_texts(chunks) == ["\x1f"]


@pytest.mark.parametrize("make_chunker", CHUNKER_FACTORIES)
def test_chunks_are_trimmed_of_unicode_whitespace(make_chunker):
    chunks = make_chunker().chunk("\u2029\x85 hello \u00a0\u3000\u202f")
    assert source_texts(chunks) == ["hello"]


@pytest.mark.parametrize("make_chunker", CHUNKER_FACTORIES)
def test_nul_characters_are_ordinary_text(make_chunker):
    chunks = make_chunker().chunk("nul\x00here")
    assert source_texts(chunks) == ["nul\x00here"]
    assert [d.metadata["length"] for d in chunks] == [utf8_len(d.content) for d in chunks]


# ---------------------------------------------------------------------------------------------- doc and chunk index


@pytest.mark.parametrize("make_chunker", CHUNKER_FACTORIES)
def test_blank_first_document_still_counts_for_doc_index(make_chunker):
    chunker = make_chunker()
    docs = [Document("  \n "), Document(SAMPLE_TEXT), Document(OTHER_TEXT)]
    result = chunker.chunk_documents(docs)
    assert pairs(result) == expected_documents(chunker, docs)
    doc_indexes = [d.metadata["doc_index"] for d in result]
    assert set(doc_indexes) == {1, 2}
    assert doc_indexes == sorted(doc_indexes)


@pytest.mark.parametrize("make_chunker", CHUNKER_FACTORIES)
def test_chunk_index_restarts_for_each_document(make_chunker):
    chunker = make_chunker()
    # The source text gives the syntax-tree chunker several chunks too (prose is one uncut prelude for it).
    docs = [Document(SAMPLE_TEXT), Document(OTHER_TEXT), Document(SAMPLE_TEXT), Document(SOURCE_TEXT)]
    result = chunker.chunk_documents(docs)
    for d in range(len(docs)):
        indexes = [c.metadata["chunk_index"] for c in result if c.metadata["doc_index"] == d]
        assert indexes == list(range(len(chunker.chunk(docs[d].content))))
    assert len(result) > len(docs)


@pytest.mark.parametrize("make_chunker", CHUNKER_FACTORIES)
def test_source_metadata_fills_keys_the_chunk_lacks(make_chunker):
    chunker = make_chunker()
    source = {
        "chunk_index": 99,
        "doc_index": 42,
        "length": -1,
        "source": "manual.txt",
        "tags": {"b": [1, 2.5], "a": None},
    }
    docs = [Document(SAMPLE_TEXT, source)]
    result = chunker.chunk_documents(docs)
    assert pairs(result) == expected_documents(chunker, docs)
    for c, chunk in enumerate(result):
        meta = chunk.metadata
        assert meta["chunk_index"] == c
        assert meta["doc_index"] == 0
        assert meta["length"] == len(chunk.content.encode("utf-8"))
        assert meta["source"] == "manual.txt"
        assert meta["tags"] == {"a": None, "b": [1, 2.5]}


@pytest.mark.parametrize("make_chunker", CHUNKER_FACTORIES)
def test_chunk_documents_matches_chunk_for_each_document(make_chunker):
    chunker = make_chunker()
    docs = [Document(OTHER_TEXT, {"n": 0}), Document(""), Document(SAMPLE_TEXT, {"n": 2, "x": True})]
    assert pairs(chunker.chunk_documents(docs)) == expected_documents(chunker, docs)


@pytest.mark.parametrize("make_chunker", CHUNKER_FACTORIES)
def test_input_documents_are_not_changed(make_chunker):
    doc = Document(SAMPLE_TEXT, {"k": "v"})
    make_chunker().chunk_documents([doc])
    make_chunker().par_chunk_documents([doc])
    assert doc.content == SAMPLE_TEXT and doc.metadata == {"k": "v"}


# ------------------------------------------------------------------------------------------------- batch texts


@pytest.mark.parametrize("make_chunker", CHUNKER_FACTORIES)
def test_par_chunk_texts_keeps_a_list_per_text(make_chunker):
    chunker = make_chunker()
    result = chunker.par_chunk_texts([SAMPLE_TEXT, "   "])
    assert len(result) == 2
    assert pairs(result[0]) == pairs(chunker.chunk(SAMPLE_TEXT))
    assert result[1] == []


@pytest.mark.parametrize("make_chunker", CHUNKER_FACTORIES)
def test_par_chunk_texts_adds_no_doc_index(make_chunker):
    for chunks in make_chunker().par_chunk_texts([SAMPLE_TEXT, OTHER_TEXT]):
        assert chunks
        for chunk in chunks:
            assert "doc_index" not in chunk.metadata


@pytest.mark.parametrize("make_chunker", CHUNKER_FACTORIES)
def test_large_batches_keep_input_order(make_chunker):
    chunker = make_chunker()
    texts = [f"Item {i}. " + SAMPLE_TEXT[: (i * 37) % len(SAMPLE_TEXT)] for i in range(300)]
    texts[17] = ""
    result = chunker.par_chunk_texts(texts)
    assert [pairs(x) for x in result] == [pairs(chunker.chunk(t)) if not is_blank(t) else [] for t in texts]
    docs = [Document(t, {"i": i}) for i, t in enumerate(texts)]
    assert pairs(chunker.par_chunk_documents(docs)) == pairs(chunker.chunk_documents(docs))
    assert pairs(chunker.chunk_documents(docs)) == expected_documents(chunker, docs)


@pytest.mark.parametrize("make_chunker", CHUNKER_FACTORIES)
def test_one_chunker_serves_several_python_threads(make_chunker):
    chunker = make_chunker()
    texts = [SAMPLE_TEXT, OTHER_TEXT] * 20
    expected = [pairs(x) for x in chunker.par_chunk_texts(texts)]
    results, errors = [], []

    def work():
        try:
            for _ in range(5):
                results.append([pairs(x) for x in chunker.par_chunk_texts(texts)])
        except Exception as exc:  # pragma: no cover - reported below
            errors.append(exc)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=120)
    assert not errors
    assert len(results) == 20
    assert all(r == expected for r in results)


# ------------------------------------------------------------------------------------------------------ errors


@pytest.mark.parametrize("make", SIZED_FACTORIES)
def test_overlap_not_below_size_fails_every_call_that_chunks(make):
    chunker = make(3, 3)
    message = invalid_overlap(3, 3)
    docs = [Document(""), Document(SAMPLE_TEXT)]
    with pytest.raises(ValueError) as info:
        chunker.chunk(SAMPLE_TEXT)
    assert str(info.value) == message
    for call in (
        lambda: chunker.chunk_documents(docs),
        lambda: chunker.par_chunk_documents(docs),
        lambda: chunker.par_chunk_texts(["", SAMPLE_TEXT, OTHER_TEXT]),
    ):
        with pytest.raises(ValueError) as info:
            call()
        assert str(info.value) == message


@pytest.mark.parametrize("make", SIZED_FACTORIES)
def test_bad_settings_are_harmless_for_blank_input(make):
    chunker = make(3, 3)
    assert chunker.chunk_documents([Document(""), Document(" \n")]) == []
    assert chunker.par_chunk_documents([Document("\t")]) == []
    assert chunker.par_chunk_texts(["", "  "]) == [[], []]


@pytest.mark.parametrize("make", SIZED_FACTORIES)
@pytest.mark.parametrize(
    "size, overlap, text, message",
    [
        pytest.param(100, 150, "Some text. More.", invalid_overlap(100, 150), id="overlap-named-first"),
        pytest.param(5, 5, "Some text. More.", invalid_overlap(5, 5), id="overlap-equal"),
        pytest.param(0, 0, "Some text. More.", invalid_chunk_size(0), id="zero-size"),
        pytest.param(0, 7, "Some text. More.", invalid_chunk_size(0), id="zero-size-before-overlap"),
        pytest.param(0, 7, " \n ", EMPTY_INPUT, id="blank-before-size"),
        pytest.param(5, 9, "", EMPTY_INPUT, id="empty-before-overlap"),
    ],
)
def test_checks_run_in_order(make, size, overlap, text, message):
    with pytest.raises(ValueError) as info:
        make(size, overlap).chunk(text)
    assert str(info.value) == message


@pytest.mark.parametrize("make", SIZED_FACTORIES)
def test_zero_size_fails_documents_too(make):
    chunker = make(0, 0)
    with pytest.raises(ValueError) as info:
        chunker.par_chunk_documents([Document("x")] * 50)
    assert str(info.value) == invalid_chunk_size(0)


# -------------------------------------------------------------------------------------------------- properties

TOKENS = [
    "word", "Dr.", "e.g.", "x", "\u00e9t\u00e9", "\u65e5\u672c", "\U0001F600", "3.14",
    " ", "  ", "\n", "\n\n", "\t", "\u00a0", "\u3000", ". ", "! ", "? ", "...", '."', ".)", "\r\n",
]

texts_strategy = st.lists(st.sampled_from(TOKENS), max_size=60).map("".join)
metadata_strategy = st.dictionaries(
    st.sampled_from(["k", "source", "chunk_index", "length", "doc_index", "n"]),
    st.one_of(st.none(), st.booleans(), st.integers(-5, 5), st.text(max_size=5)),
    max_size=3,
)
docs_strategy = st.lists(st.tuples(texts_strategy, metadata_strategy), max_size=8)


@pytest.mark.parametrize("make_chunker", CHUNKER_FACTORIES)
@settings(deadline=None, max_examples=MAX_EXAMPLES)
@given(items=docs_strategy)
def test_par_chunk_documents_equals_chunk_documents(make_chunker, items):
    chunker = make_chunker()
    docs = [Document(t, m) for t, m in items]
    sequential = pairs(chunker.chunk_documents(docs))
    assert pairs(chunker.par_chunk_documents(docs)) == sequential
    assert sequential == expected_documents(chunker, docs)


@pytest.mark.parametrize("make_chunker", CHUNKER_FACTORIES)
@settings(deadline=None, max_examples=MAX_EXAMPLES)
@given(texts=st.lists(texts_strategy, max_size=8))
def test_par_chunk_texts_equals_chunk_per_text(make_chunker, texts):
    chunker = make_chunker()
    expected = [pairs(chunker.chunk(t)) if not is_blank(t) else [] for t in texts]
    assert [pairs(x) for x in chunker.par_chunk_texts(texts)] == expected
