"""LateChunker: token spans of base chunks, byte offsets, and pooling of token embeddings."""

import math

import pytest

import vortan
import vortan.vortan as native
from conftest import EMPTY_INPUT, invalid_overlap, ustrip, utf8_len

TEXT = (
    "Late chunking embeds a whole document once. Then each chunk takes the mean of its token vectors.\n\n"
    "The spans say which tokens belong to which chunk. Offsets are in bytes of UTF-8, not characters.\n\n"
    "A third paragraph keeps the base chunker busy for a little longer than the others."
)


def spans_reference(text, chunks, offsets):
    """Reference for the spans and byte ranges of base chunks, written plainly."""
    total = len(offsets) - 1
    encoded = text.encode("utf-8")
    search = 0
    out = []
    for content in chunks:
        s = ustrip(content).encode("utf-8")
        if not s:
            out.append(None)
            continue
        b = encoded.find(s, search)
        if b < 0:
            b = encoded.find(s)
        if b < 0:
            start, end = 0, len(encoded)
        else:
            start, end = b, b + len(s)
            step = 1
            while b + step < len(encoded) and (encoded[b + step] & 0xC0) == 0x80:
                step += 1
            search = min(len(encoded), b + step)
        ts = sum(1 for o in offsets if o < start)
        te = min(sum(1 for o in offsets if o < end), total)
        if te <= ts:
            te = min(ts + 1, total)
        out.append((ts, te, start, end))
    return out


@pytest.fixture(scope="module")
def tiktoken_oracle():
    pytest.importorskip("tiktoken")
    from test_bpe_oracle import oracle

    return oracle


@pytest.mark.parametrize(
    "text, size, overlap",
    [
        pytest.param(TEXT, 120, 30, id="prose"),
        pytest.param("caf\u00e9 \u65e5\u672c\u8a9e \U0001F600\U0001F680 na\u00efve " * 12, 50, 10, id="multibyte"),
        pytest.param("  leading and trailing blanks are trimmed by the base chunker   \n\n  second  ", 30, 5,
                     id="trimmed-edges"),
        pytest.param("repeat. " * 40, 40, 16, id="repeated-chunks"),
    ],
)
def test_spans_and_offsets_follow_the_rules(tiktoken_oracle, text, size, overlap):
    enc = tiktoken_oracle("cl100k_base")
    ids = enc.encode_ordinary(text)
    offsets = [0]
    for tid in ids:
        raw = enc.decode_single_token_bytes(tid)
        try:
            raw.decode("utf-8")
            offsets.append(offsets[-1] + len(raw))
        except UnicodeDecodeError:
            offsets.append(offsets[-1])
    late = vortan.LateChunker(chunk_size=size, overlap=overlap)
    pairs = late.chunk_spans(text)
    base = vortan.RecursiveChunker(chunk_size=size, overlap=overlap).chunk(text)
    assert [d.content for d, _ in pairs] == [d.content for d in base]
    expected = spans_reference(text, [d.content for d in base], offsets)
    for i, ((doc, span), want) in enumerate(zip(pairs, expected)):
        ts, te, start, end = want
        assert span == (ts, te)
        m = doc.metadata
        assert (m["token_start"], m["token_end"], m["char_start"], m["char_end"]) == want
        assert m["token_count"] == max(te - ts, 0)  # a start past the undercounted offsets: end < start
        assert m["encoding"] == "cl100k_base"
        assert m["chunk_index"] == i
        assert m["length"] == utf8_len(doc.content)
    assert [d.metadata for d in late.chunk(text)] == [d.metadata for d, _ in pairs]


def test_one_chunk_covering_the_text_spans_all_tokens():
    text = "A short text."
    ((doc, span),) = vortan.LateChunker().chunk_spans(text)
    total = len(native._encode_ordinary("cl100k_base", text))
    assert span == (0, total)
    assert doc.metadata["token_count"] == total
    assert (doc.metadata["char_start"], doc.metadata["char_end"]) == (0, utf8_len(text))


def test_offsets_are_bytes_and_split_characters_count_zero():
    # The emoji is several tokens, none valid UTF-8 alone: the later offsets fall short by its 4 bytes.
    text = "\u00e9t\u00e9 \U0001F600 word " * 30
    pairs = vortan.LateChunker(chunk_size=40, overlap=0).chunk_spans(text)
    starts = [d.metadata["char_start"] for d, _ in pairs]
    assert starts == sorted(starts)
    assert starts[1] == text.encode("utf-8").find(ustrip(pairs[1][0].content).encode("utf-8"))
    token_starts = [s[0] for _, s in pairs]
    assert token_starts == sorted(token_starts)


def test_blank_text_and_base_chunker_errors():
    with pytest.raises(ValueError, match=f"^{EMPTY_INPUT}$"):
        vortan.LateChunker().chunk_spans(" \n ")
    with pytest.raises(ValueError) as info:
        vortan.LateChunker(chunk_size=10, overlap=10).chunk("some text")
    assert str(info.value) == invalid_overlap(10, 10)


@pytest.mark.parametrize("name", ["CL100K_BASE", "o200k_base", "P50K_BASE", "r50k_base"])
def test_encoding_names_are_case_insensitive(name):
    ((doc, _),) = vortan.LateChunker(encoding=name).chunk_spans("Hello there.")
    assert doc.metadata["encoding"] == name.lower()


@pytest.mark.parametrize("name, reported", [("gpt-4", "gpt-4"), ("CL100K-BASE", "cl100k-base"), ("x", "x")])
def test_unknown_encoding_names(name, reported):
    with pytest.raises(ValueError) as info:
        vortan.LateChunker(encoding=name)
    assert str(info.value) == (
        f"Unsupported encoding '{reported}'. Supported: cl100k_base, o200k_base, p50k_base, r50k_base")


