"""Structure-aware chunkers against langchain-text-splitters, side by side in one process on the same files.

    python bench/bench_structured.py --corpus ../shared/data/corpus [--quick]

For each kind of corpus file (markdown, json, python, rust) every file is chunked once per run by vortan and by
the langchain splitter users would otherwise pick; the best of N runs is reported as MB/s with the ratio.
Inputs are fresh ``str`` objects every run. Nothing here is a test: no figure is asserted.
"""

from __future__ import annotations

import argparse
import json
import statistics
import sys
import time
from pathlib import Path

import vortan

GOALS = {"markdown": 20.0, "json": 20.0, "python": 30.0, "rust": 30.0}


def load(folder: Path, suffixes: tuple[str, ...]) -> list[bytes]:
    files = sorted(p for p in folder.rglob("*") if p.is_file() and p.suffix.lower() in suffixes)
    out = []
    for p in files:
        data = p.read_bytes()
        try:
            data.decode("utf-8")
        except UnicodeDecodeError:
            continue
        out.append(data)
    return out


def best_of(run, raw: list[bytes], runs: int) -> float:
    times = []
    for _ in range(runs + 1):  # the first run warms up
        texts = [r.decode("utf-8") for r in raw]
        start = time.perf_counter()
        run(texts)
        times.append(time.perf_counter() - start)
    return min(times[1:])


def peers():
    from langchain_text_splitters import (
        Language,
        MarkdownHeaderTextSplitter,
        RecursiveCharacterTextSplitter,
        RecursiveJsonSplitter,
    )

    headers = [("#" * level, f"h{level}") for level in range(1, 7)]
    markdown_headers = MarkdownHeaderTextSplitter(headers_to_split_on=headers, strip_headers=False)
    markdown_sizes = RecursiveCharacterTextSplitter(chunk_size=1000, chunk_overlap=150)
    json_splitter = RecursiveJsonSplitter(max_chunk_size=1500)
    code = {
        lang: RecursiveCharacterTextSplitter.from_language(language, chunk_size=1500, chunk_overlap=200)
        for lang, language in (("python", Language.PYTHON), ("rust", Language.RUST))
    }
    return {
        "markdown": (
            "MarkdownHeaderTextSplitter + RecursiveCharacterTextSplitter(1000, 150)",
            lambda texts: [markdown_sizes.split_documents(markdown_headers.split_text(t)) for t in texts],
        ),
        "json": (
            "json.loads + RecursiveJsonSplitter(max_chunk_size=1500).split_text (convert_lists for top-level lists)",
            lambda texts: [_split_json(json_splitter, json.loads(t)) for t in texts],
        ),
        "python": (
            "RecursiveCharacterTextSplitter.from_language(PYTHON, 1500, 200)",
            lambda texts: [code["python"].split_text(t) for t in texts],
        ),
        "rust": (
            "RecursiveCharacterTextSplitter.from_language(RUST, 1500, 200)",
            lambda texts: [code["rust"].split_text(t) for t in texts],
        ),
    }


def _split_json(splitter, value):
    # The splitter refuses a top-level list unless its lists are converted to dicts.
    return splitter.split_text(value, convert_lists=isinstance(value, list))


def ours():
    markdown = vortan.MarkdownChunker(chunk_size=1000, overlap=150)
    js = vortan.JsonChunker(max_size=1500)
    python = vortan.CodeChunker("python", chunk_size=1500, overlap=200)
    rust = vortan.CodeChunker("rust", chunk_size=1500, overlap=200)
    return {
        "markdown": ("MarkdownChunker(1000, 150).chunk", lambda texts: [markdown.chunk(t) for t in texts]),
        "json": ("JsonChunker(1500).chunk", lambda texts: [js.chunk(t) for t in texts]),
        "python": ('CodeChunker("python", 1500, 200).chunk', lambda texts: [python.chunk(t) for t in texts]),
        "rust": ('CodeChunker("rust", 1500, 200).chunk', lambda texts: [rust.chunk(t) for t in texts]),
    }


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--corpus", required=True, help="corpus folder with markdown/, json/, python/ and rust/")
    ap.add_argument("--quick", action="store_true", help="fewer runs")
    args = ap.parse_args(argv)
    root = Path(args.corpus)
    kinds = {
        "markdown": (root / "markdown", (".md",)),
        "json": (root / "json", (".json",)),
        "python": (root / "python", (".py",)),
        "rust": (root / "rust", (".rs",)),
    }
    runs = 3 if args.quick else 10
    try:
        theirs = peers()
    except ImportError as error:
        print(f"langchain-text-splitters is missing ({error}); install the [bench] extra")
        return 1
    mine = ours()
    print("vortan structure-aware chunkers vs langchain-text-splitters (best of %d runs, fresh str inputs)" % runs)
    print(f"  {'kind':<9} {'files':>5} {'MB':>6}  {'vortan MB/s':>11} {'peer MB/s':>10} {'ratio':>7}  goal")
    for kind, (folder, suffixes) in kinds.items():
        raw = load(folder, suffixes)
        if kind == "json":
            raw = [r for r in raw if _parses(r)]
        if not raw:
            print(f"  {kind:<9} no files under {folder}")
            continue
        size = sum(len(r) for r in raw) / 1e6
        t_ours = best_of(mine[kind][1], raw, runs)
        t_peer = best_of(theirs[kind][1], raw, max(1, runs // 3))
        ratio = t_peer / t_ours
        verdict = "met" if ratio >= GOALS[kind] else "MISSED"
        print(
            f"  {kind:<9} {len(raw):>5} {size:>6.2f}  {size / t_ours:>11.1f} {size / t_peer:>10.1f} {ratio:>6.1f}x"
            f"  >={GOALS[kind]:g}x {verdict}"
        )
    print("  calls:")
    for kind in kinds:
        print(f"    {kind:<9} vortan {mine[kind][0]}")
        print(f"    {'':<9} peer   {theirs[kind][0]}")
    return 0


def _parses(raw: bytes) -> bool:
    try:
        json.loads(raw)
        return True
    except ValueError:
        return False


if __name__ == "__main__":
    sys.exit(main())
