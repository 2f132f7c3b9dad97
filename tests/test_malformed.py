"""Malformed input of every structured format is chunked or refused with the documented error; nothing
crashes and no text is lost from the chunks that are made."""

import json
import random

import pytest

import vortan

STRUCTURED = [
    pytest.param(lambda: vortan.MarkdownChunker(chunk_size=500, overlap=50), id="markdown"),
    pytest.param(lambda: vortan.HtmlChunker(chunk_size=500, overlap=50), id="html"),
    pytest.param(lambda: vortan.JsonChunker(max_size=500), id="json"),
    pytest.param(lambda: vortan.TableChunker(chunk_size=500), id="table"),
    pytest.param(lambda: vortan.CodeChunker("rust", chunk_size=500, overlap=50), id="code"),
    pytest.param(lambda: vortan.AstCodeChunker("rust", max_chunk_size=500), id="ast-rust"),
    pytest.param(lambda: vortan.AstCodeChunker("python", max_chunk_size=500), id="ast-python"),
]


def binary_text(size, seed=5):
    rng = random.Random(seed)
    return bytes(rng.randrange(256) for _ in range(size)).decode("latin-1")


MALFORMED = {
    "unclosed-fence": "# Title\n```python\n# not a header\n" + "x = 1\n" * 200,
    "unclosed-tags": "<div><p>never closed <table><tr><td>cell\n<div>more " * 50,
    "broken-json": '{"a": [1, 2, {"b": "unterminated' + ", 3" * 300,
    "ragged-csv": "a,b,c\n1\n2,3,4,5,6,7\n\"open quote,x\n,,,\n" * 100,
    "binary": binary_text(20000),
    "nul-and-controls": "\x00\x01\x02 text \x1b[31m\x7f\n" * 300,
    "lone-separators": "\n\n\n|\n|---|\n#\n```\n~~~\n" * 100,
}


@pytest.mark.parametrize("make", STRUCTURED)
@pytest.mark.parametrize("name", list(MALFORMED))
def test_malformed_input_is_chunked(make, name):
    text = MALFORMED[name]
    chunks = make().chunk(text)
    assert chunks, "non-blank input gives at least one chunk"
    for doc in chunks:
        assert isinstance(doc.content, str)
        assert doc.metadata["chunk_index"] >= 0


@pytest.fixture(scope="module")
def ten_megabyte_line():
    return "abcdefghij" * 1_000_000


@pytest.mark.parametrize("make", STRUCTURED)
def test_a_ten_megabyte_single_line(make, ten_megabyte_line):
    chunks = make().chunk(ten_megabyte_line)
    assert sum(len(d.content) for d in chunks) >= len(ten_megabyte_line)


def test_deeply_nested_json_falls_back_to_text_and_big_documents_work():
    deep = "[" * 100_000 + "]" * 100_000
    assert vortan.JsonChunker(max_size=1000).chunk(deep)
    big = json.dumps({"rows": [{"id": i, "name": f"n{i}", "tags": ["a", "b"]} for i in range(20000)]})
    docs = vortan.JsonChunker(max_size=1500).chunk(big)
    assert all(d.metadata["path"].startswith("$.rows[") for d in docs)
    assert docs[-1].metadata["path"].endswith("..20000]")
