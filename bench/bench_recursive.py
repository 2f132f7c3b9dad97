#!/usr/bin/env python3
"""Throughput of vortan's recursive chunker against peer splitters, its batch API, and the cost of returning chunks.

Three sections, all in one process on the same texts:

1. ``RecursiveChunker(chunk_size=1000, overlap=120).chunk`` against langchain-text-splitters'
   ``RecursiveCharacterTextSplitter(chunk_size=1000, chunk_overlap=120).split_text``, semchunk (chunk size 1000,
   ``len`` as the token counter) and semantic-text-splitter's ``TextSplitter(1000).chunks``: MB/s of each and
   vortan's ratio to each.
2. ``par_chunk_texts`` over 1,000 texts of a few KB against ``chunk`` in a loop over the same texts.
3. Where vortan's time goes: the engine alone (``bench/cpp/bench_engine``, if built) on the same files and
   settings, the argument's conversion to UTF-8, and returning chunks (building the Python ``Document``
   objects and the call itself), as shares of the Python call.

Input: the prose files (``*.txt``) of ``--corpus PATH`` (its ``text/`` folder when it has one), or, without
``--corpus``, the small sample bundled in ``bench/data/text``. Benchmarks only: nothing here asserts timings.
"""

from __future__ import annotations

import argparse
import gc
import importlib.metadata
import json
import os
import platform
import statistics
import subprocess
import sys
import time
from collections.abc import Callable, Sequence
from dataclasses import dataclass, field
from pathlib import Path

BENCH_DIR = Path(__file__).resolve().parent
REPO = BENCH_DIR.parent
BUNDLED = BENCH_DIR / "data" / "text"

CHUNK_SIZE = 1000
OVERLAP = 120

GOAL_VS_LANGCHAIN = 50.0
GOAL_VS_SEMANTIC_TEXT_SPLITTER = 2.0
GOAL_PAR_SPEEDUP = 1.7
GOAL_RETURN_SHARE = 1.0 / 3.0


# --------------------------------------------------------------------------------------------------------------
# Input


@dataclass
class Corpus:
    root: Path
    paths: list[Path]
    raw: list[bytes]  # the files' bytes, valid UTF-8

    @property
    def bytes(self) -> int:
        return sum(len(b) for b in self.raw)

    def fresh_texts(self) -> list[str]:
        """New ``str`` objects for every run, so no run reuses a UTF-8 form cached on an earlier run's strings."""
        return [b.decode("utf-8") for b in self.raw]


def load_corpus(corpus: str | None) -> Corpus:
    if corpus is None:
        root = BUNDLED
    else:
        root = Path(corpus).expanduser().resolve()
        if root.is_dir() and (root / "text").is_dir():
            root = root / "text"
    if root.is_file():
        candidates = [root]
    elif root.is_dir():
        candidates = sorted(
            p for p in root.rglob("*.txt") if p.is_file() and not any(part.startswith(".") for part in p.parts)
        )
    else:
        sys.exit(f"bench_recursive: no such corpus: {root}")
    paths, raw = [], []
    for p in candidates:
        data = p.read_bytes()
        try:
            data.decode("utf-8")
        except UnicodeDecodeError:
            print(f"note: skipping {p} (not UTF-8)")
            continue
        if not data.strip():
            print(f"note: skipping {p} (blank)")
            continue
        paths.append(p)
        raw.append(data)
    if not paths:
        sys.exit(f"bench_recursive: no prose (*.txt) files under {root}")
    return Corpus(root, paths, raw)


def cut_pieces(stream: bytes, count: int, size: int) -> list[bytes]:
    """The texts joined by a blank line (``stream``), cycled as often as needed, cut into ``count`` pieces.

    Each piece runs ``size`` bytes from where the previous one ended, then on to just past the next newline (or
    to the end of the stream, after which cutting starts over at its beginning). Blank pieces are dropped.
    ``bench_engine --pieces`` cuts the same way, so both time the same texts. Cuts fall after a newline, so every
    piece of valid UTF-8 is valid UTF-8.
    """
    if not stream.strip():
        return []
    pieces: list[bytes] = []
    pos = 0
    while len(pieces) < count:
        if pos >= len(stream):
            pos = 0
        end = pos + size
        if end >= len(stream):
            end = len(stream)
        else:
            nl = stream.find(b"\n", end)
            end = len(stream) if nl < 0 else nl + 1
        piece = stream[pos:end]
        pos = end
        if piece.strip(b" \t\n\v\f\r"):
            pieces.append(piece)
    return pieces


