"""Conversions to and from LangChain documents and LlamaIndex nodes, with the real packages and stand-ins."""

from __future__ import annotations

import sys
import types

import pytest

import vortan
from vortan import Document

LANGCHAIN_MISSING = "Could not import langchain_core.documents or langchain.schema. Ensure langchain is installed."
LLAMA_MISSING = "Could not import llama_index.core.schema. Ensure llama-index is installed."
LLAMA_NODE = "Expected LlamaIndex node with 'text' attribute or get_content() method"

METADATA = {"source": "a.md", "chunk_index": 3, "score": 0.5, "tags": ["x", "y"], "nested": {"k": None}, "ok": True}


def sample_docs():
    return [Document("first chunk", METADATA), Document("zweiter Abschnitt – ü", {}), Document("", {"n": -4})]


# ---------------------------------------------------------------------------------------------------------
# Stand-in framework modules, installed in sys.modules under the names the converters import.


class FakeLcDocument:
    def __init__(self, *, page_content, metadata):
        self.page_content = page_content
        self.metadata = metadata


class FakeTextNode:
    def __init__(self, *, text, metadata):
        self.text = text
        self.metadata = metadata


def install_module(monkeypatch, name, **attrs):
    """A stand-in module under a dotted name, with a stand-in parent package."""
    parent = name.rpartition(".")[0]
    monkeypatch.setitem(sys.modules, parent, types.ModuleType(parent))
    module = types.ModuleType(name)
    for key, value in attrs.items():
        setattr(module, key, value)
    monkeypatch.setitem(sys.modules, name, module)
    return module


def block_modules(monkeypatch, *names):
    for name in names:
        monkeypatch.setitem(sys.modules, name, None)  # importing a None entry raises ImportError


@pytest.fixture
def fake_langchain(monkeypatch):
    block_modules(monkeypatch, "langchain_core.documents")
    return install_module(monkeypatch, "langchain.schema", Document=FakeLcDocument)


@pytest.fixture
def fake_llama(monkeypatch):
    block_modules(monkeypatch, "llama_index.core.schema")
    return install_module(monkeypatch, "llama_index.schema", TextNode=FakeTextNode)


# ---------------------------------------------------------------------------------------------------------
# Real packages.


def test_langchain_round_trip_with_the_real_package():
    lc = pytest.importorskip("langchain_core.documents")
    for doc in sample_docs():
        out = doc.to_langchain()
        assert isinstance(out, lc.Document)
        assert out.page_content == doc.content
        assert out.metadata == doc.metadata
        back = Document.from_langchain(out)
        assert back.content == doc.content
        assert back.metadata == doc.metadata


def test_llamaindex_round_trip_with_the_real_package():
    schema = pytest.importorskip("llama_index.core.schema")
    for doc in sample_docs():
        node = doc.to_llamaindex()
        assert isinstance(node, schema.TextNode)
        assert node.text == doc.content
        assert node.metadata == doc.metadata
        back = Document.from_llamaindex(node)
        assert back.content == doc.content
        assert back.metadata == doc.metadata


def test_list_functions_with_the_real_packages():
    pytest.importorskip("langchain_core.documents")
    pytest.importorskip("llama_index.core.schema")
    docs = sample_docs()
    lc_docs = vortan.to_langchain(tuple(docs))
    assert [d.page_content for d in lc_docs] == [d.content for d in docs]
    assert [d.content for d in vortan.from_langchain(lc_docs)] == [d.content for d in docs]
    nodes = vortan.to_llamaindex(docs)
    back = vortan.from_llamaindex(nodes)
    assert [(d.content, d.metadata) for d in back] == [(d.content, d.metadata) for d in docs]


def test_chunks_convert_to_langchain():
    pytest.importorskip("langchain_core.documents")
    chunks = vortan.RecursiveChunker(chunk_size=40, overlap=5).chunk("word " * 50)
    out = vortan.to_langchain(chunks)
    assert len(out) == len(chunks)
    assert all(o.metadata["chunk_index"] == i for i, o in enumerate(out))


# ---------------------------------------------------------------------------------------------------------
# Stand-ins and failures.


def test_to_langchain_falls_back_to_the_second_module(fake_langchain):
    out = Document("x", {"a": 1}).to_langchain()
    assert isinstance(out, FakeLcDocument)
    assert (out.page_content, out.metadata) == ("x", {"a": 1})


def test_to_llamaindex_falls_back_to_the_second_module(fake_llama):
    out = vortan.to_llamaindex([Document("y", {"b": [1]})])
    assert isinstance(out[0], FakeTextNode)
    assert (out[0].text, out[0].metadata) == ("y", {"b": [1]})


def test_missing_langchain_is_a_value_error(monkeypatch):
    block_modules(monkeypatch, "langchain_core.documents", "langchain.schema")
    with pytest.raises(ValueError) as info:
        Document("x").to_langchain()
    assert str(info.value) == LANGCHAIN_MISSING
    with pytest.raises(ValueError, match="Could not import langchain_core"):
        vortan.to_langchain([Document("x")])
    assert vortan.to_langchain([]) == []


def test_missing_llamaindex_is_a_value_error(monkeypatch):
    block_modules(monkeypatch, "llama_index.core.schema", "llama_index.schema")
    with pytest.raises(ValueError) as info:
        Document("x").to_llamaindex()
    assert str(info.value) == LLAMA_MISSING


