"""TableChunker: row windows with the header repeated, for CSV, TSV and Markdown pipe tables."""

import pytest

import vortan
from conftest import EMPTY_INPUT

CSV = "id,name\n1,a\n2,b\n3,c\n4,d\n5,e"


def windows(text, **settings):
    return [(d.metadata["start_row"], d.metadata["end_row"]) for d in vortan.TableChunker(**settings).chunk(text)]


@pytest.mark.parametrize(
    "settings, expected",
    [
        ({"rows_per_chunk": 2, "overlap_rows": 1}, [(1, 2), (2, 3), (3, 4), (4, 5)]),
        ({"rows_per_chunk": 2, "overlap_rows": 0}, [(1, 2), (3, 4), (5, 5)]),
        ({"rows_per_chunk": 1, "overlap_rows": 3}, [(1, 1), (2, 2), (3, 3), (4, 4), (5, 5)]),
        ({}, [(1, 5)]),
        ({"chunk_size": 16, "overlap_rows": 1}, [(1, 2), (2, 3), (3, 4), (4, 5)]),
        ({"chunk_size": 1, "overlap_rows": 1}, [(1, 1), (2, 2), (3, 3), (4, 4), (5, 5)]),
    ],
    ids=["two-overlap-one", "two-no-overlap", "one-ignores-overlap", "fits", "by-size", "rows-longer-than-size"],
)
def test_row_windows(settings, expected):
    assert windows(CSV, **settings) == expected


def test_every_csv_chunk_starts_with_the_header_and_carries_the_table_keys():
    docs = vortan.TableChunker(rows_per_chunk=2, overlap_rows=0).chunk(CSV)
    for i, d in enumerate(docs):
        assert d.content.startswith("id,name\n")
        assert d.metadata["is_table"] is True and d.metadata["format"] == "csv"
        assert d.metadata["columns"] == ["id", "name"] and d.metadata["total_rows"] == 5
        assert d.metadata["chunk_index"] == i
    assert docs[1].content == "id,name\n3,c\n4,d"


@pytest.mark.parametrize(
    "line, delimiter_format, columns",
    [
        ('a,"b, c","say ""hi"""', "csv", ["a", "b, c", 'say "hi"']),
        ("a\tb\tc", "tsv", ["a", "b", "c"]),
        (' spaced , "quoted" ,', "csv", ["spaced", "quoted", ""]),
    ],
)
def test_header_fields(line, delimiter_format, columns):
    (doc,) = vortan.TableChunker().chunk(line + "\n" + line)
    assert doc.metadata["format"] == delimiter_format
    assert doc.metadata["columns"] == columns


def test_header_without_rows():
    (doc,) = vortan.TableChunker().chunk("a,b,c\n\n")
    assert doc.content == "a,b,c"
    assert (doc.metadata["start_row"], doc.metadata["end_row"], doc.metadata["total_rows"]) == (0, 0, 0)


def test_prose_with_a_comma_in_auto_mode_is_csv():
    (doc,) = vortan.TableChunker().chunk("Hello, world\nsecond line")
    assert doc.metadata["format"] == "csv" and doc.metadata["columns"] == ["Hello", "world"]


MARKDOWN = "Intro para.\n\n| a | b |\n|---|:-:|\n| 1 | 2 |\n| 3 | 4 |\n| 5 | 6 |\n\nClosing para."


@pytest.mark.parametrize("newline", ["\n", "\r\n"], ids=["lf", "crlf"])
def test_markdown_document_with_prose_and_a_table(newline):
    docs = vortan.TableChunker().chunk(MARKDOWN.replace("\n", newline))
    assert [d.metadata for d in docs] == [
        {"is_table": False, "length": 11, "chunk_index": 0},
        {"is_table": True, "format": "markdown", "columns": ["a", "b"], "start_row": 1, "end_row": 3,
         "total_rows": 3, "chunk_index": 1},
        {"is_table": False, "length": 13, "chunk_index": 2},
    ]
    assert docs[1].content == "| a | b |\n|---|:-:|\n| 1 | 2 |\n| 3 | 4 |\n| 5 | 6 |"


