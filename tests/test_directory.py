"""DirectoryLoader: walking trees, picking files and chunkers, strict and lenient operations."""

from __future__ import annotations

import os

import pytest

import vortan
from vortan import DirectoryLoader

FILE_KEYS = {"file_path", "file_name", "file_extension", "file_size_bytes"}


def write(root, rel, data):
    path = root / rel
    path.parent.mkdir(parents=True, exist_ok=True)
    if isinstance(data, bytes):
        path.write_bytes(data)
    else:
        path.write_text(data, encoding="utf-8")
    return path


def paths(docs):
    return sorted(d.metadata["file_path"] for d in docs)


OPERATIONS = ["load", "load_and_chunk", "load_files_lenient", "load_and_chunk_lenient"]


@pytest.mark.parametrize("op", OPERATIONS)
def test_empty_directory(tmp_path, op):
    result = getattr(DirectoryLoader(), op)(str(tmp_path))
    assert result == ([], []) if op.endswith("lenient") else result == []


def test_hidden_and_excluded_names_are_skipped(tmp_path):
    keep = write(tmp_path, "a.md", "# Title\n\nSome text.")
    write(tmp_path, "node_modules/b.md", "# B")
    write(tmp_path, "NODE_Modules/c.md", "# C")
    write(tmp_path, ".hidden.md", "# H")
    write(tmp_path, ".git/d.md", "# D")
    write(tmp_path, "sub/__pycache__/e.md", "# E")
    docs = DirectoryLoader().load(str(tmp_path))
    assert paths(docs) == [str(keep)]


def test_extra_excludes_add_to_the_defaults(tmp_path):
    write(tmp_path, "build/x.txt", "x")
    write(tmp_path, "node_modules/y.txt", "y")
    keep = write(tmp_path, "src/z.txt", "z")
    assert paths(DirectoryLoader(excludes=["BUILD"]).load(str(tmp_path))) == [str(keep)]


def test_root_below_a_hidden_directory_yields_nothing(tmp_path):
    write(tmp_path, ".cache/docs/a.txt", "text")
    assert DirectoryLoader().load(str(tmp_path / ".cache" / "docs")) == []


@pytest.mark.parametrize(
    "root, excludes, expected",
    [
        pytest.param("top/", None, ["top/a.txt", "top/sub/b.txt"], id="trailing-separator"),
        pytest.param("top/sub/..", None, ["top/sub/../a.txt", "top/sub/../sub/b.txt"], id="dot-dot-component"),
        pytest.param("./top", None, ["./top/a.txt", "./top/sub/b.txt"], id="dot-component"),
        pytest.param("top/", [""], ["top/a.txt", "top/sub/b.txt"], id="empty-exclude-matches-no-component"),
        pytest.param("top", ["TOP"], [], id="root-component-excluded"),
        pytest.param("top", ["sub"], ["top/a.txt"], id="nested-directory-excluded"),
        pytest.param(".hidden/inner/", None, [], id="hidden-root-component"),
    ],
)
def test_root_components_count_like_entry_components(tmp_path, monkeypatch, root, excludes, expected):
    write(tmp_path, "top/a.txt", "a")
    write(tmp_path, "top/sub/b.txt", "b")
    write(tmp_path, ".hidden/inner/c.txt", "c")
    monkeypatch.chdir(tmp_path)
    docs = DirectoryLoader(excludes=excludes).load(root)
    assert sorted(d.metadata["file_path"] for d in docs) == expected


@pytest.mark.parametrize(
    "extensions, expected",
    [
        ([".MD"], ["a.md", "b.MD"]),
        (["md", "py"], ["a.md", "b.MD", "c.py"]),
        (["..txt"], ["d.txt"]),
        ([], []),
        (None, ["a.md", "b.MD", "c.py", "d.txt", "noext"]),
    ],
)
def test_extension_filter(tmp_path, extensions, expected):
    for name in ["a.md", "b.MD", "c.py", "d.txt", "noext"]:
        write(tmp_path, name, "content " + name)
    docs = DirectoryLoader(extensions=extensions).load(str(tmp_path))
    assert sorted(os.path.basename(p) for p in paths(docs)) == expected


