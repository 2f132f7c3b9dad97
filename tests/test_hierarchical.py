"""HierarchicalChunker: parents cut by one recursive chunker, children cut from each parent by another."""

import os

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from conftest import EMPTY_INPUT, contents, invalid_chunk_size, invalid_overlap, is_blank, pairs, utf8_len
from vortan import Document, HierarchicalChunker, RecursiveChunker

MAX_EXAMPLES = int(os.environ.get("VORTAN_MAX_EXAMPLES", "100"))

TEXT = (
    "Parent documents give context. Child chunks are small enough to match a query well.\n\n"
    "Each child points back to its parent. The parent carries the surrounding text.\n\n"
    "A third paragraph closes the text, with a few more words to cut."
)

SIZES = dict(parent_size=120, parent_overlap=20, child_size=40, child_overlap=8)


def expected_pairs(text, parent_size, parent_overlap, child_size, child_overlap):
    """The pairs built by hand from two recursive chunkers."""
    parents = RecursiveChunker(chunk_size=parent_size, overlap=parent_overlap).chunk(text)
    child_chunker = RecursiveChunker(chunk_size=child_size, overlap=child_overlap)
    out = []
    for p, parent in enumerate(parents):
        children = child_chunker.chunk(parent.content)
        pid = f"parent-{p}"
        parent_meta = {**parent.metadata, "chunk_type": "parent", "parent_id": pid,
                       "child_count": len(children), "depth": 0}
        child_items = [
            (c.content, {**c.metadata, "chunk_type": "child", "parent_id": pid, "child_index": i, "depth": 1,
                         "parent_preview": parent.content[:100]})
            for i, c in enumerate(children)
        ]
        out.append(((parent.content, parent_meta), child_items))
    return out


def test_pairs_link_children_to_their_parent():
    result = HierarchicalChunker(**SIZES).chunk_hierarchical(TEXT)
    expected = expected_pairs(TEXT, **SIZES)
    assert len(expected) >= 2 and all(len(children) >= 2 for _, children in expected)
    assert [list(entry) for entry in result] == [["parent", "children"]] * len(result)
    assert [((e["parent"].content, e["parent"].metadata), pairs(e["children"])) for e in result] == expected


@pytest.mark.parametrize("include_parents", [True, False])
def test_flat_list(include_parents):
    chunker = HierarchicalChunker(**SIZES, include_parents=include_parents)
    expected = []
    for parent, children in expected_pairs(TEXT, **SIZES):
        if include_parents:
            expected.append(parent)
        expected.extend(children)
    assert pairs(chunker.chunk(TEXT)) == expected


def test_chunk_hierarchical_includes_parents_whatever_the_setting():
    with_parents = HierarchicalChunker(**SIZES).chunk_hierarchical(TEXT)
    without = HierarchicalChunker(**SIZES, include_parents=False).chunk_hierarchical(TEXT)
    assert [e["parent"].content for e in without] == [e["parent"].content for e in with_parents]
    assert all(e["parent"].metadata["chunk_type"] == "parent" for e in without)


@pytest.mark.parametrize("include_parents, count", [(True, 2), (False, 1)])
def test_text_shorter_than_a_child(include_parents, count):
    chunks = HierarchicalChunker(include_parents=include_parents).chunk("  A short text.  ")
    assert contents(chunks) == ["A short text."] * count
    child = chunks[-1].metadata
    assert child["chunk_type"] == "child" and child["parent_id"] == "parent-0" and child["child_index"] == 0


@pytest.mark.parametrize(
    "content, preview",
    [
        pytest.param("\u00e9" * 150, "\u00e9" * 100, id="two-byte-characters"),
        pytest.param("\U0001F600" * 101, "\U0001F600" * 100, id="four-byte-characters"),
        pytest.param("ab\u65e5" * 40, ("ab\u65e5" * 40)[:100], id="mixed"),
        pytest.param("x" * 100, "x" * 100, id="exactly-100"),
        pytest.param("short \u00e9", "short \u00e9", id="shorter-than-100"),
    ],
)
def test_parent_preview_counts_characters(content, preview):
    chunker = HierarchicalChunker(parent_size=1000, parent_overlap=0, child_size=50, child_overlap=0)
    [pair] = chunker.chunk_hierarchical(content)
    assert pair["parent"].content == content
    assert pair["children"]
    for child in pair["children"]:
        assert child.metadata["parent_preview"] == preview


def test_tree_shape():
    text = "\n  " + TEXT + "  \n"
    tree = HierarchicalChunker(**SIZES).chunk_tree(text)
    assert list(tree) == ["id", "parent_id", "depth", "document", "children"]
    assert (tree["id"], tree["parent_id"], tree["depth"]) == ("root", None, 0)
    # The root holds the text as given, unstripped.
    assert tree["document"].content == text
    assert tree["document"].metadata == {"chunk_type": "root", "depth": 0}

    expected = expected_pairs(text, **SIZES)
    assert len(tree["children"]) == len(expected)
    for p, (node, (parent, children)) in enumerate(zip(tree["children"], expected)):
        assert list(node) == ["id", "parent_id", "depth", "document", "children"]
        assert (node["id"], node["parent_id"], node["depth"]) == (f"parent-{p}", "root", 1)
        # The tree counts depth from the root; the metadata counts within the pair.
        assert (node["document"].content, node["document"].metadata) == parent
        assert node["document"].metadata["depth"] == 0
        assert len(node["children"]) == len(children)
        for i, (leaf, child) in enumerate(zip(node["children"], children)):
            assert leaf == {"id": f"parent-{p}-child-{i}", "parent_id": f"parent-{p}", "depth": 2,
                            "document": leaf["document"], "children": []}
            assert isinstance(leaf["document"], Document)
            assert (leaf["document"].content, leaf["document"].metadata) == child
            assert leaf["document"].metadata["depth"] == 1


