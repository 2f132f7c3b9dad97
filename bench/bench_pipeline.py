#!/usr/bin/env python3
"""Throughput of ``ChunkPipeline`` against the same post-processing written plainly in Python.

One process, one input: ``--chunks`` chunk ``Document``s (200,000 by default) of 45 words cut by ``WordChunker`` from the
prose files of ``--corpus PATH`` (its ``text/`` folder when it has one; without ``--corpus`` the small sample in
``bench/data/text``), cut again with a growing overlap until there are enough (windows that line up again
repeat), with every tenth chunk replaced by a repeat of an earlier one: about a third are repeats. Three ways over the same list:

1. plain Python: the filter, a dict of seen keys, packing by list building, ``hashlib.sha256`` and the
   statistics, producing new ``Document``s;
2. ``ChunkPipeline().filter_min_chars(50).deduplicate().pack(1500).enrich().process(chunks)``;
3. the same pipeline's ``par_process(chunks)``.

All three results are checked to be equal before anything is timed. Prints the best and median wall time of
each and the ratios plain / process and process / par_process. Benchmarks only: nothing here asserts timings.
"""

from __future__ import annotations

import argparse
import gc
import hashlib
import os
import platform
import random
import statistics
import sys
import time
from collections.abc import Callable
from pathlib import Path

BENCH_DIR = Path(__file__).resolve().parent
REPO = BENCH_DIR.parent

from bench_recursive import import_vortan  # noqa: E402  (the bench folder is the script's own)
BUNDLED = BENCH_DIR / "data" / "text"

MIN_CHARS = 50
PACK_SIZE = 1500
SEPARATOR = "\n\n"
CHUNK_WORDS = 45
REPEAT_EVERY = 10

GOAL_VS_PLAIN = 10.0
GOAL_PAR_SPEEDUP = 1.6

SPAN_KEYS = (
    "page_number", "header_path", "headers", "start_row", "end_row", "start_char", "end_char", "start_word",
    "end_word", "token_start", "token_end", "char_start", "char_end", "start_sentence", "end_sentence",
    "start_paragraph", "end_paragraph",
)


vortan = import_vortan()

sys.path.insert(0, str(BENCH_DIR))
from bench_recursive import busy_warning, verdict, wait_idle  # noqa: E402


# --------------------------------------------------------------------------------------------------------------
# Input


def text_files(corpus: str | None) -> list[Path]:
    root = BUNDLED if corpus is None else Path(corpus).expanduser().resolve()
    if root.is_dir() and (root / "text").is_dir():
        root = root / "text"
    if root.is_file():
        return [root]
    if not root.is_dir():
        sys.exit(f"bench_pipeline: no such corpus: {root}")
    files = sorted(p for p in root.rglob("*.txt") if p.is_file() and not any(s.startswith(".") for s in p.parts))
    if not files:
        sys.exit(f"bench_pipeline: no prose (*.txt) files under {root}")
    return files


def make_chunks(files: list[Path], count: int) -> list:
    sources = []
    for p in files:
        try:
            sources.append(vortan.Document(p.read_text(encoding="utf-8"), {"source": p.name}))
        except UnicodeDecodeError:
            print(f"note: skipping {p} (not UTF-8)")
    # Each pass over the texts cuts them with a different overlap, so later passes give new chunks rather than
    # copies of earlier ones; the repeats are the ones put in on purpose.
    pool = []
    for k in range(CHUNK_WORDS):
        if len(pool) >= count:
            break
        pool.extend(vortan.WordChunker(chunk_size=CHUNK_WORDS, overlap=k).chunk_documents(sources))
    if not pool:
        sys.exit("bench_pipeline: the corpus gives no chunks")
    rng = random.Random(7)
    chunks = []
    for i in range(count):
        if i % REPEAT_EVERY == REPEAT_EVERY - 1:
            chunks.append(chunks[rng.randrange(len(chunks))])
        else:
            chunks.append(pool[i % len(pool)])
    return chunks


# --------------------------------------------------------------------------------------------------------------
# The same work, written plainly


def plain_pipeline(docs: list) -> list:
    Document = vortan.Document
    # Filter: at least MIN_CHARS characters once stripped.
    passed = []
    for doc in docs:
        content = doc.content
        if len(content.strip()) >= MIN_CHARS:
            passed.append((content, doc.metadata))

    # De-duplicate on the stripped text, counting repeats.
    seen: dict[str, int] = {}
    unique = []
    for content, meta in passed:
        key = content.strip()
        if not key:
            continue
        at = seen.get(key)
        if at is None:
            seen[key] = len(unique)
            meta["duplicate_count"] = 1
            unique.append((content, meta))
        else:
            unique[at][1]["duplicate_count"] += 1

    # Pack consecutive chunks up to PACK_SIZE bytes.
    packed = []
    texts: list[str] = []
    members: list[int] = []
    size = 0

    def emit():
        metas = [unique[m][1] for m in members]
        meta = dict(metas[0])
        if len(members) > 1:
            for key in SPAN_KEYS:
                values = [m[key] for m in metas if key in m]
                if not values:
                    continue
                if all(v == values[0] and type(v) is type(values[0]) for v in values):
                    meta[key] = values[0]
                else:
                    meta.pop(key, None)
                    meta["merged_" + key] = [m.get(key) for m in metas]
        merged = SEPARATOR.join(texts)
        meta["merged_chunk_count"] = len(members)
        meta["source_indices"] = list(members)
        meta["length"] = len(merged.encode("utf-8"))
        meta["chunk_index"] = len(packed)
        packed.append((merged, meta))

    sep_bytes = len(SEPARATOR.encode("utf-8"))
    for i, (content, _meta) in enumerate(unique):
        text = content.strip()
        n = len(text.encode("utf-8"))
        if n == 0:
            continue
        if members and size + sep_bytes + n > PACK_SIZE:
            emit()
            texts, members, size = [], [], 0
        if members:
            size += sep_bytes
        texts.append(text)
        members.append(i)
        size += n
    if members:
        emit()

    # Enrich: hash, statistics, identifiers.
    out = []
    for index, (content, meta) in enumerate(packed):
        t = content.strip()
        word_count = len(t.split())
        meta["chunk_hash"] = hashlib.sha256(t.encode("utf-8")).hexdigest()
        meta["char_count"] = len(t)
        meta["word_count"] = word_count
        meta["line_count"] = t.count("\n") + 1 if t else 0
        meta["reading_time_secs"] = (word_count * 60 * 2 + 200) // 400
        meta["chunk_id"] = f"chunk_{index}"
        out.append(Document(content, meta))
    return out


