"""The PDF loader: loading, page texts, metadata, fonts and encodings, spacing, damaged and hostile input."""

from __future__ import annotations

import os
from pathlib import Path

import pytest

import vortan
from pdfwriter import PdfWriter, Raw, Stream, name, simple_pdf, text_page

DATA = Path(__file__).parent / "data" / "pdf"
PARSE_PREFIX = "Document parse error: "


@pytest.fixture
def loader():
    return vortan.PDFLoader()


@pytest.fixture
def three_pages(tmp_path):
    path = tmp_path / "three.pdf"
    path.write_bytes(simple_pdf([["Alpha page"], ["Beta page"], ["Gamma page"]]))
    return path


# ---------------------------------------------------------------------------------------------------------
# The Python surface


def test_whole_text_joins_pages_with_a_line_break(loader, three_pages):
    assert loader.load(str(three_pages)) == "Alpha page\nBeta page\nGamma page"
    assert loader.load_from_file(str(three_pages)) == "Alpha page\nBeta page\nGamma page"
    assert vortan.load_pdf(str(three_pages)) == "Alpha page\nBeta page\nGamma page"


@pytest.mark.parametrize("wrap", [bytes, bytearray, memoryview])
def test_bytes_arguments_accept_buffers(loader, wrap):
    data = wrap(simple_pdf([["Hello bytes"]]))
    assert loader.load_from_bytes(data) == "Hello bytes"
    assert loader.load_document_from_bytes(data).content == "Hello bytes"
    assert [d.content for d in loader.load_pages_from_bytes(data)] == ["Hello bytes"]


def test_document_metadata_from_a_path(loader, three_pages):
    doc = loader.load_document(str(three_pages))
    assert doc.content == "Alpha page\nBeta page\nGamma page"
    assert doc.metadata == {"source": str(three_pages), "file_name": "three.pdf", "total_pages": 3}


def test_document_from_bytes_has_only_the_page_count(loader):
    doc = loader.load_document_from_bytes(simple_pdf([["a"], ["b"]]))
    assert doc.metadata == {"total_pages": 2}


@pytest.mark.parametrize("method", ["load_pages", "load_pages_from_file"])
def test_pages_from_a_path(loader, three_pages, method):
    pages = getattr(loader, method)(str(three_pages))
    assert [p.content for p in pages] == ["Alpha page", "Beta page", "Gamma page"]
    for i, p in enumerate(pages, start=1):
        assert p.metadata == {"page_number": i, "total_pages": 3, "source": str(three_pages), "file_name": "three.pdf"}


def test_module_function_load_pdf_pages(three_pages):
    pages = vortan.load_pdf_pages(str(three_pages))
    assert [p.metadata["page_number"] for p in pages] == [1, 2, 3]


def test_pages_from_bytes_have_no_source(loader):
    pages = loader.load_pages_from_bytes(simple_pdf([["x"], ["y"]]))
    assert [p.metadata for p in pages] == [{"page_number": 1, "total_pages": 2}, {"page_number": 2, "total_pages": 2}]


def test_page_without_text_is_listed_empty_and_adds_nothing(loader):
    data = simple_pdf([["First"], [], ["Third"]])
    assert [p.content for p in loader.load_pages_from_bytes(data)] == ["First", "", "Third"]
    assert loader.load_from_bytes(data) == "First\nThird"


def test_no_pages(loader, tmp_path):
    path = tmp_path / "empty.pdf"
    path.write_bytes(PdfWriter().build())
    assert loader.load_from_file(str(path)) == ""
    doc = loader.load_document(str(path))
    assert doc.content == "" and doc.metadata["total_pages"] == 0
    assert loader.load_pages_from_file(str(path)) == []


def test_paths_through_a_parent_directory(loader, tmp_path):
    sub = tmp_path / "sub"
    sub.mkdir()
    target = tmp_path / "x.pdf"
    target.write_bytes(simple_pdf([["t"]]))
    # The file name is the last component; a path ending in ".." names a directory, which fails to load.
    path = str(sub) + "/../x.pdf"
    assert loader.load_document(path).metadata["file_name"] == "x.pdf"
    with pytest.raises(ValueError, match="^Document parse error: "):
        loader.load_document(str(sub) + "/..")


