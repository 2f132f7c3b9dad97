"""StreamChunker: line-by-line chunking with bounded memory."""

from __future__ import annotations

import pytest

from conftest import invalid_chunk_size, invalid_overlap
from vortan import StreamChunker


def contents(docs):
    return [d.content for d in docs]


def check_metadata(docs):
    for i, d in enumerate(docs):
        assert d.metadata == {"chunk_index": i, "length": len(d.content.encode()), "strategy": "stream"}


@pytest.mark.parametrize("text", ["", "   ", "\n\n\n", " \t\n \u3000\n"])
def test_blank_text_gives_no_chunks(text):
    assert StreamChunker().chunk_text(text) == []


def test_short_text_is_one_stripped_chunk():
    docs = StreamChunker(100, 10).chunk_text("  hello world \n")
    assert contents(docs) == ["hello world"]
    check_metadata(docs)


def test_lines_of_ten_bytes_cut_at_line_ends_with_overlap():
    text = "".join(chr(ord("a") + i % 26) * 9 + "\n" for i in range(30))  # 300 bytes
    docs = StreamChunker(100, 20).chunk_text(text)
    assert docs[0].content == text[0:100].strip()
    assert docs[1].content == text[80:180].strip()
    assert docs[2].content == text[160:260].strip()
    assert docs[-1].content == text[240:].strip()
    check_metadata(docs)


def test_text_without_breaks_is_cut_hard_with_overlap():
    text = "x" * 250
    docs = StreamChunker(100, 10).chunk_text(text)
    assert contents(docs)[:2] == [text[:100], text[90:190]]
    assert docs[2].content == text[180:]


def test_multibyte_character_at_the_boundary_is_not_split():
    text = "a" * 99 + "é" + "b" * 50  # é occupies bytes 99 and 100
    docs = StreamChunker(100, 10).chunk_text(text)
    assert docs[0].content == "a" * 99
    assert "".join(contents(docs)).replace("a", "").startswith("é")
    for d in docs:
        d.content.encode("utf-8")


def test_character_longer_than_the_chunk_size():
    docs = StreamChunker(1, 0).chunk_text("日本")
    assert contents(docs) == ["日", "本"]


def test_break_before_the_minimum_cut_is_not_used():
    # The only space lies at byte 10, well before chunk_size - overlap = 80: hard cut at 100.
    text = "a" * 10 + " " + "b" * 200
    docs = StreamChunker(100, 20).chunk_text(text)
    assert len(docs[0].content.encode()) == 100


@pytest.mark.parametrize(
    "text, first",
    [
        ("a" * 85 + "\n\n" + "b" * 5 + "\n" + "c" * 100, "a" * 85),  # blank line beats a later line feed
        ("a" * 85 + ". " + "b" * 100, "a" * 85 + "."),  # sentence end
        ("a" * 85 + " " + "b" * 100, "a" * 85),  # space
    ],
    ids=["blank-line", "sentence", "space"],
)
def test_break_preferences(text, first):
    assert StreamChunker(100, 20).chunk_text(text)[0].content == first


def test_chunk_lines_equals_chunk_text_of_joined_lines():
    c = StreamChunker(5, 1)
    assert contents(c.chunk_lines(["a", "b", "c"])) == contents(c.chunk_text("a\nb\nc"))
    long = [f"line number {i} with some words" for i in range(50)]
    assert contents(c.chunk_lines(long)) == contents(c.chunk_text("\n".join(long)))


@pytest.mark.parametrize("bad", ["abc", ("a", 1), None, 5])
def test_chunk_lines_rejects_non_lists(bad):
    with pytest.raises(TypeError):
        StreamChunker().chunk_lines(bad)


def test_file_and_text_give_the_same_chunks(tmp_path):
    text = "".join(f"Sentence {i} of the stream. " + ("\n" if i % 7 == 0 else "") for i in range(400))
    path = tmp_path / "in.txt"
    path.write_text(text, encoding="utf-8")
    c = StreamChunker(200, 30)
    from_file = c.chunk_file(str(path))
    assert contents(from_file) == contents(c.chunk_text(text))
    check_metadata(from_file)
    assert len(from_file) > 10


def test_long_input_chunks_are_bounded_and_cover_the_text(tmp_path):
    words = " ".join(f"w{i}" for i in range(20000))
    path = tmp_path / "long.txt"
    path.write_text(words, encoding="utf-8")  # one long line without line feeds
    docs = StreamChunker(300, 40).chunk_file(str(path))
    assert all(len(d.content.encode()) <= 300 for d in docs)
    assert docs[0].content.startswith("w0 ")
    assert docs[-1].content.endswith("w19999")


def test_missing_file_is_an_io_error(tmp_path):
    with pytest.raises(ValueError, match="^IO error: "):
        StreamChunker().chunk_file(str(tmp_path / "missing.txt"))


def test_directory_is_an_io_error(tmp_path):
    with pytest.raises(ValueError, match="^IO error: "):
        StreamChunker().chunk_file(str(tmp_path))


@pytest.mark.parametrize("bad", [b"ok line\n\xff\xfe bad\n", b"\xc3", b"\xed\xa0\x80\n", b"\xc0\xaf"])
def test_invalid_utf8_file_raises_and_returns_nothing(tmp_path, bad):
    path = tmp_path / "bad.txt"
    path.write_bytes(b"good text\n" * 5 + bad)
    with pytest.raises(ValueError) as info:
        StreamChunker(10, 2).chunk_file(str(path))
    assert str(info.value) == "IO error: stream did not contain valid UTF-8"


def test_each_call_starts_a_new_count():
    c = StreamChunker(20, 5)
    text = "alpha beta gamma delta epsilon zeta eta theta"
    assert [d.metadata["chunk_index"] for d in c.chunk_text(text)] == list(range(len(c.chunk_text(text))))
    assert contents(c.chunk_text(text)) == contents(c.chunk_text(text))


@pytest.mark.parametrize(
    "args, message",
    [((0, 0), invalid_chunk_size(0)), ((10, 10), invalid_overlap(10, 10)), ((10, 20), invalid_overlap(10, 20))],
)
def test_invalid_settings_fail_at_construction(args, message):
    with pytest.raises(ValueError) as info:
        StreamChunker(*args)
    assert str(info.value) == message


@pytest.mark.parametrize("args", [(-1, 0), (10, -1), (1.5, 0), ("10", 0)])
def test_bad_setting_types(args):
    with pytest.raises((TypeError, OverflowError)):
        StreamChunker(*args)


@pytest.mark.parametrize("bad", [None, 5, b"path"])
def test_bad_argument_types(bad):
    c = StreamChunker()
    with pytest.raises(TypeError):
        c.chunk_text(bad)
    with pytest.raises(TypeError):
        c.chunk_file(bad)
