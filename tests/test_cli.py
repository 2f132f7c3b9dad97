"""The command line: `python -m vortan chunk PATH [--chunker ...] [--chunk-size N] [--overlap N]`."""

import json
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
    pytest.param("character", 40, 5, lambda: vortan.CharacterChunker(chunk_size=40, overlap=5), id="character"),
    pytest.param("word", 6, 2, lambda: vortan.WordChunker(chunk_size=6, overlap=2), id="word"),
    pytest.param("sentence", 2, 1, lambda: vortan.SentenceChunker(sentences_per_chunk=2, overlap=1), id="sentence"),
    pytest.param("paragraph", 2, 1, lambda: vortan.ParagraphChunker(paragraphs_per_chunk=2, overlap=1),
                 id="paragraph"),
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
