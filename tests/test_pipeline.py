"""ChunkPipeline: filters, de-duplication, packing and enrichment, in their fixed order."""

import hashlib
import math
import os
import re
from fractions import Fraction

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import vortan
from conftest import SAMPLE_TEXT, WHITESPACE, pairs, ustrip

MAX_EXAMPLES = int(os.environ.get("VORTAN_MAX_EXAMPLES", "100"))

Document = vortan.Document
Pipeline = vortan.ChunkPipeline

WORD_BREAK = re.compile("[" + re.escape("".join(sorted(WHITESPACE))) + "]+")
ENRICH_KEYS = {"chunk_hash", "char_count", "word_count", "line_count", "reading_time_secs", "chunk_id"}


def words(text):
    return [w for w in WORD_BREAK.split(text) if w]


def docs_of(*contents):
    return [Document(c) for c in contents]


def kept(pipeline, *contents):
    return [d.content for d in pipeline.process(docs_of(*contents))]


# ----------------------------------------------------------------------------------------------- builder


def test_builders_return_the_same_pipeline():
    p = Pipeline()
    assert p.filter_min_chars(1) is p
    assert p.filter_max_chars(9) is p
    assert p.filter_min_words(1) is p
    assert p.filter_min_alpha_ratio(0.1) is p
    assert p.deduplicate() is p
    assert p.pack(100) is p
    assert p.enrich() is p


def test_no_stages_returns_copies_of_the_input():
    docs = [Document(" a ", {"k": [1]}), Document(""), Document("a")]
    out = Pipeline().process(docs)
    assert pairs(out) == pairs(docs)
    assert all(o is not d for o, d in zip(out, docs))


# ------------------------------------------------------------------------------------------------ filters

FILTERS = [
    # pipeline, contents, the ones kept
    pytest.param(lambda: Pipeline().filter_min_chars(10), ["a" * 10, "a" * 9, "  " + "a" * 9 + "\n"], ["a" * 10],
                 id="min-chars-boundary-and-stripping"),
    pytest.param(lambda: Pipeline().filter_max_chars(5), ["abcde", "abcdef", "\u65e5" * 6, "\u65e5" * 5],
                 ["abcde", "\u65e5" * 5], id="max-chars-counts-characters"),
    pytest.param(lambda: Pipeline().filter_min_words(3), ["a b c", "a\u3000b\n\tc", "a  b", " a b "],
                 ["a b c", "a\u3000b\n\tc"], id="min-words-any-whitespace"),
    pytest.param(lambda: Pipeline().filter_min_alpha_ratio(0.5), ["ab!?", "a!?", "", "   "], ["ab!?"],
                 id="alpha-ratio-boundary-and-blank"),
    pytest.param(lambda: Pipeline().filter_min_alpha_ratio(7), ["abc123", "abc 123", "\u00e9\u0663"],
                 ["abc123", "\u00e9\u0663"], id="ratio-above-one-clamped"),
    pytest.param(lambda: Pipeline().filter_min_alpha_ratio(-3), ["!!", "a"], ["!!", "a"], id="ratio-below-zero-clamped"),
    pytest.param(lambda: Pipeline().filter_min_chars(5).filter_max_chars(8), ["abcd", "abcde", "abcdefgh", "abcdefghi"],
                 ["abcde", "abcdefgh"], id="criteria-combine"),
    pytest.param(lambda: Pipeline().filter_min_chars(50).filter_min_chars(2), ["a", "ab"], ["ab"],
                 id="last-value-wins"),
    pytest.param(lambda: Pipeline().filter_min_chars(0), ["", " ", "a"], ["", " ", "a"], id="zero-minimum-keeps-blank"),
    pytest.param(lambda: Pipeline().filter_max_chars(0), ["", " \n", "a"], ["", " \n"], id="zero-maximum"),
    pytest.param(lambda: Pipeline().filter_min_words(0), ["", "a"], ["", "a"], id="zero-words-keeps-blank"),
]


@pytest.mark.parametrize("make, contents, expected", FILTERS)
def test_filters(make, contents, expected):
    assert kept(make(), *contents) == expected


# Alphanumeric is Unicode Alphabetic or Numeric: single characters around the ASCII and Latin-1 edges.
ALNUM = [
    ("a", True), ("Z", True), ("7", True), ("_", False), ("\u00a9", False), ("\u00aa", True), ("\u00b2", True),
    ("\u00b5", True), ("\u00b7", False), ("\u00bd", True), ("\u00e9", True), ("\u0663", True), ("\u0301", False),
    ("\u0345", True), ("\u2167", True), ("\u65e5", True), ("\U0001F600", False), ("\U0001D7CE", True),
]