def test_rows_stop_at_a_heading_which_goes_to_the_prose():
    docs = vortan.TableChunker().chunk("| a |\n|---|\n| 1 |\n# Heading\nmore")
    assert [d.content for d in docs] == ["| a |\n|---|\n| 1 |", "# Heading\nmore"]


def test_markdown_windows_repeat_header_and_delimiter():
    text = "| h |\n|---|\n" + "\n".join(f"| {i} |" for i in range(6))
    docs = vortan.TableChunker(rows_per_chunk=4, overlap_rows=1, format="md").chunk(text)
    assert [d.content.splitlines()[:2] for d in docs] == [["| h |", "|---|"]] * 2


def test_long_prose_goes_to_the_inner_chunker():
    prose = "word " * 100
    docs = vortan.TableChunker(chunk_size=200, format="markdown").chunk(prose)
    assert len(docs) > 1
    assert all(d.metadata["is_table"] is False for d in docs)
    assert [d.metadata["chunk_index"] for d in docs] == list(range(len(docs)))


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"format": "xlsx"}, ValueError, "Unknown table format 'xlsx'. Supported formats: 'auto', 'markdown', 'csv', 'tsv'"),
        ({"format": "XLSX"}, ValueError, "Unknown table format 'xlsx'."),
        ({"rows_per_chunk": 0}, ValueError, "rows_per_chunk must be at least 1"),
        ({"rows_per_chunk": "2"}, TypeError, "argument 'rows_per_chunk':"),
        ({"format": 3}, TypeError, "argument 'format':"),
    ],
)
def test_constructor_errors(kwargs, error, message):
    with pytest.raises(error) as info:
        vortan.TableChunker(**kwargs)
    assert str(info.value).startswith(message)


def test_blank_text_is_empty_input():
    with pytest.raises(ValueError, match=f"^{EMPTY_INPUT}$"):
        vortan.TableChunker().chunk("\n \n")


def test_rows_lose_unicode_white_space_at_both_ends():
    text = "\u00a0id,name\u3000\n\u20021,a\n2,b\u00a0\n\u00a0\n3,c"
    (doc,) = vortan.TableChunker().chunk(text)
    assert doc.content == "id,name\n1,a\n2,b\n3,c"
    assert doc.metadata["columns"] == ["id", "name"] and doc.metadata["total_rows"] == 3


def test_ragged_and_binary_rows_are_chunked():
    text = "a,b,c\n1\n2,3,4,5,6\n\x00\x01\x02,\ufffd\n" + "x," * 100000
    docs = vortan.TableChunker(chunk_size=500).chunk(text)
    assert docs[-1].metadata["end_row"] == docs[-1].metadata["total_rows"] == 4


from hypothesis import given, settings  # noqa: E402
from hypothesis import strategies as st  # noqa: E402

from test_text_conversion import MAX_EXAMPLES  # noqa: E402

ROW = st.text(alphabet="ab1, \t\r", max_size=90)


@settings(deadline=None, max_examples=MAX_EXAMPLES)
@given(st.lists(ROW, min_size=1, max_size=60), st.booleans())
def test_rows_are_the_stripped_non_blank_lines(lines, final_newline):
    # Lines of every length put the line feeds at every offset of the blocks the scan reads.
    text = "h,i\n" + "\n".join(lines) + ("\n" if final_newline else "")
    rows = [line.removesuffix("\r").strip(" \t\r") for line in lines]
    rows = [row for row in rows if row]
    docs = vortan.TableChunker(rows_per_chunk=1, overlap_rows=0, format="csv").chunk(text)
    assert [d.content for d in docs] == (["h,i\n" + row for row in rows] if rows else ["h,i"])
