"""Text quality of the PDF loader on real files, against poppler's pdftotext as an oracle.

The texts are compared as sequences of lower-cased words (``difflib.SequenceMatcher``): reading order and
words must agree, line breaks, hyphenation marks and spacing details do not matter.
"""

from __future__ import annotations

import difflib
import re
import shutil
import subprocess
from pathlib import Path

import pytest

import vortan

if shutil.which("pdftotext") is None:
    pytest.skip("pdftotext not installed", allow_module_level=True)

DATA = Path(__file__).parent / "data" / "pdf"


def words(text: str) -> list[str]:
    return re.findall(r"\w+", text.lower())


@pytest.mark.parametrize("file,minimum", [("sample-polski.pdf", 0.9), ("koma-letter.pdf", 0.95),
                                          ("numnameru.pdf", 0.95), ("latexsheet-de-page1.pdf", 0.95)])
def test_similar_to_pdftotext(file, minimum):
    path = DATA / file
    oracle = subprocess.run(["pdftotext", "-enc", "UTF-8", str(path), "-"], capture_output=True, text=True).stdout
    ours = vortan.load_pdf(str(path))
    ratio = difflib.SequenceMatcher(None, words(ours), words(oracle), autojunk=False).ratio()
    assert ratio >= minimum, ratio


@pytest.mark.parametrize("file", ["sample-polski.pdf", "koma-letter.pdf", "numnameru.pdf", "latexsheet-de-page1.pdf"])
def test_pages_agree_with_pdftotext_page_by_page(file):
    path = DATA / file
    for doc in vortan.load_pdf_pages(str(path)):
        n = doc.metadata["page_number"]
        oracle = subprocess.run(["pdftotext", "-f", str(n), "-l", str(n), "-enc", "UTF-8", str(path), "-"],
                                capture_output=True, text=True).stdout
        a, b = words(doc.content), words(oracle)
        assert difflib.SequenceMatcher(None, a, b, autojunk=False).ratio() >= 0.85 or (not a and not b)


READABLE = sorted(p.name for p in DATA.glob("*.pdf") if p.name != "encrypted.pdf")


@pytest.mark.parametrize("file", READABLE)
def test_every_real_file_is_close_to_pdftotext(file):
    # Every copied real file, the three-column cheat sheet among them (columns, tables of commands beside
    # their descriptions, a title over the columns).
    path = DATA / file
    oracle = subprocess.run(["pdftotext", "-enc", "UTF-8", str(path), "-"], capture_output=True, text=True).stdout
    ours = vortan.load_pdf(str(path))
    assert difflib.SequenceMatcher(None, words(ours), words(oracle), autojunk=False).ratio() >= 0.85