@pytest.mark.parametrize("char, alphanumeric", [pytest.param(c, a, id=f"U+{ord(c):04X}") for c, a in ALNUM])
def test_alphanumeric_characters(char, alphanumeric):
    assert kept(Pipeline().filter_min_alpha_ratio(1.0), char) == ([char] if alphanumeric else [])


def test_alpha_ratio_is_computed_in_float():
    # 1/3 rounded to float equals the float nearest the argument: kept at exactly the threshold.
    assert kept(Pipeline().filter_min_alpha_ratio(1 / 3), "a!!", "a!!!") == ["a!!"]


@pytest.mark.parametrize("bad, error", [("0.5", TypeError), (None, TypeError), (float("nan"), ValueError),
                                        (10**400, OverflowError)], ids=["str", "none", "nan", "huge-int"])
def test_bad_ratio(bad, error):
    p = Pipeline()
    with pytest.raises(error) as info:
        p.filter_min_alpha_ratio(bad)
    if error is not OverflowError:
        assert str(info.value).startswith("argument 'ratio':")
    assert kept(p, "", "!") == ["", "!"]  # nothing was configured


def test_ratio_accepts_int_and_index_objects():
    assert kept(Pipeline().filter_min_alpha_ratio(True), "a", "!") == ["a"]
    assert kept(Pipeline().filter_min_alpha_ratio(0), "!") == ["!"]


# ------------------------------------------------------------------------------------------ de-duplication

DEDUP = [
    # exact, case_sensitive, contents, kept contents, their duplicate counts
    pytest.param(True, True, ["a b", "  a b\n", "a  b", "A B"], ["a b", "a  b", "A B"], [2, 1, 1],
                 id="default-outer-whitespace-only"),
    pytest.param(False, True, ["a b", "a\nb", "a  b", "a\u3000b", "A B"], ["a b", "A B"], [4, 1],
                 id="inexact-collapses-inner-whitespace"),
    pytest.param(True, False, ["Hello", "hELLo", "Hello "], ["Hello"], [3], id="case-insensitive-keeps-first-casing"),
    pytest.param(True, False, ["\u00c9T\u00c9", "\u00e9t\u00e9", "\u0130", "i\u0307"], ["\u00c9T\u00c9", "\u0130"], [2, 2],
                 id="full-unicode-lower-casing"),
    pytest.param(False, False, ["One  TWO", "one two", "one\ttwo three"], ["One  TWO", "one\ttwo three"], [2, 1],
                 id="both-relaxed"),
    pytest.param(True, True, ["x", "x", "x", "y"], ["x", "y"], [3, 1], id="counts"),
    pytest.param(True, True, ["", "  ", "b", " \n"], ["b"], [1], id="blank-dropped"),
    pytest.param(True, True, [" "], [], [], id="only-blank-dropped"),
    pytest.param(True, True, ["c", "a", "b", "a", "c"], ["c", "a", "b"], [2, 2, 1], id="first-occurrence-order"),
]


@pytest.mark.parametrize("exact, case_sensitive, contents, expected, counts", DEDUP)
def test_deduplicate(exact, case_sensitive, contents, expected, counts):
    out = Pipeline().deduplicate(exact=exact, case_sensitive=case_sensitive).process(docs_of(*contents))
    assert [d.content for d in out] == expected
    assert [d.metadata["duplicate_count"] for d in out] == counts


def test_deduplicate_keeps_first_metadata_and_replaces_old_count():
    docs = [Document("a", {"n": 1, "duplicate_count": 99}), Document("a", {"n": 2})]
    [out] = Pipeline().deduplicate().process(docs)
    assert out.metadata == {"n": 1, "duplicate_count": 2}


def test_deduplicate_settings_are_replaced():
    p = Pipeline().deduplicate(exact=False, case_sensitive=False).deduplicate()
    assert kept(p, "a b", "A B", "a  b") == ["a b", "A B", "a  b"]


@pytest.mark.parametrize("name", ["exact", "case_sensitive"])
@pytest.mark.parametrize("bad", [1, None, "yes"])
def test_deduplicate_wants_booleans(name, bad):
    with pytest.raises(TypeError, match=f"^argument '{name}':"):
        Pipeline().deduplicate(**{name: bad})


