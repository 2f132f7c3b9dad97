"""SemanticChunker: hashed bag-of-words embeddings, single-precision distances and the percentile cutoff."""

import math
import os

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import vortan
from conftest import EMPTY_INPUT, WHITESPACE, pairs, ustrip, utf8_len
from test_sentence_paragraph import reference_sentences

MAX_EXAMPLES = int(os.environ.get("VORTAN_MAX_EXAMPLES", "100"))

F32 = np.float32
DIMENSION = 256
MASK = (1 << 64) - 1


# ------------------------------------------------------------------------------------------- reference model
#
# Every float operation below is a NumPy float32 scalar operation, taken in the same order as the chunker's:
# sums run over the elements in index order, skipping only zeros (adding +0.0 leaves a sum unchanged).


def tokens(text):
    out, current = [], []
    for ch in text:
        if ch in WHITESPACE:
            if current:
                out.append("".join(current))
            current = []
        else:
            current.append(ch)
    if current:
        out.append("".join(current))
    return out


def token_element(token):
    h, any_kept = 5381, False
    for c in token.encode("utf-8"):
        if 65 <= c <= 90:
            c += 32
        if 97 <= c <= 122 or 48 <= c <= 57:
            h = (h * 33 + c) & MASK
            any_kept = True
    return h % DIMENSION if any_kept else None


def embed(text):
    """The vector as {element: value}, zeros left out."""
    counts = {}
    for token in tokens(text):
        e = token_element(token)
        if e is not None:
            counts[e] = counts.get(e, 0) + 1
    squares = F32(0)
    for e in sorted(counts):
        squares = F32(squares + F32(counts[e]) * F32(counts[e]))
    if not squares > 0:
        return {}
    norm = np.sqrt(squares)
    return {e: F32(F32(c) / norm) for e, c in counts.items()}


def distance(a, b):
    dot = sa = sb = F32(0)
    for e in sorted(set(a) | set(b)):
        x, y = a.get(e, F32(0)), b.get(e, F32(0))
        dot = F32(dot + x * y)
        sa = F32(sa + x * x)
        sb = F32(sb + y * y)
    if not (sa > 0 and sb > 0):
        return F32(1)
    d = F32(F32(1) - dot / (np.sqrt(sa) * np.sqrt(sb)))
    return min(max(d, F32(0)), F32(2))


def percentile_cutoff(distances, percentile):
    n = len(distances)
    position = F32(percentile) / F32(100) * F32(n - 1)
    if math.isnan(position) or position <= 0:
        index = 0
    else:
        index = min(math.floor(float(position) + 0.5), n - 1)  # halves away from zero
    return sorted(distances)[index]


def reference_chunks(text, percentile=90.0, min_size=100, max_size=2000, buffer_size=1):
    sentences = reference_sentences(text)
    m = len(sentences)
    if m < 2:
        return [(ustrip(text), {"length": utf8_len(ustrip(text)), "chunk_index": 0})]
    if buffer_size == 0:
        inputs = sentences
    else:
        inputs = [" ".join(sentences[max(0, i - buffer_size) : i + buffer_size + 1]) for i in range(m)]
    vectors = [embed(t) for t in inputs]
    distances = [distance(vectors[i], vectors[i + 1]) for i in range(m - 1)]
    cutoff = percentile_cutoff(distances, percentile)
    threshold = float(cutoff) if math.isfinite(cutoff) else None
    out, group, size = [], [], 0
    for k, sentence in enumerate(sentences):
        group.append(sentence)
        size += utf8_len(sentence) + 1
        if k == m - 1 or size >= max_size or (size >= min_size and distances[k] > cutoff):
            content = ustrip(" ".join(group))
            if content:
                meta = {
                    "length": utf8_len(content),
                    "sentence_count": len(group),
                    "chunk_index": len(out),
                    "cutoff_threshold": threshold,
                }
                out.append((content, meta))
            group, size = [], 0
    return out


# ------------------------------------------------------------------------------------------------- texts

TOPICS = (
    "The cat sat on the mat. Cats like warm mats and quiet rooms. A cat sleeps most of the day. "
    "Stock markets fell sharply on Monday. Investors sold bonds and shares. Trading volume hit a record. "
    "The recipe needs flour, butter and sugar. Bake the dough for twenty minutes. Let the bread cool first."
)
MIXED = (
    "Dr. Smith arrived at 3.14 p.m. today! Was it late? \u00c9l\u00e8ves et professeurs (\u65e5\u672c) "
    "arrived too... Then silence. CAT, cat and Cat! It's the cat's toy. --- ... !!! ???"
)
REPEATED = "Same words here. Same words here. Same words here. Other text now. Other text now."