def test_not_recursive_skips_subdirectories(tmp_path):
    top = write(tmp_path, "top.txt", "top")
    write(tmp_path, "sub/inner.txt", "inner")
    assert paths(DirectoryLoader(recursive=False).load(str(tmp_path))) == [str(top)]
    assert len(DirectoryLoader().load(str(tmp_path))) == 2


def test_walk_is_depth_first(tmp_path):
    write(tmp_path, "d/1.txt", "one")
    write(tmp_path, "d/e/2.txt", "two")
    write(tmp_path, "d/e/f/3.txt", "three")
    docs = DirectoryLoader().load(str(tmp_path))
    # every file of a subdirectory comes right after its siblings or before them, never interleaved
    order = [d.metadata["file_path"] for d in docs]
    assert sorted(order) == sorted(str(tmp_path / p) for p in ["d/1.txt", "d/e/2.txt", "d/e/f/3.txt"])
    e_files = [i for i, p in enumerate(order) if "/e/" in p]
    assert e_files == list(range(e_files[0], e_files[0] + len(e_files)))


def test_symbolic_links_are_not_followed(tmp_path):
    real = write(tmp_path, "real.txt", "real text")
    outside = write(tmp_path.parent / (tmp_path.name + "_outside"), "o.txt", "outside")
    os.symlink(real, tmp_path / "link.txt")
    os.symlink(outside.parent, tmp_path / "linkdir")
    assert paths(DirectoryLoader().load(str(tmp_path))) == [str(real)]


def test_root_symlink_to_directory_is_walked(tmp_path):
    target = tmp_path / "target_dir"
    f = write(target, "a.txt", "x")
    link = tmp_path / "ln"
    os.symlink(target, link)
    docs = DirectoryLoader().load(str(link))
    assert paths(docs) == [str(link / "a.txt")]
    assert f.exists()


def test_load_metadata_and_whitespace_file(tmp_path):
    f = write(tmp_path, "Notes.TXT", "  \n\t ")
    (doc,) = DirectoryLoader().load(str(tmp_path))
    assert doc.content == "  \n\t "
    assert doc.metadata == {
        "file_path": str(f),
        "file_name": "Notes.TXT",
        "file_extension": "txt",
        "file_size_bytes": 5,
    }
    assert DirectoryLoader().load_and_chunk(str(tmp_path)) == []


def test_file_without_extension(tmp_path):
    write(tmp_path, "README", "plain text " * 5)
    (doc,) = DirectoryLoader().load(str(tmp_path))
    assert doc.metadata["file_extension"] == ""
    (chunk,) = DirectoryLoader().load_and_chunk(str(tmp_path))
    assert chunk.metadata["file_extension"] == ""


SAMPLES = {
    "doc.md": ("# Head\n\nBody text under the header.\n\n## Sub\n\nMore.", "header_path"),
    "page.html": ("<html><body><h1>Title</h1><p>Para one.</p><p>Para two.</p></body></html>", None),
    "data.json": ('{"a": {"b": [1, 2, 3]}, "c": "text"}', None),
    "t.csv": ("name,age\nann,3\nbob,4\n", None),
    "lib.rs": ("fn main() {\n    println!(\"hi\");\n}\n", "language"),
    "m.py": ("def f():\n    return 1\n", "language"),
    "x.cpp": ("int main() { return 0; }\n", "language"),
    "notes.txt": ("Some plain text. " * 10, None),
}


@pytest.mark.parametrize("name", sorted(SAMPLES))
def test_every_chunk_carries_the_file_keys(tmp_path, name):
    text, key = SAMPLES[name]
    f = write(tmp_path, name, text)
    chunks = DirectoryLoader(chunk_size=200, overlap=20).load_and_chunk(str(tmp_path))
    assert chunks
    for c in chunks:
        assert FILE_KEYS <= set(c.metadata)
        assert c.metadata["file_path"] == str(f)
        assert c.metadata["file_name"] == name
        assert c.metadata["file_extension"] == name.rsplit(".", 1)[1]
        assert c.metadata["file_size_bytes"] == len(text.encode())
    if key:
        assert key in chunks[0].metadata


