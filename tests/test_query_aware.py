"""QueryAwareChunker: sentence scores against a query, hotspot and context windows."""

import math
import os

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import vortan
from conftest import EMPTY_INPUT, WHITESPACE, utf8_len
from test_sentence_paragraph import reference_sentences

MAX_EXAMPLES = int(os.environ.get("VORTAN_MAX_EXAMPLES", "100"))


def one(query, sentence, **kwargs):
    """The metadata of the single chunk of a one-sentence text."""
    (chunk,) = vortan.QueryAwareChunker(query, **kwargs).chunk(sentence)
    return chunk.metadata


# --------------------------------------------------------------------------------------------------- scoring

SCORES = [
    # query, sentence, score, matched terms
    pytest.param("cat", "The cat sat.", 0.833, ["cat"], id="share-plus-verbatim-bonus"),
    pytest.param("red apple", "An APPLE, red.", 0.667, ["apple", "red"], id="normalised-no-bonus"),
    pytest.param("big dog", "Big dog!", 1.0, ["big", "dog"], id="bonus-capped-at-1"),
    pytest.param("dog", "dog dog dog dog", 1.0, ["dog"], id="repeats-count-each-time"),
    pytest.param("dogs bark", "The dog barks.", 0.0, [], id="no-stemming"),
    pytest.param("a b c", "a b c", 0.0, [], id="one-letter-words-are-no-terms"),
    pytest.param("?! ...", "?! ... yes", 0.0, [], id="punctuation-query-has-no-terms"),
    pytest.param("", "Anything at all.", 0.0, [], id="empty-query"),
    pytest.param("AI", "Is (ai) safe?", 0.833, ["ai"], id="two-byte-term"),
    pytest.param("\u00c9T\u00c9 chaud", "L'\u00e9t\u00e9 est CHAUD.", 0.333, ["chaud"], id="only-word-ends-are-stripped"),
    pytest.param("\u00e9t\u00e9", "\u00c9t\u00e9 et hiver", 0.833, ["\u00e9t\u00e9"], id="unicode-term-and-bonus"),
    pytest.param("\u03bf\u03b4\u03bf\u03c2 \u03b4\u03c1\u03cc\u03bc\u03bf\u03c2", "\u039f\u0394\u039f\u03a3, \u039c\u0395\u0393\u0391\u039b\u0397.", 0.5,
                 ["\u03bf\u03b4\u03bf\u03c2"], id="final-sigma"),
    pytest.param("one two", "two one one three", 0.75, ["two", "one"], id="first-occurrence-order"),
    pytest.param("new york", "I love NEW  YORK.", 0.5, ["new", "york"], id="bonus-needs-the-exact-spacing"),
    pytest.param("x1 y2", "-- x1 --", 1.0, ["x1"], id="punctuation-words-are-dropped"),
]


@pytest.mark.parametrize("query, sentence, score, matched", SCORES)
def test_sentence_scores(query, sentence, score, matched):
    meta = one(query, sentence)
    assert meta["relevance_score"] == score
    assert meta["matched_terms"] == matched


def test_chunk_metadata():
    text = "The cat sat."
    meta = one("Cat?", text)
    assert meta == {
        "length": utf8_len(text),
        "chunk_index": 0,
        "query": "Cat?",
        "is_hotspot": True,
        "chunk_type": "hotspot",
        "relevance_score": 0.333,
        "matched_terms": ["cat"],
    }


# --------------------------------------------------------------------------------------------------- windows

# Sentence i is "s<i> ..." and mentions the query term only where marked.
def text_of(relevant, n):
    return " ".join(f"S{i} {'apple' if i in relevant else 'filler'} here." for i in range(n))