@pytest.mark.parametrize(
    "method,arg,param",
    [
        ("load", b"x.pdf", "path"),
        ("load_from_file", 1, "path"),
        ("load_document", None, "path"),
        ("load_pages", Path("x.pdf"), "path"),
        ("load_from_bytes", "text", "bytes"),
        ("load_document_from_bytes", 3, "bytes"),
        ("load_pages_from_bytes", None, "bytes"),
    ],
)
def test_argument_errors_name_the_parameter(loader, method, arg, param):
    with pytest.raises(TypeError, match=f"'{param}'"):
        getattr(loader, method)(arg)


def test_keyword_arguments(loader, three_pages):
    assert loader.load(path=str(three_pages)).startswith("Alpha")
    assert loader.load_from_bytes(bytes=simple_pdf([["k"]])) == "k"
    assert vortan.load_pdf(path=str(three_pages)).startswith("Alpha")


# ---------------------------------------------------------------------------------------------------------
# Failures


@pytest.mark.parametrize(
    "data",
    [b"", b"garbage", b"%PDF-1.4\n", b"%PDF-1.7\n1 0 obj <<>> endobj\ntrailer <<>>\n%%EOF", os.urandom(2048)],
    ids=["empty", "garbage", "header-only", "no-root", "random"],
)
def test_bytes_that_are_not_a_pdf(loader, data):
    with pytest.raises(ValueError, match="^Document parse error: "):
        loader.load_from_bytes(data)


def test_missing_file(loader, tmp_path):
    with pytest.raises(ValueError, match="^Document parse error: "):
        loader.load(str(tmp_path / "missing.pdf"))
    with pytest.raises(ValueError, match="^Document parse error: "):
        vortan.load_pdf(str(tmp_path / "missing.pdf"))
    with pytest.raises(ValueError, match="^Document parse error: "):
        vortan.load_pdf_pages(str(tmp_path / "missing.pdf"))


def test_password_protected_file(loader):
    with pytest.raises(ValueError, match="^Document parse error: .*password"):
        loader.load(str(DATA / "encrypted.pdf"))


def test_owner_password_only_file_is_readable(loader):
    assert loader.load(str(DATA / "owner-only.pdf")) == "Secret page one\nSecret page two"


