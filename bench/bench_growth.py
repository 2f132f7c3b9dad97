#!/usr/bin/env python3
"""How cost grows with input size: the recursive, token, Markdown and PDF paths on 1, 10 and 100 MB.

Each (path, size) runs in its own child process, so every peak resident set size (``ru_maxrss``) belongs to one
input alone. A child builds its input, records its resident memory, runs the path (best of several runs for the
small inputs, freeing each run's result before the next) and reports the time and the peak. The table shows
seconds per MB (linear cost: the same figure at every size) and memory (bounded: the peak above the input's own
footprint grows in proportion to the input, not faster).

Inputs, each cut to exactly the size in UTF-8 bytes (PDF: the file's size):

- recursive: ``RecursiveChunker(1000, 120).chunk`` on the prose of ``--corpus PATH``/text repeated (without
  ``--corpus``, the bundled sample in ``bench/data/text``);
- token: ``TokenChunker(512, 50, "cl100k_base").chunk`` on the same prose;
- markdown: ``MarkdownChunker(1000, 150).chunk`` on the corpus's Markdown files repeated (without a corpus,
  generated sections of the prose);
- pdf: ``PDFLoader().load_pages`` then ``RecursiveChunker(1000, 150).chunk_documents`` on the pages, as
  ``DirectoryLoader`` chunks a PDF, on a generated multi-page PDF (Helvetica text lines of the prose, one
  content stream per page, uncompressed, so the file size is mostly text).

Benchmarks only: nothing here asserts timings. Run on an idle machine.
"""

from __future__ import annotations

import argparse
import gc
import json
import os
import resource
import subprocess
import sys
import tempfile
import time
from pathlib import Path

BENCH_DIR = Path(__file__).resolve().parent
REPO = BENCH_DIR.parent

from bench_recursive import import_vortan  # noqa: E402  (the bench folder is the script's own)
MB = 1_000_000
PATHS = ("recursive", "token", "markdown", "pdf")
GOAL_TIME_SPREAD = 1.5  # the largest seconds-per-MB over the smallest, across the sizes


def read_texts(folder: Path, suffixes: tuple[str, ...]) -> list[str]:
    texts = []
    for path in sorted(folder.rglob("*")):
        if path.is_file() and path.suffix.lower() in suffixes:
            try:
                texts.append(path.read_text(encoding="utf-8"))
            except UnicodeDecodeError:
                continue
    return texts