WINDOWS = [
    # relevant sentences, n, constructor kwargs, expected (start, end, kind) per chunk
    pytest.param(set(), 12, {}, [(0, 5, "context"), (4, 9, "context"), (8, 12, "context")], id="all-context"),
    pytest.param(set(range(6)), 6, {}, [(0, 2, "hotspot"), (1, 3, "hotspot"), (2, 4, "hotspot"), (3, 5, "hotspot"), (4, 6, "hotspot")], id="all-hotspot"),
    pytest.param({0}, 8, {}, [(0, 2, "hotspot"), (1, 6, "context"), (5, 8, "context")], id="kind-from-first-sentence"),
    pytest.param({3}, 8, {"context_sentences": 3}, [(0, 3, "context"), (2, 5, "context"), (4, 7, "context"), (6, 8, "context")], id="hotspot-inside-context"),
    pytest.param({2}, 6, {"context_sentences": 2}, [(0, 2, "context"), (1, 3, "context"), (2, 4, "hotspot"), (3, 5, "context"), (4, 6, "context")], id="mixed"),
    pytest.param(set(), 3, {}, [(0, 3, "context")], id="three-sentences-one-window"),
    pytest.param({0, 1, 2}, 5, {"hotspot_sentences": 3, "hotspot_overlap": 0}, [(0, 3, "hotspot"), (3, 5, "context")], id="hotspot-without-overlap"),
    pytest.param(set(), 3, {"context_sentences": 1}, [(0, 1, "context"), (1, 2, "context"), (2, 3, "context")], id="context-of-one-has-no-overlap"),
    pytest.param({0, 1}, 3, {"hotspot_sentences": 0, "hotspot_overlap": 5, "context_sentences": 0}, [(0, 1, "hotspot"), (1, 2, "hotspot"), (2, 3, "context")], id="zero-sizes-adjusted"),
    pytest.param(set(), 4, {"hotspot_overlap": 10**6}, [(0, 4, "context")], id="huge-overlap-clamped"),
    pytest.param(set(), 4, {"context_sentences": 2**64 - 1}, [(0, 4, "context")], id="huge-context"),
]


@pytest.mark.parametrize("relevant, n, kwargs, expected", WINDOWS)
def test_windows(relevant, n, kwargs, expected):
    text = text_of(relevant, n)
    sentences = text.split(" S")
    sentences = [sentences[0]] + ["S" + s for s in sentences[1:]]
    chunks = vortan.QueryAwareChunker("apple", **kwargs).chunk(text)
    assert [(c.content, c.metadata["chunk_type"]) for c in chunks] == [
        (" ".join(sentences[s:e]), kind) for s, e, kind in expected
    ]
    assert [c.metadata["chunk_index"] for c in chunks] == list(range(len(chunks)))
    assert all(c.metadata["is_hotspot"] == (c.metadata["chunk_type"] == "hotspot") for c in chunks)


def test_window_score_is_its_best_sentence_and_terms_are_united_in_order():
    text = "Nothing here. Pears and plums. Apples, pears. More filler text."
    (chunk,) = vortan.QueryAwareChunker("apples pears plums", context_sentences=5).chunk(text)
    assert chunk.metadata["chunk_type"] == "context"  # the first sentence decides the kind
    assert chunk.metadata["relevance_score"] == 1.0
    assert chunk.metadata["matched_terms"] == ["pears", "plums", "apples"]


@pytest.mark.parametrize(
    "threshold, kinds",
    [
        (0.0, ["hotspot"] * 3),
        (0.5, ["hotspot", "hotspot", "context"]),  # a tie is a hotspot
        (0.51, ["context"] * 3),
        (-math.inf, ["hotspot"] * 3),
        (math.inf, ["context"] * 3),
        (math.nan, ["context"] * 3),
    ],
    ids=["zero", "tie", "above", "-inf", "inf", "nan"],
)
def test_relevance_threshold(threshold, kinds):
    # Sentence scores: 0.5, 0.5, 0.0, 0.0 (no verbatim bonus); windows of 2 with overlap 1.
    text = "Apple pie. Apple tart. Plain bread. More bread."
    chunks = vortan.QueryAwareChunker("apple honey", context_sentences=2, relevance_threshold=threshold).chunk(text)
    assert [c.metadata["chunk_type"] for c in chunks] == kinds


def test_scores_are_rounded_to_three_decimals():
    meta = one("alpha", "alpha b2 c3 d4 e5 f6 g7")  # 1/7 + 0.5
    assert meta["relevance_score"] == round(1 / 7 + 0.5, 3)


# ---------------------------------------------------------------------------------------------- errors, types


@pytest.mark.parametrize("text", ["", " \n\t", "\u2003"])
def test_blank_text_is_empty_input(text):
    with pytest.raises(ValueError) as info:
        vortan.QueryAwareChunker("q").chunk(text)
    assert str(info.value) == EMPTY_INPUT


def test_query_is_required():
    with pytest.raises(TypeError):
        vortan.QueryAwareChunker()


