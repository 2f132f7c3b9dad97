#!/usr/bin/env python3
"""Throughput of the hierarchical, contextual and proposition chunkers, and the speed-up of their batch API.

    python bench/bench_context.py [--corpus PATH] [--quick] [--json PATH]

For each chunker:

1. ``chunk`` over every prose file of the corpus, one call per file: MB/s (best of N runs, fresh ``str``
   objects each run).
2. ``par_chunk_texts`` over ~1,000 texts of a few KB against ``chunk`` in a Python loop over the same texts:
   the speed-up on this machine's cores (goal at least 1.7x on 2 cores).

Input: the prose files (``*.txt``) of ``--corpus PATH`` (its ``text/`` folder when it has one), or, without
``--corpus``, the small sample bundled in ``bench/data/text``. Benchmarks only: nothing here asserts timings.
"""

from __future__ import annotations

import argparse
import json
import os
import sys
from collections.abc import Sequence
from pathlib import Path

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

GOAL_PAR_SPEEDUP = 1.7

# The chunkers measured, with the settings a RAG pipeline would use.
CHUNKERS = {
    "hierarchical": ("HierarchicalChunker", dict(parent_size=2000, parent_overlap=200, child_size=400, child_overlap=50)),
    "contextual": ("ContextualChunker", dict(chunk_size=1000, overlap=200, max_context_chars=200)),
    "proposition": ("PropositionChunker", dict(propositions_per_chunk=3, overlap=1)),
}


def main(argv: Sequence[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--corpus", metavar="PATH", help="prose corpus: PATH/text/*.txt or PATH/*.txt (default: bench/data/text)")
    parser.add_argument("--quick", action="store_true", help="fewer runs")
    parser.add_argument("--chunkers", default=",".join(CHUNKERS), help="comma-separated subset of: " + ", ".join(CHUNKERS))
    parser.add_argument("--pieces", type=int, default=1000, metavar="N", help="batch texts (default 1000)")
    parser.add_argument("--piece-size", type=int, default=4000, metavar="BYTES", help="batch text size (default 4000)")
    parser.add_argument("--wait-idle", type=float, default=0.0, metavar="SECONDS", help="wait for idle CPUs first")
    parser.add_argument("--json", metavar="PATH", help="write the figures as JSON")
    args = parser.parse_args(argv)

    vortan = import_vortan()
    corpus = load_corpus(args.corpus)
    plan = Plan(warmup=1, min_runs=3, max_runs=5, budget_s=2.0) if args.quick else Plan(2, 5, 20, 6.0)
    cpus = os.cpu_count() or 1
    print(f"corpus: {corpus.root} ({len(corpus.paths)} files, {corpus.bytes:,} bytes); {cpus} CPUs")
    if warning := busy_warning():
        print(warning)

    stream = b"\n\n".join(corpus.raw)
    raw_pieces = cut_pieces(stream, args.pieces, args.piece_size)
    piece_bytes = sum(len(p) for p in raw_pieces)

    def fresh_pieces() -> list[str]:
        return [p.decode("utf-8") for p in raw_pieces]

    print(f"{'chunker':<14} {'chunk MB/s':>11} {'chunks':>8}   {'loop ms':>9} {'par ms':>9} {'speed-up':>9}")
    results = {}
    for key in args.chunkers.split(","):
        name, settings = CHUNKERS[key]
        chunker = getattr(vortan, name)(**settings)

        def whole(texts: list) -> list:
            return [chunker.chunk(t) for t in texts]

        wait_idle(args.wait_idle)
        t_whole = measure(whole, corpus.fresh_texts, plan)

        def chunk_loop(texts: list) -> list:
            return [chunker.chunk(t) for t in texts]

        warm = fresh_pieces()
        if [[(d.content, d.metadata) for d in c] for c in chunk_loop(warm)] != [
            [(d.content, d.metadata) for d in c] for c in chunker.par_chunk_texts(warm)
        ]:
            print(f"note: {key}: par_chunk_texts and chunk in a loop returned different chunks")
        del warm
        t_loop, t_par = measure_interleaved([(chunk_loop, fresh_pieces), (chunker.par_chunk_texts, fresh_pieces)], plan)
        speedup = t_loop.best / t_par.best
        throughput = mb_s(corpus.bytes, t_whole.best)
        print(
            f"{key:<14} {throughput:>11.1f} {t_whole.chunks:>8,}   {t_loop.best * 1e3:>9.1f} {t_par.best * 1e3:>9.1f}"
            f" {speedup:>8.2f}x  {verdict(speedup >= GOAL_PAR_SPEEDUP)}"
        )
        results[key] = {
            "settings": settings,
            "chunk_mb_s": throughput,
            "chunk_best_s": t_whole.best,
            "chunks": t_whole.chunks,
            "batch_texts": len(raw_pieces),
            "batch_bytes": piece_bytes,
            "loop_best_s": t_loop.best,
            "par_best_s": t_par.best,
            "par_speedup": speedup,
        }
    print(f"batch: {len(raw_pieces):,} texts of ~{args.piece_size:,} bytes; goal >={GOAL_PAR_SPEEDUP:g}x on 2 cores")
    if warning := busy_warning():
        print(warning)
    if args.json:
        Path(args.json).parent.mkdir(parents=True, exist_ok=True)
        Path(args.json).write_text(json.dumps({"corpus": str(corpus.root), "cpus": cpus, "chunkers": results}, indent=2))
    return 0


if __name__ == "__main__":
    sys.exit(main())
