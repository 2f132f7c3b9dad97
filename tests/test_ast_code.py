"""AstCodeChunker: Rust and Python source chunked along its syntax tree."""

import os
import textwrap

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import vortan
from conftest import EMPTY_INPUT, WHITESPACE, invalid_chunk_size, invalid_overlap, utf8_len

MAX_EXAMPLES = int(os.environ.get("VORTAN_MAX_EXAMPLES", "100"))

# Large enough that no definition of these tests is cut.
UNCUT = 10**9


def src(text: str) -> str:
    return textwrap.dedent(text).lstrip("\n")


def records(docs):
    return [(d.content, d.metadata) for d in docs]


def meta(language, node_type, start_line, end_line, content, chunk_index, node_name=None):
    m = {
        "language": language,
        "node_type": node_type,
        "start_line": start_line,
        "end_line": end_line,
        "length": utf8_len(content),
        "chunk_index": chunk_index,
    }
    if node_name is not None:
        m["node_name"] = node_name
    return m


def squeeze(text: str) -> str:
    """The text without its Unicode whitespace: what chunking must keep, in order."""
    return "".join(c for c in text if c not in WHITESPACE)


# ------------------------------------------------------------------------------------------ preludes and definitions


def test_rust_prelude_function_and_struct():
    text = src(
        """
        use std::io;
        use std::fmt;

        fn main() {
            println!("hi");
        }

        struct Point {
            x: i32,
        }
        """
    )
    prelude = "use std::io;\nuse std::fmt;"
    function = 'fn main() {\n    println!("hi");\n}'
    struct = "struct Point {\n    x: i32,\n}"
    assert records(vortan.AstCodeChunker("rust").chunk(text)) == [
        (prelude, meta("rust", "prelude", 1, 3, prelude, 0)),
        (function, meta("rust", "function", 4, 6, function, 1, "main")),
        (struct, meta("rust", "struct", 8, 10, struct, 2, "Point")),
    ]


def test_python_decorated_class_keeps_its_decorator():
    text = "@dataclass(frozen=True)\nclass Point:\n    x: int\n    y: int\n"
    content = text.rstrip("\n")
    assert records(vortan.AstCodeChunker("python").chunk(text)) == [
        (content, meta("python", "decorated", 1, 4, content, 0, "Point")),
    ]


DEFINITIONS = [
    pytest.param("rust", "enum Color { Red, Green }", "enum", "Color", id="rust-enum"),
    pytest.param("rust", "pub trait Shape { fn area(&self) -> f64; }", "trait", "Shape", id="rust-trait"),
    pytest.param("rust", "mod inner { pub fn f() {} }", "mod", "inner", id="rust-mod"),
    pytest.param("rust", "pub(crate) async fn fetch() {}", "function", "fetch", id="rust-pub-async-fn"),
    pytest.param("rust", "impl Point { fn new() -> Self { Point } }", "impl", None, id="rust-impl-no-name"),
    pytest.param("rust", "impl fmt::Display for Point {}", "impl", None, id="rust-trait-impl-no-name"),
    pytest.param("rust", "macro_rules! square { ($x:expr) => { $x * $x }; }", "block", "square", id="rust-macro"),
    pytest.param("python", "def f(a, b=2):\n    return a + b", "function", "f", id="python-function"),
    pytest.param("python", "async def g():\n    await h()", "function", "g", id="python-async-function"),
    pytest.param("python", "class C(Base):\n    pass", "class", "C", id="python-class"),
    pytest.param("python", "@a\n@b.c(1)\ndef h():\n    pass", "decorated", "h", id="python-decorated-function"),
    pytest.param("python", "# héllo\nclass Ünïcode:\n    pass", "class", "Ünïcode", id="python-non-ascii-name"),
]


@pytest.mark.parametrize("language, text, node_type, node_name", DEFINITIONS)
def test_definition_kinds_and_names(language, text, node_type, node_name):
    chunks = vortan.AstCodeChunker(language).chunk(text)
    definition = chunks[-1]
    assert definition.metadata["node_type"] == node_type
    assert definition.metadata.get("node_name") == node_name
    assert ("node_name" in definition.metadata) == (node_name is not None)
    assert definition.metadata["end_line"] == text.count("\n") + 1