def test_lengths_are_those_of_the_recursive_chunkers():
    for chunk in HierarchicalChunker(**SIZES).chunk(TEXT):
        assert chunk.metadata["length"] == utf8_len(chunk.content)


def test_chunk_documents_numbers_parents_and_children_together():
    chunker = HierarchicalChunker(**SIZES)
    result = chunker.chunk_documents([Document(TEXT, {"source": "a.txt", "parent_id": "mine"})])
    assert [c.metadata["chunk_index"] for c in result] == list(range(len(result)))
    assert all(c.metadata["source"] == "a.txt" for c in result)
    # The chunker's own "parent_id" wins over the source document's.
    assert all(c.metadata["parent_id"].startswith("parent-") for c in result)


@pytest.mark.parametrize(
    "parent_size, child_size",
    [pytest.param(400, 400, id="equal"), pytest.param(100, 400, id="child-larger"), pytest.param(0, 0, id="zeros")],
)
def test_child_size_must_be_smaller_than_parent_size(parent_size, child_size):
    with pytest.raises(ValueError) as info:
        HierarchicalChunker(parent_size=parent_size, child_size=child_size)
    assert str(info.value) == "Generic error: child_size must be smaller than parent_size"


@pytest.mark.parametrize(
    "kwargs, text, message",
    [
        pytest.param({}, "", EMPTY_INPUT, id="empty"),
        pytest.param({}, " \n\u3000", EMPTY_INPUT, id="blank"),
        pytest.param({"parent_size": 100, "parent_overlap": 100, "child_size": 10, "child_overlap": 0}, TEXT,
                     invalid_overlap(100, 100), id="parent-overlap"),
        pytest.param({"parent_size": 100, "parent_overlap": 0, "child_size": 10, "child_overlap": 12}, TEXT,
                     invalid_overlap(10, 12), id="child-overlap"),
        pytest.param({"parent_size": 100, "parent_overlap": 0, "child_size": 0, "child_overlap": 0}, TEXT,
                     invalid_chunk_size(0), id="zero-child-size"),
        pytest.param({"parent_size": 100, "parent_overlap": 100, "child_size": 10, "child_overlap": 0}, "  ",
                     EMPTY_INPUT, id="blank-before-overlap"),
    ],
)
@pytest.mark.parametrize("method", ["chunk", "chunk_hierarchical", "chunk_tree"])
def test_errors_when_chunking(kwargs, text, message, method):
    chunker = HierarchicalChunker(**kwargs)  # only the size order is checked when building
    with pytest.raises(ValueError) as info:
        getattr(chunker, method)(text)
    assert str(info.value) == message


@pytest.mark.parametrize("name", ["parent_size", "parent_overlap", "child_size", "child_overlap"])
def test_size_arguments_are_checked(name):
    with pytest.raises(TypeError) as info:
        HierarchicalChunker(**{name: 2.5})
    assert str(info.value).startswith(f"argument '{name}':")
    with pytest.raises(OverflowError):
        HierarchicalChunker(**{name: -1})


def test_include_parents_must_be_a_bool():
    with pytest.raises(TypeError) as info:
        HierarchicalChunker(include_parents=1)
    assert str(info.value).startswith("argument 'include_parents':")


@pytest.mark.parametrize("method", ["chunk_hierarchical", "chunk_tree"])
def test_text_argument_is_checked(method):
    with pytest.raises(TypeError) as info:
        getattr(HierarchicalChunker(), method)(b"bytes")
    assert str(info.value).startswith("argument 'text':")
    assert getattr(HierarchicalChunker(), method)(text="Keyword text.")


TOKENS = ["word", "\u00e9t\u00e9", "\u65e5\u672c\u8a9e", "\U0001F600", " ", "\n", "\n\n", ". ", "! ", "\t", "\u3000"]


@settings(deadline=None, max_examples=MAX_EXAMPLES)
@given(
    text=st.lists(st.sampled_from(TOKENS), min_size=1, max_size=80).map("".join),
    child_size=st.integers(1, 40),
    extra=st.integers(1, 80),
    overlaps=st.tuples(st.integers(0, 100), st.integers(0, 40)),
)
def test_every_shape_matches_two_recursive_chunkers(text, child_size, extra, overlaps):
    parent_size = child_size + extra
    sizes = dict(parent_size=parent_size, parent_overlap=overlaps[0] % parent_size,
                 child_size=child_size, child_overlap=overlaps[1] % child_size)
    if is_blank(text):
        return
    chunker = HierarchicalChunker(**sizes)
    expected = expected_pairs(text, **sizes)
    result = chunker.chunk_hierarchical(text)
    assert [((e["parent"].content, e["parent"].metadata), pairs(e["children"])) for e in result] == expected
    assert pairs(chunker.chunk(text)) == [item for parent, children in expected for item in [parent, *children]]
    tree = chunker.chunk_tree(text)
    assert [[(leaf["document"].content, leaf["document"].metadata) for leaf in node["children"]]
            for node in tree["children"]] == [children for _, children in expected]
