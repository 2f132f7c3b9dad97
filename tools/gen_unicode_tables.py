#!/usr/bin/env python3
"""Writes src/core/unicode_tables.inc from the Unicode Character Database.

    python3 tools/gen_unicode_tables.py [UCD_DIR]

UCD_DIR defaults to /usr/share/unicode (Debian's `unicode-data` package) and must hold UnicodeData.txt,
PropList.txt, DerivedCoreProperties.txt and SpecialCasing.txt. The output depends only on those files.

Tables written:
  * boolean properties (White_Space, Alphabetic, numeric = Nd|Nl|No, Cased, Case_Ignorable and a
    "has a lower-case mapping" flag) as two-level tables: an index by `cp >> 8` into deduplicated
    256-bit blocks, with code points at or past the index end all absent;
  * the simple lower-case mapping as runs of (first, last, delta, stride): every `stride`-th code point
    from `first` to `last` maps to `cp + delta`, the ones in between map to themselves;
  * the unconditional multi-character lower-case mappings of SpecialCasing.txt, which override the above.
"""

from __future__ import annotations

import re
import sys
from pathlib import Path

BLOCK_SHIFT = 8
BLOCK_SIZE = 1 << BLOCK_SHIFT
WORDS_PER_BLOCK = BLOCK_SIZE // 64
MAX_CP = 0x10FFFF

REPO = Path(__file__).resolve().parent.parent
OUTPUT = REPO / "src" / "core" / "unicode_tables.inc"


# ---------------------------------------------------------------------------------------------------------
# Reading the database


