"""The command line: `python -m vortan chunk PATH [--chunker ...] [--chunk-size N] [--overlap N]`."""

import json
from pathlib import Path
import os
import subprocess
import sys

import pytest

import vortan
from conftest import EMPTY_INPUT, SAMPLE_TEXT, invalid_chunk_size, invalid_overlap, subprocess_env


def run_cli(*args, stdin=None):
    return subprocess.run(
        [sys.executable, "-m", "vortan", *args],
        input=stdin,
        capture_output=True,
        timeout=120,
        env=subprocess_env(),
    )


def decode_lines(stdout: bytes):
    text = stdout.decode("utf-8")
    lines = text.splitlines()
    return [json.loads(line) for line in lines]


def as_records(docs):
    return [{"content": d.content, "metadata": d.metadata} for d in docs]


@pytest.fixture
def sample_file(tmp_path):
    path = tmp_path / "sample.txt"
    path.write_bytes(SAMPLE_TEXT.encode("utf-8"))
    return path


CHUNKERS = [
    pytest.param("recursive", 60, 10, lambda: vortan.RecursiveChunker(chunk_size=60, overlap=10), id="recursive"),
    pytest.param("token", 12, 3, lambda: vortan.TokenChunker(chunk_size=12, overlap=3), id="token"),
    pytest.param("character", 40, 5, lambda: vortan.CharacterChunker(chunk_size=40, overlap=5), id="character"),
    pytest.param("word", 6, 2, lambda: vortan.WordChunker(chunk_size=6, overlap=2), id="word"),
    pytest.param("sentence", 2, 1, lambda: vortan.SentenceChunker(sentences_per_chunk=2, overlap=1), id="sentence"),
    pytest.param("paragraph", 2, 1, lambda: vortan.ParagraphChunker(paragraphs_per_chunk=2, overlap=1),
                 id="paragraph"),
    pytest.param("hierarchical", 30, 5, lambda: vortan.HierarchicalChunker(child_size=30, child_overlap=5),
                 id="hierarchical"),
    pytest.param("contextual", 60, 10, lambda: vortan.ContextualChunker(chunk_size=60, overlap=10), id="contextual"),
    pytest.param("proposition", 2, 1, lambda: vortan.PropositionChunker(propositions_per_chunk=2, overlap=1),
                 id="proposition"),
]


@pytest.mark.parametrize("name, size, overlap, make", CHUNKERS)
def test_one_json_object_per_chunk(sample_file, name, size, overlap, make):
    result = run_cli("chunk", str(sample_file), "--chunker", name, "--chunk-size", str(size),
                     "--overlap", str(overlap))
    assert result.returncode == 0, result.stderr.decode()
    records = decode_lines(result.stdout)
    assert records == as_records(make().chunk(SAMPLE_TEXT))
    assert all(list(r) == ["content", "metadata"] for r in records)


def test_default_chunker_is_recursive(sample_file):
    result = run_cli("chunk", str(sample_file), "--chunk-size", "50", "--overlap", "5")
    assert result.returncode == 0, result.stderr.decode()
    expected = vortan.RecursiveChunker(chunk_size=50, overlap=5).chunk(SAMPLE_TEXT)
    assert decode_lines(result.stdout) == as_records(expected)


def test_defaults_without_options(tmp_path):
    text = " ".join(f"word{i}" for i in range(400))
    path = tmp_path / "long.txt"
    path.write_text(text, encoding="utf-8")
    result = run_cli("chunk", str(path))
    assert result.returncode == 0, result.stderr.decode()
    assert decode_lines(result.stdout) == as_records(vortan.RecursiveChunker().chunk(text))


def test_reads_standard_input():
    result = run_cli("chunk", "-", "--chunker", "paragraph", "--chunk-size", "1", "--overlap", "0",
                     stdin=SAMPLE_TEXT.encode("utf-8"))
    assert result.returncode == 0, result.stderr.decode()
    records = decode_lines(result.stdout)
    # Each chunk holds one paragraph; their line breaks stay inside the JSON string, one chunk per line.
    assert records == as_records(vortan.ParagraphChunker(paragraphs_per_chunk=1, overlap=0).chunk(SAMPLE_TEXT))
    assert len(records) == 4