@settings(deadline=None, max_examples=MAX_EXAMPLES)
@given(st.lists(st.text(alphabet=st.sampled_from("aA \n\u00c9\u00e9\u3000"), max_size=6), max_size=15),
       st.booleans(), st.booleans())
def test_deduplicate_matches_the_reference(contents, exact, case_sensitive):
    def key(text):
        k = ustrip(text)
        if not exact:
            k = " ".join(words(k))
        return k if case_sensitive else k.lower()

    expected, counts, position = [], [], {}
    for c in contents:
        k = key(c)
        if not k:
            continue
        if k in position:
            counts[position[k]] += 1
        else:
            position[k] = len(expected)
            expected.append(c)
            counts.append(1)
    out = Pipeline().deduplicate(exact, case_sensitive).process(docs_of(*contents))
    assert [(d.content, d.metadata["duplicate_count"]) for d in out] == list(zip(expected, counts))


# -------------------------------------------------------------------------------------------- enrichment

KNOWN_DIGESTS = ["", "hello", "abc", "The quick brown fox jumps over the lazy dog", "\u00e9t\u00e9 \u65e5\u672c \U0001F600",
                 "a" * 1000, "line\r\nbreak"]


@pytest.mark.parametrize("text", KNOWN_DIGESTS, ids=range(len(KNOWN_DIGESTS)))
def test_chunk_hash_is_sha256_of_the_stripped_text(text):
    [plain, padded] = Pipeline().enrich().process(docs_of(text, " \n" + text + "\t\u3000"))
    digest = hashlib.sha256(text.encode("utf-8")).hexdigest()
    assert plain.metadata["chunk_hash"] == digest == padded.metadata["chunk_hash"]


STATS = [
    # content, char_count, word_count, line_count
    pytest.param("", 0, 0, 0, id="empty"),
    pytest.param(" \n\t ", 0, 0, 0, id="blank"),
    pytest.param("one line", 8, 2, 1, id="one-line"),
    pytest.param("a\nb b\nc", 7, 4, 3, id="three-lines"),
    pytest.param("\n\na b\r\nc\n\n", 6, 3, 2, id="outer-newlines-stripped-cr-not-counted"),
    pytest.param("\u00e9t\u00e9\u2003\U0001F600", 5, 2, 1, id="characters-not-bytes"),
]


@pytest.mark.parametrize("content, chars, word_count, lines", STATS)
def test_text_statistics(content, chars, word_count, lines):
    [d] = Pipeline().enrich().process(docs_of(content))
    m = d.metadata
    assert (m["char_count"], m["word_count"], m["line_count"]) == (chars, word_count, lines)
    assert d.content == content


# Long enough for the block-wise counting paths, with every White_Space character and neighbours of the
# multi-byte ones (same lead bytes, other characters).
STATS_ALPHABET = sorted(WHITESPACE) + list("ab.\u00e9\u0101\u1681\u2010\u201c\u202a\u2060\u3001\u3042\u65e5\U0001F600")


@settings(deadline=None, max_examples=MAX_EXAMPLES)
@given(st.lists(st.text(alphabet=st.sampled_from(STATS_ALPHABET), max_size=120), min_size=1, max_size=4))
def test_text_statistics_match_the_reference(contents):
    for d, content in zip(Pipeline().enrich().process(docs_of(*contents)), contents):
        t = ustrip(content)
        m = d.metadata
        assert (m["char_count"], m["word_count"], m["line_count"]) == (
            len(t), len(words(t)), t.count("\n") + 1 if t else 0), repr(content)


def test_min_chars_counts_characters_of_long_texts():
    text = "\u65e5" * 40 + "a" * 9  # 129 bytes, 49 characters
    assert kept(Pipeline().filter_min_chars(49), text) == [text]
    assert kept(Pipeline().filter_min_chars(50), text) == []
    assert kept(Pipeline().filter_max_chars(48), text) == []
    assert kept(Pipeline().filter_max_chars(49), text) == [text]


def reading_time(word_count):
    """word_count / 200 * 60 seconds, halves rounded away from zero, exactly."""
    return math.floor(Fraction(word_count * 60, 200) + Fraction(1, 2))


@pytest.mark.parametrize("word_count, seconds", [(0, 0), (1, 0), (2, 1), (5, 2), (100, 30), (105, 32), (815, 245),
                                                 (3235, 971)])
