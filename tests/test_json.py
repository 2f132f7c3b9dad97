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
    [
        "This is prose, not JSON. " * 10,
        '{"unclosed": [1, 2',
        "[1e400]",
        "[" * 5000 + "]" * 5000,
        '{"raw": "tab\there"}',
        '{"raw\x01key": 1}',
    ],
    ids=["prose", "truncated", "out-of-range-float", "too-deep", "raw-control-in-string", "raw-control-in-key"],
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


# A plain reference for the structural split, written from the rules: members in key order, runs of array
# elements sized by their pretty serialization, long scalars as plain text.
def reference_chunks(value, max_size):
    out = []

    def serialize(v):
        return json.dumps(v, indent=2, ensure_ascii=False, sort_keys=True)

    def walk(v, path):
        text = serialize(v)
        if len(text) <= max_size:
            out.append((text, path))
        elif isinstance(v, dict):
            for key in sorted(v, key=lambda k: k.encode("utf-8")):
                walk(v[key], f"{path}.{key}")
        elif isinstance(v, list):
            run, start, size = [], 0, 0

            def flush(end):
                if run:
                    out.append((serialize(run), f"{path}[{start}..{end}]"))

            for i, item in enumerate(v):
                s = serialize(item)
                if len(s) <= max_size:
                    weight = len(s) + 2 * s.count("\n")
                    if run and size + weight + 4 * len(run) + 6 > max_size:
                        flush(i)
                        run, start, size = [], i, 0
                    run.append(item)
                    size += weight
                else:
                    flush(i)
                    walk(item, f"{path}[{i}]")
                    run, start, size = [], i + 1, 0
            flush(len(v))
        else:
            out.extend((d.content, None) for d in vortan.RecursiveChunker(max_size, 150).chunk(text))

    walk(value, "$")
    return out


DUPLICATE_KEYS = [
    pytest.param('{"a": 1, "a": 2}', id="sorted-adjacent"),
    pytest.param('{"b": "x", "a": 1, "b": "y", "c": 3, "a": [4, 5]}', id="unsorted-apart"),
    pytest.param('{"a": {"z": 1, "y": 2, "z": 3}, "a": {"q": "w" , "p": "v"}}', id="nested-last-wins"),
    pytest.param('[{"k": 1, "j": 2, "k": 3}, {"k": "' + "v" * 200 + '", "k": 0}]', id="in-array-runs"),
    pytest.param('{"\u00e9": 1, "e": 2, "\u00e9": 3, "E": 4, "": 5, "": 6}', id="byte-order-and-empty-key"),
]


@pytest.mark.parametrize("text", DUPLICATE_KEYS)
@pytest.mark.parametrize("max_size", [151, 10_000])
def test_duplicate_keys_keep_the_last_value_in_key_order(text, max_size):
    # json.loads keeps the last of duplicate keys too; the reference sorts keys by their UTF-8 bytes.
    got = [(d.content, d.metadata.get("path")) for d in chunk(text, max_size)]
    assert got == reference_chunks(json.loads(text), max_size)


from hypothesis import given, settings  # noqa: E402
from hypothesis import strategies as st  # noqa: E402

from test_text_conversion import MAX_EXAMPLES  # noqa: E402

SCALARS = st.one_of(
    st.none(),
    st.booleans(),
    st.integers(min_value=-(2**63), max_value=2**64 - 1),
    st.integers(min_value=-(10**6), max_value=10**6).map(lambda i: i / 100),
    st.text(alphabet=st.characters(codec="utf-8", exclude_categories=["Cs"]), max_size=40),
)
VALUES = st.recursive(
    SCALARS,
    lambda inner: st.lists(inner, max_size=8) | st.dictionaries(st.text(max_size=6), inner, max_size=8),
    max_leaves=40,
)


@settings(deadline=None, max_examples=MAX_EXAMPLES)
@given(VALUES, st.integers(min_value=151, max_value=400))
def test_structural_split_matches_the_reference(value, max_size):
    got = [(d.content, d.metadata.get("path")) for d in chunk(json.dumps(value), max_size)]
    assert got == reference_chunks(value, max_size)


# Sources without escapes, as most files are written: every string is copied as it is, and characters are
# counted only where the split needs them.
PLAIN_TEXT = st.text(
    alphabet=st.characters(codec="utf-8", exclude_categories=["Cs", "Cc"], exclude_characters='"\\'), max_size=40
)
PLAIN_VALUES = st.recursive(
    st.one_of(st.none(), st.booleans(), st.integers(min_value=-(2**63), max_value=2**64 - 1), PLAIN_TEXT),
    lambda inner: st.lists(inner, max_size=8) | st.dictionaries(PLAIN_TEXT.map(lambda s: s[:6]), inner, max_size=8),
    max_leaves=40,
)


@settings(deadline=None, max_examples=MAX_EXAMPLES)
@given(PLAIN_VALUES, st.integers(min_value=151, max_value=400))
def test_structural_split_of_unescaped_sources_matches_the_reference(value, max_size):
    text = json.dumps(value, ensure_ascii=False)
    assert "\\" not in text
    got = [(d.content, d.metadata.get("path")) for d in chunk(text, max_size)]
    assert got == reference_chunks(value, max_size)


@pytest.mark.parametrize(
    "value",
    [
        pytest.param({"a": "😀" * 60, "b": "é" * 100, "c": "x"}, id="members-four-and-two-byte"),
        pytest.param(["😀" * 30, "😀" * 31, "日本" * 20, "é" * 74, "x" * 148], id="array-runs-by-characters"),
        pytest.param({"k": ["😀" * 10] * 12, "l": {"m": "日" * 140}}, id="nested-bytes-far-over"),
    ],
)
@pytest.mark.parametrize("ensure_ascii", [False, True], ids=["utf8-source", "escaped-source"])
@pytest.mark.parametrize("max_size", [151, 160, 300])
def test_multi_byte_characters_near_the_limit(value, ensure_ascii, max_size):
    # The limit is in characters: values whose bytes exceed it may still fit, up to four bytes a character.
    got = [(d.content, d.metadata.get("path")) for d in chunk(json.dumps(value, ensure_ascii=ensure_ascii), max_size)]
    assert got == reference_chunks(value, max_size)