def test_missing_class_and_failing_constructor_propagate(monkeypatch):
    block_modules(monkeypatch, "langchain_core.documents")
    install_module(monkeypatch, "langchain.schema")
    with pytest.raises(AttributeError):
        Document("x").to_langchain()

    class Refuses:
        def __init__(self, **kwargs):
            raise RuntimeError("no thanks")

    install_module(monkeypatch, "langchain.schema", Document=Refuses)
    with pytest.raises(RuntimeError, match="no thanks"):
        Document("x").to_langchain()


def test_constructor_gets_keywords_only(fake_langchain):
    seen = {}

    def record(*args, **kwargs):
        seen["args"], seen["kwargs"] = args, kwargs
        return "made"

    fake_langchain.Document = record
    assert Document("c", {"k": "v"}).to_langchain() == "made"
    assert seen["args"] == ()
    assert list(seen["kwargs"]) == ["page_content", "metadata"]


class Obj:
    def __init__(self, **attrs):
        self.__dict__.update(attrs)


@pytest.mark.parametrize("metadata", [None, ["a", 1], "text", 5])
def test_from_langchain_ignores_metadata_that_is_not_a_dict(metadata):
    doc = Document.from_langchain(Obj(page_content="hello", metadata=metadata))
    assert (doc.content, doc.metadata) == ("hello", {})


def test_from_langchain_without_metadata_attribute():
    assert Document.from_langchain(Obj(page_content="hi")).metadata == {}


def test_from_langchain_metadata_reading_failure_is_discarded():
    class Broken:
        page_content = "p"

        @property
        def metadata(self):
            raise RuntimeError("boom")

    assert Document.from_langchain(Broken()).metadata == {}


def test_from_langchain_dict_subclass_metadata():
    class D(dict):
        pass

    assert Document.from_langchain(Obj(page_content="p", metadata=D(a=1))).metadata == {"a": 1}


def test_from_langchain_failures():
    with pytest.raises(AttributeError):
        Document.from_langchain(Obj(text="no page content"))
    with pytest.raises(TypeError):
        Document.from_langchain(Obj(page_content=b"bytes"))
    with pytest.raises(TypeError):
        Document.from_langchain(Obj(page_content="p", metadata={1: "int key"}))


def test_from_llamaindex_uses_get_content_without_text():
    class Node:
        metadata = {"m": 1}

        def get_content(self):
            return "from method"

    doc = Document.from_llamaindex(Node())
    assert (doc.content, doc.metadata) == ("from method", {"m": 1})


def test_from_llamaindex_text_wins_over_get_content():
    class Node:
        text = "attr"

        def get_content(self):
            return "method"

    assert Document.from_llamaindex(Node()).content == "attr"


@pytest.mark.parametrize(
    "node, exc, message",
    [
        (Obj(), ValueError, LLAMA_NODE),
        (Obj(get_content=lambda: (_ for _ in ()).throw(RuntimeError("x"))), ValueError, LLAMA_NODE),
        (Obj(text=5, get_content=lambda: "ignored"), TypeError, None),
        (Obj(get_content=lambda: 7), TypeError, None),
    ],
    ids=["neither", "get_content-fails", "int-text", "get_content-not-str"],
)
def test_from_llamaindex_failures(node, exc, message):
    with pytest.raises(exc) as info:
        Document.from_llamaindex(node)
    if message is not None:
        assert str(info.value) == message


@pytest.mark.parametrize("fn, name", [(vortan.from_langchain, "docs"), (vortan.from_llamaindex, "nodes")])
@pytest.mark.parametrize("container", [tuple, iter, set])
def test_from_functions_take_only_lists(fn, name, container):
    with pytest.raises(TypeError, match=f"'{name}'"):
        fn(container([]))


def test_from_functions_accept_list_subclasses_in_order():
    class L(list):
        pass

    items = L([Obj(page_content="a"), Obj(page_content="b", metadata={"i": 1})])
    assert [(d.content, d.metadata) for d in vortan.from_langchain(items)] == [("a", {}), ("b", {"i": 1})]
    nodes = L([Obj(text="n1"), Obj(text="n2")])
    assert [d.content for d in vortan.from_llamaindex(nodes)] == ["n1", "n2"]


def test_first_failure_ends_a_list_call():
    with pytest.raises(TypeError):
        vortan.from_langchain([Obj(page_content="ok"), Obj(page_content=1), Obj(page_content="late")])
    with pytest.raises(ValueError, match="get_content"):
        vortan.from_llamaindex([Obj(text="ok"), Obj()])


@pytest.mark.parametrize("fn", [vortan.to_langchain, vortan.to_llamaindex, vortan.to_dict_list])
@pytest.mark.parametrize(
    "make_bad",  # built inside the test: no Document outlives the test in pytest's parameter table
    [lambda: "a string", lambda: [Document("x"), "not a doc"], lambda: 5, lambda: None],
    ids=["str", "mixed-list", "int", "None"],
)
def test_to_functions_refuse_non_document_sequences(fn, make_bad):
    with pytest.raises(TypeError):
        fn(make_bad())


def test_to_dict_list():
    assert vortan.to_dict_list([]) == []
    docs = [Document("a", {"i": 0}), Document("b")]
    out = vortan.to_dict_list(docs)
    assert out == [d.to_dict() for d in docs]
    assert [list(d) for d in out] == [["content", "metadata"]] * 2