def test_reading_time(word_count, seconds):
    [d] = Pipeline().enrich().process(docs_of(" ".join(["w"] * word_count)))
    assert d.metadata["reading_time_secs"] == seconds == reading_time(word_count)


def test_chunk_ids_and_prefix():
    docs = docs_of("a", "b", "c")
    assert [d.metadata["chunk_id"] for d in Pipeline().enrich().process(docs)] == ["chunk_0", "chunk_1", "chunk_2"]
    assert Pipeline().enrich("doc-").process(docs)[2].metadata["chunk_id"] == "doc-2"
    assert Pipeline().enrich(id_prefix="").process(docs)[1].metadata["chunk_id"] == "1"


def test_prefix_survives_a_later_enrich_without_one():
    p = Pipeline().enrich("first-").enrich()
    assert p.process(docs_of("a"))[0].metadata["chunk_id"] == "first-0"
    assert p.enrich("second-").process(docs_of("a"))[0].metadata["chunk_id"] == "second-0"


def test_enrichment_replaces_existing_keys_and_keeps_others():
    old = {k: "old" for k in ENRICH_KEYS} | {"source": "s"}
    [d] = Pipeline().enrich().process([Document("hi", old)])
    assert d.metadata == {"source": "s", "chunk_hash": hashlib.sha256(b"hi").hexdigest(), "char_count": 2,
                          "word_count": 1, "line_count": 1, "reading_time_secs": 0, "chunk_id": "chunk_0"}


def test_bad_prefix():
    with pytest.raises(TypeError, match="^argument 'id_prefix':"):
        Pipeline().enrich(3)


# ------------------------------------------------------------------------------------------ stage order


def test_stage_order_does_not_depend_on_builder_order():
    contents = ["tiny", "alpha beta", "alpha beta", "  alpha beta ", "gamma delta", "epsilon zeta eta", "x"]
    forward = Pipeline().filter_min_chars(5).deduplicate().pack(30).enrich("p")
    backward = Pipeline().enrich("p").pack(30).deduplicate().filter_min_chars(5)
    a, b = forward.process(docs_of(*contents)), backward.process(docs_of(*contents))
    assert pairs(a) == pairs(b)
    # Filtered first, then de-duplicated, then packed; enrichment numbers the packed chunks.
    assert [d.content for d in a] == ["alpha beta\n\ngamma delta", "epsilon zeta eta"]
    assert [d.metadata["duplicate_count"] for d in a] == [3, 1]
    assert [d.metadata["chunk_id"] for d in a] == ["p0", "p1"]
    assert [d.metadata["chunk_hash"] for d in a] == [hashlib.sha256(d.content.encode()).hexdigest() for d in a]


def test_deduplication_runs_before_packing():
    # Packed first, "a\n\nb" and "a\n\nb" would be two identical chunks; de-duplicated first, "a" and "b"
    # repeat and leave one packed chunk.
    out = Pipeline().pack(100).deduplicate().process(docs_of("a", "b", "a", "b"))
    assert [d.content for d in out] == ["a\n\nb"]


def test_later_pack_replaces_earlier():
    out = Pipeline().pack(1).pack(100).process(docs_of("a", "b"))
    assert [d.content for d in out] == ["a\n\nb"]


def test_pack_uses_double_line_feed():
    out = Pipeline().pack(4).process(docs_of("a", "b", "c"))
    assert [d.content for d in out] == ["a\n\nb", "c"]


# ---------------------------------------------------------------------------------------------- parallel


PARALLEL_PIPELINES = [
    pytest.param(lambda: Pipeline().filter_min_chars(5).deduplicate(exact=False).pack(120).enrich("c-"), id="all"),
    pytest.param(lambda: Pipeline().deduplicate(case_sensitive=False).enrich(), id="no-packing"),
    pytest.param(lambda: Pipeline().filter_min_words(3).pack(300), id="no-dedup-no-enrich"),
    pytest.param(lambda: Pipeline().enrich(), id="enrich-only"),
]


@pytest.mark.parametrize("make", PARALLEL_PIPELINES)
def test_par_process_equals_process_on_chunked_text(make):
    # Enough chunks for the work to be spread over the pool.
    chunks = vortan.RecursiveChunker(chunk_size=40, overlap=8).chunk(SAMPLE_TEXT * 30)
    assert len(chunks) > 200
    p = make()
    assert pairs(p.par_process(chunks)) == pairs(p.process(chunks))


