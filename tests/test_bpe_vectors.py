"""The BPE encoder against reference token ids of the four published encodings (tests/data/bpe_vectors.jsonl,
computed with tiktoken's own core), and the pre-tokenization and merge edge cases."""

import json
from pathlib import Path

import pytest

import vortan
import vortan.vortan as native

ENCODINGS = ["cl100k_base", "o200k_base", "p50k_base", "r50k_base"]
VECTORS = Path(__file__).parent / "data" / "bpe_vectors.jsonl"


def load_vectors():
    with VECTORS.open(encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


@pytest.mark.parametrize("encoding", ENCODINGS)
def test_ids_match_the_reference_vectors(encoding):
    vectors = [v for v in load_vectors() if v["encoding"] == encoding]
    assert len(vectors) == 304
    mismatches = [v["text"] for v in vectors if native._encode_ordinary(encoding, v["text"]) != v["ids"]]
    assert mismatches == []
    chunker = vortan.TokenChunker(encoding=encoding)
    assert [chunker.count_tokens(v["text"]) for v in vectors] == [len(v["ids"]) for v in vectors]


# Long runs of one kind of character: a single pre-tokenized piece of a megabyte (letters) or long runs that
# the patterns cut differently per encoding. The merge must stay far from quadratic; the run finishing at all
# within the suite's time is the check, the token count checks the result.
LONG_RUNS = [
    pytest.param("a" * 1_000_000, id="letters"),
    pytest.param(" " * 1_000_000, id="spaces"),
    pytest.param("\n" * 300_000, id="newlines"),
    pytest.param("\u00e4" * 300_000, id="two-byte-letters"),
    pytest.param("!" * 300_000, id="punctuation"),
]


@pytest.mark.parametrize("text", LONG_RUNS)
@pytest.mark.parametrize("encoding", ["cl100k_base", "o200k_base", "r50k_base"])
def test_long_runs_encode_and_round_trip(encoding, text):
    ids = native._encode_ordinary(encoding, text)
    assert 0 < len(ids) <= len(text.encode("utf-8"))
    text += "x"
    n = vortan.TokenChunker(encoding=encoding).count_tokens(text)
    (chunk,) = vortan.TokenChunker(chunk_size=n, overlap=0, encoding=encoding).chunk(text)
    assert chunk.content == text.strip()
    assert chunk.metadata["token_count"] == n


@pytest.mark.parametrize("encoding", ENCODINGS)
def test_special_token_text_is_ordinary_text(encoding):
    ids = native._encode_ordinary(encoding, "<|endoftext|>")
    assert len(ids) > 1
    assert max(ids) < 50256 or encoding in ("cl100k_base", "o200k_base")
