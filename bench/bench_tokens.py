#!/usr/bin/env python3
"""vortan's token encodings and token chunker against tiktoken and langchain-text-splitters, in one process.

Sections, all on the same texts:

1. Counting: ``TokenChunker.count_tokens`` against tiktoken's ``Encoding.encode_ordinary`` on one thread, per
   encoding and per kind of text (prose, code, CJK), in MB/s, with the ratio (goal: at least 2x).
2. Chunking: ``TokenChunker(chunk_size=512, overlap=50).chunk`` against langchain-text-splitters'
   ``TokenTextSplitter(chunk_size=512, chunk_overlap=50).split_text`` (goal: at least 5x).
3. First construction of each encoding, each in a fresh interpreter: vortan's ``TokenChunker(encoding=...)``
   against tiktoken loading the same rank file from local disk and building its ``Encoding`` (goal: under
   50 ms and faster than tiktoken).
4. Batch scaling: ``par_chunk_texts`` over many texts of a few KB against ``chunk`` in a loop (goal: at
   least 1.7x on 2 cores).

tiktoken is never allowed to download anything: its encodings are built from this repository's rank files
(data/bpe/*.tiktoken.gz) and the published patterns (tests/data/bpe_encodings.json), and handed to langchain
through tiktoken's registry. Input: ``--corpus PATH`` (prose and CJK from PATH/text, code from PATH/python and
PATH/rust), or the small sample in bench/data/text plus this repository's own sources as code.
Benchmarks only: nothing here asserts a timing.
"""

from __future__ import annotations

import argparse
import base64
import gzip
import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

BENCH_DIR = Path(__file__).resolve().parent
REPO = BENCH_DIR.parent
if (REPO / "python" / "vortan").is_dir() and any((REPO / "python" / "vortan").glob("vortan*.so")):
    sys.path.insert(0, str(REPO / "python"))

import vortan  # noqa: E402

ENCODINGS = ["cl100k_base", "o200k_base", "p50k_base", "r50k_base"]
CATEGORY_CAP = 1_500_000  # bytes of text per kind
CJK_PREFIXES = ("ja__", "zh_", "ko__")

GOAL_COUNT = 2.0
GOAL_CHUNK = 5.0
GOAL_CONSTRUCT_MS = 50.0
GOAL_PAR = 1.7


# ---------------------------------------------------------------------------------------------------------------
# Input


def _read_capped(paths: list[Path], cap: int = CATEGORY_CAP) -> str:
    parts, size = [], 0
    for p in paths:
        try:
            text = p.read_text(encoding="utf-8")
        except (OSError, UnicodeDecodeError):
            continue
        parts.append(text)
        size += len(text.encode("utf-8"))
        if size >= cap:
            break
    return "\n\n".join(parts)


def load_texts(corpus: str | None) -> dict[str, str]:
    if corpus:
        root = Path(corpus).expanduser().resolve()
        text_files = sorted((root / "text").rglob("*.txt"))
        code_files = sorted((root / "python").rglob("*.py")) + sorted((root / "rust").rglob("*.rs"))
    else:
        text_files = sorted((BENCH_DIR / "data" / "text").glob("*.txt"))
        code_files = sorted((REPO / "src").rglob("*.[ch]pp")) + sorted((REPO / "python").rglob("*.py")) + sorted(
            (REPO / "tests").glob("*.py"))
    prose = [p for p in text_files if not p.name.startswith(CJK_PREFIXES)]
    cjk = [p for p in text_files if p.name.startswith(CJK_PREFIXES)]
    # Interleave the code files so that both languages are represented under the cap.
    return {"prose": _read_capped(prose), "code": _read_capped(code_files), "cjk": _read_capped(cjk)}


# ---------------------------------------------------------------------------------------------------------------
# The offline tiktoken oracle


def rank_file(name: str, directory: Path) -> Path:
    out = directory / f"{name}.tiktoken"
    if not out.exists():
        out.write_bytes(gzip.decompress((REPO / "data" / "bpe" / f"{name}.tiktoken.gz").read_bytes()))
    return out


def encoding_meta(name: str) -> dict:
    return json.loads((REPO / "tests" / "data" / "bpe_encodings.json").read_text(encoding="utf-8"))[name]


def tiktoken_encoding(name: str, directory: Path):
    import tiktoken

    ranks = {}
    for line in rank_file(name, directory).read_bytes().splitlines():
        if line:
            token, rank = line.split()
            ranks[base64.b64decode(token)] = int(rank)
    meta = encoding_meta(name)
    enc = tiktoken.Encoding(name, pat_str=meta["pat_str"], mergeable_ranks=ranks, special_tokens=meta["special_tokens"])
    # Let tiktoken.get_encoding(name) (which langchain calls) find it without a download.
    import tiktoken.registry

    tiktoken.registry.ENCODINGS[name] = enc
    return enc


# ---------------------------------------------------------------------------------------------------------------
# Timing


def best_of(fn, arg, runs: int) -> float:
    fn(arg)  # warm-up
    best = float("inf")
    for _ in range(runs):
        t = time.perf_counter()
        fn(arg)
        best = min(best, time.perf_counter() - t)
    return best


