"""A tiny PDF writer for the PDF loader tests: objects, content streams, fonts, form XObjects."""

from __future__ import annotations

import zlib


class Ref:
    def __init__(self, num: int):
        self.num = num


def name(n: str) -> "Name":
    return Name(n)


class Name(str):
    pass


class Raw(str):
    """Written as it is (e.g. an operator-free literal such as ``<feff>``)."""


def _ser(v) -> bytes:
    if isinstance(v, Ref):
        return b"%d 0 R" % v.num
    if isinstance(v, Name):
        return b"/" + v.encode("latin-1")
    if isinstance(v, Raw):
        return v.encode("latin-1")
    if isinstance(v, bool):
        return b"true" if v else b"false"
    if isinstance(v, (int, float)):
        return str(v).encode()
    if isinstance(v, bytes):
        return b"<" + v.hex().encode() + b">"
    if isinstance(v, str):
        esc = v.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")
        return b"(" + esc.encode("latin-1") + b")"
    if isinstance(v, (list, tuple)):
        return b"[" + b" ".join(_ser(x) for x in v) + b"]"
    if isinstance(v, dict):
        return b"<<" + b" ".join(b"/" + k.encode() + b" " + _ser(x) for k, x in v.items()) + b">>"
    if v is None:
        return b"null"
    raise TypeError(type(v))


class Stream:
    def __init__(self, data: bytes, extra: dict | None = None, compress: bool = False):
        self.data = data
        self.extra = dict(extra or {})
        self.compress = compress


class PdfWriter:
    def __init__(self):
        self.objects: list = []  # index = num - 1
        self.pages: list[Ref] = []
        self.pages_ref = self.reserve()

    def reserve(self) -> Ref:
        self.objects.append(None)
        return Ref(len(self.objects))

    def add(self, obj) -> Ref:
        self.objects.append(obj)
        return Ref(len(self.objects))

    def set(self, ref: Ref, obj) -> None:
        self.objects[ref.num - 1] = obj

    def page(self, content: bytes | str, fonts: dict | None = None, xobjects: dict | None = None) -> Ref:
        if isinstance(content, str):
            content = content.encode("latin-1")
        resources: dict = {}
        if fonts:
            resources["Font"] = fonts
        if xobjects:
            resources["XObject"] = xobjects
        contents = self.add(Stream(content, compress=True))
        ref = self.add({"Type": name("Page"), "Parent": self.pages_ref, "MediaBox": [0, 0, 612, 792],
                        "Resources": resources, "Contents": contents})
        self.pages.append(ref)
        return ref

    def form(self, content: bytes | str, fonts: dict | None = None, xobjects: dict | None = None,
             ref: Ref | None = None) -> Ref:
        if isinstance(content, str):
            content = content.encode("latin-1")
        resources: dict = {}
        if fonts:
            resources["Font"] = fonts
        if xobjects:
            resources["XObject"] = xobjects
        s = Stream(content, {"Type": name("XObject"), "Subtype": name("Form"), "BBox": [0, 0, 612, 792],
                             "Resources": resources})
        if ref is None:
            return self.add(s)
        self.set(ref, s)
        return ref

    def standard_font(self, base: str = "Helvetica", encoding: str | None = "WinAnsiEncoding") -> Ref:
        d = {"Type": name("Font"), "Subtype": name("Type1"), "BaseFont": name(base)}
        if encoding:
            d["Encoding"] = name(encoding)
        return self.add(d)

    def differences_font(self, differences: list, base_encoding: str | None = None) -> Ref:
        enc: dict = {"Type": name("Encoding"), "Differences": differences}
        if base_encoding:
            enc["BaseEncoding"] = name(base_encoding)
        return self.add({"Type": name("Font"), "Subtype": name("Type1"), "BaseFont": name("Custom"),
                         "FirstChar": 0, "Widths": [500] * 256, "Encoding": enc})

    def to_unicode_font(self, cmap: str, two_byte: bool = False, widths: list | None = None) -> Ref:
        tu = self.add(Stream(cmap.encode("latin-1")))
        if not two_byte:
            return self.add({"Type": name("Font"), "Subtype": name("Type1"), "BaseFont": name("Custom"),
                             "FirstChar": 0, "Widths": [500] * 256, "ToUnicode": tu})
        cid = self.add({"Type": name("Font"), "Subtype": name("CIDFontType2"), "BaseFont": name("Custom"),
                        "CIDSystemInfo": {"Registry": "Adobe", "Ordering": "Identity", "Supplement": 0},
                        "DW": 1000, "W": widths or []})
        return self.add({"Type": name("Font"), "Subtype": name("Type0"), "BaseFont": name("Custom"),
                         "Encoding": name("Identity-H"), "DescendantFonts": [cid], "ToUnicode": tu})

    def build(self) -> bytes:
        self.set(self.pages_ref, {"Type": name("Pages"), "Kids": self.pages, "Count": len(self.pages)})
        catalog = self.add({"Type": name("Catalog"), "Pages": self.pages_ref})
        out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
        offsets = []
        for i, obj in enumerate(self.objects, start=1):
            offsets.append(len(out))
            out += b"%d 0 obj\n" % i
            if isinstance(obj, Stream):
                data = zlib.compress(obj.data) if obj.compress else obj.data
                d = dict(obj.extra)
                d["Length"] = len(data)
                if obj.compress:
                    d["Filter"] = name("FlateDecode")
                out += _ser(d) + b"\nstream\n" + data + b"\nendstream"
            else:
                out += _ser(obj)
            out += b"\nendobj\n"
        xref = len(out)
        out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(self.objects) + 1)
        for off in offsets:
            out += b"%010d 00000 n \n" % off
        out += b"trailer\n" + _ser({"Size": len(self.objects) + 1, "Root": catalog}) + b"\nstartxref\n%d\n%%%%EOF\n" % xref
        return bytes(out)


def text_page(writer: PdfWriter, lines: list[str], font: Ref | None = None, size: int = 12) -> Ref:
    """A page showing each line on its own baseline with Helvetica (or ``font``)."""
    font = font or writer.standard_font()
    ops = ["BT", f"/F1 {size} Tf", f"{size * 1.2} TL", "72 720 Td"]
    for i, line in enumerate(lines):
        esc = line.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")
        ops.append(f"({esc}) Tj" if i == 0 else f"({esc}) '")
    ops.append("ET")
    return writer.page("\n".join(ops), fonts={"F1": font})


def simple_pdf(pages: list[list[str]]) -> bytes:
    w = PdfWriter()
    font = w.standard_font()
    for lines in pages:
        if lines:
            text_page(w, lines, font)
        else:
            w.page("")
    return w.build()