CASES = [
    pytest.param(TOPICS, {}, id="defaults"),
    pytest.param(TOPICS, {"min_size": 0}, id="min-size-0"),
    pytest.param(TOPICS, {"percentile": 0.0, "min_size": 0}, id="percentile-0"),
    pytest.param(TOPICS, {"percentile": 50.0, "min_size": 50, "buffer_size": 0}, id="buffer-0"),
    pytest.param(TOPICS, {"percentile": 50.0, "min_size": 50, "buffer_size": 2}, id="buffer-2"),
    pytest.param(TOPICS, {"percentile": 75.0, "min_size": 0, "buffer_size": 50}, id="buffer-past-the-text"),
    pytest.param(TOPICS, {"percentile": 100.0, "min_size": 0}, id="percentile-100"),
    pytest.param(TOPICS, {"percentile": -20.0, "min_size": 0}, id="percentile-negative"),
    pytest.param(TOPICS, {"percentile": 250.0, "min_size": 0}, id="percentile-above-100"),
    pytest.param(TOPICS, {"percentile": math.nan, "min_size": 0}, id="percentile-nan"),
    pytest.param(TOPICS, {"percentile": 55.0, "min_size": 0, "max_size": 150}, id="max-size-150"),
    pytest.param(TOPICS, {"max_size": 0}, id="max-size-0"),
    pytest.param(MIXED, {"percentile": 40.0, "min_size": 10, "buffer_size": 0}, id="mixed-bytes"),
    pytest.param(REPEATED, {"percentile": 50.0, "min_size": 0, "buffer_size": 0}, id="repeated-sentences"),
]


@pytest.mark.parametrize("text, kwargs", CASES)
def test_chunks_match_the_reference_model(text, kwargs):
    chunks = vortan.SemanticChunker(**kwargs).chunk(text)
    assert pairs(chunks) == reference_chunks(text, **kwargs)


sentence_text = st.lists(
    st.tuples(
        st.lists(st.sampled_from(["cat", "Dog", "mat!", "sun", "rain", "3.5", "\u00e9t\u00e9", "--", "x"]), min_size=1, max_size=6),
        st.sampled_from([". ", "! ", "? ", ".\n", "... "]),
    ),
    min_size=1,
    max_size=12,
).map(lambda parts: "".join(" ".join(words) + end for words, end in parts))


@settings(deadline=None, max_examples=MAX_EXAMPLES)
@given(
    text=sentence_text,
    percentile=st.floats(-10, 110, allow_nan=False),
    min_size=st.integers(0, 60),
    max_size=st.integers(0, 200),
    buffer_size=st.integers(0, 3),
)
def test_reference_model_property(text, percentile, min_size, max_size, buffer_size):
    kwargs = dict(percentile=percentile, min_size=min_size, max_size=max_size, buffer_size=buffer_size)
    assert pairs(vortan.SemanticChunker(**kwargs).chunk(text)) == reference_chunks(text, **kwargs)


# ------------------------------------------------------------------------------------------------ edge cases


@pytest.mark.parametrize("text", ["", "   ", "\n\t\u3000"])
def test_blank_text_is_empty_input(text):
    with pytest.raises(ValueError) as info:
        vortan.SemanticChunker().chunk(text)
    assert str(info.value) == EMPTY_INPUT


@pytest.mark.parametrize("text", ["Only one sentence here", "  Only one sentence here  \n", "\u3000Only one sentence here."])
def test_one_sentence_gives_one_chunk_whose_length_is_its_content(text):
    # "length" counts the chunk's content, also when the text came with surrounding whitespace.
    (chunk,) = vortan.SemanticChunker().chunk(text)
    assert chunk.content == ustrip(text)
    assert chunk.metadata == {"length": utf8_len(chunk.content), "chunk_index": 0}


@pytest.mark.parametrize(
    "text, shared, words",
    [("alpha beta. alpha gamma.", 1, 2), ("alpha beta gamma. alpha delta epsilon.", 1, 3)],
    ids=["one-of-two", "one-of-three"],
)
def test_cutoff_threshold_is_a_widened_single_precision_value(text, shared, words):
    # Buffer 0, two sentences of distinct words sharing `shared`: each vector has `words` elements of
    # 1/sqrt(words). The exact distance is 1 - shared/words; single precision lands next to it.
    x = F32(1) / np.sqrt(F32(words))
    dot = squares = F32(0)
    for i in range(words):
        squares = F32(squares + x * x)
        if i < shared:
            dot = F32(dot + x * x)
    expected = F32(1) - dot / (np.sqrt(squares) * np.sqrt(squares))
    (chunk,) = vortan.SemanticChunker(buffer_size=0).chunk(text)
    threshold = chunk.metadata["cutoff_threshold"]
    assert type(threshold) is float
    assert threshold == float(expected)
    assert threshold != 1 - shared / words


def test_cutoff_threshold_is_the_same_on_every_chunk():
    chunks = vortan.SemanticChunker(percentile=50.0, min_size=0).chunk(TOPICS)
    assert len(chunks) > 1
    assert len({c.metadata["cutoff_threshold"] for c in chunks}) == 1