def test_multi_line_chunks_stay_on_one_line(tmp_path):
    text = "line one\nline two\n\nline three\nline four"
    path = tmp_path / "lines.txt"
    path.write_text(text, encoding="utf-8")
    result = run_cli("chunk", str(path), "--chunker", "paragraph", "--chunk-size", "2", "--overlap", "0")
    assert result.returncode == 0, result.stderr.decode()
    lines = result.stdout.decode("utf-8").splitlines()
    assert len(lines) == 1
    assert json.loads(lines[0])["content"] == "line one\nline two\n\nline three\nline four"


def test_non_ascii_text_round_trips(tmp_path):
    text = "\u00c9t\u00e9 \u00e0 Z\u00fcrich. \u65e5\u672c\u8a9e\u306e\u6587\u3002 \U0001F600 ok."
    path = tmp_path / "utf8.txt"
    path.write_bytes(text.encode("utf-8"))
    result = run_cli("chunk", str(path), "--chunker", "character", "--chunk-size", "7", "--overlap", "2")
    assert result.returncode == 0, result.stderr.decode()
    assert decode_lines(result.stdout) == as_records(vortan.CharacterChunker(chunk_size=7, overlap=2).chunk(text))


BAD_ARGUMENTS = [
    pytest.param([], id="no-command"),
    pytest.param(["split", "{path}"], id="unknown-command"),
    pytest.param(["chunk"], id="missing-path"),
    pytest.param(["chunk", "{path}", "--chunker", "markdown-ish"], id="unknown-chunker"),
    pytest.param(["chunk", "{path}", "--chunk-size", "ten"], id="non-numeric-size"),
    pytest.param(["chunk", "{path}", "--chunk-size", "-5"], id="negative-size"),
    pytest.param(["chunk", "{path}", "--overlap", "1.5"], id="fractional-overlap"),
    pytest.param(["chunk", "{path}", "--no-such-flag"], id="unknown-flag"),
    pytest.param(["chunk", "{path}", "--chunker", "word", "--encoding", "o200k_base"], id="encoding-without-token"),
    pytest.param(["count"], id="count-missing-path"),
]


@pytest.mark.parametrize("args", BAD_ARGUMENTS)
def test_bad_arguments_print_usage_and_exit_2(sample_file, args):
    result = run_cli(*[a.replace("{path}", str(sample_file)) for a in args])
    assert result.returncode == 2
    assert result.stdout == b""
    assert "usage" in result.stderr.decode().lower()


ENGINE_ERRORS = [
    pytest.param("recursive", "10", "10", SAMPLE_TEXT, invalid_overlap(10, 10), id="recursive-overlap"),
    pytest.param("character", "0", "0", SAMPLE_TEXT, invalid_chunk_size(0), id="character-zero-size"),
    pytest.param("word", "3", "7", SAMPLE_TEXT, invalid_overlap(3, 7), id="word-overlap-above"),
    pytest.param("sentence", "2", "2", SAMPLE_TEXT, invalid_overlap(2, 2), id="sentence-overlap"),
    pytest.param("paragraph", "0", "0", SAMPLE_TEXT, invalid_chunk_size(0), id="paragraph-zero-size"),
    pytest.param("token", "8", "8", SAMPLE_TEXT, invalid_overlap(8, 8), id="token-overlap"),


    pytest.param("proposition", "2", "2", SAMPLE_TEXT, invalid_overlap(2, 2), id="proposition-overlap"),
    pytest.param("contextual", "0", "0", SAMPLE_TEXT, invalid_chunk_size(0), id="contextual-zero-size"),
    pytest.param("hierarchical", "2000", "0", SAMPLE_TEXT, "Generic error: child_size must be smaller than parent_size",
                 id="hierarchical-child-not-smaller"),
    pytest.param("recursive", "100", "10", "", EMPTY_INPUT, id="empty-file"),
    pytest.param("word", "100", "10", " \n\t\n", EMPTY_INPUT, id="blank-file"),
]


@pytest.mark.parametrize("name, size, overlap, text, message", ENGINE_ERRORS)
def test_engine_errors_exit_1_with_the_message(tmp_path, name, size, overlap, text, message):
    path = tmp_path / "input.txt"
    path.write_text(text, encoding="utf-8")
    result = run_cli("chunk", str(path), "--chunker", name, "--chunk-size", size, "--overlap", overlap)
    assert result.returncode == 1
    assert result.stdout == b""
    stderr = result.stderr.decode()
    assert message in stderr
    assert "Traceback" not in stderr