EMB = [[1.0, 2.0, 2.0], [3.0, 0.0, 0.0], [0.0, 0.0, 4.0], [2.0, 2.0, 1.0]]


def close(a, b):
    return len(a) == len(b) and all(math.isclose(x, y, rel_tol=1e-6, abs_tol=1e-6) for x, y in zip(a, b))


@pytest.mark.parametrize(
    "start, end, want",
    [
        pytest.param(0, 2, [2.0, 1.0, 1.0], id="two-rows"),
        pytest.param(1, 1, [], id="empty-span"),
        pytest.param(3, 2, [], id="reversed"),
        pytest.param(4, 9, [], id="start-at-count"),
        pytest.param(2**64 - 1, 2**64 - 1, [], id="huge-start"),
        pytest.param(0, 2**64 - 1, [1.5, 1.0, 1.75], id="end-far-beyond"),
    ],
)
def test_pool_span_plain_mean(start, end, want):
    assert close(vortan.LateChunker(normalize=False).pool_span(EMB, start, end), want)


def test_pool_span_normalised_and_zero_mean():
    late = vortan.LateChunker()
    v = late.pool_span(EMB, 0, 1)
    assert close(v, [1 / 3, 2 / 3, 2 / 3])
    assert late.pool_span([[0.0, 0.0], [0.0, 0.0]], 0, 2) == [0.0, 0.0]


def test_uneven_rows_use_the_first_rows_length():
    late = vortan.LateChunker(normalize=False)
    assert close(late.pool_span([[2.0, 4.0], [2.0], [2.0, 2.0, 9.0]], 0, 3), [2.0, 2.0])
    assert late.pool_span([[], [1.0]], 0, 2) == []


def test_pool_spans_and_pool_embeddings_keep_input_order():
    late = vortan.LateChunker(normalize=False)
    spans = [(2, 4), (0, 1), (5, 6), (0, 4)]
    pooled = late.pool_spans(EMB, spans)
    assert [close(a, late.pool_span(EMB, *s)) for a, s in zip(pooled, spans)] == [True] * 4
    chunks = [vortan.Document("x", {"token_start": 2, "token_end": 4}), vortan.Document("no span"),
              vortan.Document("y", {"token_start": -1, "token_end": "3"}), vortan.Document("z", {"token_end": 1})]
    got = late.pool_embeddings(EMB, chunks)
    assert close(got[0], late.pool_span(EMB, 2, 4))
    assert got[1] == [] and got[2] == []
    assert close(got[3], EMB[0])


def test_pool_embeddings_over_chunk_spans():
    text = TEXT
    late = vortan.LateChunker(chunk_size=120, overlap=0, normalize=False)
    pairs = late.chunk_spans(text)
    total = len(native._encode_ordinary("cl100k_base", text))
    emb = [[float(i), 1.0] for i in range(total)]
    pooled = late.pool_embeddings(emb, [d for d, _ in pairs])
    for (doc, (s, e)), vec in zip(pairs, pooled):
        assert close(vec, [(s + e - 1) / 2, 1.0])


def test_numpy_arrays_pool_like_lists():
    np = pytest.importorskip("numpy")
    late = vortan.LateChunker()
    spans = [(0, 2), (1, 4), (3, 3)]
    want = late.pool_spans(EMB, spans)
    for array in (np.array(EMB, dtype=np.float32), np.array(EMB, dtype=np.float64),
                  np.asfortranarray(np.array(EMB, dtype=np.float32)),
                  np.array([row + [7.0] for row in EMB], dtype=np.float64)[:, :3],
                  np.array(EMB[::-1], dtype=np.float32)[::-1]):
        assert [close(a, b) for a, b in zip(late.pool_spans(array, spans), want)] == [True] * 3
        assert close(late.pool_span(array, 0, 4), late.pool_span(EMB, 0, 4))
        docs = [vortan.Document("a", {"token_start": 1, "token_end": 3})]
        assert close(late.pool_embeddings(array, docs)[0], late.pool_span(EMB, 1, 3))


@pytest.mark.parametrize(
    "bad",
    [
        pytest.param("text", id="str"),
        pytest.param([[1.0, "x"]], id="str-element"),
        pytest.param([1.0, 2.0], id="flat-list"),
        pytest.param(None, id="none"),
    ],
)
def test_bad_embeddings_are_type_errors(bad):
    with pytest.raises(TypeError, match="argument 'token_embeddings'"):
        vortan.LateChunker().pool_span(bad, 0, 1)


def test_bad_arrays_are_type_errors():
    np = pytest.importorskip("numpy")
    late = vortan.LateChunker()
    for bad in (np.zeros(3, dtype=np.float32), np.zeros((2, 2, 2)), np.zeros((2, 2), dtype=np.int64)):
        with pytest.raises(TypeError, match="argument 'token_embeddings'"):
            late.pool_span(bad, 0, 1)


def test_nan_propagates_without_failing():
    late = vortan.LateChunker()
    v = late.pool_span([[float("nan"), 1.0], [1.0, 1.0]], 0, 2)
    assert math.isnan(v[0])


@pytest.mark.parametrize(
    "spans, error",
    [
        pytest.param([(1, 2, 3)], TypeError, id="triple"),
        pytest.param([(-1, 2)], OverflowError, id="negative"),
        pytest.param([(0, 2.5)], TypeError, id="float"),
        pytest.param("ab", TypeError, id="str"),
    ],
)
def test_bad_spans(spans, error):
    with pytest.raises(error):
        vortan.LateChunker().pool_spans(EMB, spans)
