#!/usr/bin/env python3
"""Directory loading and stream chunking.

1. ``DirectoryLoader(extensions=...).load_and_chunk(corpus)`` against LangChain's ``DirectoryLoader`` with
   ``TextLoader`` followed by ``RecursiveCharacterTextSplitter.split_documents`` over the same text files of
   ``--corpus PATH`` (PDF files are left out: ``TextLoader`` cannot read them). vortan picks a chunker per
   file type (Markdown, HTML, JSON, tables, code, plain text); LangChain cuts everything recursively.
   The two take turns in blocks of five runs (``--repeats`` each) and the best times are compared.
2. The worker-pool speed-up of ``load_and_chunk``: the same call in a child process pinned to one CPU and in
   one allowed two CPUs of this process; three children of each kind take turns, and each kind's best run
   counts.

Each timing covers the call alone: the previous run's result is released before the next run starts, and the
time that release takes (freeing every chunk, sequential work in the interpreter) is printed apart, for both
libraries.
3. ``StreamChunker``: a generated text file of ``--stream-mb`` MB (1024 by default) in a temporary folder,
   drained by the engine's iterator (``--engine-bench``, the ``bench_stream`` program built by ``make build``)
   with its peak resident memory, and ``StreamChunker.chunk_file`` from Python on a ``--python-stream-mb``
   slice (the Python method returns a list of every chunk, so its memory grows with the output). The file
   is deleted afterwards.

Benchmarks only: nothing here asserts timings.
"""

from __future__ import annotations

import argparse
import json
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

BENCH_DIR = Path(__file__).resolve().parent
REPO = BENCH_DIR.parent

from bench_recursive import import_vortan  # noqa: E402  (the bench folder is the script's own)
sys.path.insert(0, str(BENCH_DIR))

from bench_recursive import busy_warning, wait_idle  # noqa: E402

EXTENSIONS = ["md", "markdown", "txt", "html", "htm", "json", "csv", "tsv", "py", "rs", "js", "ts", "go", "c",
              "h", "cpp", "hpp", "java", "sql"]
CHUNK_SIZE = 1000
OVERLAP = 150
GOAL_VS_LANGCHAIN = 20.0
GOAL_SPEEDUP = 1.7
GOAL_RSS_MB = 64


class Timing:
    """Best and median wall-clock times of a call, and the best time to release its result."""

    def __init__(self, fn, repeats: int = 0):
        self.fn = fn
        self.calls: list[float] = []
        self.releases: list[float] = []
        self.result = None
        for i in range(repeats):
            self.run(keep=i + 1 == repeats)

    def run(self, keep: bool = False) -> None:
        """One timed call; its result is released at once (timed apart) unless `keep`, and never carried into
        the next call, so that a call's time never holds the teardown of the previous call's result."""
        self.result = None
        start = time.perf_counter()
        result = self.fn()
        self.calls.append(time.perf_counter() - start)
        if keep:
            self.result = result
        else:
            start = time.perf_counter()
            del result
            self.releases.append(time.perf_counter() - start)

    @property
    def best(self) -> float:
        return min(self.calls)

    @property
    def median(self) -> float:
        return statistics.median(self.calls)

    @property
    def release(self) -> float:
        return min(self.releases) if self.releases else float("nan")


def vortan_run(corpus: str):
    vortan = import_vortan()
    return vortan.DirectoryLoader(extensions=EXTENSIONS, chunk_size=CHUNK_SIZE, overlap=OVERLAP).load_and_chunk(corpus)


def langchain_run(corpus: str):
    from langchain_community.document_loaders import DirectoryLoader, TextLoader
    from langchain_text_splitters import RecursiveCharacterTextSplitter

    globs = [f"**/*.{ext}" for ext in EXTENSIONS]
    loader = DirectoryLoader(corpus, glob=globs, loader_cls=TextLoader, loader_kwargs={"encoding": "utf-8"},
                             silent_errors=True, show_progress=False)
    docs = loader.load()
    splitter = RecursiveCharacterTextSplitter(chunk_size=CHUNK_SIZE, chunk_overlap=OVERLAP)
    return splitter.split_documents(docs)