@pytest.mark.parametrize(
    "content",
    [
        pytest.param(None, id="missing-file"),
        pytest.param(b"bad \xff\xfe bytes", id="invalid-utf8"),
    ],
)
def test_unreadable_input_fails_cleanly(tmp_path, content):
    path = tmp_path / "input.txt"
    if content is not None:
        path.write_bytes(content)
    result = run_cli("chunk", str(path))
    assert result.returncode != 0
    assert result.stdout == b""
    assert result.stderr.strip()
    assert "Traceback" not in result.stderr.decode("utf-8", "replace")


@pytest.mark.parametrize(
    "name, extra, make",
    [
        ("notes.md", [], lambda: vortan.MarkdownChunker()),
        ("lib.rs", [], lambda: vortan.CodeChunker("rust")),
        ("tool.PY", [], lambda: vortan.CodeChunker("python")),
        ("lib.rs", ["--language", "go"], lambda: vortan.CodeChunker("go")),
        ("notes.txt", [], lambda: vortan.RecursiveChunker()),
    ],
    ids=["markdown", "rust", "python-upper-ext", "language-option", "plain-text"],
)
def test_auto_picks_the_chunker_by_extension(tmp_path, name, extra, make):
    text = "# Title\n\nfn main() {}\n\ndef f():\n    pass\n"
    path = tmp_path / name
    path.write_text(text, encoding="utf-8")
    result = run_cli("chunk", str(path), *extra)
    assert result.returncode == 0, result.stderr
    assert decode_lines(result.stdout) == as_records(make().chunk(text))


AST_SOURCE = "import os\n\n@decorator\ndef f():\n    return 1\n\nclass C:\n" + "    x = 1\n" * 30


@pytest.mark.parametrize(
    "name, extra, make",
    [
        ("tool.py", [], lambda: vortan.AstCodeChunker("python")),
        ("tool.py", ["--chunk-size", "160"], lambda: vortan.AstCodeChunker("python", max_chunk_size=160)),
        ("tool.PY", ["--language", "rust"], lambda: vortan.AstCodeChunker("rust")),
        ("tool.txt", [], lambda: vortan.AstCodeChunker("rust")),
    ],
    ids=["language-from-extension", "max-chunk-size", "language-option", "default-rust"],
)
def test_ast_chunker(tmp_path, name, extra, make):
    path = tmp_path / name
    path.write_text(AST_SOURCE, encoding="utf-8")
    result = run_cli("chunk", str(path), "--chunker", "ast", *extra)
    assert result.returncode == 0, result.stderr
    assert decode_lines(result.stdout) == as_records(make().chunk(AST_SOURCE))


@pytest.mark.parametrize(
    "extra, message",
    [
        (["--language", "Go"], "Unsupported AST language 'go'"),
        (["--chunk-size", "20"], invalid_overlap(20, 150)),
    ],
    ids=["unsupported-language", "size-below-the-fixed-overlap"],
)
def test_ast_chunker_errors_exit_1(tmp_path, extra, message):
    path = tmp_path / "tool.py"
    path.write_text(AST_SOURCE, encoding="utf-8")
    result = run_cli("chunk", str(path), "--chunker", "ast", *extra)
    assert result.returncode == 1
    assert result.stdout == b""
    assert message in result.stderr.decode()


def test_ast_chunker_takes_no_overlap(sample_file):
    result = run_cli("chunk", str(sample_file), "--chunker", "ast", "--overlap", "10")
    assert result.returncode == 2
    assert "usage" in result.stderr.decode().lower()


@pytest.mark.parametrize(
    "name, text, extra, make",
    [
        ("page.HTML", "<div>x</div>\n<p>y</p>", [], lambda: vortan.HtmlChunker()),
        ("data.json", '{"a": [1, 2]}', [], lambda: vortan.JsonChunker()),
        ("rows.csv", "a,b\n1,2\n3,4", ["--overlap", "0"], lambda: vortan.TableChunker(overlap_rows=0, format="csv")),
        ("rows.tsv", "a\tb\n1\t2", [], lambda: vortan.TableChunker(format="tsv")),
        ("notes.txt", "| a |\n|---|\n| 1 |", ["--chunker", "table", "--format", "md"],
         lambda: vortan.TableChunker(format="markdown")),
    ],
    ids=["html", "json", "csv", "tsv", "forced-table"],
)
def test_structured_formats_by_extension(tmp_path, name, text, extra, make):
    path = tmp_path / name
    path.write_text(text, encoding="utf-8")
    result = run_cli("chunk", str(path), *extra)
    assert result.returncode == 0, result.stderr
    assert decode_lines(result.stdout) == as_records(make().chunk(text))