@pytest.mark.parametrize(
    "tail, end_line",
    [
        pytest.param("", 5, id="no-final-line-feed"),
        pytest.param("\n", 5, id="final-line-feed"),
        pytest.param("\n\n\n", 7, id="trailing-blank-lines"),
    ],
)
def test_trailing_prelude_ends_on_the_last_line_of_the_text(tail, end_line):
    text = "def f():\n    pass\n\nprint(f())\nx = 1" + tail
    chunks = vortan.AstCodeChunker("python").chunk(text)
    assert [c.metadata["node_type"] for c in chunks] == ["function", "prelude"]
    assert records(chunks[1:]) == [("print(f())\nx = 1", meta("python", "prelude", 4, end_line, "print(f())\nx = 1", 1))]


def test_comments_and_attributes_above_a_definition_form_the_prelude():
    text = "//! Crate docs.\n\n\n// A comment.\n#[derive(Debug)]\nstruct S;\n"
    chunks = vortan.AstCodeChunker("rs").chunk(text)
    assert [c.metadata["node_type"] for c in chunks] == ["prelude", "struct"]
    # Blank lines between prelude nodes are not kept; every node's text is.
    assert squeeze(chunks[0].content) == squeeze("//! Crate docs.// A comment.#[derive(Debug)]")
    assert "\n\n\n" not in chunks[0].content
    assert (chunks[0].metadata["start_line"], chunks[0].metadata["end_line"]) == (1, 5)
    assert (chunks[1].content, chunks[1].metadata["start_line"]) == ("struct S;", 6)


@pytest.mark.parametrize(
    "language, text",
    [
        pytest.param("python", "# one\n\n# two\n# three\n", id="python"),
        pytest.param("rust", "/* one */\n\n/* two */\n// three", id="rust"),
    ],
)
def test_comments_only_file_is_one_prelude(language, text):
    chunks = vortan.AstCodeChunker(language).chunk(text)
    assert len(chunks) == 1
    assert chunks[0].metadata["node_type"] == "prelude"
    assert (chunks[0].metadata["start_line"], chunks[0].metadata["end_line"]) == (1, 4)
    assert squeeze(chunks[0].content) == squeeze(text)


@pytest.mark.parametrize(
    "language, text, lines",
    [
        pytest.param("rust", "use a::b; fn f() {}", [(1, 1), (1, 1)], id="rust-same-line"),
        pytest.param("rust", "use a::b;\nconst C: u8 = 1; fn f() {}", [(1, 2), (2, 2)], id="rust-shared-last-line"),
        pytest.param("python", "import os; x = 1\ndef f(): pass", [(1, 1), (2, 2)], id="python-line-before"),
        pytest.param("rust", "/// Doc.\nfn f() {}", [(1, 1), (2, 2)], id="rust-doc-comment-with-its-line-feed"),
    ],
)
def test_prelude_never_ends_before_it_starts(language, text, lines):
    chunks = vortan.AstCodeChunker(language).chunk(text)
    assert [(c.metadata["start_line"], c.metadata["end_line"]) for c in chunks] == lines


def test_prelude_is_never_cut():
    text = "\n".join(f"X{i} = {i}" for i in range(400))
    chunks = vortan.AstCodeChunker("python", max_chunk_size=100).chunk(text)
    assert len(chunks) == 1
    assert chunks[0].content == text
    assert chunks[0].metadata["end_line"] == 400


def test_definition_text_is_kept_exactly():
    # Not trimmed and not re-indented: the content is the node's own byte range.
    text = "class A:\n    def m(self):\n\n\n        return 1\n"
    chunks = vortan.AstCodeChunker("python").chunk(text)
    assert [c.content for c in chunks] == [text.rstrip("\n")]


# ------------------------------------------------------------------------------------------- oversized definitions


def long_function(lines: int) -> str:
    body = "\n".join(f"    let value_{i} = compute_something({i}) + other_thing({i});" for i in range(lines))
    return f"fn big() {{\n{body}\n}}"


