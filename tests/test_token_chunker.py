"""TokenChunker: token windows, encoding names, the shared tokenizer, and windows that split a character."""

import threading

import pytest

import vortan
import vortan.vortan as native
from conftest import EMPTY_INPUT, invalid_chunk_size, invalid_overlap, utf8_len

PROSE = "The quick brown fox jumps over the lazy dog. It was not amused, and neither was the cat."


def ids_of(text, encoding="cl100k_base"):
    return native._encode_ordinary(encoding, text)


def test_count_tokens():
    chunker = vortan.TokenChunker()
    assert chunker.count_tokens("") == 0
    assert chunker.count_tokens(PROSE) == len(ids_of(PROSE))
    assert chunker.count_tokens("<|endoftext|>") == len(ids_of("<|endoftext|>")) > 1


@pytest.mark.parametrize("text", ["", "   ", "\n\t \u3000"])
def test_blank_text_is_empty_input(text):
    with pytest.raises(ValueError, match=f"^{EMPTY_INPUT}$"):
        vortan.TokenChunker().chunk(text)


@pytest.mark.parametrize(
    "size, overlap, message",
    [
        pytest.param(0, 0, invalid_chunk_size(0), id="zero-size"),
        pytest.param(10, 10, invalid_overlap(10, 10), id="overlap-equal"),
        pytest.param(10, 11, invalid_overlap(10, 11), id="overlap-above"),
    ],
)
def test_settings_are_checked_at_construction(size, overlap, message):
    with pytest.raises(ValueError) as info:
        vortan.TokenChunker(chunk_size=size, overlap=overlap)
    assert str(info.value) == message


def test_short_text_is_one_chunk_with_its_token_count():
    (chunk,) = vortan.TokenChunker(chunk_size=512, overlap=50).chunk(PROSE)
    assert chunk.content == PROSE
    assert chunk.metadata == {"token_count": len(ids_of(PROSE)), "length": utf8_len(PROSE), "chunk_index": 0,
                              "encoding": "cl100k_base"}


def test_windows_overlap_by_the_given_number_of_tokens():
    # " a" is one token, so the windows are easy to read back: 11 tokens, size 5, overlap 2.
    text = "".join(f" {w}" for w in "one two three four five six seven eight nine ten eleven".split())
    ids = ids_of(text)
    assert len(ids) == 11
    chunks = vortan.TokenChunker(chunk_size=5, overlap=2).chunk(text)
    words = text.split()
    assert [c.content for c in chunks] == [" ".join(words[0:5]), " ".join(words[3:8]), " ".join(words[6:11])]
    assert [c.metadata["token_count"] for c in chunks] == [5, 5, 5]
    assert [c.metadata["chunk_index"] for c in chunks] == [0, 1, 2]


def test_whitespace_only_window_is_skipped_without_using_an_index():
    text = "alpha" + "\n" * 40 + " " * 41 + "beta"
    ids = ids_of(text)
    chunks = vortan.TokenChunker(chunk_size=1, overlap=0).chunk(text)
    assert [c.content for c in chunks] == ["alpha", "beta"]
    assert [c.metadata["chunk_index"] for c in chunks] == [0, 1]
    assert len(ids) > 2


@pytest.mark.parametrize(
    "name, canonical",
    [
        pytest.param("CL100K-BASE", "cl100k_base", id="upper-hyphen"),
        pytest.param("cl100k", "cl100k_base", id="short"),
        pytest.param("gpt-4o", "o200k_base", id="gpt-4o"),
        pytest.param("GPT-4", "cl100k_base", id="gpt-4"),
        pytest.param("gpt-3.5-turbo", "cl100k_base", id="gpt-3.5"),
        pytest.param("p50k", "p50k_base", id="p50k"),
        pytest.param("R50K_BASE", "r50k_base", id="r50k"),
    ],
)
def test_encoding_names(name, canonical):
    (chunk,) = vortan.TokenChunker(encoding=name).chunk(PROSE)
    assert chunk.metadata["encoding"] == canonical
    assert chunk.metadata["token_count"] == len(ids_of(PROSE, canonical))


@pytest.mark.parametrize("name, reported", [("bogus-enc", "bogus_enc"), ("Foo-Bar", "foo_bar"), ("", "")])
def test_unknown_encoding_is_refused_with_the_normalised_name(name, reported):
    with pytest.raises(ValueError) as info:
        vortan.TokenChunker(encoding=name)
    assert str(info.value) == f"Unsupported encoding: {reported}"


def test_window_that_splits_an_emoji_fails_and_returns_nothing():
    text = "\U0001F600" * 5  # each emoji is several tokens in cl100k_base
    assert len(ids_of(text)) > 5
    with pytest.raises(ValueError, match="^Tokenizer error: .*UTF-8"):
        vortan.TokenChunker(chunk_size=3, overlap=0).chunk(text)
    with pytest.raises(ValueError, match="^Tokenizer error: "):
        vortan.TokenChunker(chunk_size=3, overlap=0).par_chunk_texts(["fine text", text])


def test_windows_decode_back_to_the_text():
    text = (PROSE + " \u65e5\u672c\u8a9e\u306e\u6587\u7ae0\u3002 caf\u00e9 na\u00efve. ") * 20
    n = len(ids_of(text))
    chunks = vortan.TokenChunker(chunk_size=n, overlap=0).chunk(text)
    assert [c.content for c in chunks] == [text.strip()]


@pytest.mark.parametrize("method", ["par_chunk_texts", "chunk_documents"])
def test_batches_agree_with_single_calls(method):
    chunker = vortan.TokenChunker(chunk_size=7, overlap=2)
    texts = [PROSE, PROSE.upper(), "short"]
    if method == "par_chunk_texts":
        got = [[(d.content, d.metadata) for d in docs] for docs in chunker.par_chunk_texts(texts)]
        want = [[(d.content, d.metadata) for d in chunker.chunk(t)] for t in texts]
    else:
        got = [(d.content, d.metadata) for d in chunker.par_chunk_documents([vortan.Document(t) for t in texts])]
        want = [(d.content, d.metadata) for d in chunker.chunk_documents([vortan.Document(t) for t in texts])]
    assert got == want


def test_concurrent_first_use_builds_one_working_tokenizer():
    # Threads racing to build chunkers of every encoding all get working chunkers.
    results, errors = [], []

    def build(name):
        try:
            results.append((name, vortan.TokenChunker(encoding=name).count_tokens(PROSE)))
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    names = ["cl100k_base", "o200k_base", "p50k_base", "r50k_base"] * 4
    threads = [threading.Thread(target=build, args=(n,)) for n in names]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    assert sorted(set(results)) == sorted({(n, len(ids_of(PROSE, n))) for n in names})


@pytest.mark.parametrize(
    "kwargs, error",
    [
        pytest.param({"chunk_size": -1}, OverflowError, id="negative-size"),
        pytest.param({"chunk_size": 1.5}, TypeError, id="float-size"),
        pytest.param({"encoding": 5}, TypeError, id="int-encoding"),
    ],
)
def test_argument_conversion(kwargs, error):
    with pytest.raises(error):
        vortan.TokenChunker(**kwargs)


def test_count_tokens_refuses_non_text():
    with pytest.raises(TypeError, match="argument 'text'"):
        vortan.TokenChunker().count_tokens(b"bytes")
