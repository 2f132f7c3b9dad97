"""MarkdownChunker: sections at ATX headers, header paths, code fences, oversized sections."""

import pytest

import vortan
from conftest import EMPTY_INPUT, invalid_chunk_size, pairs


def meta(headers, code=False, index=0, content=None):
    return {
        "length": len(content.encode("utf-8")),
        "headers": headers,
        "header_path": " > ".join(headers),
        "has_code_block": code,
        "chunk_index": index,
    }


def chunks_of(text, **settings):
    return [(d.content, d.metadata) for d in vortan.MarkdownChunker(**settings).chunk(text)]


def expected(*rows):
    return [(content, meta(headers, code, i, content)) for i, (content, headers, code) in enumerate(rows)]


CASES = [
    pytest.param(
        "# A\npara a\n## B\npara b\n# C\npara c",
        {},
        expected(("# A\npara a", ["A"], False), ("## B\npara b", ["A", "B"], False), ("# C\npara c", ["C"], False)),
        id="nesting-and-replacing",
    ),
    pytest.param(
        "intro text\n\n# A\nbody",
        {},
        expected(("intro text", [], False), ("# A\nbody", ["A"], False)),
        id="text-before-first-header",
    ),
    pytest.param(
        "# A\n## B\nbody",
        {},
        expected(("# A", ["A"], False), ("## B\nbody", ["A", "B"], False)),
        id="header-only-section-kept",
    ),
    pytest.param(
        "# A\n## B\nbody",
        {"include_header_in_content": False},
        expected(("body", ["A", "B"], False)),
        id="header-lines-dropped",
    ),
    pytest.param(
        "# A\n```\n# not a header\n```\nafter",
        {},
        expected(("# A\n```\n# not a header\n```\nafter", ["A"], True)),
        id="header-inside-fence",
    ),
    pytest.param(
        "# A\n~~~python\n# still code\n# B\n",
        {},
        expected(("# A\n~~~python\n# still code\n# B", ["A"], True)),
        id="unclosed-fence-swallows-headers",
    ),
    pytest.param(
        "####### seven\n#word\n# A\nx",
        {},
        expected(("####### seven\n#word", [], False), ("# A\nx", ["A"], False)),
        id="not-headers",
    ),
    pytest.param(
        "  \t## Indented  \r\nbody\r\n",
        {},
        expected(("## Indented  \r\nbody", ["Indented  "], False)),
        id="indented-header-crlf",
    ),
    pytest.param(
        "# Title ##\n#\nbody",
        {},
        expected(("# Title ##", ["Title ##"], False), ("#\nbody", [""], False)),
        id="closing-hashes-and-empty-title",
    ),
    pytest.param(
        "# A\n#\tword\n",
        {},
        expected(("# A\n#\tword", ["A"], False)),
        id="hash-tab-word-is-text",
    ),
    pytest.param(
        "\u00a0# A\n\u3000```\n# code\n\u2003```\ntext\n\u00e9 # B\n#\u00a0C\n\u00a0\u2003## D",
        {},
        expected(
            ("# A\n\u3000```\n# code\n\u2003```\ntext\n\u00e9 # B\n#\u00a0C", ["A"], True),
            ("## D", ["A", "D"], False),
        ),
        id="unicode-space-before-markers",
    ),
]


@pytest.mark.parametrize("text, settings, want", CASES)
def test_sections(text, settings, want):
    assert chunks_of(text, **settings) == want


def test_fence_flag_belongs_to_the_section_holding_it():
    got = chunks_of("# A\n```\ncode\n```\n# B\ntext")
    assert [m["has_code_block"] for _, m in got] == [True, False]


def test_oversized_section_is_cut_and_every_piece_keeps_the_section_keys():
    body = " ".join(f"word{i}" for i in range(500))  # ~3.4 KB
    text = "# Intro\nshort\n# Long\n## Deeper\n" + body
    got = vortan.MarkdownChunker(chunk_size=1000, overlap=100).chunk(text)
    assert got[0].content == "# Intro\nshort"
    pieces = got[2:]
    assert len(pieces) >= 3
    for i, doc in enumerate(got):
        assert doc.metadata["chunk_index"] == i
        assert doc.metadata["length"] == len(doc.content.encode())
    for doc in pieces:
        assert doc.metadata["headers"] == ["Long", "Deeper"]
        assert doc.metadata["header_path"] == "Long > Deeper"
        assert len(doc.content.encode()) <= 1000


@pytest.mark.parametrize("text", ["", "   \n\t\n"], ids=["empty", "whitespace"])
def test_blank_text_is_empty_input(text):
    with pytest.raises(ValueError, match=f"^{EMPTY_INPUT}$"):
        vortan.MarkdownChunker().chunk(text)


def test_zero_size_fails_only_when_a_section_must_be_cut():
    with pytest.raises(ValueError, match=f"^{invalid_chunk_size(0)}$".replace("(", r"\(").replace(")", r"\)")):
        vortan.MarkdownChunker(chunk_size=0).chunk("# A\nbody")
    assert vortan.MarkdownChunker(chunk_size=0, include_header_in_content=False).chunk("# A\n## B\n") == []


def test_documents_keep_their_own_keys_but_not_the_chunk_keys():
    doc = vortan.Document("# A\nbody", {"source": "x.md", "headers": "theirs"})
    (chunk,) = vortan.MarkdownChunker().chunk_documents([doc])
    assert chunk.metadata["source"] == "x.md"
    assert chunk.metadata["headers"] == ["A"]
    assert chunk.metadata["doc_index"] == 0


@pytest.mark.parametrize(
    "kwargs, name",
    [({"include_header_in_content": 1}, "include_header_in_content"), ({"chunk_size": "9"}, "chunk_size")],
)
def test_constructor_argument_errors_name_the_argument(kwargs, name):
    with pytest.raises(TypeError, match=f"^argument '{name}':"):
        vortan.MarkdownChunker(**kwargs)


def test_chunks_are_pieces_of_the_input():
    text = open(__file__, encoding="utf-8").read().replace('"""', "#")
    for doc in vortan.MarkdownChunker(chunk_size=300, overlap=30).chunk(text):
        assert doc.content in text
    assert pairs(vortan.MarkdownChunker().par_chunk_texts([text])[0]) == pairs(vortan.MarkdownChunker().chunk(text))