# --------------------------------------------------------------------------------------------------------------
# Timing


def measure(cases: list[tuple[str, Callable[[], list]]], runs: int, warmup: int) -> dict[str, list[float]]:
    """Wall times of each case, their runs taken in turn (A, B, C, A, B, C, ...) so outside load hits all alike.
    The garbage collector is off while timing (one collection first); results are freed outside the timed part."""
    for _ in range(warmup):
        for _name, run in cases:
            del_ = run()
            del del_
    times: dict[str, list[float]] = {name: [] for name, _ in cases}
    gc.collect()
    gc.disable()
    try:
        for _ in range(runs):
            for name, run in cases:
                t0 = time.perf_counter()
                out = run()
                t1 = time.perf_counter()
                times[name].append(t1 - t0)
                del out
    finally:
        gc.enable()
    return times


def as_pairs(docs) -> list:
    return [(d.content, d.metadata) for d in docs]


def main(argv: list[str] | None = None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--corpus", metavar="PATH", help="a file or folder of *.txt prose (default: bench/data/text)")
    ap.add_argument("--chunks", type=int, default=200_000, help="input chunks (default 200,000)")
    ap.add_argument("--runs", type=int, default=5, help="timed runs of each case (default 5)")
    ap.add_argument("--warmup", type=int, default=1, help="untimed runs of each case first (default 1)")
    ap.add_argument("--only", choices=["process", "par_process"], help="time one engine call alone (for perf)")
    ap.add_argument("--wait-idle", type=float, default=0.0, metavar="SECONDS",
                    help="first wait up to this long for the CPUs to be idle (default: do not wait)")
    args = ap.parse_args(argv)

    files = text_files(args.corpus)
    chunks = make_chunks(files, args.chunks)
    total_bytes = sum(len(d) for d in chunks)
    pipeline = vortan.ChunkPipeline().filter_min_chars(MIN_CHARS).deduplicate().pack(PACK_SIZE).enrich()

    if args.only:
        run = getattr(pipeline, args.only)
        t0 = time.perf_counter()
        for _ in range(args.runs):
            run(chunks)
        print(f"{args.only}: {(time.perf_counter() - t0) / args.runs * 1e3:.1f} ms per call")
        return 0

    processed = pipeline.process(chunks)
    expected = as_pairs(processed)
    if as_pairs(pipeline.par_process(chunks)) != expected:
        sys.exit("bench_pipeline: par_process and process disagree")
    if as_pairs(plain_pipeline(chunks)) != expected:
        sys.exit("bench_pipeline: the plain Python version and process disagree")

    print(f"python {platform.python_version()} on {platform.machine()}, {os.cpu_count()} CPUs")
    unique = len({d.content for d in chunks})
    print(f"input: {len(chunks):,} chunks ({unique:,} distinct), {total_bytes / 1e6:.1f} MB, from {len(files)} "
          f"file(s); {len(processed):,} chunks out")
    print("pipeline: ChunkPipeline().filter_min_chars(50).deduplicate().pack(1500).enrich()")

    cases = [
        ("plain Python", lambda: plain_pipeline(chunks)),
        ("process", lambda: pipeline.process(chunks)),
        ("par_process", lambda: pipeline.par_process(chunks)),
    ]
    wait_idle(args.wait_idle)
    times = measure(cases, args.runs, args.warmup)
    warning = busy_warning()
    print(f"\n{'':14} {'best ms':>9} {'median ms':>10} {'chunks/s':>12}")
    for name, _ in cases:
        best = min(times[name])
        print(f"{name:14} {best * 1e3:9.1f} {statistics.median(times[name]) * 1e3:10.1f} {len(chunks) / best:12,.0f}")
    plain, seq, par = (min(times[name]) for name, _ in cases)
    print(f"\nprocess vs plain Python: {plain / seq:5.1f}x (goal >= {GOAL_VS_PLAIN:g}x: "
          f"{verdict(plain / seq >= GOAL_VS_PLAIN)})")
    print(f"par_process vs process:  {seq / par:5.2f}x (goal >= {GOAL_PAR_SPEEDUP:g}x on 2 cores: "
          f"{verdict(seq / par >= GOAL_PAR_SPEEDUP)})")
    if warning:
        print(warning)
    return 0


if __name__ == "__main__":
    sys.exit(main())
