#!/usr/bin/env python3
"""Throughput of vortan's syntax-tree chunker on Rust and Python sources, next to its separator-based code chunker.

For each language, in one process on the same texts: ``AstCodeChunker(language).chunk`` and
``CodeChunker(language).chunk`` (both with their default sizes) in a loop over the files, and
``AstCodeChunker.par_chunk_texts`` over all files at once. Reports MB/s (best of the runs), the chunk counts and
the ratio of the two chunkers. The syntax-tree chunker parses every file with tree-sitter, so it is expected to
be far slower than the separator split; the figure to watch is its absolute MB/s.

Input: ``--corpus PATH``, a folder whose ``rust/`` and ``python/`` subfolders (or the folder itself) hold
``*.rs`` and ``*.py`` files. Nothing is read without it. Benchmarks only: nothing here asserts timings.
"""

from __future__ import annotations

import argparse
import gc
import sys
import time
from pathlib import Path

BENCH_DIR = Path(__file__).resolve().parent
REPO = BENCH_DIR.parent

from bench_recursive import import_vortan  # noqa: E402  (the bench folder is the script's own)

LANGUAGES = {"rust": "rs", "python": "py"}


def load_texts(root: Path, extension: str) -> list[str]:
    folders = [root / name for name in LANGUAGES if (root / name).is_dir()] or [root]
    paths = sorted(
        p
        for folder in folders
        for p in folder.rglob(f"*.{extension}")
        if p.is_file() and not any(part.startswith(".") for part in p.relative_to(root).parts)
    )
    texts = []
    for path in paths:
        try:
            text = path.read_bytes().decode("utf-8")
        except UnicodeDecodeError:
            continue
        if text.strip():
            texts.append(text)
    return texts


def best_seconds(run, repeats: int) -> tuple[float, object]:
    best, result = float("inf"), None
    for _ in range(repeats):
        gc.collect()
        start = time.perf_counter()
        result = run()
        best = min(best, time.perf_counter() - start)
    return best, result


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--corpus", required=True, metavar="PATH", help="folder with rust/ and python/ sources")
    parser.add_argument("--repeats", type=int, default=5, metavar="N", help="runs per measurement (best is kept)")
    args = parser.parse_args(argv)

    vortan = import_vortan()
    root = Path(args.corpus).expanduser().resolve()
    print(f"corpus {root}; {args.repeats} runs each, best kept")
    print(f"{'language':<8} {'files':>5} {'MB':>6}  {'chunker':<30} {'chunks':>7} {'MB/s':>9}")
    for language, extension in LANGUAGES.items():
        texts = load_texts(root, extension)
        if not texts:
            print(f"{language:<8} no *.{extension} files")
            continue
        mb = sum(len(t.encode("utf-8")) for t in texts) / 1e6
        ast = vortan.AstCodeChunker(language)
        code = vortan.CodeChunker(language)
        runs = [
            ("AstCodeChunker.chunk", lambda: sum(len(ast.chunk(t)) for t in texts)),
            ("AstCodeChunker.par_chunk_texts", lambda: sum(len(c) for c in ast.par_chunk_texts(texts))),
            ("CodeChunker.chunk", lambda: sum(len(code.chunk(t)) for t in texts)),
        ]
        rates = {}
        for name, run in runs:
            seconds, chunks = best_seconds(run, args.repeats)
            rates[name] = mb / seconds
            print(f"{language:<8} {len(texts):>5} {mb:>6.2f}  {name:<30} {chunks:>7} {rates[name]:>9.1f}")
        ratio = rates["CodeChunker.chunk"] / rates["AstCodeChunker.chunk"]
        print(f"{language:<8} CodeChunker is {ratio:.0f} times faster than AstCodeChunker (which parses)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
