"""CodeChunker: a recursive chunker over each language's declaration separators, tagged with the language."""

import pytest

import vortan
from conftest import EMPTY_INPUT, invalid_overlap, pairs


@pytest.mark.parametrize(
    "argument, name",
    [
        ("rust", "rust"), ("RS", "rust"), ("Python", "python"), ("py", "python"), ("js", "javascript"),
        ("TypeScript", "typescript"), ("golang", "go"), ("c", "cpp"), ("C++", "cpp"), ("cpp", "cpp"),
        ("java", "java"), ("HTM", "html"), ("sql", "sql"), ("md", "markdown"), ("cobol", "generic"),
        ("", "generic"),
    ],
)
def test_language_names(argument, name):
    (chunk,) = vortan.CodeChunker(argument).chunk("x = 1")
    assert chunk.metadata == {"chunk_index": 0, "length": 5, "language": name}


def rust_fn(name, size):
    body = "\n".join(f"    let v{i} = {i} + {name}_base;" for i in range(size // 30))
    return f"fn {name}() {{\n{body}\n}}\n"


def test_rust_functions_are_cut_at_their_declarations():
    source = "use std::io;\n" + rust_fn("first", 1000) + "\n" + rust_fn("second", 1000)
    chunks = vortan.CodeChunker("rust", chunk_size=1500, overlap=0).chunk(source)
    assert len(chunks) == 2
    assert chunks[1].content.startswith("fn second()")
    assert all(c.metadata["language"] == "rust" for c in chunks)


def test_python_methods_split_at_indented_def():
    method = "    def m{0}(self):\n" + "".join(f"        x{{0}}_{i} = {i}\n" for i in range(12))
    source = "class C:\n" + "\n".join(method.format(i) for i in range(4))
    chunks = vortan.CodeChunker("python", chunk_size=250, overlap=0).chunk(source)
    assert all(c.content.startswith(("class C:", "def m")) for c in chunks)


def test_without_declarations_it_splits_like_the_generic_list():
    text = "alpha beta\n\ngamma delta epsilon\nzeta eta theta iota kappa lambda mu"
    rust = vortan.CodeChunker("rust", chunk_size=20, overlap=5).chunk(text)
    generic = vortan.CodeChunker("generic", chunk_size=20, overlap=5).chunk(text)
    assert [d.content for d in rust] == [d.content for d in generic]
    separators = ["\n\n", "\n", " ", ""]
    plain = vortan.RecursiveChunker(chunk_size=20, overlap=5, separators=separators).chunk(text)
    assert [d.content for d in generic] == [d.content for d in plain]


def test_errors_are_those_of_the_recursive_chunker():
    with pytest.raises(ValueError, match=f"^{EMPTY_INPUT}$"):
        vortan.CodeChunker().chunk("  \n")
    with pytest.raises(ValueError) as info:
        vortan.CodeChunker(chunk_size=1500, overlap=1500).chunk("fn main() {}")
    assert str(info.value) == invalid_overlap(1500, 1500)


def test_language_must_be_a_str():
    with pytest.raises(TypeError, match="^argument 'language':"):
        vortan.CodeChunker(3)


def test_source_language_key_is_overwritten_in_documents():
    doc = vortan.Document("fn main() {}", {"language": "klingon", "path": "a.rs"})
    (chunk,) = vortan.CodeChunker("rust").chunk_documents([doc])
    assert chunk.metadata["language"] == "rust" and chunk.metadata["path"] == "a.rs"
    assert pairs(vortan.CodeChunker("rust").par_chunk_documents([doc])) == pairs([chunk])