@settings(deadline=None, max_examples=MAX_EXAMPLES)
@given(st.lists(st.text(alphabet=st.sampled_from("ab \n\u00e9!"), max_size=8), max_size=40),
       st.integers(0, 20), st.booleans(), st.booleans())
def test_par_process_equals_process(contents, pack_size, dedup, enrich):
    p = Pipeline().filter_min_words(1)
    if dedup:
        p.deduplicate(exact=False)
    if pack_size:
        p.pack(pack_size)
    if enrich:
        p.enrich()
    docs = docs_of(*contents)
    assert pairs(p.par_process(docs)) == pairs(p.process(docs))


def test_process_does_not_change_the_pipeline_or_input():
    p = Pipeline().filter_min_chars(2).deduplicate().pack(50).enrich()
    docs = [Document(" ab ", {"k": 1}), Document("ab")]
    first = pairs(p.process(docs))
    assert pairs(p.par_process(docs)) == first == pairs(p.process(docs))
    assert pairs(docs) == [(" ab ", {"k": 1}), ("ab", {})]


@pytest.mark.parametrize("method", ["process", "par_process"])
@pytest.mark.parametrize("bad", ["text", [1], ({"content": "x"},), None], ids=["str", "int-item", "dict-item", "none"])
def test_process_argument_errors(method, bad):
    with pytest.raises(TypeError, match="^argument 'docs':"):
        getattr(Pipeline().enrich(), method)(bad)


@pytest.mark.parametrize("method, arg", [("filter_min_chars", "min_chars"), ("filter_max_chars", "max_chars"),
                                         ("filter_min_words", "min_words"), ("pack", "max_characters")])
def test_size_argument_errors(method, arg):
    with pytest.raises(TypeError, match=f"^argument '{arg}':"):
        getattr(Pipeline(), method)(2.5)
    with pytest.raises(OverflowError):
        getattr(Pipeline(), method)(-1)


def test_tuple_of_documents_is_accepted():
    assert [d.content for d in Pipeline().process(tuple(docs_of("a", "b")))] == ["a", "b"]


# ------------------------------------------------------------------------------------- stages composed by hand


def reference_filter(docs, min_chars, min_words):
    return [d for d in docs if len(ustrip(d.content)) >= min_chars and len(words(ustrip(d.content))) >= min_words]


def reference_dedup(docs, exact, case_sensitive):
    kept, position = [], {}
    for d in docs:
        key = ustrip(d.content)
        if not exact:
            key = " ".join(words(key))
        if not case_sensitive:
            key = key.lower()
        if not key:
            continue
        if key in position:
            kept[position[key]][1]["duplicate_count"] += 1
        else:
            position[key] = len(kept)
            kept.append((d.content, d.metadata | {"duplicate_count": 1}))
    return [Document(c, m) for c, m in kept]


def reference_enrich(docs, prefix):
    out = []
    for index, d in enumerate(docs):
        t = ustrip(d.content)
        n = len(words(t))
        out.append((d.content, d.metadata | {
            "chunk_hash": hashlib.sha256(t.encode("utf-8")).hexdigest(), "char_count": len(t), "word_count": n,
            "line_count": t.count("\n") + 1 if t else 0, "reading_time_secs": reading_time(n),
            "chunk_id": f"{prefix}{index}"}))
    return out


@settings(deadline=None, max_examples=MAX_EXAMPLES)
@given(st.lists(st.tuples(st.text(alphabet=st.sampled_from("aA b\n\u00e9\u3000"), max_size=10),
                          st.dictionaries(st.sampled_from(["page_number", "start_char", "doc_index"]),
                                          st.integers(0, 2), max_size=2)), max_size=25),
       st.integers(0, 4), st.integers(0, 2), st.booleans(), st.booleans(), st.integers(0, 25))
def test_pipeline_equals_its_stages_run_one_after_another(items, min_chars, min_words, exact, case_sensitive,
                                                          max_characters):
    docs = [Document(c, m) for c, m in items]
    expected = reference_filter(docs, min_chars, min_words)
    expected = reference_dedup(expected, exact, case_sensitive)
    expected = vortan.ChunkPacker(max_characters, "\n\n").pack(expected)
    expected = reference_enrich(expected, "p")
    p = (Pipeline().enrich("p").pack(max_characters).deduplicate(exact, case_sensitive).filter_min_words(min_words)
         .filter_min_chars(min_chars))
    assert pairs(p.process(docs)) == expected
    assert pairs(p.par_process(docs)) == expected