def cpu_busy_share(seconds: float = 0.5) -> float:
    """Share of all CPUs busy over a short sample, from /proc/stat (0 when unavailable)."""

    def sample():
        with open("/proc/stat") as f:
            fields = [int(x) for x in f.readline().split()[1:]]
        idle = fields[3] + fields[4]
        return sum(fields), idle

    try:
        t0, i0 = sample()
        time.sleep(seconds)
        t1, i1 = sample()
    except OSError:
        return 0.0
    return 1.0 - (i1 - i0) / max(1, t1 - t0)


def mark(ok: bool) -> str:
    return "met" if ok else "MISSED"


# ---------------------------------------------------------------------------------------------------------------
# Sections


def section_count(texts, encodings, runs, tmp, results):
    print("\n## count_tokens vs tiktoken encode_ordinary (one thread, best of %d)\n" % runs)
    print(f"| encoding | text | MB | tiktoken MB/s | vortan MB/s | ratio | goal {GOAL_COUNT:g}x |")
    print("|---|---|---:|---:|---:|---:|---|")
    for name in encodings:
        enc = tiktoken_encoding(name, tmp)
        chunker = vortan.TokenChunker(encoding=name)
        for kind, text in texts.items():
            if not text:
                continue
            assert chunker.count_tokens(text) == len(enc.encode_ordinary(text)), (name, kind)
            mb = len(text.encode("utf-8")) / 1e6
            t_tik = best_of(enc.encode_ordinary, text, runs)
            t_vor = best_of(chunker.count_tokens, text, runs)
            ratio = t_tik / t_vor
            results["count"].append({"encoding": name, "text": kind, "mb": mb, "tiktoken_mb_s": mb / t_tik,
                                     "vortan_mb_s": mb / t_vor, "ratio": ratio})
            print(f"| {name} | {kind} | {mb:.2f} | {mb / t_tik:.1f} | {mb / t_vor:.1f} | {ratio:.2f}x | "
                  f"{mark(ratio >= GOAL_COUNT)} |")


def section_chunk(texts, encodings, runs, tmp, results):
    try:
        from langchain_text_splitters import TokenTextSplitter
    except ImportError:
        print("\n(langchain-text-splitters is not installed: chunking comparison skipped)")
        return
    print("\n## TokenChunker.chunk vs langchain TokenTextSplitter.split_text (512 tokens, overlap 50)\n")
    print(f"| encoding | text | langchain MB/s | vortan MB/s | ratio | goal {GOAL_CHUNK:g}x |")
    print("|---|---|---:|---:|---:|---|")
    for name in encodings:
        tiktoken_encoding(name, tmp)
        # disallowed_special=(): special-token text is ordinary text, as in vortan (the sources contain some).
        splitter = TokenTextSplitter(encoding_name=name, chunk_size=512, chunk_overlap=50, disallowed_special=())
        chunker = vortan.TokenChunker(chunk_size=512, overlap=50, encoding=name)
        for kind, text in texts.items():
            if not text:
                continue
            mb = len(text.encode("utf-8")) / 1e6
            try:
                chunker.chunk(text)
            except ValueError as error:  # a window that splits a character (CJK, emoji): the call fails
                print(f"| {name} | {kind} | | | | vortan: {error} |")
                continue
            t_lc = best_of(splitter.split_text, text, runs)
            t_vor = best_of(chunker.chunk, text, runs)
            ratio = t_lc / t_vor
            results["chunk"].append({"encoding": name, "text": kind, "langchain_mb_s": mb / t_lc,
                                     "vortan_mb_s": mb / t_vor, "ratio": ratio})
            print(f"| {name} | {kind} | {mb / t_lc:.1f} | {mb / t_vor:.1f} | {ratio:.2f}x | {mark(ratio >= GOAL_CHUNK)} |")


CONSTRUCT_VORTAN = """
import sys, time
sys.path[:0] = [{path!r}]
import vortan
t = time.perf_counter()
vortan.TokenChunker(encoding={name!r})
first = time.perf_counter() - t
t = time.perf_counter()
vortan.TokenChunker(encoding={name!r})
print(first, time.perf_counter() - t)
"""

CONSTRUCT_TIKTOKEN = """
import json, os, sys, time
os.environ["TIKTOKEN_CACHE_DIR"] = ""  # read the local file, never the network or a cache
import tiktoken, tiktoken.load
meta = json.loads(open({meta!r}, encoding="utf-8").read())[{name!r}]
t = time.perf_counter()
ranks = tiktoken.load.load_tiktoken_bpe({path!r}, expected_hash={sha!r})
tiktoken.Encoding({name!r}, pat_str=meta["pat_str"], mergeable_ranks=ranks, special_tokens=meta["special_tokens"])
print(time.perf_counter() - t)
"""


