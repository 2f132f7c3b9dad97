#!/usr/bin/env python3
"""Throughput of the semantic, query-aware and agentic chunkers, their batch speed-up, and the semantic chunker
against a plain NumPy implementation of the same arithmetic.

Three sections, all in one process on the same texts:

1. ``chunk`` of every prose file, for ``SemanticChunker()``, ``QueryAwareChunker(QUERY)`` and
   ``AgenticChunker()`` at their defaults: MB/s and chunk count.
2. ``par_chunk_texts`` over ``--pieces`` texts of ``--piece-size`` bytes against ``chunk`` in a loop over the
   same texts, runs interleaved: the speed-up of each chunker (goal: at least 1.7x on 2 cores).
3. ``SemanticChunker().chunk`` against NumPy doing the same hashed bag-of-words embedding (256 elements, each
   sentence with one neighbour on each side), single-precision cosine distances between consecutive vectors
   and the 90th-percentile cutoff, on the same sentences, per file (goal: vortan at least 10x faster). The
   NumPy side is given the sentences ready split and leaves out the grouping into chunks, so it does less work
   than the chunker. Its cutoffs are checked against the chunker's "cutoff_threshold".

Input: the prose files (``*.txt``) of ``--corpus PATH`` (its ``text/`` folder when it has one), or, without
``--corpus``, the small sample bundled in ``bench/data/text``. Benchmarks only: nothing here asserts timings.
"""

from __future__ import annotations

import argparse
import json
import platform
import sys
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))
from bench_recursive import (  # noqa: E402  (the shared corpus, timing and reporting helpers)
    Plan,
    busy_warning,
    cut_pieces,
    import_vortan,
    load_corpus,
    mb_s,
    measure,
    measure_interleaved,
    verdict,
    wait_idle,
)

QUERY = "the history of the land and its people"
GOAL_PAR_SPEEDUP = 1.7
GOAL_VS_NUMPY = 10.0
DIMENSION = 256
PERCENTILE = 90.0
BUFFER = 1


# --------------------------------------------------------------------------------------------------------------
# The NumPy implementation


def numpy_cutoff(sentences: list[str]) -> float:
    """Hashed bag-of-words vectors of the buffered sentence windows, cosine distances of consecutive vectors and
    the percentile cutoff, vectorised with NumPy (float32 vectors, uint64 hashes that wrap like the engine's)."""
    m = len(sentences)
    windows = [" ".join(sentences[max(0, i - BUFFER) : i + BUFFER + 1]) for i in range(m)]
    tokens = [w.split() for w in windows]
    owner = np.repeat(np.arange(m), [len(t) for t in tokens])
    flat = [tok for ts in tokens for tok in ts]
    if not flat:
        return 1.0
    # Every token's bytes, one token after another; `token_of` says which token a byte belongs to.
    encoded = [tok.encode("utf-8") for tok in flat]
    lengths = np.fromiter((len(b) for b in encoded), dtype=np.int64, count=len(encoded))
    data = np.frombuffer(b"".join(encoded), dtype=np.uint8).astype(np.uint64)
    token_of = np.repeat(np.arange(len(encoded)), lengths)
    upper = (data >= 65) & (data <= 90)
    data = np.where(upper, data + 32, data)
    kept = ((data >= 97) & (data <= 122)) | ((data >= 48) & (data <= 57))
    data, token_of = data[kept], token_of[kept]
    # djb2 of a token of L kept bytes c_0..c_{L-1}: 5381 * 33^L + sum c_k * 33^(L-1-k), modulo 2^64.
    kept_per_token = np.bincount(token_of, minlength=len(encoded))
    starts = np.concatenate(([0], np.cumsum(kept_per_token)[:-1]))
    from_end = (starts[token_of] + kept_per_token[token_of] - 1 - np.arange(len(data))).astype(np.int64)
    longest = int(kept_per_token.max()) + 1
    powers = np.ones(longest, dtype=np.uint64)
    with np.errstate(over="ignore"):
        for i in range(1, longest):
            powers[i] = powers[i - 1] * np.uint64(33)
        sums = np.zeros(len(encoded), dtype=np.uint64)
        np.add.at(sums, token_of, data * powers[from_end])
        hashes = np.uint64(5381) * powers[kept_per_token] + sums
    has_any = kept_per_token > 0
    elements = (hashes[has_any] % np.uint64(DIMENSION)).astype(np.int64)
    rows = owner[has_any]
    counts = np.bincount(rows * DIMENSION + elements, minlength=m * DIMENSION).reshape(m, DIMENSION)
    vectors = counts.astype(np.float32)
    norms = np.sqrt((vectors * vectors).sum(axis=1, dtype=np.float32))
    nonzero = norms > 0
    vectors[nonzero] /= norms[nonzero, None]
    a, b = vectors[:-1], vectors[1:]
    dot = (a * b).sum(axis=1, dtype=np.float32)
    sa = (a * a).sum(axis=1, dtype=np.float32)
    sb = (b * b).sum(axis=1, dtype=np.float32)
    with np.errstate(invalid="ignore", divide="ignore"):
        distances = np.float32(1) - dot / (np.sqrt(sa) * np.sqrt(sb))
    distances = np.where((sa > 0) & (sb > 0), np.clip(distances, 0, 2), np.float32(1)).astype(np.float32)
    n = len(distances)
    position = np.float32(PERCENTILE) / np.float32(100) * np.float32(n - 1)
    index = min(int(np.floor(position + np.float32(0.5))), n - 1)
    return float(np.sort(distances, kind="stable")[index])