def child_time(corpus: str, cpus: set[int], repeats: int) -> float:
    """The best time of ``load_and_chunk`` in a child process restricted to ``cpus``."""
    code = (
        "import os, sys, time, json\n"
        f"os.sched_setaffinity(0, {sorted(cpus)!r})\n"
        f"sys.path.insert(0, {str(BENCH_DIR)!r})\n"
        "import bench_directory as b\n"
        f"b.vortan_run({corpus!r})\n"
        f"print(json.dumps(b.Timing(lambda: b.vortan_run({corpus!r}), {repeats}).best))\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    return json.loads(out.stdout.strip().splitlines()[-1])


def write_stream_file(path: Path, megabytes: int) -> int:
    paragraph = (
        "Streaming text arrives line by line. Each line holds a few sentences, and every few lines a blank\n"
        "line separates paragraphs so that the chunker finds natural breaks near its target size.\n"
        "Unicode is welcome too: naïve café, Größe, 東京, and a final sentence closes the paragraph.\n\n"
    ).encode("utf-8")
    block = paragraph * ((1 << 20) // len(paragraph) + 1)
    target = megabytes << 20
    written = 0
    with open(path, "wb") as f:
        while written < target:
            piece = block[: target - written]
            f.write(piece)
            written += len(piece)
    return written


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--corpus", required=True, help="a directory tree of text files")
    parser.add_argument("--repeats", type=int, default=10)
    parser.add_argument("--engine-bench", default=str(REPO / "build" / "dev" / "bench_stream"),
                        help="the bench_stream program (default: build/dev/bench_stream)")
    parser.add_argument("--stream-mb", type=int, default=1024)
    parser.add_argument("--python-stream-mb", type=int, default=64)
    parser.add_argument("--skip-langchain", action="store_true")
    parser.add_argument("--skip-stream", action="store_true")
    parser.add_argument("--wait-idle", type=float, default=0.0, metavar="SECONDS",
                        help="first wait up to this long for the CPUs to be idle (default: do not wait)")
    args = parser.parse_args()
    corpus = str(Path(args.corpus).expanduser().resolve())
    vortan = import_vortan()

    print(f"corpus {corpus}; extensions {' '.join(EXTENSIONS)}; chunk_size {CHUNK_SIZE}, overlap {OVERLAP}")
    wait_idle(args.wait_idle)
    if warning := busy_warning():
        print(warning)
    vortan_run(corpus)  # warm the page cache and the worker pool
    ours = Timing(lambda: vortan_run(corpus))
    theirs = None
    if not args.skip_langchain:
        try:
            langchain_run(corpus)
            theirs = Timing(lambda: langchain_run(corpus))
        except ImportError as e:
            print(f"langchain comparison skipped: {e}")
    # Each library runs its calls in a block of its own: taking turns run by run would start every vortan call
    # in the heap langchain's last result left behind (hundreds of thousands of freed objects), which costs it
    # about 10% here. Blocks of a few runs each, alternating, still let both meet the same spells of load on a
    # shared machine; the best of each is compared.
    block = 5
    for start in range(0, args.repeats, block):
        for side in (ours, theirs):
            if side is None:
                continue
            for i in range(start, min(start + block, args.repeats)):
                side.run(keep=i + 1 == args.repeats)
    chunks = ours.result
    files = len({c.metadata["file_path"] for c in chunks})
    size_mb = sum(c.metadata["file_size_bytes"] for c in {c.metadata["file_path"]: c for c in chunks}.values()) / 1e6
    print(f"vortan    load_and_chunk: best {ours.best * 1e3:8.1f} ms, median {ours.median * 1e3:8.1f} ms; "
          f"{files} files, {size_mb:.1f} MB, {len(chunks)} chunks; releasing the result {ours.release * 1e3:.1f} ms")
    del chunks, ours.result
    if theirs is not None:
        ratio = theirs.best / ours.best
        print(f"langchain DirectoryLoader+TextLoader+RecursiveCharacterTextSplitter: best {theirs.best * 1e3:8.1f} ms, "
              f"median {theirs.median * 1e3:8.1f} ms; {len(theirs.result)} chunks; "
              f"releasing the result {theirs.release * 1e3:.1f} ms")
        print(f"  vortan is {ratio:.1f}x faster (goal >= {GOAL_VS_LANGCHAIN:.0f}x: "
              f"{'met' if ratio >= GOAL_VS_LANGCHAIN else 'MISSED'}); counting each side's release of its "
              f"result too: {(theirs.best + theirs.release) / (ours.best + ours.release):.1f}x")
        del theirs.result

    cpus = sorted(os.sched_getaffinity(0))
    if len(cpus) >= 2:
        # The one- and two-CPU children take turns, three of each, so that a slow spell of the machine does not
        # fall on one side only; the best of all their runs is kept for each.
        one = two = float("inf")
        for _ in range(3):
            one = min(one, child_time(corpus, {cpus[0]}, args.repeats))
            two = min(two, child_time(corpus, set(cpus[:2]), args.repeats))
        speedup = one / two
        print(f"worker pool: 1 CPU {one * 1e3:8.1f} ms, 2 CPUs {two * 1e3:8.1f} ms, speed-up {speedup:.2f}x "
              f"(goal >= {GOAL_SPEEDUP}x: {'met' if speedup >= GOAL_SPEEDUP else 'MISSED'})")
    else:
        print("worker pool: only one CPU available, speed-up not measured")

    if not args.skip_stream:
        with tempfile.TemporaryDirectory(prefix="vortan_stream_") as tmp:
            path = Path(tmp) / "stream.txt"
            size = write_stream_file(path, args.stream_mb)
            engine = Path(args.engine_bench)
            if engine.is_file():
                out = subprocess.run([str(engine), str(path), str(CHUNK_SIZE), str(OVERLAP)], capture_output=True,
                                     text=True, check=True).stdout.split()
                fields = dict(zip(out[::2], out[1::2]))
                rss_mb = int(fields["peak_rss_kb"]) / 1024
                secs = float(fields["seconds"])
                print(f"stream engine: {size / 2**20:.0f} MB in {secs:.2f} s ({size / 2**20 / secs:.0f} MB/s), "
                      f"{fields['chunks']} chunks, peak RSS {rss_mb:.1f} MB "
                      f"(goal < {GOAL_RSS_MB} MB: {'met' if rss_mb < GOAL_RSS_MB else 'MISSED'})")
            else:
                print(f"stream engine: {engine} not found (make build), skipped")
            small = Path(tmp) / "slice.txt"
            with open(path, "rb") as src, open(small, "wb") as dst:
                dst.write(src.read(args.python_stream_mb << 20))
            path.unlink()
            before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
            start = time.perf_counter()
            docs = vortan.StreamChunker(CHUNK_SIZE, OVERLAP).chunk_file(str(small))
            secs = time.perf_counter() - start
            after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
            print(f"StreamChunker.chunk_file from Python: {args.python_stream_mb} MB in {secs:.2f} s "
                  f"({args.python_stream_mb / secs:.0f} MB/s), {len(docs)} chunks; peak RSS {before:.0f} -> "
                  f"{after:.0f} MB (the returned list holds every chunk)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