# --------------------------------------------------------------------------------------------------------------
# Timing


@dataclass
class Timing:
    seconds: list[float] = field(default_factory=list)
    chunks: int = 0

    @property
    def best(self) -> float:
        return min(self.seconds)

    @property
    def median(self) -> float:
        return statistics.median(self.seconds)

    @property
    def runs(self) -> int:
        return len(self.seconds)


@dataclass
class Plan:
    warmup: int
    min_runs: int
    max_runs: int
    budget_s: float  # stop adding runs past min_runs once this much time has been spent


def count_chunks(out) -> int:
    return sum(len(x) for x in out)


def measure(run: Callable[[list], list], make_inputs: Callable[[], list], plan: Plan) -> Timing:
    """Best/median wall time of ``run(inputs)``, with fresh inputs each run. As in ``timeit``, the garbage
    collector is off for the whole measurement (one collection before it); freeing a run's result and making
    the next run's inputs happen outside the timed region."""
    timing = Timing()
    for _ in range(plan.warmup):
        inputs = make_inputs()
        out = run(inputs)
        timing.chunks = count_chunks(out)
        del out, inputs
    spent = 0.0
    gc_was_enabled = gc.isenabled()
    gc.collect()
    gc.disable()
    try:
        while timing.runs < plan.max_runs and (timing.runs < plan.min_runs or spent < plan.budget_s):
            inputs = make_inputs()
            t0 = time.perf_counter()
            out = run(inputs)
            t1 = time.perf_counter()
            timing.seconds.append(t1 - t0)
            spent += t1 - t0
            timing.chunks = count_chunks(out)
            del out, inputs
    finally:
        if gc_was_enabled:
            gc.enable()
    return timing


def measure_interleaved(cases: Sequence[tuple[Callable[[list], list], Callable[[], list]]], plan: Plan) -> list[Timing]:
    """Like ``measure`` for several cases at once, taking their runs in turn (A, B, A, B, ...) so that a burst of
    outside load hits all of them alike; ``plan`` counts runs per case."""
    timings = [Timing() for _ in cases]
    for _ in range(plan.warmup):
        for (run, make_inputs), timing in zip(cases, timings):
            inputs = make_inputs()
            out = run(inputs)
            timing.chunks = count_chunks(out)
            del out, inputs
    spent = 0.0
    gc_was_enabled = gc.isenabled()
    gc.collect()
    gc.disable()
    try:
        while timings[0].runs < plan.max_runs and (timings[0].runs < plan.min_runs or spent < plan.budget_s):
            for (run, make_inputs), timing in zip(cases, timings):
                inputs = make_inputs()
                t0 = time.perf_counter()
                out = run(inputs)
                t1 = time.perf_counter()
                timing.seconds.append(t1 - t0)
                spent += (t1 - t0) / len(cases)
                timing.chunks = count_chunks(out)
                del out, inputs
    finally:
        if gc_was_enabled:
            gc.enable()
    return timings


def mb_s(nbytes: int, seconds: float) -> float:
    return nbytes / seconds / 1e6 if seconds > 0 else float("inf")


# --------------------------------------------------------------------------------------------------------------
# Splitters


@dataclass
class Splitter:
    key: str
    label: str
    split: Callable[[str], list]  # text -> chunks
    settings: str