@pytest.mark.parametrize(
    "kwargs, name",
    [
        ({"query": 5}, "query"),
        ({"query": None}, "query"),
        ({"query": "q", "relevance_threshold": "0.1"}, "relevance_threshold"),
        ({"query": "q", "hotspot_sentences": 2.0}, "hotspot_sentences"),
    ],
)
def test_constructor_refuses_wrong_kinds(kwargs, name):
    with pytest.raises(TypeError) as info:
        vortan.QueryAwareChunker(**kwargs)
    assert str(info.value).startswith(f"argument '{name}':")


def test_constructor_refuses_negative_counts():
    with pytest.raises(OverflowError):
        vortan.QueryAwareChunker("q", context_sentences=-1)


def test_integer_threshold_is_accepted():
    chunks = vortan.QueryAwareChunker("apple", relevance_threshold=1).chunk("Apple. Pear. Apple apple.")
    assert [c.metadata["chunk_type"] for c in chunks] == ["hotspot", "context"]


# ------------------------------------------------------------------------------------------ reference model
# For texts whose letters lower-case and classify alike in Python and in the Unicode tables (ASCII and a few
# Latin letters), the whole chunker written plainly.


def words_of(text):
    out, current = [], ""
    for ch in text:
        if ch in WHITESPACE:
            if current:
                out.append(current)
            current = ""
        else:
            current += ch
    return out + [current] if current else out


def normalise(word):
    w = word.lower()
    while w and not w[0].isalnum():
        w = w[1:]
    while w and not w[-1].isalnum():
        w = w[:-1]
    return w


def reference_chunks(text, query, hotspot=2, overlap=1, context=5, threshold=0.1):
    terms = {w for w in map(normalise, words_of(query)) if len(w.encode()) >= 2}
    sentences = reference_sentences(text)
    scored = []
    for sentence in sentences:
        words = [w for w in map(normalise, words_of(sentence)) if w]
        if not words or not terms:
            scored.append((0.0, []))
            continue
        hits = [w for w in words if w in terms]
        bonus = 0.5 if query.lower() in sentence.lower() else 0.0
        scored.append((min(len(hits) / len(words) + bonus, 1.0), list(dict.fromkeys(hits))))
    out, s, m = [], 0, len(sentences)
    context_overlap = 1 if context > 1 else 0
    while True:
        hot = scored[s][0] >= threshold
        size, step = (hotspot, hotspot - overlap) if hot else (context, context - context_overlap)
        e = min(m, s + size)
        best = max(score for score, _ in scored[s:e])
        matched = list(dict.fromkeys(t for _, terms_ in scored[s:e] for t in terms_))
        content = " ".join(sentences[s:e])
        out.append((content, {
            "length": utf8_len(content), "chunk_index": len(out), "query": query, "is_hotspot": hot,
            "chunk_type": "hotspot" if hot else "context",
            "relevance_score": math.floor(best * 1000 + 0.5) / 1000, "matched_terms": matched,
        }))
        if s + size >= m:
            return out
        s += step
        if s >= m:
            return out


VOCABULARY = ["apple", "Apple,", "pie", "PIE!", "(pie)", "tart", "a", "\u00e9t\u00e9", "x1", "--", "apple pie"]
texts = st.lists(
    st.tuples(st.lists(st.sampled_from(VOCABULARY), min_size=1, max_size=6), st.sampled_from([". ", "? ", "!\n"])),
    min_size=1,
    max_size=14,
).map(lambda parts: "".join(" ".join(words) + end for words, end in parts))


@settings(deadline=None, max_examples=MAX_EXAMPLES)
@given(
    text=texts,
    query=st.sampled_from(["apple pie", "Apple", "pie tart", "a", "x1 \u00e9t\u00e9", ""]),
    hotspot=st.integers(1, 4),
    overlap=st.integers(0, 3),
    context=st.integers(1, 6),
    threshold=st.sampled_from([0.0, 0.1, 0.3, 0.5, 0.8, 1.0]),
)
def test_reference_model_property(text, query, hotspot, overlap, context, threshold):
    overlap = min(overlap, hotspot - 1)
    chunker = vortan.QueryAwareChunker(query, hotspot, overlap, context, threshold)
    got = [(c.content, c.metadata) for c in chunker.chunk(text)]
    assert got == reference_chunks(text, query, hotspot, overlap, context, threshold)