@pytest.mark.parametrize("args", [["--overlap", "1"], ["--chunker", "table", "--format", "xlsx"]])
def test_bad_structured_options_exit_2(tmp_path, args):
    path = tmp_path / "data.json"
    path.write_text("[1]", encoding="utf-8")
    result = run_cli("chunk", str(path), *args)
    assert result.returncode == 2 and b"usage:" in result.stderr


def test_token_chunker_with_an_encoding(sample_file):
    result = run_cli("chunk", str(sample_file), "--chunker", "token", "--chunk-size", "9", "--overlap", "0",
                     "--encoding", "gpt-4o")
    assert result.returncode == 0, result.stderr.decode()
    expected = vortan.TokenChunker(chunk_size=9, overlap=0, encoding="o200k_base").chunk(SAMPLE_TEXT)
    assert decode_lines(result.stdout) == as_records(expected)


@pytest.mark.parametrize("encoding", [None, "cl100k_base", "O200K-BASE", "r50k_base"])
def test_count_prints_the_token_count(sample_file, encoding):
    args = ["count", str(sample_file)] + (["--encoding", encoding] if encoding else [])
    result = run_cli(*args)
    assert result.returncode == 0, result.stderr.decode()
    expected = vortan.TokenChunker(encoding=encoding or "cl100k_base").count_tokens(SAMPLE_TEXT)
    assert result.stdout.decode().strip() == str(expected)


def test_count_reads_standard_input_and_reports_bad_names():
    result = run_cli("count", "-", stdin=b"")
    assert (result.returncode, result.stdout.decode().strip()) == (0, "0")
    result = run_cli("count", "-", "--encoding", "bogus-enc", stdin=b"text")
    assert result.returncode == 1
    assert "Unsupported encoding: bogus_enc" in result.stderr.decode()
    assert "Traceback" not in result.stderr.decode()


@pytest.mark.parametrize(
    "extra, make",
    [
        (["--chunker", "hierarchical", "--parent-size", "80", "--parent-overlap", "10", "--chunk-size", "30",
          "--overlap", "5"],
         lambda: vortan.HierarchicalChunker(parent_size=80, parent_overlap=10, child_size=30, child_overlap=5)),
        (["--chunker", "contextual", "--max-context-chars", "12"], lambda: vortan.ContextualChunker(max_context_chars=12)),
    ],
    ids=["hierarchical-parent-sizes", "contextual-max-context-chars"],
)
def test_chunker_specific_options(sample_file, extra, make):
    result = run_cli("chunk", str(sample_file), *extra)
    assert result.returncode == 0, result.stderr.decode()
    assert decode_lines(result.stdout) == as_records(make().chunk(SAMPLE_TEXT))


@pytest.mark.parametrize(
    "args",
    [["--parent-size", "100"], ["--chunker", "contextual", "--parent-overlap", "1"],
     ["--chunker", "hierarchical", "--max-context-chars", "5"]],
)
def test_options_of_another_chunker_exit_2(sample_file, args):
    result = run_cli("chunk", str(sample_file), *args)
    assert result.returncode == 2 and b"usage:" in result.stderr


SCORING_CHUNKERS = [
    pytest.param(["--chunker", "semantic", "--chunk-size", "80", "--percentile", "50"],
                 lambda: vortan.SemanticChunker(percentile=50.0, max_size=80), id="semantic"),
    pytest.param(["--chunker", "semantic"], lambda: vortan.SemanticChunker(), id="semantic-defaults"),
    pytest.param(["--chunker", "query", "--query", "paragraph words", "--chunk-size", "2"],
                 lambda: vortan.QueryAwareChunker("paragraph words", context_sentences=2), id="query"),
    pytest.param(["--chunker", "agentic", "--chunk-size", "90"], lambda: vortan.AgenticChunker(max_chars=90),
                 id="agentic"),
]


@pytest.mark.parametrize("args, make", SCORING_CHUNKERS)
def test_scoring_chunkers(sample_file, args, make):
    result = run_cli("chunk", str(sample_file), *args)
    assert result.returncode == 0, result.stderr.decode()
    assert decode_lines(result.stdout) == as_records(make().chunk(SAMPLE_TEXT))