def test_damaged_file_is_repaired_or_refused(loader):
    data = simple_pdf([["Survives damage"]])
    broken = data[: data.rindex(b"xref")]  # no cross-reference table, no trailer
    assert "Survives damage" in loader.load_from_bytes(broken + b"trailer\n<< /Root 4 0 R >>\n%%EOF")
    for cut in (len(data) // 3, len(data) // 2, len(data) - 20):
        try:
            loader.load_from_bytes(data[:cut])
        except ValueError as e:
            assert str(e).startswith(PARSE_PREFIX)


def test_truncations_and_bit_flips_never_crash(loader):
    data = simple_pdf([["Some text here"], ["More text"]])
    for i in range(0, len(data), 37):
        mutated = bytearray(data)
        mutated[i] ^= 0x5A
        for blob in (bytes(mutated), data[:i]):
            try:
                loader.load_pages_from_bytes(blob)
            except ValueError as e:
                assert str(e).startswith(PARSE_PREFIX)


def test_broken_content_stream_leaves_other_pages(loader):
    w = PdfWriter()
    font = w.standard_font()
    text_page(w, ["Good page"], font)
    w.page("BT /F1 12 Tf 72 720 Td (unterminated Tj ET [[[ <<", fonts={"F1": font})
    text_page(w, ["Also good"], font)
    pages = loader.load_pages_from_bytes(w.build())
    assert len(pages) == 3
    assert pages[0].content == "Good page" and pages[2].content == "Also good"


# ---------------------------------------------------------------------------------------------------------
# Fonts and encodings


def one_font_page(font_ref_maker, content: str) -> bytes:
    w = PdfWriter()
    font = font_ref_maker(w)
    w.page(content, fonts={"F1": font})
    return w.build()


@pytest.mark.parametrize(
    "encoding,code,expected",
    [
        ("WinAnsiEncoding", b"\xe9\x80\x93\x94", "é€“”"),
        ("MacRomanEncoding", b"\x8e\xa5\xd2", "é•“"),
        ("StandardEncoding", b"\xae\xe8`'", "fiŁ‘’"),
        (None, b"\xae\xe8", "fiŁ"),  # no encoding: StandardEncoding
    ],
)
def test_base_encodings(loader, encoding, code, expected):
    data = one_font_page(lambda w: w.standard_font("Times-Roman", encoding),
                         "BT /F1 12 Tf 72 720 Td <" + code.hex() + "> Tj ET")
    assert loader.load_from_bytes(data) == expected


@pytest.mark.parametrize(
    "glyph,expected",
    [
        ("eacute", "é"), ("Scaron", "Š"), ("ccedilla", "ç"), ("germandbls", "ß"), ("fi", "fi"), ("ffl", "ffl"),
        ("f_f_i", "ffi"), ("a.sc", "a"), ("uni03A9", "Ω"), ("uni00410042", "AB"), ("u1F600", "😀"),
        ("alpha", "α"), ("Omega", "Ω"), ("afii10017", "А"), ("afii10065", "а"), ("afii10071", "ё"),
        ("afii10097", "я"), ("quotedblleft", "“"), ("endash", "–"), ("bullet", "•"), ("Euro", "€"),
        ("lslash", "ł"), ("zdotaccent", "ż"), ("notaglyph", ""), (".notdef", ""),
    ],
)
def test_differences_glyph_names(loader, glyph, expected):
    data = one_font_page(lambda w: w.differences_font([1, name(glyph)]), "BT /F1 12 Tf 72 720 Td <01> Tj ET")
    assert loader.load_from_bytes(data) == expected


def test_differences_over_a_base_encoding(loader):
    data = one_font_page(lambda w: w.differences_font([65, name("Alpha"), name("Beta")], "WinAnsiEncoding"),
                         "BT /F1 12 Tf 72 720 Td (ABC\xe9) Tj ET")
    assert loader.load_from_bytes(data) == "ΑΒCé"


BFCHAR_CMAP = """/CIDInit /ProcSet findresource begin 12 dict begin begincmap
1 begincodespacerange <00> <FF> endcodespacerange
4 beginbfchar
<01> <0048>
<02> <0069>
<03> <00660066>
<04> <D83DDE00>
endbfchar
2 beginbfrange
<10> <12> <0410>
<20> <21> [<0061> <00620063>]
endbfrange
endcmap CMapName currentdict /CMap defineresource pop end end"""


@pytest.mark.parametrize(
    "codes,expected",
    [("0102", "Hi"), ("03", "ff"), ("04", "😀"), ("101112", "АБВ"), ("2021", "abc")],
    ids=["bfchar", "ligature", "surrogate-pair", "bfrange", "bfrange-array"],
)
def test_to_unicode_cmap(loader, codes, expected):
    data = one_font_page(lambda w: w.to_unicode_font(BFCHAR_CMAP), f"BT /F1 12 Tf 72 720 Td <{codes}> Tj ET")
    assert loader.load_from_bytes(data) == expected


TYPE0_CMAP = """begincmap
1 begincodespacerange <0000> <FFFF> endcodespacerange
1 beginbfrange <0024> <003D> <0041> endbfrange
1 beginbfchar <0003> <0020> endbfchar
endcmap"""


def test_type0_identity_font(loader):
    # "HELLO WORLD" as CIDs: letter = 0x24 + (ch - 'A'), space = 3.
    cids = "".join("0003" if ch == " " else "%04x" % (0x24 + ord(ch) - ord("A")) for ch in "HELLO WORLD")
    data = one_font_page(lambda w: w.to_unicode_font(TYPE0_CMAP, two_byte=True, widths=[3, [250], 36, 61, 600]),
                         f"BT /F1 12 Tf 72 720 Td <{cids}> Tj ET")
    assert loader.load_from_bytes(data) == "HELLO WORLD"


def test_type0_gap_gives_a_space(loader):
    cids = lambda s: "".join("%04x" % (0x24 + ord(ch) - ord("A")) for ch in s)
    data = one_font_page(lambda w: w.to_unicode_font(TYPE0_CMAP, two_byte=True, widths=[36, 61, 600]),
                         f"BT /F1 12 Tf 72 720 Td [<{cids('AB')}> -800 <{cids('CD')}>] TJ ET")
    assert loader.load_from_bytes(data) == "AB CD"


def sfnt_with_cmap(subtable: bytes, platform: int = 3, encoding: int = 1) -> bytes:
    """A TrueType program holding nothing but a 'cmap' table with one subtable."""
    import struct

    cmap = struct.pack(">HHHHI", 0, 1, platform, encoding, 12) + subtable
    return struct.pack(">IHHHH", 0x00010000, 1, 16, 0, 0) + b"cmap" + struct.pack(">III", 0, 28, len(cmap)) + cmap


def cmap_format4(pairs: dict[str, int]) -> bytes:
    import struct

    segs = [(ord(ch), ord(ch), (gid - ord(ch)) & 0xFFFF) for ch, gid in sorted(pairs.items()) if ord(ch) < 0xFFFF]
    segs.append((0xFFFF, 0xFFFF, 1))
    n = len(segs)
    body = struct.pack(f">{n}H", *(e for _, e, _ in segs)) + b"\0\0" + struct.pack(f">{n}H", *(s for s, _, _ in segs))
    body += struct.pack(f">{n}H", *(d for _, _, d in segs)) + struct.pack(f">{n}H", *([0] * n))
    return struct.pack(">HHHHHHH", 4, 14 + len(body), 0, 2 * n, 0, 0, 0) + body


def cmap_format12(pairs: dict[str, int]) -> bytes:
    import struct

    groups = b"".join(struct.pack(">III", ord(ch), ord(ch), gid) for ch, gid in sorted(pairs.items()))
    return struct.pack(">HHIII", 12, 0, 16 + len(groups), 0, len(pairs)) + groups


GLYPHS = {"H": 5, "e": 6, "l": 7, "o": 8, "\u00e9": 9, "\U0001D400": 10}


@pytest.mark.parametrize(
    "subtable,platform,encoding,gid_map,text",
    [
        (cmap_format4(GLYPHS), 3, 1, None, "Hello\u00e9"),
        (cmap_format12(GLYPHS), 3, 10, None, "Hello\u00e9\U0001D400"),
        (cmap_format4(GLYPHS), 0, 3, None, "Hello\u00e9"),
        # CIDToGIDMap: CID n draws glyph 5 + n.
        (cmap_format12(GLYPHS), 3, 10, bytes(b for n in range(8) for b in (0, 5 + n)), "Hello\u00e9\U0001D400"),
        (b"\x00\x09 not a table", 3, 1, None, ""),  # a damaged program gives no text, and no failure
    ],
    ids=["format4", "format12", "unicode-platform", "cid-to-gid-map", "damaged"],
)
def test_type0_without_to_unicode_reads_the_font_programs_cmap(loader, subtable, platform, encoding, gid_map, text):
    w = PdfWriter()
    program = w.add(Stream(sfnt_with_cmap(subtable, platform, encoding), compress=True))
    descriptor = w.add({"Type": name("FontDescriptor"), "FontName": name("Custom"), "Flags": 4,
                        "FontBBox": [0, 0, 1000, 1000], "ItalicAngle": 0, "Ascent": 800, "Descent": -200,
                        "CapHeight": 700, "StemV": 80, "FontFile2": program})
    cid = {"Type": name("Font"), "Subtype": name("CIDFontType2"), "BaseFont": name("Custom"), "DW": 500,
           "CIDSystemInfo": {"Registry": "Adobe", "Ordering": "Identity", "Supplement": 0},
           "FontDescriptor": descriptor}
    if gid_map is not None:
        cid["CIDToGIDMap"] = w.add(Stream(gid_map))
    font = w.add({"Type": name("Font"), "Subtype": name("Type0"), "BaseFont": name("Custom"),
                  "Encoding": name("Identity-H"), "DescendantFonts": [w.add(cid)]})
    codes = [0, 1, 2, 2, 3, 4, 5] if gid_map is not None else [5, 6, 7, 7, 8, 9, 10]
    shown = "".join("%04x" % c for c in codes)
    w.page(f"BT /F1 12 Tf 72 720 Td <{shown}> Tj ET", fonts={"F1": font})
    assert loader.load_from_bytes(w.build()) == text


def cff_program(encoding: bytes, custom_names: list[str], sids: list[int]) -> bytes:
    """A bare CFF font program: glyph 0 is .notdef, glyph g >= 1 is named by string id sids[g - 1]; the
    encoding table is given as bytes (format byte first)."""
    import struct

    def index(items: list[bytes]) -> bytes:
        if not items:
            return b"\0\0"
        offsets = [1]
        for item in items:
            offsets.append(offsets[-1] + len(item))
        return struct.pack(">HB", len(items), 4) + b"".join(struct.pack(">I", o) for o in offsets) + b"".join(items)

    def top_dict(charset: int, enc: int, charstrings: int) -> bytes:
        num = lambda v: b"\x1d" + struct.pack(">i", v)
        return num(charset) + b"\x0f" + num(enc) + b"\x10" + num(charstrings) + b"\x11"

    header = bytes([1, 0, 4, 1])
    names = index([b"Custom"])
    strings = index([n.encode() for n in custom_names])
    gsubrs = index([])
    charstrings = index([b"\x0e"] * (len(sids) + 1))
    charset = b"\x00" + b"".join(struct.pack(">H", sid) for sid in sids)
    start = len(header) + len(names) + len(index([top_dict(0, 0, 0)])) + len(strings) + len(gsubrs)
    top = index([top_dict(start + len(charstrings), start + len(charstrings) + len(charset), start)])
    return header + names + top + strings + gsubrs + charstrings + charset + encoding


# Glyphs: 1 period (string id 15), 2 minus (166), 3 the custom name "uni014A" (391), 4 "A" (34), 5 fi (109).
CFF_SIDS = [15, 166, 391, 34, 109]


@pytest.mark.parametrize(
    "encoding,shown,expected",
    [
        (bytes([0, 4, 0x3A, 0x00, 0x41, 0x42]), "3a004142", ".\u2212\u014aA"),  # format 0: one code per glyph
        (bytes([1, 2, 0x3A, 0, 0x00, 2]), "3a000102", ".\u2212\u014aA"),  # format 1: ranges of codes
        (bytes([0x80, 1, 0x3A, 1, 0x7B, 0, 109]), "3a7b", ".fi"),  # supplement: code 0x7B is "fi" too
        (bytes([7, 0, 0]), "41", "A"),  # an unknown format: the standard encoding stays
    ],
    ids=["format0", "format1", "supplement", "unknown-format"],
)
def test_type1c_builtin_encoding(loader, encoding, shown, expected):
    w = PdfWriter()
    program = w.add(Stream(cff_program(encoding, ["uni014A"], CFF_SIDS), {"Subtype": name("Type1C")}, compress=True))
    descriptor = w.add({"Type": name("FontDescriptor"), "FontName": name("Custom"), "Flags": 4,
                        "FontBBox": [0, 0, 1000, 1000], "ItalicAngle": 0, "Ascent": 800, "Descent": -200,
                        "CapHeight": 700, "StemV": 80, "FontFile3": program})
    font = w.add({"Type": name("Font"), "Subtype": name("Type1"), "BaseFont": name("Custom"), "FirstChar": 0,
                  "Widths": [500] * 256, "FontDescriptor": descriptor})
    w.page(f"BT /F1 12 Tf 72 720 Td <{shown}> Tj ET", fonts={"F1": font})
    assert loader.load_from_bytes(w.build()) == expected


def test_damaged_type1c_programs_never_crash(loader):
    good = cff_program(bytes([0, 4, 0x3A, 0x00, 0x41, 0x42]), ["uni014A"], CFF_SIDS)
    for cut in list(range(0, len(good), 3)) + [len(good) - 1]:
        for data in (good[:cut], good[:cut] + b"\xff" * 8):
            w = PdfWriter()
            program = w.add(Stream(data, {"Subtype": name("Type1C")}))
            descriptor = w.add({"Type": name("FontDescriptor"), "FontName": name("Custom"), "Flags": 4,
                                "FontFile3": program})
            font = w.add({"Type": name("Font"), "Subtype": name("Type1"), "BaseFont": name("Custom"),
                          "FirstChar": 0, "Widths": [500] * 256, "FontDescriptor": descriptor})
            w.page("BT /F1 12 Tf 72 720 Td <41> Tj ET", fonts={"F1": font})
            assert isinstance(loader.load_from_bytes(w.build()), str)


# ---------------------------------------------------------------------------------------------------------
# Spacing and positioning


@pytest.mark.parametrize(
    "content,expected",
    [
        ("BT /F1 12 Tf 72 720 Td (Hello) Tj (World) Tj ET", "HelloWorld"),
        ("BT /F1 12 Tf 72 720 Td [(Hello) -600 (World)] TJ ET", "Hello World"),
        ("BT /F1 12 Tf 72 720 Td [(Wo) -20 (rd)] TJ ET", "Word"),
        ("BT /F1 12 Tf 72 720 Td (Hello) Tj 36 0 Td (World) Tj ET", "Hello World"),
        # Far apart on one baseline: two columns, read one after the other.
        ("BT /F1 12 Tf 72 720 Td (Hello) Tj 100 0 Td (World) Tj ET", "Hello\nWorld"),
        ("BT /F1 12 Tf 72 720 Td (Line one) Tj 0 -14 Td (Line two) Tj ET", "Line one\nLine two"),
        ("BT /F1 12 Tf 14 TL 72 720 Td (One) Tj T* (Two) Tj ET", "One\nTwo"),
        ("BT /F1 12 Tf 14 TL 72 720 Td (One) Tj (Two) ' ET", "One\nTwo"),
        ("BT /F1 12 Tf 14 TL 72 720 Td (One) Tj 1 0 (Two) \" ET", "One\nTwo"),
        ("BT /F1 12 Tf 1 0 0 1 72 720 Tm (A) Tj 1 0 0 1 72 700 Tm (B) Tj ET", "A\nB"),
        ("BT /F1 12 Tf 72 720 Td (x) Tj 5 Ts (2) Tj ET", "x2"),
        ("BT /F1 12 Tf 72 720 Td (Spaced   out) Tj ET", "Spaced out"),
        ("q 2 0 0 2 0 0 cm BT /F1 12 Tf 36 360 Td (Scaled) Tj ET Q", "Scaled"),
        ("BT /F1 12 Tf 72 720 Td (a) Tj ET BT /F1 12 Tf 72 600 Td (b) Tj ET", "a\nb"),
        ("BT /F1 12 Tf 0 1 -1 0 300 300 Tm (Up) Tj 0 -50 Td (Next) Tj ET", "Up\nNext"),
        ("BT /F9 12 Tf 72 720 Td (nofont) Tj ET", ""),
        ("BT 72 720 Td (no Tf) Tj ET", ""),
    ],
)
def test_positioning(loader, content, expected):
    data = one_font_page(lambda w: w.standard_font("Courier", "WinAnsiEncoding"), content)
    assert loader.load_from_bytes(data) == expected


def test_widths_drive_word_gaps(loader):
    w = PdfWriter()
    font = w.add({"Type": name("Font"), "Subtype": name("Type1"), "BaseFont": name("Custom"), "FirstChar": 32,
                  "Widths": [250] + [500] * 94, "Encoding": name("WinAnsiEncoding")})
    # 'ab' is 12 pt wide at size 12; the next word starts 3 pt later (a gap), the third right after.
    w.page("BT /F1 12 Tf 0 700 Td (ab) Tj 15 0 Td (cd) Tj 12 0 Td (ef) Tj ET", fonts={"F1": font})
    assert loader.load_from_bytes(w.build()) == "ab cdef"


# ---------------------------------------------------------------------------------------------------------
# Form XObjects


def test_form_xobject_text_is_included(loader):
    w = PdfWriter()
    font = w.standard_font()
    form = w.form("BT /F1 12 Tf 0 0 Td (Inside form) Tj ET", fonts={"F1": font})
    w.page("BT /F1 12 Tf 72 720 Td (Before) Tj ET q 1 0 0 1 72 600 cm /X1 Do Q BT /F1 12 Tf 72 500 Td (After) Tj ET",
           fonts={"F1": font}, xobjects={"X1": form})
    assert loader.load_from_bytes(w.build()) == "Before\nInside form\nAfter"


def test_form_inherits_page_resources(loader):
    w = PdfWriter()
    font = w.standard_font()
    form = w.form("BT /F1 12 Tf 0 0 Td (Inherited) Tj ET")
    w.page("q 1 0 0 1 72 600 cm /X1 Do Q", fonts={"F1": font}, xobjects={"X1": form})
    assert loader.load_from_bytes(w.build()) == "Inherited"


def test_cyclic_forms_stop(loader):
    w = PdfWriter()
    font = w.standard_font()
    a, b = w.reserve(), w.reserve()
    w.form("BT /F1 12 Tf 0 0 Td (A) Tj ET /XB Do", fonts={"F1": font}, xobjects={"XB": b}, ref=a)
    w.form("BT /F1 12 Tf 0 -20 Td (B) Tj ET /XA Do /XB Do", fonts={"F1": font}, xobjects={"XA": a, "XB": b}, ref=b)
    w.page("q 1 0 0 1 72 700 cm /XA Do Q", xobjects={"XA": a})
    assert loader.load_from_bytes(w.build()) == "A\nB"


def test_deeply_nested_forms_are_cut_off(loader):
    w = PdfWriter()
    font = w.standard_font()
    inner = w.form("BT /F1 12 Tf 0 0 Td (deep) Tj ET", fonts={"F1": font})
    for _ in range(200):
        inner = w.form("/X Do", xobjects={"X": inner})
    w.page("BT /F1 12 Tf 72 720 Td (top) Tj ET /X Do", fonts={"F1": font}, xobjects={"X": inner})
    assert loader.load_from_bytes(w.build()) == "top"


def test_image_xobjects_and_inline_images_are_skipped(loader):
    w = PdfWriter()
    font = w.standard_font()
    img = w.add(Stream(b"\x00\x00\x00", {"Type": name("XObject"), "Subtype": name("Image"), "Width": 1,
                                         "Height": 1, "ColorSpace": name("DeviceRGB"), "BitsPerComponent": 8}))
    w.page("q /Im Do Q BI /W 1 /H 1 /CS /G /BPC 8 ID \x00 EI BT /F1 12 Tf 72 720 Td (Text) Tj ET",
           fonts={"F1": font}, xobjects={"Im": img})
    assert loader.load_from_bytes(w.build()) == "Text"


def test_large_stream(loader):
    lines = [f"line number {i}" for i in range(3000)]
    w = PdfWriter()
    font = w.standard_font()
    ops = ["BT /F1 10 Tf 12 TL 72 780 Td"] + [f"({s}) '" for s in lines] + ["ET"]
    w.page("\n".join(ops), fonts={"F1": font})
    assert loader.load_from_bytes(w.build()).split("\n") == lines


# ---------------------------------------------------------------------------------------------------------
# Real files


@pytest.mark.parametrize(
    "file,pages,snippet",
    [
        ("sample-polski.pdf", None, "ąćęłńóśźż"),
        ("koma-letter.pdf", 1, "Musterhausen"),
        ("numnameru.pdf", None, "numnameru"),
    ],
)
def test_real_files_load(loader, file, pages, snippet):
    path = str(DATA / file)
    docs = loader.load_pages(path)
    assert docs and all(d.metadata["file_name"] == file for d in docs)
    if pages is not None:
        assert len(docs) == pages
    text = loader.load(path)
    assert text.strip()
    assert loader.load_from_bytes(Path(path).read_bytes()) == text
    if snippet:
        assert snippet in text


# ---------------------------------------------------------------------------------------------------------
# The command line


def test_cli_chunks_pdf_pages(tmp_path):
    import json
    import subprocess
    import sys

    from conftest import subprocess_env

    path = tmp_path / "doc.pdf"
    path.write_bytes(simple_pdf([["First page text"], ["Second page text"]]))
    run = subprocess.run([sys.executable, "-m", "vortan", "chunk", str(path), "--chunk-size", "100", "--overlap", "10"],
                         capture_output=True, text=True, env=subprocess_env())
    assert run.returncode == 0, run.stderr
    chunks = [json.loads(line) for line in run.stdout.splitlines()]
    assert [c["content"] for c in chunks] == ["First page text", "Second page text"]
    assert [c["metadata"]["page_number"] for c in chunks] == [1, 2]
    bad = subprocess.run([sys.executable, "-m", "vortan", "chunk", str(tmp_path / "missing.pdf")],
                         capture_output=True, text=True, env=subprocess_env())
    assert bad.returncode == 1 and "Document parse error: " in bad.stderr


@pytest.mark.parametrize(
    "content,expected",
    [
        (r"BT /F1 12 Tf 72 720 Td (a\(b\)c \\ \101\102 (nested)) Tj ET", r"a(b)c \ AB (nested)"),
        ("BT /F1 12 Tf 72 720 Td <48 65 6C 6c 6F> Tj <41 4> Tj ET", "HelloA@"),
        ("BT /F#31 12 Tf 72 720 Td (hash name) Tj ET", "hash name"),
        ("BT /F1 12 Tf 72 720 Td % a comment (not text) Tj\n(after comment) Tj ET", "after comment"),
        ("/OC << /MCID 3 /Nested << /A (x) >> >> BDC BT /F1 12 Tf 72 720 Td (marked) Tj ET EMC", "marked"),
        ("BI /W 4 /H 1 ID \x00EI\x01 EI BT /F1 12 Tf 72 720 Td (after image) Tj ET", "after image"),
        ("BT /F1 12 Tf 72 720 Td [(a) true null (b)] TJ ) ] } BT (c) Tj ET", "ab\nc"),
        ("BT /F1 12 Tf 72 720 Td (unterminated", "unterminated"[:0]),
    ],
    ids=["escapes", "hex", "name-escape", "comment", "marked-content", "inline-image", "stray-tokens", "eof"],
)
def test_content_stream_syntax(loader, content, expected):
    data = one_font_page(lambda w: w.standard_font("Courier", "WinAnsiEncoding"), content)
    assert loader.load_from_bytes(data) == expected


def test_ligature_from_to_unicode_is_kept(loader):
    cmap = "begincmap 1 beginbfchar <01> <FB01> endbfchar endcmap"
    data = one_font_page(lambda w: w.to_unicode_font(cmap), "BT /F1 12 Tf 72 720 Td <01> Tj ET")
    assert loader.load_from_bytes(data) == "ﬁ"


HEBREW_CMAP = """begincmap 1 begincodespacerange <00> <FF> endcodespacerange
4 beginbfchar <01> <05E9> <02> <05DC> <03> <05D5> <04> <05DD> endbfchar endcmap"""


@pytest.mark.parametrize(
    "shown,expected",
    [
        ("<04030201> Tj", "שלום"),  # drawn left to right: final mem first
        ("<0403> Tj (  ) Tj <0201> Tj", "של ום"),
        ("<0403> Tj ( abc 12 ) Tj <0201> Tj", "של abc 12 ום"),
    ],
)
def test_right_to_left_lines_read_in_logical_order(loader, shown, expected):
    w = PdfWriter()
    heb = w.to_unicode_font(HEBREW_CMAP)
    latin = w.standard_font("Courier", "WinAnsiEncoding")
    ops = " ".join(("/F2 12 Tf " + part + " /F1 12 Tf") if part.startswith("(") else part
                   for part in shown.split(" Tj"))
    w.page(f"BT /F1 12 Tf 72 720 Td {ops.replace(') ', ') Tj ').replace('> ', '> Tj ')} Tj ET".replace("Tj  Tj", "Tj"),
           fonts={"F1": heb, "F2": latin})
    assert loader.load_from_bytes(w.build()) == expected


@pytest.mark.parametrize(
    "first,second,expected",
    [
        ("hyphen-", "ated word", "hyphenated word"),
        ("Name-", "Value", "Name-\nValue"),  # a capital after the break: a real hyphen
        ("range 1-", "2 pages", "range 1-\n2 pages"),
        ("dash -", "next", "dash -\nnext"),
    ],
)
def test_hyphenated_line_breaks(loader, first, second, expected):
    assert loader.load_from_bytes(simple_pdf([[first, second]])) == expected


def test_hostile_font_tables_are_bounded(loader):
    ranges = "\n".join(f"<{i:04x}0000> <{i:04x}ffff> <0041>" for i in range(64))
    cmap = f"begincmap 64 beginbfrange\n{ranges}\nendbfrange endcmap"
    widths = []
    for i in range(64):
        widths += [i * 65536, i * 65536 + 65535, 500]
    data = one_font_page(lambda w: w.to_unicode_font(cmap, two_byte=True, widths=widths),
                         "BT /F1 12 Tf 72 720 Td <0000> Tj ET")
    assert loader.load_from_bytes(data) == "A"


def test_directory_loader_reads_pdf_pages(tmp_path):
    (tmp_path / "doc.pdf").write_bytes(simple_pdf([["Page one words"], ["Page two words"]]))
    chunks = vortan.DirectoryLoader(extensions=["pdf"]).load_and_chunk(str(tmp_path))
    assert [c.content for c in chunks] == ["Page one words", "Page two words"]
    assert [c.metadata["page_number"] for c in chunks] == [1, 2]
    (doc,) = vortan.DirectoryLoader(extensions=["pdf"]).load(str(tmp_path))
    assert doc.content == "Page one words\nPage two words"
