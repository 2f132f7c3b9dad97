"""ChunkPacker: greedy merging of consecutive small chunks with reconciled position metadata."""

import os

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import vortan
from conftest import WHITESPACE, pairs, ustrip, utf8_len

MAX_EXAMPLES = int(os.environ.get("VORTAN_MAX_EXAMPLES", "100"))

Document = vortan.Document

SPAN_KEYS = [
    "page_number", "header_path", "headers", "start_row", "end_row", "start_char", "end_char", "start_word",
    "end_word", "token_start", "token_end", "char_start", "char_end", "start_sentence", "end_sentence",
    "start_paragraph", "end_paragraph",
]


def docs_of(*contents):
    return [Document(c) for c in contents]


def reference_pack(docs, max_characters, separator):
    """The packing rules written plainly."""
    groups = []  # each: [texts, positions]
    for i, doc in enumerate(docs):
        text = ustrip(doc.content)
        if not text:
            continue
        if groups and utf8_len(separator.join(groups[-1][0] + [text])) <= max_characters:
            groups[-1][0].append(text)
            groups[-1][1].append(i)
        else:
            groups.append([[text], [i]])
    out = []
    for index, (texts, positions) in enumerate(groups):
        members = [docs[p].metadata for p in positions]
        meta = dict(members[0])
        if len(members) > 1:
            for key in SPAN_KEYS:
                values = [m.get(key, None) if key in m else _MISSING for m in members]
                present = [v for v in values if v is not _MISSING]
                if not present:
                    continue
                if all(_same_json(v, present[0]) for v in present):
                    meta[key] = present[0]
                else:
                    meta.pop(key, None)
                    meta["merged_" + key] = [None if v is _MISSING else v for v in values]
        content = separator.join(texts)
        meta.update(merged_chunk_count=len(positions), source_indices=positions, length=utf8_len(content),
                    chunk_index=index)
        out.append((content, meta))
    return out


_MISSING = object()