# --------------------------------------------------------------------------------------------------------------


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--corpus", metavar="PATH", help="prose corpus (default: the bundled bench/data/text)")
    parser.add_argument("--quick", action="store_true", help="fewer runs")
    parser.add_argument("--pieces", type=int, default=1000, help="texts in the batch section (default 1000)")
    parser.add_argument("--piece-size", type=int, default=4000, help="bytes per batch text (default 4000)")
    parser.add_argument("--json", metavar="PATH", help="write the figures as JSON")
    parser.add_argument("--wait-idle", type=float, default=0.0, metavar="SECONDS", help="wait for idle CPUs first")
    args = parser.parse_args()

    vortan = import_vortan()
    corpus = load_corpus(args.corpus)
    plan = Plan(1, 3, 8, 3.0) if args.quick else Plan(2, 5, 20, 8.0)
    chunkers = {
        "SemanticChunker": vortan.SemanticChunker(),
        "QueryAwareChunker": vortan.QueryAwareChunker(QUERY),
        "AgenticChunker": vortan.AgenticChunker(),
    }
    figures: dict = {"corpus": str(corpus.root), "bytes": corpus.bytes, "files": len(corpus.paths)}
    print(f"corpus: {corpus.root} ({len(corpus.paths)} files, {corpus.bytes / 1e6:.2f} MB)")
    print(f"python {platform.python_version()}, numpy {np.__version__}, {platform.machine()}")

    # 1. One text at a time.
    wait_idle(args.wait_idle)
    if warning := busy_warning():
        print(warning)
    print("\n1. chunk(text) per file")
    figures["throughput"] = {}
    for name, chunker in chunkers.items():
        t = measure(lambda texts, c=chunker: [c.chunk(x) for x in texts], corpus.fresh_texts, plan)
        rate = mb_s(corpus.bytes, t.best)
        figures["throughput"][name] = {"mb_s": rate, "chunks": t.chunks, "best_s": t.best, "median_s": t.median}
        print(f"   {name:<18} {rate:8.1f} MB/s  ({t.chunks} chunks; median {mb_s(corpus.bytes, t.median):.1f})")

    # 2. Batch against a loop.
    stream = b"\n\n".join(corpus.raw)
    pieces = cut_pieces(stream, args.pieces, args.piece_size)
    piece_bytes = sum(len(p) for p in pieces)
    make = lambda: [p.decode("utf-8") for p in pieces]  # noqa: E731
    wait_idle(args.wait_idle)
    if warning := busy_warning():
        print(warning)
    print(f"\n2. par_chunk_texts vs a loop of chunk ({len(pieces)} texts, {piece_bytes / 1e6:.2f} MB)")
    figures["batch"] = {}
    for name, chunker in chunkers.items():
        loop, batch = measure_interleaved(
            [
                (lambda texts, c=chunker: [c.chunk(x) for x in texts], make),
                (lambda texts, c=chunker: c.par_chunk_texts(texts), make),
            ],
            plan,
        )
        speedup = loop.best / batch.best
        figures["batch"][name] = {
            "loop_mb_s": mb_s(piece_bytes, loop.best),
            "par_mb_s": mb_s(piece_bytes, batch.best),
            "speedup": speedup,
        }
        print(
            f"   {name:<18} loop {mb_s(piece_bytes, loop.best):7.1f} MB/s, par {mb_s(piece_bytes, batch.best):7.1f} "
            f"MB/s: {speedup:.2f}x  (goal {GOAL_PAR_SPEEDUP}x: {verdict(speedup >= GOAL_PAR_SPEEDUP)})"
        )

    # 3. SemanticChunker against NumPy, on the same sentences.
    splitter = vortan.SentenceChunker(sentences_per_chunk=1, overlap=0)
    sentences = [[d.content for d in splitter.chunk(t)] for t in corpus.fresh_texts()]
    chunker = vortan.SemanticChunker(percentile=PERCENTILE, buffer_size=BUFFER)
    multi = [i for i, s in enumerate(sentences) if len(s) >= 2]
    mismatches = 0
    for i in multi:
        ours = chunker.chunk(corpus.raw[i].decode("utf-8"))[0].metadata["cutoff_threshold"]
        if abs(numpy_cutoff(sentences[i]) - ours) > 1e-5:
            mismatches += 1
    wait_idle(args.wait_idle)
    if warning := busy_warning():
        print(warning)
    ours_t, numpy_t = measure_interleaved(
        [
            (lambda texts: [chunker.chunk(texts[i]) for i in multi], corpus.fresh_texts),
            (lambda _: [[numpy_cutoff(sentences[i])] for i in multi], lambda: None),
        ],
        Plan(1, 3, 5, 10.0) if args.quick else Plan(1, 5, 10, 30.0),
    )
    multi_bytes = sum(len(corpus.raw[i]) for i in multi)
    ratio = numpy_t.best / ours_t.best
    figures["vs_numpy"] = {
        "vortan_mb_s": mb_s(multi_bytes, ours_t.best),
        "numpy_mb_s": mb_s(multi_bytes, numpy_t.best),
        "ratio": ratio,
        "cutoff_mismatches": mismatches,
    }
    print(f"\n3. SemanticChunker vs NumPy (embedding, distances, cutoff; {len(multi)} files)")
    print(f"   vortan chunk     {mb_s(multi_bytes, ours_t.best):8.1f} MB/s")
    print(f"   NumPy            {mb_s(multi_bytes, numpy_t.best):8.1f} MB/s")
    print(f"   vortan is {ratio:.1f}x faster  (goal {GOAL_VS_NUMPY}x: {verdict(ratio >= GOAL_VS_NUMPY)})")
    print(f"   cutoffs differing by more than 1e-5: {mismatches} of {len(multi)} files")

    if args.json:
        Path(args.json).parent.mkdir(parents=True, exist_ok=True)
        Path(args.json).write_text(json.dumps(figures, indent=2))
    return 0


if __name__ == "__main__":
    sys.exit(main())