@pytest.mark.parametrize(
    "name, language",
    [("a.rs", "rust"), ("a.py", "python"), ("a.js", "javascript"), ("a.ts", "typescript"), ("a.go", "go"),
     ("a.h", "cpp"), ("a.java", "java"), ("a.sql", "sql")],
)
def test_code_files_use_the_code_chunker(tmp_path, name, language):
    write(tmp_path, name, "x = 1\ny = 2\n")
    (chunk,) = DirectoryLoader().load_and_chunk(str(tmp_path))
    assert chunk.metadata["language"] == language


def test_chunks_follow_the_walk_order_of_files(tmp_path):
    for i in range(6):
        write(tmp_path, f"f{i}.txt", f"file {i} " * 60)
    loader = DirectoryLoader(chunk_size=100, overlap=10)
    docs = loader.load(str(tmp_path))
    chunks = loader.load_and_chunk(str(tmp_path))
    order = [d.metadata["file_path"] for d in docs]
    seen = []
    for c in chunks:
        if not seen or seen[-1] != c.metadata["file_path"]:
            seen.append(c.metadata["file_path"])
    assert seen == order


def test_invalid_utf8_strict_and_lenient(tmp_path):
    good = write(tmp_path, "good.txt", "fine text")
    bad = write(tmp_path, "bad.txt", b"bad \xff\xfe bytes")
    loader = DirectoryLoader()
    for op in ("load", "load_and_chunk"):
        with pytest.raises(ValueError) as info:
            getattr(loader, op)(str(tmp_path))
        assert str(info.value).startswith(f"IO error: {bad}: ")
    docs, failures = loader.load_files_lenient(str(tmp_path))
    assert paths(docs) == [str(good)]
    assert len(failures) == 1
    assert failures[0][0] == str(bad)
    assert failures[0][1].startswith("IO error: ")
    chunks, failures = loader.load_and_chunk_lenient(str(tmp_path))
    assert [c.content for c in chunks] == ["fine text"]
    assert [f[0] for f in failures] == [str(bad)]