def sample_unit(texts: list[str], unit_bytes: int = MB) -> str:
    """About `unit_bytes` of UTF-8 with the make-up of the whole set: the same share of every text, each cut at
    a line end. Every input size repeats this unit, so all sizes hold the same mix of scripts and structure."""
    total = sum(len(t.encode("utf-8")) for t in texts)
    parts = []
    for t in texts:
        data = t.encode("utf-8")
        share = data[: max(1, len(data) * unit_bytes // total)]
        cut = share.rfind(b"\n")
        parts.append(share[: cut if cut > 0 else len(share)].decode("utf-8", errors="ignore"))
    return "\n\n".join(p for p in parts if p.strip()) + "\n\n"


def prose_texts(corpus: str | None) -> list[str]:
    folder = Path(corpus) / "text" if corpus else BENCH_DIR / "data" / "text"
    if corpus and not folder.is_dir():
        folder = Path(corpus)
    texts = read_texts(folder, (".txt",))
    if not texts:
        sys.exit(f"no .txt files under {folder}")
    return texts


def prose_source(corpus: str | None) -> str:
    return sample_unit(prose_texts(corpus))


def token_source(corpus: str | None) -> str:
    """The Latin-script prose. Token windows are cut on ids; in scripts whose characters span several tokens
    (Cyrillic, CJK) a window can end inside a character, which `TokenChunker` refuses, and where that happens
    moves with the text's alignment, so such files are left out."""
    latin = [t for t in prose_texts(corpus) if all(ord(c) < 0x250 for c in t)]
    return sample_unit(latin or prose_texts(corpus))


def markdown_source(corpus: str | None) -> str:
    texts = read_texts(Path(corpus) / "markdown", (".md", ".markdown")) if corpus else []
    if texts:
        return sample_unit(texts)
    paragraphs = [p for p in prose_source(corpus).split("\n\n") if p.strip()]
    return "".join(f"{'#' * (1 + i % 3)} Section {i}\n\n{p}\n\n" for i, p in enumerate(paragraphs))


def repeat_to(source: str, size: int) -> bytes:
    """`source` repeated and cut to `size` bytes of UTF-8 (a few less, to end at a character boundary), built
    in one allocation so that building a large input does not raise the peak memory above the input's own."""
    data = source.encode("utf-8")
    tail = data[: size % len(data)]
    while tail and (tail[-1] & 0xC0) == 0x80:  # drop a cut character's continuation bytes ...
        tail = tail[:-1]
    if tail and tail[-1] >= 0xC0:  # ... and its lead byte
        tail = tail[:-1]
    return b"".join([data] * (size // len(data)) + [tail])


def pdf_lines(source: str) -> list[bytes]:
    """Lines of the prose a standard Type 1 font can show (Latin-1), escaped for a PDF string."""
    out = []
    for line in source.splitlines():
        line = line.strip()
        try:
            raw = line.encode("latin-1")
        except UnicodeEncodeError:
            continue
        if line:
            out.append(raw.replace(b"\\", b"\\\\").replace(b"(", b"\\(").replace(b")", b"\\)")[:90])
    return out


def write_pdf(path: Path, source: str, size: int, lines_per_page: int = 50) -> int:
    """A PDF of about `size` bytes: pages of Helvetica text lines, then the objects' cross-reference table."""
    lines = pdf_lines(source)
    with open(path, "wb") as out:
        offsets: list[int] = []
        written = 0

        def put(data: bytes) -> None:
            nonlocal written
            out.write(data)
            written += len(data)

        def obj(body: bytes) -> int:
            offsets.append(written)
            put(b"%d 0 obj\n" % len(offsets) + body + b"\nendobj\n")
            return len(offsets)

        put(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
        obj(b"<< /Type /Catalog /Pages 2 0 R >>")
        offsets.append(0)  # object 2, the page tree, is written last
        font = obj(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")
        pages: list[int] = []
        i = 0
        while written < size - 200 - 20 * len(offsets):
            ops = [b"BT /F1 10 Tf 12 TL 50 750 Td"]
            for _ in range(lines_per_page):
                ops.append(b"(" + lines[i % len(lines)] + b") '")
                i += 1
            ops.append(b"ET")
            content = b"\n".join(ops)
            stream = obj(b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream")
            pages.append(obj(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 %d 0 R"
                             b" >> >> /Contents %d 0 R >>" % (font, stream)))
        offsets[1] = written
        put(b"2 0 obj\n<< /Type /Pages /Count %d /Kids [" % len(pages) + b" ".join(b"%d 0 R" % p for p in pages)
            + b"] >>\nendobj\n")
        xref = written
        put(b"xref\n0 %d\n0000000000 65535 f \n" % (len(offsets) + 1))
        put(b"".join(b"%010d 00000 n \n" % o for o in offsets))
        put(b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(offsets) + 1, xref))
    return written


def rss_mb() -> float:
    """The current resident set size."""
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 1e6


def child(path: str, size_mb: int, corpus: str | None, pdf_path: str | None, runs: int) -> dict:
    vortan = import_vortan()
    size = size_mb * MB
    if path == "pdf":
        loader, chunker = vortan.PDFLoader(), vortan.RecursiveChunker(1000, 150)
        input_bytes = os.path.getsize(pdf_path)

        def prepare():
            return pdf_path

        def run(p):
            return chunker.chunk_documents(loader.load_pages(p))
    else:
        source = {"markdown": markdown_source, "token": token_source}.get(path, prose_source)(corpus)
        data = repeat_to(source, size)
        del source
        input_bytes = len(data)
        chunker = {
            "recursive": lambda: vortan.RecursiveChunker(1000, 120),
            "token": lambda: vortan.TokenChunker(512, 50, "cl100k_base"),
            "markdown": lambda: vortan.MarkdownChunker(1000, 150),
        }[path]()
        if path == "token":
            chunker.count_tokens("warm up the encoding tables")  # built once per process, outside the timing

        def prepare():
            # A fresh str each run: CPython caches a string's UTF-8 form on the object, a conversion that
            # callers normally pay for.
            return data.decode("utf-8")

        def run(t):
            return chunker.chunk(t)
    item = prepare()
    gc.collect()
    baseline = rss_mb()  # the input as bytes and as one str
    times, chunks = [], 0
    for _ in range(runs):
        item = item if item is not None else prepare()
        gc.disable()
        start = time.perf_counter()
        result = run(item)
        times.append(time.perf_counter() - start)
        gc.enable()
        chunks = len(result)
        del result
        item = None
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1e3  # kB on Linux
    row = {"path": path, "size_mb": size_mb, "input_bytes": input_bytes, "seconds": min(times), "runs": runs,
           "chunks": chunks, "baseline_rss_mb": baseline, "peak_rss_mb": peak}
    if path == "recursive":
        # Where the time goes: CPython's conversion of the str to UTF-8, the engine, building the Python
        # result and freeing it (best of the runs, each phase on its own).
        phases = None
        for _ in range(runs):
            t = prepare()
            gc.disable()
            got = vortan.vortan._profile_chunk(chunker, t)
            gc.enable()
            del t
            phases = got if phases is None else tuple(map(min, phases, got))
        row["phases"] = dict(zip(("convert", "engine", "build", "free"), phases))
    return row


def runs_for(size_mb: int) -> int:
    # At least three at every size, so that every figure is a run on memory the process has used before: a
    # single run would also pay for first touching its pages, which the smaller sizes' best runs do not.
    return 5 if size_mb <= 1 else 3


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--corpus", help="the shared corpus folder (text/ and markdown/ are used)")
    parser.add_argument("--sizes", default="1,10,100", help="input sizes in MB (default 1,10,100)")
    parser.add_argument("--paths", default=",".join(PATHS), help=f"any of {','.join(PATHS)}")
    parser.add_argument("--json", help="write the figures to this file")
    parser.add_argument("--child", nargs=2, metavar=("PATH", "MB"), help=argparse.SUPPRESS)
    parser.add_argument("--pdf", help=argparse.SUPPRESS)
    parser.add_argument("--runs", type=int, help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.child:
        path, size_mb = args.child[0], int(args.child[1])
        print(json.dumps(child(path, size_mb, args.corpus, args.pdf, args.runs or runs_for(size_mb))))
        return 0

    sizes = [int(s) for s in args.sizes.split(",")]
    paths = [p for p in args.paths.split(",") if p]
    for p in paths:
        if p not in PATHS:
            sys.exit(f"unknown path {p!r}; choose from {', '.join(PATHS)}")
    rows = []
    with tempfile.TemporaryDirectory(prefix="vortan-growth-") as tmp:
        for path in paths:
            for size_mb in sizes:
                cmd = [sys.executable, __file__, "--child", path, str(size_mb)]
                if args.corpus:
                    cmd += ["--corpus", args.corpus]
                if path == "pdf":
                    pdf = Path(tmp) / f"growth-{size_mb}.pdf"
                    if not pdf.exists():
                        write_pdf(pdf, prose_source(args.corpus), size_mb * MB)
                    cmd += ["--pdf", str(pdf)]
                out = subprocess.run(cmd, capture_output=True, text=True)
                if out.returncode != 0:
                    print(out.stderr, file=sys.stderr)
                    return 1
                row = json.loads(out.stdout)
                rows.append(row)
                print_row(row, len(rows) == 1)
                sys.stdout.flush()
                if path == "pdf":
                    Path(tmp, f"growth-{size_mb}.pdf").unlink()

    print()
    print(f"{'path':<10} {'s/MB spread':>12} {'peak-above-input per MB':>26}")
    worst = 1.0
    for path in paths:
        mine = [r for r in rows if r["path"] == path]
        per_mb = [r["seconds"] / (r["input_bytes"] / MB) for r in mine]
        spread = max(per_mb) / min(per_mb)
        worst = max(worst, spread)
        above = [(r["peak_rss_mb"] - r["baseline_rss_mb"]) / (r["input_bytes"] / MB) for r in mine]
        print(f"{path:<10} {spread:>11.2f}x {' / '.join(f'{a:.2f}' for a in above):>26}")
    phased = [r for r in rows if "phases" in r]
    if phased:
        print("\nrecursive, ms per MB by phase:", "  ".join(
            f"{r['size_mb']} MB: " + " / ".join(f"{k} {v / (r['input_bytes'] / MB) * 1e3:.2f}"
                                               for k, v in r["phases"].items()) for r in phased))
    verdict = "within" if worst <= GOAL_TIME_SPREAD else "OUTSIDE"
    print(f"\nlargest time-per-MB spread {worst:.2f}x: {verdict} the {GOAL_TIME_SPREAD}x goal")
    if args.json:
        Path(args.json).write_text(json.dumps(rows, indent=1))
    return 0


def print_row(row: dict, header: bool) -> None:
    if header:
        print(f"{'path':<10} {'input':>9} {'runs':>4} {'seconds':>9} {'s/MB':>8} {'MB/s':>8} {'chunks':>9} "
              f"{'input RSS':>10} {'peak RSS':>9} {'peak/input':>10}")
    mb = row["input_bytes"] / MB
    print(f"{row['path']:<10} {mb:>7.1f}MB {row['runs']:>4} {row['seconds']:>9.3f} {row['seconds'] / mb:>8.4f} "
          f"{mb / row['seconds']:>8.1f} {row['chunks']:>9} {row['baseline_rss_mb']:>8.0f}MB {row['peak_rss_mb']:>7.0f}MB "
          f"{row['peak_rss_mb'] / mb:>10.2f}")


if __name__ == "__main__":
    sys.exit(main())
