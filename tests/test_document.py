"""The Document record: construction, read-only access, repr, len and to_dict."""

import pytest

import vortan
from vortan import Document


class Text(str):
    pass


class Meta(dict):
    pass


# ---------------------------------------------------------------------------------------------- construction

def test_content_and_metadata_by_position_and_keyword():
    by_position = Document("hello", {"n": 1})
    by_keyword = Document(content="hello", metadata={"n": 1})
    for doc in (by_position, by_keyword):
        assert doc.content == "hello"
        assert doc.metadata == {"n": 1}


@pytest.mark.parametrize(
    "make",
    [
        pytest.param(lambda: Document("x"), id="omitted"),
        pytest.param(lambda: Document("x", None), id="none-positional"),
        pytest.param(lambda: Document("x", metadata=None), id="none-keyword"),
        pytest.param(lambda: Document("x", {}), id="empty-dict"),
    ],
)
def test_missing_metadata_is_an_empty_dict(make):
    doc = make()
    assert doc.metadata == {}
    assert type(doc.metadata) is dict


def test_nul_characters_survive():
    doc = Document("a\x00b", {"k\x00": "v\x00w"})
    assert doc.content == "a\x00b"
    assert doc.metadata == {"k\x00": "v\x00w"}


def test_subclasses_of_str_and_dict_are_accepted():
    doc = Document(Text("sub"), Meta(a=1))
    assert doc.content == "sub"
    assert type(doc.content) is str
    assert doc.metadata == {"a": 1}
    assert type(doc.metadata) is dict


@pytest.mark.parametrize(
    "args, kwargs, argument",
    [
        pytest.param((42,), {}, "content", id="int-content"),
        pytest.param((b"bytes",), {}, "content", id="bytes-content"),
        pytest.param((None,), {}, "content", id="none-content"),
        pytest.param(("x", [("a", 1)]), {}, "metadata", id="list-of-pairs-metadata"),
        pytest.param(("x", "a=1"), {}, "metadata", id="str-metadata"),
        pytest.param(("x",), {"metadata": 5}, "metadata", id="int-metadata-keyword"),
    ],
)
def test_wrong_argument_kinds_name_the_argument(args, kwargs, argument):
    with pytest.raises(TypeError) as info:
        Document(*args, **kwargs)
    assert str(info.value).startswith(f"argument '{argument}':")


@pytest.mark.parametrize(
    "args, kwargs",
    [
        pytest.param((), {}, id="missing-content"),
        pytest.param(("x", {}, 1), {}, id="surplus-positional"),
        pytest.param(("x",), {"meta": {}}, id="undeclared-keyword"),
        pytest.param(("x",), {"content": "y"}, id="content-twice"),
    ],
)
def test_bad_call_shapes_raise_type_error(args, kwargs):
    with pytest.raises(TypeError):
        Document(*args, **kwargs)


def test_non_str_metadata_key_fails_the_whole_call():
    with pytest.raises(TypeError):
        Document("x", {"ok": 1, 2: "two"})


def test_lone_surrogate_content_is_a_value_error_naming_content():
    with pytest.raises(ValueError) as info:
        Document("abc\ud800def")
    assert str(info.value).startswith("argument 'content':")


# -------------------------------------------------------------------------------------------- read-only access

def test_metadata_property_returns_a_fresh_copy():
    doc = Document("x", {"k": 1, "nested": {"a": [1, 2]}})
    first = doc.metadata
    first["k"] = 2
    first["new"] = True
    first["nested"]["a"].append(3)
    assert doc.metadata == {"k": 1, "nested": {"a": [1, 2]}}
    assert doc.metadata is not doc.metadata


def test_content_returns_a_plain_str():
    doc = Document("h\u00e9llo \U0001F600")
    assert doc.content == "h\u00e9llo \U0001F600"
    assert type(doc.content) is str


@pytest.mark.parametrize("name", ["content", "metadata"])
def test_properties_cannot_be_assigned_or_deleted(name):
    doc = Document("x", {"a": 1})
    with pytest.raises(AttributeError):
        setattr(doc, name, "y")
    with pytest.raises(AttributeError):
        delattr(doc, name)
    assert doc.content == "x" and doc.metadata == {"a": 1}


def test_instances_take_no_new_attributes():
    doc = Document("x")
    with pytest.raises(AttributeError):
        doc.extra = 1