def data_lines(path: Path):
    """Yields the `;`-separated fields of every non-comment line, stripped."""
    with path.open(encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [field.strip() for field in line.split(";")]


def parse_range(text: str) -> range:
    if ".." in text:
        first, last = text.split("..")
        return range(int(first, 16), int(last, 16) + 1)
    cp = int(text, 16)
    return range(cp, cp + 1)


def read_property(path: Path, name: str) -> set[int]:
    found = set()
    for fields in data_lines(path):
        if fields[1] == name:
            found.update(parse_range(fields[0]))
    if not found:
        sys.exit(f"{path.name}: no code point has property {name}")
    return found


def read_version(path: Path) -> str:
    with path.open(encoding="utf-8") as f:
        match = re.match(r"#\s*\S+?-(\d+\.\d+\.\d+)\.txt", f.readline())
    if not match:
        sys.exit(f"{path.name}: no version on the first line")
    return match.group(1)


def read_unicode_data(path: Path):
    """Returns ({cp: general category}, {cp: simple lower-case mapping}), expanding <..., First>/<..., Last> ranges."""
    categories: dict[int, str] = {}
    lower: dict[int, int] = {}
    range_start = None
    for fields in data_lines(path):
        cp, name, category = int(fields[0], 16), fields[1], fields[2]
        if name.endswith(", First>"):
            range_start = cp
            continue
        if name.endswith(", Last>"):
            for c in range(range_start, cp + 1):
                categories[c] = category
            range_start = None
            continue
        categories[cp] = category
        if fields[13]:
            lower[cp] = int(fields[13], 16)
    return categories, lower


def read_special_lower(path: Path) -> dict[int, list[int]]:
    """Unconditional lower-case mappings of SpecialCasing.txt (conditional and language-specific ones skipped)."""
    special = {}
    for fields in data_lines(path):
        if len(fields) > 4 and fields[4]:
            continue
        cp = int(fields[0], 16)
        special[cp] = [int(x, 16) for x in fields[1].split()]
    return special


# ---------------------------------------------------------------------------------------------------------
# Building tables


class BitTable:
    """A two-level bitmap of a set of code points."""

    def __init__(self, name: str, members: set[int]):
        self.name = name
        self.members = members
        self.limit = ((max(members) >> BLOCK_SHIFT) + 1) << BLOCK_SHIFT
        empty = (0,) * WORDS_PER_BLOCK
        self.blocks: list[tuple[int, ...]] = [empty]  # block 0 is the empty block
        ids = {empty: 0}
        self.index: list[int] = []
        for base in range(0, self.limit, BLOCK_SIZE):
            words = [0] * WORDS_PER_BLOCK
            for cp in range(base, base + BLOCK_SIZE):
                if cp in members:
                    off = cp - base
                    words[off >> 6] |= 1 << (off & 63)
            key = tuple(words)
            if key not in ids:
                ids[key] = len(self.blocks)
                self.blocks.append(key)
            self.index.append(ids[key])
        self.index_type = "std::uint8_t" if len(self.blocks) <= 256 else "std::uint16_t"

    def contains(self, cp: int) -> bool:
        if cp >= self.limit:
            return False
        off = cp & (BLOCK_SIZE - 1)
        return bool((self.blocks[self.index[cp >> BLOCK_SHIFT]][off >> 6] >> (off & 63)) & 1)

    def check(self):
        for cp in range(MAX_CP + 1):
            if self.contains(cp) != (cp in self.members):
                sys.exit(f"internal error: {self.name} table wrong at U+{cp:04X}")

    def bytes(self) -> int:
        return len(self.index) * (1 if self.index_type == "std::uint8_t" else 2) + len(self.blocks) * BLOCK_SIZE // 8

    def emit(self, out: list[str]):
        out.append(f"// {self.name}: {len(self.members)} code points, {len(self.blocks)} distinct blocks.")
        out.append(f"inline constexpr {self.index_type} k{self.name}Index[] = {{")
        per_line = 24
        for i in range(0, len(self.index), per_line):
            out.append("    " + ", ".join(str(v) for v in self.index[i : i + per_line]) + ",")
        out.append("};")
        out.append(f"inline constexpr std::uint64_t k{self.name}Blocks[][{WORDS_PER_BLOCK}] = {{")
        for block in self.blocks:
            out.append("    {" + ", ".join(f"0x{w:016X}" for w in block) + "},")
        out.append("};")
        out.append("")


def lower_runs(lower: dict[int, int]) -> list[tuple[int, int, int, int]]:
    """Greedy cover of the mapping by (first, last, delta, stride) runs with stride 1 or 2."""
    cps = sorted(lower)
    runs = []
    i = 0
    while i < len(cps):
        first = cps[i]
        delta = lower[first] - first
        stride = 1
        if i + 1 < len(cps) and lower[cps[i + 1]] - cps[i + 1] == delta and cps[i + 1] - first in (1, 2):
            stride = cps[i + 1] - first
        last = first
        j = i + 1
        while j < len(cps) and cps[j] == last + stride and lower[cps[j]] - cps[j] == delta:
            # With stride 2 the skipped code point must map to itself.
            if stride == 2 and last + 1 in lower:
                break
            last = cps[j]
            j += 1
        runs.append((first, last, delta, stride))
        i = j
    return runs


def check_runs(runs, lower: dict[int, int]):
    def mapped(cp: int) -> int:
        for first, last, delta, stride in runs:
            if first <= cp <= last:
                return cp + delta if (cp - first) % stride == 0 else cp
        return cp

    prev_last = -1
    for first, last, _, _ in runs:
        if first <= prev_last:
            sys.exit("internal error: lower-case runs overlap")
        prev_last = last
    for cp in range(MAX_CP + 1):
        if mapped(cp) != lower.get(cp, cp):
            sys.exit(f"internal error: lower-case runs wrong at U+{cp:04X}")


def utf8_literal(cps: list[int]) -> str:
    return '"' + "".join(f"\\x{b:02X}" for b in "".join(map(chr, cps)).encode("utf-8")) + '"'


# ---------------------------------------------------------------------------------------------------------


def main(argv: list[str]) -> int:
    if len(argv) > 2:
        print(__doc__, file=sys.stderr)
        return 2
    ucd = Path(argv[1]) if len(argv) == 2 else Path("/usr/share/unicode")
    files = ["UnicodeData.txt", "PropList.txt", "DerivedCoreProperties.txt", "SpecialCasing.txt"]
    for name in files:
        if not (ucd / name).is_file():
            sys.exit(f"{ucd / name} not found (on Debian: apt-get install unicode-data)")

    versions = {read_version(ucd / name) for name in files[1:]}
    if len(versions) != 1:
        sys.exit(f"the database files disagree on the Unicode version: {sorted(versions)}")
    version = versions.pop()

    categories, simple_lower = read_unicode_data(ucd / "UnicodeData.txt")
    special_lower = read_special_lower(ucd / "SpecialCasing.txt")

    # The full unconditional mapping: SpecialCasing wins over UnicodeData.
    full_lower = {cp: [to] for cp, to in simple_lower.items()}
    full_lower.update(special_lower)
    full_lower = {cp: to for cp, to in full_lower.items() if to != [cp]}
    multi = {cp: to for cp, to in full_lower.items() if len(to) != 1}
    single = {cp: to[0] for cp, to in full_lower.items() if len(to) == 1}

    tables = [
        BitTable("WhiteSpace", read_property(ucd / "PropList.txt", "White_Space")),
        BitTable("Alphabetic", read_property(ucd / "DerivedCoreProperties.txt", "Alphabetic")),
        BitTable("Numeric", {cp for cp, gc in categories.items() if gc in ("Nd", "Nl", "No")}),
        BitTable("Cased", read_property(ucd / "DerivedCoreProperties.txt", "Cased")),
        BitTable("CaseIgnorable", read_property(ucd / "DerivedCoreProperties.txt", "Case_Ignorable")),
        BitTable("HasLower", set(full_lower)),
    ]
    for table in tables:
        table.check()
    runs = lower_runs(single)
    check_runs(runs, single)

    out = [
        f"// Generated by tools/gen_unicode_tables.py from the Unicode {version} Character Database",
        "// (UnicodeData.txt, PropList.txt, DerivedCoreProperties.txt, SpecialCasing.txt). Do not edit by hand;",
        "// regenerate with `python3 tools/gen_unicode_tables.py [UCD_DIR]` (default /usr/share/unicode).",
        "//",
        f"// Property tables: an index by cp >> {BLOCK_SHIFT} into {BLOCK_SIZE}-bit blocks; code points past the end",
        "// of the index do not have the property. Lower-case runs: every `stride`-th code point from `first` to",
        "// `last` maps to cp + delta, the ones in between map to themselves.",
        "",
        f"inline constexpr unsigned kBlockShift = {BLOCK_SHIFT};",
        f"inline constexpr unsigned kWordsPerBlock = {WORDS_PER_BLOCK};",
        "",
    ]
    for table in tables:
        table.emit(out)

    out.append(f"// Simple lower-case mappings: {len(single)} code points in {len(runs)} runs, sorted by `first`.")
    out.append("inline constexpr LowerRun kLowerRuns[] = {")
    for first, last, delta, stride in runs:
        out.append(f"    {{0x{first:04X}, 0x{last:04X}, {delta}, {stride}}},")
    out.append("};")
    out.append("")
    out.append("// Multi-character lower-case mappings (UTF-8), sorted by code point.")
    out.append("inline constexpr LowerSpecial kLowerSpecial[] = {")
    for cp in sorted(multi):
        names = " ".join(f"U+{c:04X}" for c in multi[cp])
        out.append(f"    {{0x{cp:04X}, {utf8_literal(multi[cp])}}},  // {names}")
    out.append("};")

    text = "\n".join(out) + "\n"
    OUTPUT.write_text(text, encoding="utf-8")
    sizes = ", ".join(f"{t.name} {t.bytes()}" for t in tables)
    print(f"wrote {OUTPUT.relative_to(REPO)}: Unicode {version}, {len(text)} bytes of source; "
          f"table bytes: {sizes}, lower runs {len(runs)}, multi {len(multi)}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