def test_sentences_without_letters_or_digits_are_at_distance_one():
    chunks = vortan.SemanticChunker(buffer_size=0, min_size=0).chunk("!!! ??? ... --- ***.")
    assert chunks[0].metadata["cutoff_threshold"] == 1.0


def test_identical_sentences_are_at_distance_zero():
    (chunk,) = vortan.SemanticChunker(buffer_size=0, min_size=0).chunk("Same words here. Same words here.")
    assert chunk.metadata["cutoff_threshold"] == pytest.approx(0.0, abs=1e-6)
    assert chunk.metadata["sentence_count"] == 2


def test_percentile_100_closes_only_on_size_and_at_the_end():
    big = vortan.SemanticChunker(percentile=100.0, min_size=0, max_size=10**9).chunk(TOPICS)
    assert [c.metadata["sentence_count"] for c in big] == [len(reference_sentences(TOPICS))]


def test_percentile_0_closes_after_every_larger_distance():
    sentences = reference_sentences(TOPICS)
    vectors = [embed(s) for s in sentences]
    distances = [distance(vectors[i], vectors[i + 1]) for i in range(len(sentences) - 1)]
    chunks = vortan.SemanticChunker(percentile=0.0, min_size=0, buffer_size=0).chunk(TOPICS)
    cuts = sum(1 for d in distances if d > min(distances))
    assert len(chunks) == cuts + 1
    assert chunks[0].metadata["cutoff_threshold"] == float(min(distances))


@pytest.mark.parametrize(
    "percentile, pick",
    [(-1.0, min), (-math.inf, min), (math.nan, min), (100.0, max), (101.0, max), (math.inf, max), (1e300, max)],
    ids=["-1", "-inf", "nan", "100", "101", "inf", "1e300"],
)
def test_percentiles_out_of_range_select_an_extreme(percentile, pick):
    sentences = reference_sentences(TOPICS)
    vectors = [embed(s) for s in sentences]
    distances = [distance(vectors[i], vectors[i + 1]) for i in range(len(sentences) - 1)]
    chunks = vortan.SemanticChunker(percentile=percentile, buffer_size=0).chunk(TOPICS)
    assert chunks[0].metadata["cutoff_threshold"] == float(pick(distances))


def test_max_size_zero_gives_one_sentence_per_chunk():
    chunks = vortan.SemanticChunker(max_size=0).chunk(TOPICS)
    assert [c.content for c in chunks] == reference_sentences(TOPICS)


def test_a_sentence_longer_than_max_size_is_never_cut():
    long = "word " * 100 + "end."
    chunks = vortan.SemanticChunker(max_size=50).chunk(long + " Short one. Tail here.")
    assert [c.content for c in chunks] == [long, "Short one. Tail here."]


def test_last_chunk_may_be_below_min_size():
    chunks = vortan.SemanticChunker(min_size=10**6, max_size=10**6).chunk(TOPICS)
    assert len(chunks) == 1


def test_huge_buffer_size_embeds_the_whole_text_for_every_sentence():
    text = " ".join(f"Sentence number {i} talks about topic {i % 7}." for i in range(400))
    whole = vortan.SemanticChunker(buffer_size=2**64 - 1, min_size=0).chunk(text)
    assert pairs(whole) == pairs(vortan.SemanticChunker(buffer_size=400, min_size=0).chunk(text))
    # Every window is the whole text, so all distances are 0 and nothing closes before max_size.
    assert whole[0].metadata["cutoff_threshold"] == 0.0


def test_batch_of_many_texts_matches_chunk():
    texts = [TOPICS, MIXED, REPEATED, "One sentence only"] * 40
    chunker = vortan.SemanticChunker(percentile=60.0, min_size=30)
    assert [pairs(x) for x in chunker.par_chunk_texts(texts)] == [pairs(chunker.chunk(t)) for t in texts]


# ------------------------------------------------------------------------------------------------ constructor


@pytest.mark.parametrize("percentile", [90, 90.0, True, np.float32(12.5), np.int64(3)], ids=repr)
def test_percentile_accepts_numbers(percentile):
    chunker = vortan.SemanticChunker(percentile=percentile)
    assert chunker.chunk(TOPICS)


@pytest.mark.parametrize("name, value", [("percentile", "90"), ("percentile", None), ("min_size", 1.5), ("buffer_size", "1")])
def test_constructor_refuses_wrong_kinds(name, value):
    with pytest.raises(TypeError) as info:
        vortan.SemanticChunker(**{name: value})
    assert str(info.value).startswith(f"argument '{name}':")


@pytest.mark.parametrize("kwargs", [{"min_size": -1}, {"max_size": 2**64}, {"percentile": 10**400}])
def test_constructor_out_of_range_is_an_overflow(kwargs):
    with pytest.raises(OverflowError):
        vortan.SemanticChunker(**kwargs)