def import_vortan():
    """Imports vortan, preferring the module built into the repository's ``python/`` folder."""
    local = REPO / "python" / "vortan"
    if local.is_dir() and any(p.suffix in (".so", ".pyd") for p in local.iterdir()):
        sys.path.insert(0, str(REPO / "python"))
    try:
        import vortan
    except ImportError as e:
        sys.exit(
            f"{Path(sys.argv[0]).name}: cannot import vortan ({e}); build it first (make build) or put its folder on "
            "PYTHONPATH"
        )
    return vortan


def version_of(dist: str) -> str:
    try:
        return importlib.metadata.version(dist)
    except importlib.metadata.PackageNotFoundError:
        return "?"


def peer_splitters(notes: list[str]) -> list[Splitter]:
    peers: list[Splitter] = []
    try:
        from langchain_text_splitters import RecursiveCharacterTextSplitter

        lc = RecursiveCharacterTextSplitter(chunk_size=CHUNK_SIZE, chunk_overlap=OVERLAP)
        peers.append(
            Splitter(
                "langchain",
                f"langchain-text-splitters {version_of('langchain-text-splitters')}",
                lc.split_text,
                f"RecursiveCharacterTextSplitter(chunk_size={CHUNK_SIZE}, chunk_overlap={OVERLAP}).split_text",
            )
        )
    except ImportError as e:
        notes.append(f"langchain-text-splitters skipped: {e} (pip install -e '.[bench]')")
    try:
        import semchunk

        # `len` is cheaper than a cache lookup, so the memo cache (default on) only slows semchunk down here.
        sc = semchunk.chunkerify(len, CHUNK_SIZE, memoize=False)
        peers.append(
            Splitter(
                "semchunk",
                f"semchunk {version_of('semchunk')}",
                sc,
                f"chunkerify(len, {CHUNK_SIZE}, memoize=False)(text)",
            )
        )
    except ImportError as e:
        notes.append(f"semchunk skipped: {e} (pip install -e '.[bench]')")
    try:
        from semantic_text_splitter import TextSplitter

        sts = TextSplitter(CHUNK_SIZE)
        peers.append(
            Splitter(
                "semantic_text_splitter",
                f"semantic-text-splitter {version_of('semantic-text-splitter')}",
                sts.chunks,
                f"TextSplitter({CHUNK_SIZE}).chunks",
            )
        )
    except ImportError as e:
        notes.append(f"semantic-text-splitter skipped: {e} (pip install -e '.[bench]')")
    return peers


GOALS = {"langchain": GOAL_VS_LANGCHAIN, "semantic_text_splitter": GOAL_VS_SEMANTIC_TEXT_SPLITTER}


# --------------------------------------------------------------------------------------------------------------
# Engine-only run


def find_engine_bench(explicit: str | None) -> Path | None:
    if explicit:
        p = Path(explicit).expanduser().resolve()
        if not (p.is_file() and os.access(p, os.X_OK)):
            sys.exit(f"bench_recursive: --engine-bench {p} is not an executable file")
        return p
    build = REPO / "build"
    if not build.is_dir():
        return None
    found = [p for p in build.rglob("bench_engine") if p.is_file() and os.access(p, os.X_OK)]
    if not found:
        return None
    return max(found, key=lambda p: p.stat().st_mtime)  # the most recently built one


def run_engine_bench(binary: Path, corpus: Corpus, args, quick: bool) -> dict | None:
    cmd = [
        str(binary),
        "--chunk-size", str(CHUNK_SIZE),
        "--overlap", str(OVERLAP),
        "--runs", "5" if quick else "30",
        "--warmup", "1" if quick else "3",
        "--pieces", str(args.pieces),
        "--piece-size", str(args.piece_size),
        "--quiet",
        *map(str, corpus.paths),
    ]  # fmt: skip
    try:
        proc = subprocess.run(cmd, capture_output=True, text=True, timeout=600, check=False)
    except (OSError, subprocess.TimeoutExpired) as e:
        print(f"note: engine bench failed to run: {e}")
        return None
    if proc.returncode != 0:
        print(f"note: engine bench exited with {proc.returncode}: {proc.stderr.strip()[:500]}")
        return None
    for line in reversed(proc.stdout.splitlines()):
        if line.startswith("{"):
            return json.loads(line)
    print("note: engine bench printed no JSON summary")
    return None


