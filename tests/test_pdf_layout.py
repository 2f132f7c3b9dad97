"""Reading order of PDF pages: columns, titles over columns, letter-spaced words, big and scattered pages.

The pages are drawn in an order a reader would not follow (row by row across the columns, or right column
first), so only a layout analysis gets them right. Where poppler's pdftotext is installed, the generated
pages are also compared with it word for word.
"""

from __future__ import annotations

import re
import shutil
import subprocess

import pytest

import vortan
from pdfwriter import PdfWriter


@pytest.fixture
def loader():
    return vortan.PDFLoader()


def esc(text: str) -> str:
    return text.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")


def show(x: float, y: float, text: str, size: float = 10, font: str = "F1") -> str:
    return f"BT /{font} {size} Tf 1 0 0 1 {x} {y} Tm ({esc(text)}) Tj ET"


def page_pdf(ops: list[str]) -> bytes:
    w = PdfWriter()
    font = w.standard_font()
    w.page("\n".join(ops), fonts={"F1": font})
    return w.build()


def column_lines(col: int, count: int) -> list[str]:
    return [f"column{col} line{i} words here" for i in range(count)]


def columns_page(xs: list[float], rows: int, *, order: str = "rows", title: str | None = None) -> bytes:
    """Columns of `rows` lines at the x positions `xs`; drawn row by row across the columns, or column by
    column from the right-most one."""
    ops = []
    if title:
        ops.append(show(xs[0], 760, title, size=18))
    cells = [(c, i) for i in range(rows) for c in range(len(xs))] if order == "rows" else \
        [(c, i) for c in reversed(range(len(xs))) for i in range(rows)]
    for c, i in cells:
        ops.append(show(xs[c], 720 - 12 * i, column_lines(c, rows)[i]))
    return page_pdf(ops)


def words(text: str) -> list[str]:
    return re.findall(r"\w+", text.lower())


def pdftotext_words(data: bytes, tmp_path) -> list[str] | None:
    if shutil.which("pdftotext") is None:
        return None
    path = tmp_path / "page.pdf"
    path.write_bytes(data)
    out = subprocess.run(["pdftotext", "-enc", "UTF-8", str(path), "-"], capture_output=True, text=True).stdout
    return words(out)


@pytest.mark.parametrize(
    "xs,order,title",
    [
        ([50, 320], "rows", None),
        ([50, 320], "right_first", None),
        ([40, 230, 420], "rows", None),
        ([40, 230, 420], "right_first", None),
        ([50, 320], "rows", "A title over both columns"),
        ([40, 230, 420], "rows", "A title over three columns"),
    ],
    ids=["two-rows", "two-right-first", "three-rows", "three-right-first", "title-two", "title-three"],
)
def test_columns_read_one_after_the_other(loader, tmp_path, xs, order, title):
    rows = 20
    data = columns_page(xs, rows, order=order, title=title)
    expected = ([title] if title else []) + [line for c in range(len(xs)) for line in column_lines(c, rows)]
    assert loader.load_from_bytes(data).split("\n") == expected
    oracle = pdftotext_words(data, tmp_path)
    if oracle is not None:
        assert words("\n".join(expected)) == oracle


def test_single_column_keeps_its_lines_and_words(loader):
    lines = ["The first line of a paragraph,", "its second line, a little shorter,", "and its end."]
    ops = [show(72, 700 - 12 * i, line) for i, line in enumerate(lines)]
    assert loader.load_from_bytes(page_pdf(ops)).split("\n") == lines


def test_line_drawn_right_to_left_reads_left_to_right(loader):
    # One line drawn word by word from its end: the words are put back in place along the baseline.
    ops = [show(72 + 20 * i, 700, w) for i, w in reversed(list(enumerate(["one", "two", "three"])))]
    assert loader.load_from_bytes(page_pdf(ops)) == "one two three"


def test_columns_of_a_table_row_stay_apart(loader):
    # A narrow key column beside a description column: the keys form a block of their own.
    keys, values = ["alpha", "beta", "gamma"], ["first letter", "second letter", "third letter"]
    ops = []
    for i, (k, v) in enumerate(zip(keys, values)):
        ops += [show(72, 700 - 12 * i, k), show(200, 700 - 12 * i, v)]
    assert loader.load_from_bytes(page_pdf(ops)).split("\n") == keys + values


@pytest.mark.parametrize(
    "pitch,word_gap,expected",
    [
        (7, 11, "SPACED OUT"),  # letters set one by one with wide tracking: the wider gap is the word space
        (6, 10, "SPACED OUT"),
        (6, 6, "SPACEDOUT"),  # no wider gap: one word
    ],
)
def test_letter_spaced_words(loader, tmp_path, pitch, word_gap, expected):
    ops, x = [], 72.0
    for k, ch in enumerate("SPACED OUT"):
        if ch == " ":
            x += word_gap - pitch
            continue
        ops.append(show(x, 700, ch))
        x += pitch
    data = page_pdf(ops)
    assert loader.load_from_bytes(data) == expected
    oracle = pdftotext_words(data, tmp_path)
    if oracle is not None:
        assert words(expected) == oracle


