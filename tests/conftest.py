"""Shared factories and helpers for the vortan test suites."""

from __future__ import annotations

import os
import subprocess
import sys
import textwrap

import pytest

import vortan

# Every character with the Unicode White_Space property. The engine trims and splits words on exactly
# this set; Python's str.isspace() also counts U+001C..U+001F, so the suites never use str.strip() or
# str.split() as a reference.
WHITESPACE = frozenset(
    "\t\n\x0b\x0c\r \x85\xa0\u1680"
    + "".join(chr(c) for c in range(0x2000, 0x200B))
    + "\u2028\u2029\u202f\u205f\u3000"
)

DEFAULT_SEPARATORS = ["\n\n", "\n", ". ", "! ", "? ", " ", ""]

EMPTY_INPUT = "Empty input text provided"


def invalid_chunk_size(size: int) -> str:
    return f"Invalid chunk size: {size} (must be > 0)"


def invalid_overlap(chunk_size: int, overlap: int) -> str:
    return f"Invalid chunk overlap: {overlap} (must be strictly less than chunk_size {chunk_size})"


def ustrip(s: str) -> str:
    """Strip Unicode White_Space from both ends."""
    i, j = 0, len(s)
    while i < j and s[i] in WHITESPACE:
        i += 1
    while j > i and s[j - 1] in WHITESPACE:
        j -= 1
    return s[i:j]


def is_blank(s: str) -> bool:
    return ustrip(s) == ""


def utf8_len(s: str) -> int:
    return len(s.encode("utf-8"))


def pairs(docs):
    """Documents define no equality; compare them as (content, metadata) pairs."""
    return [(d.content, d.metadata) for d in docs]


def contents(docs):
    return [d.content for d in docs]


def source_texts(docs):
    """Each chunk's text as cut from its source: without the context line a contextual chunk starts with, and
    without the parent chunks of a hierarchical list (their children repeat their text)."""
    out = []
    for d in docs:
        meta = d.metadata
        if meta.get("chunk_type") == "parent":
            continue
        prefix = f"[Context: {meta['context']}]\n\n" if "context" in meta else ""
        assert d.content.startswith(prefix)
        out.append(d.content[len(prefix):])
    return out


# One factory per chunker class, each configured small enough that the sample texts give several chunks.
CHUNKER_FACTORIES = [
    pytest.param(lambda: vortan.RecursiveChunker(chunk_size=40, overlap=8), id="recursive"),
    pytest.param(lambda: vortan.CharacterChunker(chunk_size=30, overlap=5), id="character"),
    pytest.param(lambda: vortan.WordChunker(chunk_size=5, overlap=1), id="word"),
    pytest.param(lambda: vortan.SentenceChunker(sentences_per_chunk=2, overlap=1), id="sentence"),
    pytest.param(lambda: vortan.ParagraphChunker(paragraphs_per_chunk=1, overlap=0), id="paragraph"),
    pytest.param(lambda: vortan.SemanticChunker(percentile=50.0, min_size=20, max_size=120), id="semantic"),
    pytest.param(lambda: vortan.QueryAwareChunker("paragraph words", context_sentences=2), id="query"),
    pytest.param(lambda: vortan.AgenticChunker(min_chars=20, max_chars=90), id="agentic"),
    pytest.param(lambda: vortan.MarkdownChunker(chunk_size=40, overlap=8), id="markdown"),
    pytest.param(lambda: vortan.CodeChunker("python", chunk_size=40, overlap=8), id="code"),
    pytest.param(lambda: vortan.AstCodeChunker("rust", max_chunk_size=40), id="ast"),
    pytest.param(lambda: vortan.JsonChunker(max_size=200), id="json"),
    pytest.param(lambda: vortan.HtmlChunker(chunk_size=40, overlap=8), id="html"),
    pytest.param(lambda: vortan.TableChunker(chunk_size=200), id="table"),
    pytest.param(lambda: vortan.PropositionChunker(propositions_per_chunk=2, overlap=1), id="proposition"),
    pytest.param(lambda: vortan.ContextualChunker(chunk_size=40, overlap=8, max_context_chars=30), id="contextual"),
    pytest.param(
        lambda: vortan.HierarchicalChunker(parent_size=60, parent_overlap=10, child_size=25, child_overlap=5),
        id="hierarchical",
    ),
    pytest.param(
        lambda: vortan.HierarchicalChunker(
            parent_size=60, parent_overlap=10, child_size=25, child_overlap=5, include_parents=False
        ),
        id="hierarchical-children",
    ),
]


def _sized(cls, size_name):
    def make(size, overlap):
        return cls(**{size_name: size, "overlap": overlap})

    return make


# Factories taking (size, overlap), for settings that only fail once `chunk` runs.
SIZED_FACTORIES = [
    pytest.param(_sized(vortan.RecursiveChunker, "chunk_size"), id="recursive"),
    pytest.param(_sized(vortan.CharacterChunker, "chunk_size"), id="character"),
    pytest.param(_sized(vortan.WordChunker, "chunk_size"), id="word"),
    pytest.param(_sized(vortan.SentenceChunker, "sentences_per_chunk"), id="sentence"),
    pytest.param(_sized(vortan.ParagraphChunker, "paragraphs_per_chunk"), id="paragraph"),
]

SAMPLE_TEXT = (
    "The first paragraph starts here. It has two sentences!\n\n"
    "The second paragraph is a little longer. It goes on and on. Does it ever stop?\n\n"
    "A third one, short.\n\n"
    "And a fourth: with \u00e9l\u00e8ve, \u65e5\u672c and \U0001F600 to keep the bytes honest."
)


def run_python(code: str, *args: str, stdin: str | None = None, timeout: float = 60.0):
    """Run a snippet in a fresh interpreter that imports the same vortan package as this session."""
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code), *args],
        input=stdin,
        capture_output=True,
        text=True,
        timeout=timeout,
        env=subprocess_env(),
    )


def subprocess_env() -> dict:
    env = dict(os.environ)
    package_root = os.path.dirname(os.path.dirname(os.path.abspath(vortan.__file__)))
    env["PYTHONPATH"] = package_root + (os.pathsep + env["PYTHONPATH"] if env.get("PYTHONPATH") else "")
    env["PYTHONIOENCODING"] = "utf-8"
    return env
