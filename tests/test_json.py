"""JsonChunker: structure-aware chunks with paths, pretty serialization, and the plain-text fallback."""

import json

import pytest

import vortan
from conftest import EMPTY_INPUT, invalid_overlap


def chunk(text, max_size=1500):
    return vortan.JsonChunker(max_size=max_size).chunk(text)


def structural(content, path, index):
    return (content, {"path": path, "length": len(content.encode()), "chunk_index": index, "is_json": True})


def pretty(value):
    return json.dumps(value, indent=2, ensure_ascii=False, sort_keys=True)


def test_small_document_is_one_chunk_at_the_root():
    value = {"b": [1, 2.5, None], "a": {"x": True, "y": "é"}}
    assert [(d.content, d.metadata) for d in chunk(json.dumps(value))] == [structural(pretty(value), "$", 0)]


def test_large_object_is_split_into_members_in_key_order():
    text = json.dumps({"b": "bee", "a": "ay", "pad": "x" * 20})
    got = [(d.content, d.metadata["path"]) for d in chunk(text, max_size=25)]
    assert got == [('"ay"', "$.a"), ('"bee"', "$.b"), ('"' + "x" * 20 + '"', "$.pad")]


def test_array_runs():
    got = [(d.content, d.metadata) for d in chunk(json.dumps(list(range(1, 11))), max_size=22)]
    assert got == [
        structural(pretty([1, 2, 3, 4]), "$[0..4]", 0),
        structural(pretty([5, 6, 7, 8]), "$[4..8]", 1),
        structural(pretty([9, 10]), "$[8..10]", 2),
    ]
    assert len(got[0][0]) == 22


def test_an_oversized_element_splits_its_run():
    items = [1, 2, 3, {"k1": "v" * 30, "k2": "w" * 30}, 5, 6]
    got = [d.metadata["path"] for d in chunk(json.dumps({"items": items}), max_size=50)]
    assert got == ["$.items[0..3]", "$.items[3].k1", "$.items[3].k2", "$.items[4..6]"]


def test_a_long_string_becomes_plain_text_pieces():
    text = json.dumps({"s": "word " * 200})
    docs = chunk(text, max_size=300)
    assert docs and all("path" not in d.metadata and "is_json" not in d.metadata for d in docs)


@pytest.mark.parametrize(
    "text",
    ["This is prose, not JSON. " * 10, '{"unclosed": [1, 2', "[1e400]", "[" * 5000 + "]" * 5000],
    ids=["prose", "truncated", "out-of-range-float", "too-deep"],
)
def test_text_that_is_not_json_is_chunked_as_plain_text(text):
    docs = chunk(text, max_size=200)
    assert [d.content for d in docs] == [d.content for d in vortan.RecursiveChunker(200, 150).chunk(text)]


def test_prose_with_a_small_max_size_fails_in_the_inner_chunker():
    with pytest.raises(ValueError) as info:
        chunk("plain words " * 20, max_size=100)
    assert str(info.value) == invalid_overlap(100, 150)


@pytest.mark.parametrize(
    "number, written",
    [
        ("18446744073709551615", "18446744073709551615"),
        ("-9223372036854775808", "-9223372036854775808"),
        ("123456789012345678901234567890", None),
        ("-5", "-5"),
        ("3.0", "3.0"),
        ("0.1", "0.1"),
    ],
)
def test_numbers_keep_their_kind(number, written):
    (doc,) = chunk(f'{{"n": {number}}}')
    value = json.loads(doc.content)["n"]
    if written is None:
        assert isinstance(value, float) and value == float(number)
    else:
        assert doc.content == '{\n  "n": ' + written + "\n}"


def test_blank_text_is_empty_input():
    with pytest.raises(ValueError, match=f"^{EMPTY_INPUT}$"):
        chunk("  ")


def test_strings_are_escaped_and_round_trip():
    value = {"q": 'say "hi"\n\t\\ \u0001 é 😀'}
    (doc,) = chunk(json.dumps(value))
    assert json.loads(doc.content) == value