@pytest.mark.parametrize(
    "args",
    [
        ["--chunker", "query"],
        ["--chunker", "semantic", "--overlap", "1"],
        ["--chunker", "agentic", "--overlap", "1"],
        ["--chunker", "semantic", "--percentile", "high"],
    ],
    ids=["query-without-query", "semantic-overlap", "agentic-overlap", "non-numeric-percentile"],
)
def test_bad_scoring_options_exit_2(sample_file, args):
    result = run_cli("chunk", str(sample_file), *args)
    assert result.returncode == 2
    assert result.stdout == b""


# ------------------------------------------------------------------------------------ post-processing options

REPEATS = "Alpha beta.\n\nAlpha beta.\n\nx\n\nGamma delta epsilon.\n\n\u00c9t\u00e9 \u65e5\u672c."

PIPELINES = [
    pytest.param(["--min-chars", "2"], lambda p: p.filter_min_chars(2), id="min-chars"),
    pytest.param(["--max-chars", "11"], lambda p: p.filter_max_chars(11), id="max-chars"),
    pytest.param(["--min-words", "3"], lambda p: p.filter_min_words(3), id="min-words"),
    pytest.param(["--dedup"], lambda p: p.deduplicate(), id="dedup"),
    pytest.param(["--pack", "30"], lambda p: p.pack(30), id="pack"),
    pytest.param(["--enrich"], lambda p: p.enrich(), id="enrich"),
    pytest.param(["--enrich", "doc-"], lambda p: p.enrich("doc-"), id="enrich-prefix"),
    pytest.param(["--enrich="], lambda p: p.enrich(""), id="enrich-empty-prefix"),
    pytest.param(["--enrich", "e", "--pack", "40", "--dedup", "--min-chars", "2"],
                 lambda p: p.filter_min_chars(2).deduplicate().pack(40).enrich("e"), id="all-in-any-order"),
]


@pytest.mark.parametrize("options, configure", PIPELINES)
def test_pipeline_options_apply_after_chunking(tmp_path, options, configure):
    path = tmp_path / "repeats.txt"
    path.write_bytes(REPEATS.encode("utf-8"))
    result = run_cli("chunk", str(path), "--chunker", "paragraph", "--chunk-size", "1", "--overlap", "0", *options)
    assert result.returncode == 0, result.stderr.decode()
    chunks = vortan.ParagraphChunker(paragraphs_per_chunk=1, overlap=0).chunk(REPEATS)
    expected = configure(vortan.ChunkPipeline()).process(chunks)
    assert decode_lines(result.stdout) == as_records(expected)
    assert as_records(expected) != as_records(chunks)  # each option changes this input


@pytest.mark.parametrize("options", [["--pack", "-1"], ["--min-chars", "x"], ["--dedup", "yes"]],
                         ids=["negative-pack", "non-numeric-min", "dedup-takes-no-value"])
def test_bad_pipeline_options_exit_2(sample_file, options):
    result = run_cli("chunk", str(sample_file), *options)
    assert result.returncode == 2
    assert result.stdout == b""


def test_pipeline_options_keep_engine_errors(tmp_path):
    path = tmp_path / "blank.txt"
    path.write_text("  \n", encoding="utf-8")
    result = run_cli("chunk", str(path), "--dedup", "--enrich")
    assert result.returncode == 1
    assert EMPTY_INPUT in result.stderr.decode()


# ---------------------------------------------------------------------------------------------------------
# A directory as PATH: every file chunked by DirectoryLoader.load_and_chunk.


@pytest.fixture
def tree(tmp_path):
    (tmp_path / "docs").mkdir()
    (tmp_path / "docs" / "a.md").write_text("# A\n\nAlpha text.\n", encoding="utf-8")
    (tmp_path / "docs" / "b.py").write_text("def b():\n    return 2\n", encoding="utf-8")
    (tmp_path / "docs" / "skip").mkdir()
    (tmp_path / "docs" / "skip" / "c.md").write_text("# C\n", encoding="utf-8")
    return tmp_path / "docs"


@pytest.mark.parametrize(
    "options, kwargs",
    [
        ([], {}),
        (["--ext", "md"], {"extensions": ["md"]}),
        (["--ext", "md", "--ext", ".PY"], {"extensions": ["md", ".PY"]}),
        (["--exclude", "skip", "--chunk-size", "50", "--overlap", "5"],
         {"excludes": ["skip"], "chunk_size": 50, "overlap": 5}),
    ],
)
def test_directory_matches_load_and_chunk(tree, options, kwargs):
    result = run_cli("chunk", str(tree), *options)
    assert result.returncode == 0, result.stderr.decode()
    assert result.stderr == b""  # not a terminal: no progress lines
    expected = vortan.DirectoryLoader(**kwargs).load_and_chunk(str(tree))
    assert decode_lines(result.stdout) == as_records(expected)
    assert expected


