#!/usr/bin/env python3
"""Text quality and speed of vortan's PDF loader.

Quality: for every PDF of the corpus, the word-sequence similarity of ``vortan.load_pdf`` with ``pdftotext``
(poppler): both texts are lower-cased and cut into words (runs of letters and digits), and
``difflib.SequenceMatcher`` gives the ratio of the two word lists. Goal: mean at least 0.95, no file under 0.85.

Speed: the total time over all files (best of ``--repeat`` runs) of ``vortan.load_pdf``, pypdf's
``extract_text`` over all pages and PyMuPDF's ``get_text`` over all pages, each from the file path.
Goals: at least 10x pypdf, at least 1x PyMuPDF. Missing pypdf or PyMuPDF are skipped.

Layout cost: a generated page of about 100,000 glyphs in four columns (drawn row by row across the columns),
read by vortan and by PyMuPDF from the same bytes; the time should grow about linearly with the glyphs.

Input: ``--corpus PATH``, a folder holding ``*.pdf`` files (a ``pdf/`` subfolder is used when present).
Nothing is read without it. Benchmarks only: nothing here asserts timings.
"""

from __future__ import annotations

import argparse
import difflib
import re
import shutil
import statistics
import subprocess
import sys
import time
import zlib
from pathlib import Path

BENCH_DIR = Path(__file__).resolve().parent
REPO = BENCH_DIR.parent

from bench_recursive import import_vortan  # noqa: E402  (the bench folder is the script's own)

WORD = re.compile(r"\w+")


def words(text: str) -> list[str]:
    return WORD.findall(text.lower())


def similarity(a: str, b: str) -> float:
    wa, wb = words(a), words(b)
    if not wa and not wb:
        return 1.0
    return difflib.SequenceMatcher(None, wa, wb, autojunk=False).ratio()


def pdftotext(path: Path) -> str:
    return subprocess.run(["pdftotext", "-enc", "UTF-8", str(path), "-"], capture_output=True, text=True,
                          errors="replace").stdout


def columns_pdf(rows: int, cols: int = 4, chars: int = 78) -> bytes:
    """One page of `cols` columns of `rows` lines in 2-point Helvetica, drawn row by row."""
    ops = []
    for i in range(rows):
        for c in range(cols):
            text = f"c{c}r{i:04d} " + "x" * (chars - 8)
            ops.append(f"BT /F1 2 Tf 1 0 0 1 {20 + 145 * c} {780 - 2.4 * (i % 320):.2f} Tm ({text}) Tj ET")
    content = zlib.compress("\n".join(ops).encode())
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> "
        b"/Contents 5 0 R >>",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(content) + content + b"\nendstream",
    ]
    out = bytearray(b"%PDF-1.7\n")
    offsets = []
    for n, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % n + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out)


def big_page(vortan, repeat: int) -> None:
    try:
        try:
            import pymupdf as fitz
        except ImportError:
            import fitz
    except ImportError:
        fitz = None
    print("\ngenerated page in four columns, best of", repeat)
    for rows in (80, 320):
        data = columns_pdf(rows)
        glyphs = rows * 4 * 78
        t_ours = best_time(lambda d: vortan.PDFLoader().load_from_bytes(d), [data], repeat)
        line = f"  {glyphs:>7} glyphs: vortan {t_ours * 1000:7.1f} ms"
        if fitz is not None:
            def run_fitz(d):
                with fitz.open(stream=d, filetype="pdf") as doc:
                    return doc[0].get_text()

            t = best_time(run_fitz, [data], repeat)
            line += f", PyMuPDF {t * 1000:7.1f} ms, vortan is {t / t_ours:.2f}x faster"
        print(line)


def best_time(fn, paths, repeat: int) -> float:
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        for p in paths:
            try:
                fn(p)
            except Exception:
                pass
        best = min(best, time.perf_counter() - start)
    return best


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--corpus", required=True, type=Path, help="folder with the PDF files")
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    root = args.corpus / "pdf" if (args.corpus / "pdf").is_dir() else args.corpus
    paths = sorted(root.glob("*.pdf"))
    if not paths:
        print(f"no PDF files under {root}", file=sys.stderr)
        return 1
    vortan = import_vortan()

    if shutil.which("pdftotext"):
        print(f"{'similarity':>10}  {'words':>7}  file")
        scores = []
        for p in paths:
            try:
                ours = vortan.load_pdf(str(p))
            except ValueError as e:
                ours = ""
                print(f"  ({e})")
            score = similarity(ours, pdftotext(p))
            scores.append(score)
            print(f"{score:>10.3f}  {len(words(ours)):>7}  {p.name}")
        print(f"mean {statistics.mean(scores):.3f}, min {min(scores):.3f}, "
              f"{sum(s < 0.85 for s in scores)} under 0.85, over {len(scores)} files")
    else:
        print("pdftotext not found: similarity table skipped")

    total_mb = sum(p.stat().st_size for p in paths) / 1e6
    t_ours = best_time(lambda p: vortan.load_pdf(str(p)), paths, args.repeat)
    print(f"\nspeed over {len(paths)} files ({total_mb:.1f} MB), best of {args.repeat}:")
    print(f"  vortan.load_pdf      {t_ours * 1000:9.1f} ms")
    try:
        import logging

        import pypdf

        logging.getLogger("pypdf").setLevel(logging.ERROR)  # its notes on fonts it cannot fully parse

        def run_pypdf(p):
            reader = pypdf.PdfReader(str(p))
            return "\n".join(page.extract_text() or "" for page in reader.pages)

        t = best_time(run_pypdf, paths, max(1, args.repeat // 3))
        print(f"  pypdf extract_text   {t * 1000:9.1f} ms   vortan is {t / t_ours:.1f}x faster")
    except ImportError:
        print("  pypdf not installed: skipped")
    try:
        try:
            import pymupdf as fitz
        except ImportError:
            import fitz

        def run_fitz(p):
            with fitz.open(str(p)) as doc:
                return "\n".join(page.get_text() for page in doc)

        t = best_time(run_fitz, paths, args.repeat)
        print(f"  PyMuPDF get_text     {t * 1000:9.1f} ms   vortan is {t / t_ours:.2f}x faster")
    except ImportError:
        print("  PyMuPDF not installed: skipped")
    big_page(vortan, args.repeat)
    return 0


if __name__ == "__main__":
    sys.exit(main())