# --------------------------------------------------------------------------------------------------------------
# Reporting


def busy_cpus(interval: float = 0.3) -> float | None:
    """How many CPUs other processes keep busy, sampled over ``interval`` seconds (this one sleeps meanwhile);
    None where /proc/stat is missing."""

    def sample() -> tuple[int, int] | None:
        try:
            fields = Path("/proc/stat").read_text().split("\n", 1)[0].split()[1:]
        except OSError:
            return None
        values = [int(v) for v in fields]
        idle = values[3] + (values[4] if len(values) > 4 else 0)  # idle + iowait
        return idle, sum(values[:8])

    a = sample()
    time.sleep(interval)
    b = sample()
    if a is None or b is None or b[1] == a[1]:
        return None
    cpus = os.cpu_count() or 1
    return (1.0 - (b[0] - a[0]) / (b[1] - a[1])) * cpus


def compilers_running() -> bool:
    """Whether a C/C++ compiler is running on this machine."""
    proc = Path("/proc")
    if not proc.is_dir():
        return False
    for d in proc.iterdir():
        if d.name.isdigit():
            try:
                if (d / "comm").read_text().strip() in ("cc1plus", "cc1", "clang", "clang++"):
                    return True
            except OSError:
                pass
    return False


def wait_idle(limit_s: float) -> None:
    """Waits until two samples in a row find the CPUs idle, for at most ``limit_s`` seconds."""
    deadline = time.monotonic() + limit_s
    quiet = 0
    while limit_s > 0 and time.monotonic() < deadline and quiet < 2:
        busy = busy_cpus(0.5)
        quiet = quiet + 1 if busy is not None and busy < 0.1 and not compilers_running() else 0


def busy_warning() -> str | None:
    """A warning when other work is running: figures taken meanwhile (the batch ones most) are noisy."""
    busy = busy_cpus()
    compiling = compilers_running()
    if compiling or (busy is not None and busy > 0.25):
        what = "a compiler is running" if compiling else f"other processes keep {busy:.1f} CPUs busy"
        return f"WARNING: {what}; figures are noisy, the batch speed-up most"
    return None


def verdict(ok: bool) -> str:
    return "met" if ok else "MISSED"


def fmt_ms(seconds: float) -> str:
    return f"{seconds * 1e3:9.2f}"


def print_header(corpus: Corpus, vortan, args) -> None:
    cpus = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    shown = str(corpus.root)
    print("vortan recursive chunker benchmark")
    print(f"  python {platform.python_version()} on {platform.machine()}, {cpus} CPUs available")
    print(f"  vortan {getattr(vortan, '__version__', '?')} from {Path(vortan.__file__).parent}")
    print(f"  corpus {shown}{'' if args.corpus else ' (bundled sample; pass --corpus for the full one)'}")
    print(f"         {len(corpus.paths)} files, {corpus.bytes:,} bytes (MB = 10^6 bytes of UTF-8)")
    print(f"  mode   {'quick' if args.quick else 'full'}; best of N runs after warm-up, fresh str inputs each run")
    wait_idle(args.wait_idle)
    warning = busy_warning()
    if warning:
        print(f"  {warning}")
    print()


# --------------------------------------------------------------------------------------------------------------
# Main


ROW_HEAD = f"   {'':<40} {'MB/s':>9} {'best ms':>9} {'med ms':>9} {'runs':>5} {'chunks':>7}"


def row(label: str, nbytes: int, t: Timing, extra: str = "") -> str:
    return (
        f"   {label:<40} {mb_s(nbytes, t.best):9.1f} {fmt_ms(t.best)} {fmt_ms(t.median)} {t.runs:5d}"
        f" {t.chunks:7d}{extra}"
    )


def timing_json(nbytes: int, t: Timing) -> dict:
    return {
        "mb_per_s": mb_s(nbytes, t.best),
        "best_s": t.best,
        "median_s": t.median,
        "runs": t.runs,
        "chunks": t.chunks,
    }