def test_directory_progress_on_a_terminal(tree):
    import pty

    leader, follower = pty.openpty()
    try:
        result = subprocess.run([sys.executable, "-m", "vortan", "chunk", str(tree)], stdout=subprocess.PIPE,
                                stderr=follower, timeout=120, env=subprocess_env())
        os.close(follower)
        follower = -1
        shown = b""
        while True:
            try:
                data = os.read(leader, 4096)
            except OSError:  # the terminal's other end is closed
                break
            if not data:
                break
            shown += data
    finally:
        if follower >= 0:
            os.close(follower)
        os.close(leader)
    assert result.returncode == 0
    assert decode_lines(result.stdout)  # the chunks still go to standard output, without the progress
    text = shown.decode().replace("\r\n", "\n")
    assert "vortan: 3/3 files" in text
    assert text.rstrip().endswith(f"vortan: {len(decode_lines(result.stdout))} chunks from 3 files")


def test_directory_with_post_processing(tree):
    result = run_cli("chunk", str(tree), "--min-chars", "15")
    assert result.returncode == 0
    assert all(len(r["content"]) >= 15 for r in decode_lines(result.stdout))


def test_directory_error_exit_status(tree):
    (tree / "bad.txt").write_bytes(b"\xff\xfe")
    result = run_cli("chunk", str(tree))
    assert result.returncode == 1
    assert result.stdout == b""
    assert result.stderr.decode().startswith("vortan: IO error: ")


@pytest.mark.parametrize(
    "options, on_directory",
    [(["--chunker", "word"], True), (["--language", "rust"], True), (["--ext", "md"], False),
     (["--exclude", "x"], False)],
)
def test_directory_option_misuse(tree, options, on_directory):
    path = tree if on_directory else tree / "a.md"
    result = run_cli("chunk", str(path), *options)
    assert result.returncode == 2
    assert result.stdout == b""


HF_DEFINITION = Path(__file__).parent / "data" / "tokenizers" / "wordpiece-tiny-1k.json"


def test_hf_chunker_with_a_tokenizer_file(sample_file):
    result = run_cli("chunk", str(sample_file), "--chunker", "hf", "--tokenizer", str(HF_DEFINITION),
                     "--chunk-size", "20", "--overlap", "5")
    assert result.returncode == 0, result.stderr.decode()
    expected = vortan.HFTokenChunker.from_file(str(HF_DEFINITION), chunk_size=20, overlap=5).chunk(SAMPLE_TEXT)
    assert decode_lines(result.stdout) == as_records(expected)


def test_count_with_a_tokenizer_file(sample_file):
    result = run_cli("count", str(sample_file), "--tokenizer", str(HF_DEFINITION))
    assert result.returncode == 0, result.stderr.decode()
    expected = vortan.HFTokenChunker.from_file(str(HF_DEFINITION)).count_tokens(SAMPLE_TEXT)
    assert result.stdout.decode().strip() == str(expected)


@pytest.mark.parametrize(
    "args",
    [
        pytest.param(["--chunker", "hf"], id="hf-without-tokenizer"),
        pytest.param(["--chunker", "token", "--tokenizer", "t.json"], id="tokenizer-with-another-chunker"),
        pytest.param(["--tokenizer", "t.json"], id="tokenizer-with-auto"),
    ],
)
def test_bad_hf_options_exit_2(sample_file, args):
    result = run_cli("chunk", str(sample_file), *args)
    assert result.returncode == 2 and b"usage:" in result.stderr


def test_hf_tokenizer_errors_exit_1(sample_file, tmp_path):
    missing = str(tmp_path / "missing.json")
    for args in (["chunk", str(sample_file), "--chunker", "hf", "--tokenizer", missing],
                 ["count", str(sample_file), "--tokenizer", missing]):
        result = run_cli(*args)
        assert result.returncode == 1
        assert "Tokenizer error: cannot open" in result.stderr.decode()
        assert "Traceback" not in result.stderr.decode()
    result = run_cli("count", str(sample_file), "--tokenizer", str(HF_DEFINITION), "--encoding", "cl100k_base")
    assert result.returncode == 2