def test_oversized_definition_is_cut_and_every_piece_keeps_its_line_range():
    function = long_function(50)
    assert 2900 < utf8_len(function) < 3500
    text = f"use a::b;\n\n{function}\n\nstruct After;\n"
    chunks = vortan.AstCodeChunker("rust", max_chunk_size=1500).chunk(text)

    expected_pieces = vortan.RecursiveChunker(chunk_size=1500, overlap=150).chunk(function)
    assert len(expected_pieces) >= 3
    pieces = chunks[1:-1]
    assert [p.content for p in pieces] == [p.content for p in expected_pieces]
    for piece in pieces:
        assert piece.metadata == {
            "language": "rust",
            "node_type": "function",
            "node_name": "big",
            "start_line": 3,
            "end_line": 54,
            "length": utf8_len(piece.content),
            "chunk_index": piece.metadata["chunk_index"],
        }
    assert [c.metadata["chunk_index"] for c in chunks] == list(range(len(chunks)))
    assert chunks[0].metadata["node_type"] == "prelude"
    assert chunks[-1].metadata["node_type"] == "struct"


@pytest.mark.parametrize(
    "max_chunk_size, message",
    [
        pytest.param(0, invalid_chunk_size(0), id="zero"),
        pytest.param(100, invalid_overlap(100, 150), id="at-most-the-fixed-overlap"),
        pytest.param(150, invalid_overlap(150, 150), id="equal-to-the-fixed-overlap"),
    ],
)
def test_cutting_with_a_size_not_above_the_fixed_overlap_fails(max_chunk_size, message):
    chunker = vortan.AstCodeChunker("rust", max_chunk_size=max_chunk_size)
    with pytest.raises(ValueError) as info:
        chunker.chunk(long_function(10))
    assert str(info.value) == message


def test_small_sizes_fail_only_when_a_definition_has_to_be_cut():
    chunker = vortan.AstCodeChunker("rust", max_chunk_size=20)
    assert [c.metadata["node_type"] for c in chunker.chunk("use x;\nfn f() {}\nconst C: u8 = 1;")] == [
        "prelude",
        "function",
        "prelude",
    ]
    with pytest.raises(ValueError, match="overlap"):
        chunker.chunk("fn twenty_one_bytes() {}")


# ------------------------------------------------------------------------------------------------ languages, errors


@pytest.mark.parametrize(
    "argument, language",
    [("rust", "rust"), ("RS", "rust"), ("Python", "python"), ("py", "python")],
)
def test_language_names_are_case_insensitive(argument, language):
    chunks = vortan.AstCodeChunker(argument).chunk("x = 1")
    assert chunks[0].metadata["language"] == language


@pytest.mark.parametrize("argument, shown", [("go", "go"), ("JavaScript", "javascript"), ("", ""), ("c++", "c++")])
def test_unsupported_language_is_refused_when_built(argument, shown):
    with pytest.raises(ValueError) as info:
        vortan.AstCodeChunker(language=argument)
    assert str(info.value) == f"Unsupported AST language '{shown}'. Supported languages are 'rust' and 'python'"


@pytest.mark.parametrize(
    "kwargs, exception, name",
    [
        ({"language": 1}, TypeError, "language"),
        ({"max_chunk_size": 1.5}, TypeError, "max_chunk_size"),
        ({"max_chunk_size": -1}, OverflowError, None),
    ],
)
def test_bad_constructor_arguments(kwargs, exception, name):
    with pytest.raises(exception) as info:
        vortan.AstCodeChunker(**kwargs)
    if name is not None:
        assert str(info.value).startswith(f"argument '{name}':")


@pytest.mark.parametrize("language", ["rust", "python"])
@pytest.mark.parametrize("blank", ["", "   ", "\n\t\n", "\u3000\u2028"])
def test_blank_text_is_empty_input(language, blank):
    with pytest.raises(ValueError) as info:
        vortan.AstCodeChunker(language).chunk(blank)
    assert str(info.value) == EMPTY_INPUT


def test_text_without_top_level_nodes_falls_back_to_the_recursive_chunker():
    # A byte-order mark alone is not text to the parser: the tree is empty.
    text = "\ufeff"
    assert records(vortan.AstCodeChunker("python").chunk(text)) == records(
        vortan.RecursiveChunker(chunk_size=1500, overlap=150).chunk(text)
    )


# ---------------------------------------------------------------------------------------------------- bad input