def test_big_page_in_columns(loader):
    # About 100,000 glyphs in four columns of tiny type, drawn row by row: the layout must stay fast
    # (no quadratic pass over glyphs or lines) and read column by column.
    cols, rows = 4, 300
    xs = [20, 165, 310, 455]
    ops = []
    for i in range(rows):
        for c in range(cols):
            text = f"c{c}r{i:03d} " + "x" * 70
            ops.append(f"BT /F1 2 Tf 1 0 0 1 {xs[c]} {760 - 2.4 * i:.2f} Tm ({text}) Tj ET")
    text = loader.load_from_bytes(page_pdf(ops))
    heads = [line.split(" ")[0] for line in text.split("\n")]
    assert heads == [f"c{c}r{i:03d}" for c in range(cols) for i in range(rows)]


def test_scattered_words_come_top_to_bottom(loader):
    # Thousands of words, each far from every other: thousands of blocks, read row by row.
    ops, expected = [], []
    for r in range(60):
        for c in range(50):
            word = f"w{r}x{c}"
            expected.append(word)
            ops.append(show(10 + 12 * c, 780 - 12 * r, word, size=2))
    assert loader.load_from_bytes(page_pdf(ops)).split("\n") == expected


VERTICAL_CMAP = """begincmap 1 begincodespacerange <0000> <FFFF> endcodespacerange
1 beginbfrange <0001> <0006> <65E5> endbfrange endcmap"""


def test_vertical_writing_reads_columns_top_down_right_to_left(loader, tmp_path):
    # A font with a vertical CMap (Identity-V): each string runs down the page; columns go right to left.
    from pdfwriter import Stream, name

    w = PdfWriter()
    tu = w.add(Stream(VERTICAL_CMAP.encode("latin-1")))
    cid = w.add({"Type": name("Font"), "Subtype": name("CIDFontType2"), "BaseFont": name("Custom"),
                 "CIDSystemInfo": {"Registry": "Adobe", "Ordering": "Identity", "Supplement": 0}, "DW": 1000})
    font = w.add({"Type": name("Font"), "Subtype": name("Type0"), "BaseFont": name("Custom"),
                  "Encoding": name("Identity-V"), "DescendantFonts": [cid], "ToUnicode": tu})
    # Right column: codes 1..3 (日旦旧 ...), left column: 4..6, both drawn from the top at y = 700.
    ops = "BT /F1 20 Tf 1 0 0 1 300 700 Tm <000100020003> Tj 1 0 0 1 270 700 Tm <000400050006> Tj ET"
    w.page(ops, fonts={"F1": font})
    data = w.build()
    right, left = "".join(chr(0x65E5 + i) for i in range(3)), "".join(chr(0x65E8 + i) for i in range(3))
    assert loader.load_from_bytes(data) == right + "\n" + left
    oracle = pdftotext_words(data, tmp_path)
    if oracle is not None:
        assert oracle == [right, left]


def test_glyphs_piled_on_one_spot(loader):
    # Tens of thousands of glyphs drawn over one another (overprinting, or a hostile file): every one is
    # kept, and the layout does not rescan the pile for each of them.
    n = 40000
    ops = ["BT /F1 10 Tf " + " ".join(f"1 0 0 1 {100 + (i % 7) * 0.3:.1f} {700 + (i % 5) * 0.2:.1f} Tm (Xy) Tj"
                                        for i in range(n)) + " ET"]
    text = loader.load_from_bytes(page_pdf(ops))
    assert text.count("X") == n and text.count("y") == n


@pytest.mark.parametrize(
    "ops,expected",
    [
        # The accent drawn first, then the letter under it (TeX's \accent with 7-bit fonts).
        (["1 0 0 1 94 700 Tm (Z) Tj", "1 0 0 1 100 700 Tm <a8> Tj", "1 0 0 1 100 700 Tm (urich) Tj"], "Zürich"),
        # The letter first, then the accent over it.
        (["1 0 0 1 94 700 Tm (Zu) Tj", "1 0 0 1 100 700 Tm <a8> Tj", "1 0 0 1 106 700 Tm (rich) Tj"], "Zürich"),
        # A capital: the accent raised above it.
        (["1 0 0 1 100 703 Tm <b4> Tj", "1 0 0 1 100 700 Tm (Ecole) Tj"], "École"),
        # An accent beside a letter, not over it, stays a character of its own.
        (["1 0 0 1 100 700 Tm (ab) Tj", "1 0 0 1 114 700 Tm <b4> Tj"], "ab \u00b4"),
    ],
    ids=["accent-first", "letter-first", "raised-on-capital", "lone-accent"],
)
def test_accents_drawn_over_letters_join_them(loader, tmp_path, request, ops, expected):
    data = page_pdf(["BT /F1 12 Tf " + " ".join(ops) + " ET"])
    assert loader.load_from_bytes(data) == expected
    oracle = pdftotext_words(data, tmp_path)
    # pdftotext joins an accent to a letter drawn after it, not to one drawn before it inside a word.
    if oracle is not None and request.node.callspec.id in ("accent-first", "raised-on-capital"):
        # pdftotext keeps the accent as a combining mark after its letter: the same text once composed.
        import unicodedata

        path = tmp_path / "page.pdf"
        out = subprocess.run(["pdftotext", "-enc", "UTF-8", str(path), "-"], capture_output=True, text=True).stdout
        assert unicodedata.normalize("NFC", out).split() == expected.split()