@pytest.mark.parametrize("size", [0, 1, 65535, 65536, 65537, 300_001])
def test_whole_file_is_read_with_its_size(tmp_path, size):
    data = ("ab\u00e9\n" * (size // 5 + 1)).encode()[:size]
    data = data[: len(data.decode("utf-8", "ignore").encode())]  # whole characters only
    path = write(tmp_path, "f.txt", data)
    (doc,) = DirectoryLoader().load(str(tmp_path))
    assert doc.content.encode() == data
    assert doc.metadata["file_size_bytes"] == len(data) == path.stat().st_size


# Byte sequences at the edges of UTF-8 validity, placed before, across and after 64-byte block boundaries.
UTF8_EDGES = [
    pytest.param(b"\xed\x9f\xbf", True, id="last-before-surrogates"),
    pytest.param(b"\xee\x80\x80", True, id="first-after-surrogates"),
    pytest.param(b"\xef\xbf\xbf", True, id="U+FFFF"),
    pytest.param(b"\xf4\x8f\xbf\xbf", True, id="U+10FFFF"),
    pytest.param(b"\xc2\x80", True, id="smallest-two-byte"),
    pytest.param(b"\xed\xa0\x80", False, id="surrogate"),
    pytest.param(b"\xc0\xaf", False, id="overlong-two-byte"),
    pytest.param(b"\xe0\x80\xaf", False, id="overlong-three-byte"),
    pytest.param(b"\xf0\x80\x80\xaf", False, id="overlong-four-byte"),
    pytest.param(b"\xf4\x90\x80\x80", False, id="above-U+10FFFF"),
    pytest.param(b"\xf8\x88\x80\x80\x80", False, id="five-byte-form"),
    pytest.param(b"\x80", False, id="lone-continuation"),
    pytest.param(b"\xe6\x97", False, id="truncated"),
]


@pytest.mark.parametrize("sequence, valid", UTF8_EDGES)
@pytest.mark.parametrize("offset", [0, 62, 63, 64, 1000])
@pytest.mark.parametrize("at_end", [False, True], ids=["inside", "at-end"])
def test_utf8_validity_of_file_contents(tmp_path, sequence, valid, offset, at_end):
    data = b"a" * offset + sequence + (b"" if at_end else b" tail " * 20)
    path = write(tmp_path, "f.txt", data)
    docs, failures = DirectoryLoader().load_files_lenient(str(tmp_path))
    if valid:
        assert [d.content.encode() for d in docs] == [data] and failures == []
    else:
        assert docs == [] and [f[0] for f in failures] == [str(path)]
        assert failures[0][1] == f"IO error: {path}: stream did not contain valid UTF-8"


@pytest.mark.parametrize("op", OPERATIONS)
def test_root_that_is_not_a_directory(tmp_path, op):
    f = write(tmp_path, "file.txt", "x")
    missing = tmp_path / "missing"
    for root in (f, missing):
        if op.endswith("lenient"):
            docs, failures = getattr(DirectoryLoader(), op)(str(root))
            assert docs == []
            assert failures == [(str(root), f'IO error: Path is not a directory: "{root}"')]
        else:
            with pytest.raises(ValueError, match="^IO error: Path is not a directory: "):
                getattr(DirectoryLoader(), op)(str(root))


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads every file")
def test_unreadable_file_is_a_lenient_failure(tmp_path):
    f = write(tmp_path, "secret.txt", "x")
    f.chmod(0)
    try:
        docs, failures = DirectoryLoader().load_files_lenient(str(tmp_path))
        assert docs == [] and failures[0][0] == str(f)
    finally:
        f.chmod(0o644)


def test_pdf_in_a_directory(tmp_path):
    write(tmp_path, "a.txt", "text file")
    pdf = write(tmp_path, "broken.pdf", b"%PDF-1.4 not really a pdf")
    docs, failures = DirectoryLoader().load_and_chunk_lenient(str(tmp_path))
    assert [d.content for d in docs] == ["text file"]
    assert [f[0] for f in failures] == [str(pdf)]
    assert failures[0][1].startswith("Document parse error: ")
    with pytest.raises(ValueError, match="^Document parse error: "):
        DirectoryLoader().load(str(tmp_path))


def test_non_utf8_file_name(tmp_path):
    name = os.fsdecode(b"caf\xe9.txt")
    try:
        (tmp_path / name).write_text("content", encoding="utf-8")
    except (OSError, UnicodeEncodeError):
        pytest.skip("file system refuses the name")
    (doc,) = DirectoryLoader().load(str(tmp_path))
    assert doc.content == "content"
    assert "\ufffd" in doc.metadata["file_path"]
    assert "file_name" not in doc.metadata
    (chunk,) = DirectoryLoader().load_and_chunk(str(tmp_path))
    assert chunk.metadata["file_name"] == ""


@pytest.mark.parametrize(
    "kwargs",
    [
        {"extensions": "md"},
        {"excludes": "build"},
        {"extensions": ["md", 3]},
        {"recursive": 1},
        {"chunk_size": -1},
        {"overlap": 1.5},
    ],
)
def test_bad_constructor_arguments(kwargs):
    with pytest.raises((TypeError, OverflowError)):
        DirectoryLoader(**kwargs)


@pytest.mark.parametrize("bad", [None, 3, b"/tmp"])
def test_path_must_be_str(bad):
    with pytest.raises(TypeError):
        DirectoryLoader().load(bad)


def test_chunker_error_fails_the_file(tmp_path):
    write(tmp_path, "a.txt", "some text")
    with pytest.raises(ValueError, match="Invalid chunk size"):
        DirectoryLoader(chunk_size=0).load_and_chunk(str(tmp_path))
    docs, failures = DirectoryLoader(chunk_size=0).load_and_chunk_lenient(str(tmp_path))
    assert docs == [] and failures[0][1].startswith("Invalid chunk size")


def test_results_convert_onwards(tmp_path):
    write(tmp_path, "a.md", "# A\n\ntext")
    chunks = DirectoryLoader().load_and_chunk(str(tmp_path))
    assert vortan.to_dict_list(chunks)[0]["metadata"]["file_name"] == "a.md"


def test_later_stages_see_and_change_the_file_keys_like_any_other(tmp_path):
    # The chunks of a file hold its four keys in common; packing, de-duplicating and enriching them must read
    # and rewrite those keys exactly as keys of the chunk's own.
    write(tmp_path, "a.txt", "one two three. " * 40 + "\n\n" + "one two three. " * 40)
    chunks = DirectoryLoader(chunk_size=120, overlap=0).load_and_chunk(str(tmp_path))
    before = [c.metadata for c in chunks]
    assert len(chunks) > 4 and all(FILE_KEYS <= set(m) for m in before)
    packed = vortan.ChunkPacker(max_characters=400).pack(chunks)
    assert packed and all(FILE_KEYS <= set(c.metadata) for c in packed)
    assert all(c.metadata["file_name"] == "a.txt" and c.metadata["chunk_index"] == i for i, c in enumerate(packed))
    processed = vortan.ChunkPipeline().deduplicate().enrich(id_prefix="d").process(chunks)
    assert processed and all(FILE_KEYS <= set(c.metadata) for c in processed)
    assert [c.metadata for c in chunks] == before  # the inputs are left alone


def test_pdf_chunks_carry_page_and_file_fields(tmp_path):
    from pdfwriter import simple_pdf

    pdf = write(tmp_path, "report.pdf", simple_pdf([["First page words."], ["Second page words."]]))
    chunks = DirectoryLoader().load_and_chunk(str(tmp_path))
    assert [c.content for c in chunks] == ["First page words.", "Second page words."]
    for page, chunk in enumerate(chunks, start=1):
        meta = chunk.metadata
        assert meta["page_number"] == page and meta["total_pages"] == 2
        assert meta["file_path"] == meta["source"] == str(pdf)
        assert meta["file_name"] == "report.pdf"
        assert meta["file_extension"] == "pdf" and meta["file_size_bytes"] == pdf.stat().st_size


def test_progress_counts_files_in_walk_order(tmp_path):
    for name in ("a.md", "b.txt", "c.json", "empty.txt"):
        write(tmp_path, name, {"c.json": '{"k": [1, 2]}', "empty.txt": ""}.get(name, f"text of {name}"))
    calls = []
    chunks = DirectoryLoader().load_and_chunk(str(tmp_path), progress=lambda done, total: calls.append((done, total)))
    assert calls == [(1, 4), (2, 4), (3, 4), (4, 4)]
    assert len(chunks) == 3  # the empty file counts as done without chunks
    plain = DirectoryLoader().load_and_chunk(str(tmp_path), progress=None)
    assert [c.content for c in plain] == [c.content for c in chunks]


def test_progress_errors(tmp_path):
    write(tmp_path, "a.txt", "alpha")
    write(tmp_path, "b.txt", "beta")
    with pytest.raises(TypeError, match="argument 'progress': expected a callable or None, got int"):
        DirectoryLoader().load_and_chunk(str(tmp_path), progress=3)

    class Stop(Exception):
        pass

    def stop(done, total):
        raise Stop(done)

    with pytest.raises(Stop):  # the callback's own exception ends the call
        DirectoryLoader().load_and_chunk(str(tmp_path), progress=stop)
    assert sorted(c.content for c in DirectoryLoader().load_and_chunk(str(tmp_path))) == ["alpha", "beta"]