def test_document_cannot_be_subclassed():
    with pytest.raises(TypeError):
        type("MyDocument", (Document,), {})


def test_docstring_and_signature():
    assert Document.__doc__ == "A document chunk holding text content and metadata"
    assert Document.__text_signature__ == "(content, metadata=None)"


def test_documents_made_after_many_are_freed_hold_only_their_own_data():
    # Freed documents leave their shells for reuse: a new one must not see anything of an old one, whether it
    # comes from a chunker or from the constructor, and a constructor that fails must leave nothing behind.
    old = vortan.RecursiveChunker(chunk_size=20, overlap=0).chunk("word " * 2000)
    assert len(old) > 100
    del old
    with pytest.raises(TypeError):
        Document(1)
    fresh = [Document("x") for _ in range(50)]
    assert all(d.content == "x" and d.metadata == {} for d in fresh)
    chunks = vortan.RecursiveChunker(chunk_size=20, overlap=0).chunk("alpha beta")
    assert [(c.content, sorted(c.metadata)) for c in chunks] == [("alpha beta", ["chunk_index", "length"])]


def test_no_value_equality():
    a, b = Document("same"), Document("same")
    assert a != b
    assert a == a


# ------------------------------------------------------------------------------------------------ len and bool

LEN_CASES = [
    pytest.param("", 0, id="empty"),
    pytest.param("abc", 3, id="ascii"),
    pytest.param("\u00e9" * 60, 120, id="two-byte"),
    pytest.param("\u65e5\u672c", 6, id="three-byte"),
    pytest.param("\U0001F600", 4, id="four-byte"),
    pytest.param("e\u0301", 3, id="combining-mark"),
    pytest.param("a\x00b", 3, id="nul-character"),
]


@pytest.mark.parametrize("content, expected", LEN_CASES)
def test_len_counts_utf8_bytes(content, expected):
    assert len(Document(content)) == expected


def test_truth_follows_length():
    assert not Document("")
    assert Document(" ")
    assert Document("x")


# ------------------------------------------------------------------------------------------------------- repr

REPR_CASES = [
    pytest.param("", "Document(content='...', len=0)", id="empty"),
    pytest.param("short", "Document(content='short...', len=5)", id="short-still-has-dots"),
    pytest.param("\u00e9" * 60, "Document(content='" + "\u00e9" * 50 + "...', len=120)", id="fifty-code-points"),
    pytest.param(
        "\U0001F600" * 51, "Document(content='" + "\U0001F600" * 50 + "...', len=204)", id="astral-code-points"
    ),
    pytest.param("a\nb", "Document(content='a b...', len=3)", id="line-feed-becomes-space"),
    pytest.param("a\r\n\tb", "Document(content='a\r \tb...', len=5)", id="cr-and-tab-unchanged"),
    pytest.param("it's \"q\" \\", "Document(content='it's \"q\" \\...', len=10)", id="quotes-not-escaped"),
    pytest.param("x" * 50 + "\nTAIL", "Document(content='" + "x" * 50 + "...', len=55)", id="tail-cut-off"),
    pytest.param("x" * 49 + "\n\n", "Document(content='" + "x" * 49 + " ...', len=51)", id="fiftieth-is-lf"),
]


@pytest.mark.parametrize("content, expected", REPR_CASES)
def test_repr(content, expected):
    assert repr(Document(content, {"ignored": 1})) == expected


# ---------------------------------------------------------------------------------------------------- to_dict

def test_to_dict_has_content_then_metadata():
    doc = Document("body", {"b": 1, "a": {"y": None, "x": [1.5]}})
    result = doc.to_dict()
    assert type(result) is dict
    assert list(result) == ["content", "metadata"]
    assert result["content"] == "body"
    assert result["metadata"] == doc.metadata


def test_to_dict_of_empty_document():
    assert Document("").to_dict() == {"content": "", "metadata": {}}


def test_to_dict_is_a_copy():
    doc = Document("body", {"k": [1]})
    result = doc.to_dict()
    result["metadata"]["k"].append(2)
    result["content"] = "changed"
    assert doc.to_dict() == {"content": "body", "metadata": {"k": [1]}}


def test_document_is_exported_from_the_native_module():
    assert vortan.Document is vortan.vortan.Document