def _same_json(a, b):
    """JSON equality as the engine sees it: an int never equals a float, True never equals 1."""
    if type(a) is not type(b):
        return False
    if isinstance(a, list):
        return len(a) == len(b) and all(_same_json(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(_same_json(a[k], b[k]) for k in a)
    return a == b


def test_defaults():
    packer = vortan.ChunkPacker()
    small = docs_of("a" * 400, "b" * 400, "c" * 400)
    assert [d.content for d in packer.pack(small)] == ["a" * 400 + "\n\n" + "b" * 400, "c" * 400]


GROUPING = [
    # max, separator, contents, expected source_indices
    pytest.param(10, "--", ["aaaa", "bbbb", "cccc"], [[0, 1], [2]], id="exactly-at-limit-merges"),
    pytest.param(9, "--", ["aaaa", "bbbb", "cccc"], [[0], [1], [2]], id="one-over-limit-splits"),
    pytest.param(10, "--", ["a" * 50], [[0]], id="oversized-alone"),
    pytest.param(10, "--", ["aa", "b" * 50, "cc"], [[0], [1], [2]], id="oversized-between-small"),
    pytest.param(10, "\n\n", ["aaa", "  \n ", "bbb"], [[0, 2]], id="blank-skipped-not-recorded"),
    pytest.param(0, "\n\n", ["a", "b", "", "c"], [[0], [1], [3]], id="zero-limit-one-per-group"),
    pytest.param(100, "", ["ab", "cd", "ef"], [[0, 1, 2]], id="empty-separator"),
    pytest.param(6, " ", ["  aa  ", "\tbb\n", "cc"], [[0, 1], [2]], id="lengths-of-stripped-content"),
    pytest.param(7, " ", ["\u00e9\u00e9", "\u00e9\u00e9"], [[0], [1]], id="limit-in-bytes-not-characters"),
    pytest.param(9, " ", ["\u00e9\u00e9", "\u00e9\u00e9"], [[0, 1]], id="multibyte-fits-in-bytes"),
]


@pytest.mark.parametrize("max_characters, separator, contents, sources", GROUPING)
def test_grouping(max_characters, separator, contents, sources):
    docs = docs_of(*contents)
    packed = vortan.ChunkPacker(max_characters, separator).pack(docs)
    assert [d.metadata["source_indices"] for d in packed] == sources
    assert pairs(packed) == reference_pack(docs, max_characters, separator)


def test_oversized_chunk_keeps_content_and_metadata():
    doc = Document("x" * 50, {"start_char": 7, "doc_index": 2, "length": 50})
    [packed] = vortan.ChunkPacker(10).pack([doc])
    assert packed.content == "x" * 50
    assert packed.metadata == {"start_char": 7, "doc_index": 2, "length": 50, "merged_chunk_count": 1,
                               "source_indices": [0], "chunk_index": 0}


def test_single_member_keeps_span_keys_unreconciled():
    docs = [Document("aaaa", {"page_number": 3}), Document("b" * 40, {"page_number": 4})]
    packed = vortan.ChunkPacker(10).pack(docs)
    assert [d.metadata.get("page_number") for d in packed] == [3, 4]
    assert not any(k.startswith("merged_page") for d in packed for k in d.metadata)


SPANS = [
    # metadata of the two merged members, expected span entries of the packed chunk
    pytest.param({"page_number": 3}, {"page_number": 3}, {"page_number": 3}, id="equal-survives"),
    pytest.param({"page_number": 3}, {"page_number": 4}, {"merged_page_number": [3, 4]}, id="differing-merged"),
    pytest.param({"page_number": 3}, {}, {"page_number": 3}, id="missing-passed-over"),
    pytest.param({}, {"page_number": 3}, {"page_number": 3}, id="only-second-has-it"),
    pytest.param({"start_char": 0, "end_char": 40}, {"start_char": 120, "end_char": 160},
                 {"merged_start_char": [0, 120], "merged_end_char": [40, 160]}, id="offsets"),
    pytest.param({"page_number": 3}, {"page_number": 3.0}, {"merged_page_number": [3, 3.0]},
                 id="int-never-equals-float"),
    pytest.param({"header_path": ["A", "B"]}, {"header_path": ["A", "B"]}, {"header_path": ["A", "B"]},
                 id="equal-arrays"),
    pytest.param({"headers": {"h1": "A"}}, {"headers": {"h1": "A", "h2": "B"}},
                 {"merged_headers": [{"h1": "A"}, {"h1": "A", "h2": "B"}]}, id="differing-objects"),
    pytest.param({"token_start": None}, {"token_start": 5}, {"merged_token_start": [None, 5]},
                 id="null-value-differs"),
]


@pytest.mark.parametrize("first, second, expected", SPANS)
def test_span_key_reconciliation(first, second, expected):
    docs = [Document("one", first), Document("two", second)]
    [packed] = vortan.ChunkPacker(100).pack(docs)
    spans = {k: v for k, v in packed.metadata.items() if k.removeprefix("merged_") in SPAN_KEYS}
    assert spans == expected


def test_merged_array_has_null_for_members_without_the_key():
    docs = [Document("a", {"start_char": 0}), Document("b"), Document("c", {"start_char": 9})]
    [packed] = vortan.ChunkPacker(100).pack(docs)
    assert packed.metadata["merged_start_char"] == [0, None, 9]
    assert "start_char" not in packed.metadata


def test_other_keys_come_from_the_first_member():
    docs = [Document("a", {"doc_index": 0, "source": "x", "length": 1}),
            Document("b", {"doc_index": 1, "other": True})]
    [packed] = vortan.ChunkPacker(100, " ").pack(docs)
    assert packed.metadata == {"doc_index": 0, "source": "x", "length": 3, "merged_chunk_count": 2,
                               "source_indices": [0, 1], "chunk_index": 0}


def test_chunk_index_counts_packed_chunks():
    docs = [Document("a" * 6, {"chunk_index": 40 + i}) for i in range(5)]
    packed = vortan.ChunkPacker(14, "--").pack(docs)
    assert [d.metadata["chunk_index"] for d in packed] == [0, 1, 2]
    assert [d.metadata["source_indices"] for d in packed] == [[0, 1], [2, 3], [4]]


@pytest.mark.parametrize("contents", [[], ["", "  ", "\n\t"]], ids=["empty-list", "all-blank"])
def test_nothing_to_pack(contents):
    assert vortan.ChunkPacker(10).pack(docs_of(*contents)) == []


def test_input_documents_are_not_changed():
    docs = [Document(" a ", {"start_char": 0}), Document("b", {"start_char": 2})]
    vortan.ChunkPacker(100).pack(docs)
    assert pairs(docs) == [(" a ", {"start_char": 0}), ("b", {"start_char": 2})]


ARGUMENT_ERRORS = [
    pytest.param(lambda: vortan.ChunkPacker(max_characters=1.5), TypeError, "max_characters", id="float-size"),
    pytest.param(lambda: vortan.ChunkPacker(max_characters=-1), OverflowError, None, id="negative-size"),
    pytest.param(lambda: vortan.ChunkPacker(separator=b"--"), TypeError, "separator", id="bytes-separator"),
    pytest.param(lambda: vortan.ChunkPacker().pack("text"), TypeError, "docs", id="str-docs"),
    pytest.param(lambda: vortan.ChunkPacker().pack([{"content": "x"}]), TypeError, "docs", id="dict-item"),
    pytest.param(lambda: vortan.ChunkPacker(sep="x"), TypeError, None, id="unknown-keyword"),
]


@pytest.mark.parametrize("call, error, name", ARGUMENT_ERRORS)
def test_argument_errors(call, error, name):
    with pytest.raises(error) as info:
        call()
    if name:
        assert str(info.value).startswith(f"argument '{name}':")


chunk_text = st.text(alphabet=st.sampled_from("ab \u00e9\n\u3000\U0001F600"), max_size=12)
span_value = st.one_of(st.none(), st.integers(0, 3), st.sampled_from([1.5, "x"]), st.lists(st.integers(0, 2), max_size=2))
chunk_meta = st.dictionaries(st.sampled_from(["page_number", "start_char", "header_path", "doc_index"]), span_value,
                             max_size=3)


@settings(deadline=None, max_examples=MAX_EXAMPLES)
@given(st.lists(st.tuples(chunk_text, chunk_meta), max_size=12), st.integers(0, 30),
       st.sampled_from(["", " ", "\n\n", "\u00b7"]))
def test_matches_the_reference(items, max_characters, separator):
    docs = [Document(c, m) for c, m in items]
    assert pairs(vortan.ChunkPacker(max_characters, separator).pack(docs)) == reference_pack(
        docs, max_characters, separator)