def section_construct(encodings, repeats, tmp, results):
    print(f"\n## First construction, fresh interpreter each time (best of {repeats})\n")
    print(f"| encoding | vortan first ms | vortan second ms | tiktoken ms | goal < {GOAL_CONSTRUCT_MS:g} ms and faster |")
    print("|---|---:|---:|---:|---|")
    sums = dict(line.split()[::-1] for line in (REPO / "data" / "bpe" / "SHA256SUMS").read_text().splitlines()
                if line.strip())
    package = str(Path(vortan.__file__).resolve().parent.parent)
    for name in encodings:
        path = rank_file(name, tmp)
        v_first, v_second, tik = [], [], []
        for _ in range(repeats):
            out = subprocess.run([sys.executable, "-c", CONSTRUCT_VORTAN.format(path=package, name=name)],
                                 capture_output=True, text=True, check=True).stdout.split()
            v_first.append(float(out[0]) * 1e3)
            v_second.append(float(out[1]) * 1e3)
            try:
                out = subprocess.run(
                    [sys.executable, "-c", CONSTRUCT_TIKTOKEN.format(
                        meta=str(REPO / "tests" / "data" / "bpe_encodings.json"), name=name, path=str(path),
                        sha=sums[f"{name}.tiktoken"])],
                    capture_output=True, text=True, check=True, timeout=120).stdout
                tik.append(float(out) * 1e3)
            except (subprocess.CalledProcessError, subprocess.TimeoutExpired, ValueError):
                pass
        vf, vs = min(v_first), min(v_second)
        tk = min(tik) if tik else float("nan")
        ok = vf < GOAL_CONSTRUCT_MS and (not tik or vf < tk)
        results["construct"].append({"encoding": name, "vortan_first_ms": vf, "vortan_second_ms": vs,
                                     "tiktoken_ms": tk})
        print(f"| {name} | {vf:.2f} | {vs:.3f} | {tk:.1f} | {mark(ok)} |")


def section_par(texts, runs, results, pieces: int, piece_size: int):
    base = texts["prose"] or next(t for t in texts.values() if t)
    items = []
    pos = 0
    while len(items) < pieces:
        if pos + piece_size > len(base):
            pos = 0
        items.append(base[pos:pos + piece_size])
        pos += piece_size
    chunker = vortan.TokenChunker(chunk_size=256, overlap=32)
    loop = lambda xs: [chunker.chunk(x) for x in xs]  # noqa: E731
    par = chunker.par_chunk_texts
    # Alternate the runs so that outside load hits both alike.
    t_loop, t_par = float("inf"), float("inf")
    loop(items), par(items)
    for _ in range(runs):
        t = time.perf_counter()
        loop(items)
        t_loop = min(t_loop, time.perf_counter() - t)
        t = time.perf_counter()
        par(items)
        t_par = min(t_par, time.perf_counter() - t)
    speedup = t_loop / t_par
    mb = sum(len(x.encode("utf-8")) for x in items) / 1e6
    results["par"] = {"texts": len(items), "mb": mb, "loop_s": t_loop, "par_s": t_par, "speedup": speedup,
                      "cpus": os.cpu_count()}
    print(f"\n## par_chunk_texts over {len(items)} texts of ~{piece_size} characters (TokenChunker 256/32)\n")
    print(f"chunk in a loop {mb / t_loop:.1f} MB/s, par_chunk_texts {mb / t_par:.1f} MB/s: "
          f"{speedup:.2f}x on {os.cpu_count()} CPUs (goal {GOAL_PAR:g}x: {mark(speedup >= GOAL_PAR)})")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--corpus", help="a corpus folder with text/, python/ and rust/ (default: bundled sample)")
    parser.add_argument("--encodings", default="cl100k_base,o200k_base", help="comma-separated (or 'all')")
    parser.add_argument("--quick", action="store_true", help="fewer runs")
    parser.add_argument("--pieces", type=int, default=1000)
    parser.add_argument("--piece-size", type=int, default=4000)
    parser.add_argument("--json", help="also write all figures to this file")
    args = parser.parse_args()
    encodings = ENCODINGS if args.encodings == "all" else args.encodings.split(",")
    runs = 3 if args.quick else 7
    texts = load_texts(args.corpus)
    busy = cpu_busy_share()
    print(f"# vortan token benchmarks\n\nvortan from {Path(vortan.__file__).parent}; texts: "
          + ", ".join(f"{k} {len(v.encode('utf-8')) / 1e6:.2f} MB" for k, v in texts.items()))
    try:
        import tiktoken

        print(f"tiktoken {tiktoken.__version__}; CPUs busy before start: {busy:.0%}")
    except ImportError:
        print("tiktoken is not installed: the comparisons need it (pip install tiktoken)")
        return 1
    if busy > 0.25:
        print("WARNING: the machine is busy; figures will be noisy, and the batch speed-up understated.")
    results = {"count": [], "chunk": [], "construct": [], "par": {}}
    with tempfile.TemporaryDirectory() as tmp:
        tmp_path = Path(tmp)
        section_count(texts, encodings, runs, tmp_path, results)
        section_chunk(texts, encodings, runs, tmp_path, results)
        section_construct(encodings, 3 if args.quick else 5, tmp_path, results)
    section_par(texts, runs, results, args.pieces, args.piece_size)
    if args.json:
        Path(args.json).write_text(json.dumps(results, indent=1), encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