MALFORMED = [
    pytest.param("rust", "fn broken( {\n\nstruct Ok { x: i32 }\n\nimpl {{{{\n", id="rust-syntax-errors"),
    pytest.param("rust", "/* never closed\nfn f() {}\n", id="rust-unclosed-comment"),
    pytest.param("rust", 'let s = "unterminated;\nfn g() {}', id="rust-unterminated-string"),
    pytest.param("python", "def f(:\n    return\nclass\n  x = = 1\n", id="python-syntax-errors"),
    pytest.param("python", "def f():\nreturn 1\n    pass\n", id="python-bad-indentation"),
    pytest.param("python", "x = '''never closed\ndef g(): pass\n", id="python-unclosed-string"),
    pytest.param("python", "\\\n\\\n", id="python-line-continuations"),
    pytest.param("rust", bytes(range(1, 256)).decode("latin-1") * 4, id="rust-binary-ish"),
    pytest.param("python", bytes(range(256)).decode("latin-1") * 4, id="python-binary-ish"),
    pytest.param("python", "a\ufeffb\x00c\ud7ff\U0010ffff", id="python-odd-characters"),
    pytest.param("rust", "(" * 50_000 + "{" * 50_000, id="rust-deep-nesting"),
    pytest.param("python", "[" * 100_000, id="python-deep-nesting"),
]


@pytest.mark.parametrize("language, text", MALFORMED)
def test_malformed_source_is_chunked_without_losing_text(language, text):
    chunks = vortan.AstCodeChunker(language, max_chunk_size=UNCUT).chunk(text)
    assert chunks
    assert squeeze("".join(c.content for c in chunks)) == squeeze(text)
    assert [c.metadata["chunk_index"] for c in chunks] == list(range(len(chunks)))
    for chunk in chunks:
        assert chunk.metadata["length"] == utf8_len(chunk.content)
        assert 1 <= chunk.metadata["start_line"] <= chunk.metadata["end_line"] <= text.count("\n") + 1


@pytest.mark.parametrize("language", ["rust", "python"])
def test_ten_megabyte_single_line(language):
    text = "x" * 10_000_000
    chunks = vortan.AstCodeChunker(language).chunk(text)
    assert len(chunks) == 1
    assert chunks[0].content == text
    assert (chunks[0].metadata["start_line"], chunks[0].metadata["end_line"]) == (1, 1)


@pytest.mark.parametrize("language", ["rust", "python"])
def test_ten_megabyte_definition_on_one_line_is_cut(language):
    body = "x" * 10_000_000
    text = f"fn f() {{ {body} }}" if language == "rust" else f"def f(): {body}"
    chunks = vortan.AstCodeChunker(language, max_chunk_size=1_000_000).chunk(text)
    expected = vortan.RecursiveChunker(chunk_size=1_000_000, overlap=150).chunk(text)
    assert [c.content for c in chunks] == [c.content for c in expected]
    assert len(chunks) > 10
    assert {c.metadata["node_type"] for c in chunks} == {"function"}
    assert {(c.metadata["start_line"], c.metadata["end_line"]) for c in chunks} == {(1, 1)}


TOKENS = list("abc(){}[]:;,.'\"#/\\*!@=\n\t -\x00\u00e9\U0001F600") + [
    "fn ", "def ", "class ", "struct ", "impl ", "\n    ", "macro_rules! m ", "'''", "/*", "*/", 'r#"', "\\\n",
    "@d\n", "\ufeff",
]  # fmt: skip


@pytest.mark.parametrize("language", ["rust", "python"])
def test_property_no_text_is_lost(language):
    chunker = vortan.AstCodeChunker(language, max_chunk_size=UNCUT)

    @settings(deadline=None, max_examples=MAX_EXAMPLES)
    @given(st.lists(st.sampled_from(TOKENS), max_size=40).map("".join))
    def check(text):
        try:
            chunks = chunker.chunk(text)
        except ValueError as error:
            assert str(error) == EMPTY_INPUT
            return
        kept = squeeze("".join(c.content for c in chunks))
        # A leading byte-order mark is the one thing the parser may drop.
        assert kept in (squeeze(text), squeeze(text.removeprefix("\ufeff")))

    check()


# ----------------------------------------------------------------------------------------------------- batches


def test_batches_match_single_calls():
    chunker = vortan.AstCodeChunker("python", max_chunk_size=200)
    texts = [src(f"import m{i}\n\ndef f{i}():\n    return {i}\n\nclass C{i}:\n    pass\n") for i in range(40)]
    expected = [records(chunker.chunk(t)) for t in texts]
    assert [records(chunks) for chunks in chunker.par_chunk_texts(texts)] == expected
    docs = [vortan.Document(t, {"path": f"m{i}.py"}) for i, t in enumerate(texts)]
    assert records(chunker.par_chunk_documents(docs)) == records(chunker.chunk_documents(docs))