def main(argv: Sequence[str] | None = None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument(
        "--corpus",
        metavar="PATH",
        help="corpus folder (its text/ folder is used when present), "
        "or one file; default: the sample bundled in bench/data/text",
    )
    ap.add_argument("--quick", action="store_true", help="a short run: fewer runs and warm-ups")
    ap.add_argument(
        "--engine-bench", metavar="PATH", help="the bench_engine executable (default: the newest build/**/bench_engine)"
    )
    ap.add_argument("--no-engine", action="store_true", help="skip the engine-only comparison")
    ap.add_argument("--pieces", type=int, default=1000, help="texts for the batch section (default 1000)")
    ap.add_argument(
        "--piece-size",
        type=int,
        default=4000,
        help="bytes per batch text before extending to the next line end (default 4000)",
    )
    ap.add_argument("--per-file", action="store_true", help="also print MB/s per file")
    ap.add_argument("--json", metavar="PATH", help="also write the figures to this JSON file")
    ap.add_argument(
        "--wait-idle",
        type=float,
        default=0,
        metavar="SECONDS",
        help="before each section, wait up "
        "to this long for other processes to leave the CPUs idle (default 0: don't wait)",
    )
    args = ap.parse_args(argv)
    if args.pieces < 1 or args.piece_size < 1:
        ap.error("--pieces and --piece-size must be positive")

    vortan = import_vortan()
    corpus = load_corpus(args.corpus)
    print_header(corpus, vortan, args)
    cpus = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()

    if args.quick:
        fast = Plan(warmup=1, min_runs=3, max_runs=5, budget_s=0.5)
        slow = Plan(warmup=1, min_runs=2, max_runs=3, budget_s=1.0)
    else:
        fast = Plan(warmup=3, min_runs=10, max_runs=40, budget_s=3.0)
        slow = Plan(warmup=1, min_runs=5, max_runs=15, budget_s=6.0)

    results: dict = {
        "corpus": str(corpus.root),
        "files": [str(p) for p in corpus.paths],
        "bytes": corpus.bytes,
        "chunk_size": CHUNK_SIZE,
        "overlap": OVERLAP,
        "quick": args.quick,
        "cpus": cpus,
    }
    notes: list[str] = []
    nbytes = corpus.bytes

    # ---- 1. single texts: vortan against the peers ------------------------------------------------------------
    chunker = vortan.RecursiveChunker(chunk_size=CHUNK_SIZE, overlap=OVERLAP)
    vortan_call = f"RecursiveChunker(chunk_size={CHUNK_SIZE}, overlap={OVERLAP}).chunk"
    peers = peer_splitters(notes)

    def loop(split: Callable[[str], list]) -> Callable[[list], list]:
        return lambda texts: [split(t) for t in texts]

    def loop_with_content(texts: list) -> list:
        # What a pipeline does next: read each chunk's text (vortan builds the str on access).
        return [[d.content for d in chunker.chunk(t)] for t in texts]

    t_vortan = measure(loop(chunker.chunk), corpus.fresh_texts, fast)
    t_vortan_content = measure(loop_with_content, corpus.fresh_texts, fast)
    t_peer = {p.key: measure(loop(p.split), corpus.fresh_texts, slow) for p in peers}

    print(f"1. one text at a time: every file once per run ({nbytes:,} bytes)")
    print(f"{ROW_HEAD} {'vortan is':>10}  goal")
    print(row(f"vortan {vortan.__version__ if hasattr(vortan, '__version__') else ''} chunk", nbytes, t_vortan))
    print(row("vortan chunk, then read every .content", nbytes, t_vortan_content))
    section1: dict = {
        "vortan": {"call": vortan_call, **timing_json(nbytes, t_vortan)},
        "vortan_read_content": {
            "call": vortan_call + " + d.content for each chunk",
            **timing_json(nbytes, t_vortan_content),
        },
    }
    for p in peers:
        t = t_peer[p.key]
        ratio = t.best / t_vortan.best
        goal = GOALS.get(p.key)
        goal_txt = f">={goal:g}x {verdict(ratio >= goal)}" if goal else ""
        print(row(p.label, nbytes, t, f" {ratio:9.1f}x  {goal_txt}"))
        section1[p.key] = {
            "label": p.label,
            "call": p.settings,
            **timing_json(nbytes, t),
            "vortan_speedup": ratio,
            "vortan_read_content_speedup": t.best / t_vortan_content.best,
            "goal": goal,
        }
    if peers:
        print(
            "   with every .content read, vortan is "
            + ", ".join(f"{t_peer[p.key].best / t_vortan_content.best:.1f}x {p.key}" for p in peers)
        )
    print(f"   calls: vortan {vortan_call}")
    for p in peers:
        print(f"          {p.key} {p.settings}")
    print("   vortan counts chunk_size in UTF-8 bytes, the peers in characters (len), so on non-ASCII text vortan")
    print("   makes more, shorter chunks; semchunk and semantic-text-splitter run without overlap.")
    print()
    results["single"] = section1

    if args.per_file:
        all_rows = [("vortan", chunker.chunk)] + [(p.key, p.split) for p in peers]
        print("   per file, MB/s (best of a few runs):")
        head = "".join(f" {key[:12]:>12}" for key, _ in all_rows)
        print(f"   {'file':<40} {'bytes':>9}{head}")
        per_plan = Plan(warmup=1, min_runs=3, max_runs=10, budget_s=0.3)
        per_file = []
        for path, data in zip(corpus.paths, corpus.raw):
            entry: dict = {"file": str(path), "bytes": len(data)}
            cells = []
            for key, split in all_rows:
                t = measure(loop(split), lambda d=data: [d.decode("utf-8")], per_plan)
                entry[key] = mb_s(len(data), t.best)
                cells.append(f" {entry[key]:12.1f}")
            per_file.append(entry)
            name = str(path.relative_to(corpus.root)) if path.is_relative_to(corpus.root) else path.name
            print(f"   {name[:40]:<40} {len(data):9,d}{''.join(cells)}")
        print()
        results["per_file"] = per_file

    # ---- 2. batches: par_chunk_texts against a loop -----------------------------------------------------------
    stream = b"\n\n".join(corpus.raw)
    raw_pieces = cut_pieces(stream, args.pieces, args.piece_size)
    piece_bytes = sum(len(p) for p in raw_pieces)

    def fresh_pieces() -> list[str]:
        return [p.decode("utf-8") for p in raw_pieces]

    # Same results both ways (checked once, outside the timings).
    warm_pieces = fresh_pieces()
    by_loop = [[d.content for d in chunker.chunk(p)] for p in warm_pieces]
    by_par = [[d.content for d in docs] for docs in chunker.par_chunk_texts(warm_pieces)]
    if by_loop != by_par:
        notes.append("par_chunk_texts and chunk in a loop returned different chunks")
    del by_loop, by_par

    def chunk_loop(texts: list) -> list:
        return [chunker.chunk(t) for t in texts]

    wait_idle(args.wait_idle)
    busy_before_batch = busy_warning()
    t_loop, t_par = measure_interleaved([(chunk_loop, fresh_pieces), (chunker.par_chunk_texts, fresh_pieces)], fast)
    speedup = t_loop.best / t_par.best
    print(
        f"2. batch: {len(raw_pieces):,} texts of ~{args.piece_size:,} bytes ({piece_bytes:,} bytes in all), {cpus} CPUs"
    )
    if busy_before_batch:
        print(f"   {busy_before_batch}")
    print(ROW_HEAD)
    print(row("chunk, in a Python loop", piece_bytes, t_loop))
    print(row("par_chunk_texts", piece_bytes, t_par))
    print(
        f"   speed-up of par_chunk_texts: {speedup:.2f}x"
        f"   goal >={GOAL_PAR_SPEEDUP:g}x on 2 cores: {verdict(speedup >= GOAL_PAR_SPEEDUP)}"
    )
    results["batch"] = {
        "texts": len(raw_pieces),
        "bytes": piece_bytes,
        "piece_size": args.piece_size,
        "loop": timing_json(piece_bytes, t_loop),
        "par": timing_json(piece_bytes, t_par),
        "speedup": speedup,
        "goal": GOAL_PAR_SPEEDUP,
        "machine_busy": bool(busy_before_batch),
    }

    # ---- 3. where the time goes: argument conversion, engine, returning chunks ----------------------------------
    # The native module's profiling hook times the phases of one chunk call from inside the process; the
    # engine-only C++ binary, when built, is a cross-check from outside Python.
    profile = getattr(getattr(vortan, "vortan", None), "_profile_chunk", None)
    if profile is not None:
        best_phases = None
        for _ in range(fast.min_runs + fast.warmup):
            phases = [0.0, 0.0, 0.0, 0.0]
            for text in corpus.fresh_texts():
                for k, seconds in enumerate(profile(chunker, text)):
                    phases[k] += seconds
            if best_phases is None or sum(phases) < sum(best_phases):
                best_phases = phases
        convert, engine_s, build, drop = best_phases
        total = convert + engine_s + build
        print("3. where vortan's chunk time goes (section 1's texts, phases timed inside the call, best run)")
        print(f"   {'':<52} {'ms':>8} {'share':>7}")
        for label, value in (
            ("the argument str to UTF-8 (non-ASCII text only)", convert),
            ("engine: split, merge, build the C++ chunks", engine_s),
            ("returning chunks: building the Python Documents", build),
        ):
            print(f"   {label:<52} {value * 1e3:8.2f} {value / total:7.1%}")
        print(f"   {'total of the call':<52} {total * 1e3:8.2f} {1:7.1%}")
        print(
            f"   returning chunks is {build / total:.1%} of the call: goal under {GOAL_RETURN_SHARE:.0%}:"
            f" {verdict(build / total < GOAL_RETURN_SHARE)}"
        )
        print(f"   dropping the result later (freeing the Documents) takes {drop * 1e3:.2f} ms more")
        results["where_time_goes"] = {
            "convert_s": convert,
            "engine_s": engine_s,
            "engine_mb_per_s": mb_s(nbytes, engine_s),
            "returning_chunks_s": build,
            "returning_chunks_share": build / total,
            "drop_s": drop,
            "goal": GOAL_RETURN_SHARE,
        }
    if not args.no_engine:
        binary = find_engine_bench(args.engine_bench)
        if binary is None:
            notes.append(
                "engine-only cross-check skipped: no bench_engine found under build/; build it with\n"
                "     cmake -S . -B build/bench -G Ninja -DVORTAN_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release"
                " && cmake --build build/bench --target bench_engine\n"
                "     or pass --engine-bench PATH"
            )
        else:
            e_run = run_engine_bench(binary, corpus, args, args.quick)
            if e_run is not None:
                print(
                    f"   engine alone in its own process (C++): {e_run['best_s'] * 1e3:.2f} ms,"
                    f" {mb_s(nbytes, e_run['best_s']):.0f} MB/s, {e_run['chunks']} chunks"
                )
                pieces = e_run.get("pieces")
                if pieces:
                    print(
                        f"   engine alone on section 2's batch: loop {pieces['loop_best_s'] * 1e3:.2f} ms,"
                        f" par_chunk_texts {pieces['par_best_s'] * 1e3:.2f} ms,"
                        f" speed-up {pieces['loop_best_s'] / pieces['par_best_s']:.2f}x"
                    )
                results["engine_cross_check"] = e_run
    reading = max(0.0, t_vortan_content.best - t_vortan.best)
    print(
        f"   reading every .content afterwards adds {reading * 1e3:.2f} ms"
        f" (+{reading / t_vortan.best:.0%} on section 1's chunk; each access builds a new str)"
    )
    print()

    for n in notes:
        print(f"note: {n}")
    if args.json:
        out = Path(args.json)
        out.parent.mkdir(parents=True, exist_ok=True)
        out.write_text(json.dumps(results, indent=2) + "\n")
        print(f"figures written to {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
