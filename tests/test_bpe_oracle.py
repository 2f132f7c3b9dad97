"""Property test: the encoder against the `tiktoken` package, used as an oracle.

The oracle is built offline from the rank files this repository embeds (data/bpe/*.tiktoken.gz) and the
published patterns and special tokens (tests/data/bpe_encodings.json), so it needs no download.
"""

import base64
import functools
import gzip
import json
import os
from pathlib import Path

import pytest

tiktoken = pytest.importorskip("tiktoken")
hypothesis = pytest.importorskip("hypothesis")
from hypothesis import given, settings, strategies as st  # noqa: E402

import vortan.vortan as native  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent
ENCODINGS = ["cl100k_base", "o200k_base", "p50k_base", "r50k_base"]
MAX_EXAMPLES = int(os.environ.get("VORTAN_MAX_EXAMPLES", "300"))


@functools.lru_cache(maxsize=None)
def oracle(name):
    meta = json.loads((Path(__file__).parent / "data" / "bpe_encodings.json").read_text(encoding="utf-8"))[name]
    ranks = {}
    for line in gzip.decompress((ROOT / "data" / "bpe" / f"{name}.tiktoken.gz").read_bytes()).splitlines():
        if line:
            token, rank = line.split()
            ranks[base64.b64decode(token)] = int(rank)
    return tiktoken.Encoding(name, pat_str=meta["pat_str"], mergeable_ranks=ranks,
                             special_tokens=meta["special_tokens"])


# Characters assigned long ago (so both regex engines' Unicode tables agree on them), from many scripts.
LETTERS = (
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ\u00e9\u00e8\u00e4\u00f6\u00fc\u00df\u00c9\u00d6\u0130\u0131"
    "\u017f\u01c5\u02b0"  # long s, a titlecase digraph, a modifier letter
    "\u03b1\u03b2\u03c3\u03c2\u0391\u03a3"  # Greek
    "\u0430\u0431\u0432\u0416\u042f"  # Cyrillic
    "\u0627\u0644\u0639\u0631\u0628"  # Arabic
    "\u05d0\u05d1\u05e9"  # Hebrew
    "\u0915\u0916\u093f\u094d"  # Devanagari (with a vowel sign and a virama)
    "\u0e01\u0e32\u0e48"  # Thai
    "\u65e5\u672c\u8a9e\u4e2d\u6587\u5b57"  # CJK
    "\u3042\u30a2\u30fc"  # kana
    "\ud55c\uad6d\uc5b4"  # Hangul
    "\u10d0\u0561\u1200"  # Georgian, Armenian, Ethiopic
)
DIGITS = "0123456789\u0660\u0661\u0966\u0967\u00bd\u2163\uff11"
SPACES = [" ", "  ", "\n", "\n\n", "\r\n", "\t", "\u00a0", "\u3000", "\u2028", "\u200b", "\x0b", "\x0c", "   \n "]
MARKS = "\u0301\u0308\u0323\u0336\u20dd"
EMOJI = ["\U0001F600", "\U0001F44D\U0001F3FD", "\U0001F468\u200d\U0001F469\u200d\U0001F467", "\U0001F1EF\U0001F1F5",
         "\u2764\ufe0f", "\U0001F680"]
PUNCT = list(".,;:!?-_/\\()[]{}<>\"'`~@#$%^&*+=|") + ["\u2019", "\u201c", "\u2026", "<|endoftext|>", "://"]
CONTRACTIONS = ["'s", "'t", "'re", "'ve", "'m", "'ll", "'d", "'S", "'T", "'RE", "'LL", "\u2019s", "n't", "'\u017f"]

fragment = st.one_of(
    st.text(alphabet=LETTERS, min_size=1, max_size=12),
    st.text(alphabet=DIGITS, min_size=1, max_size=7),
    st.sampled_from(SPACES),
    st.text(alphabet=MARKS, min_size=1, max_size=3),
    st.sampled_from(EMOJI),
    st.sampled_from(PUNCT),
    st.sampled_from(CONTRACTIONS),
)
texts = st.lists(fragment, max_size=40).map("".join)


@pytest.mark.parametrize("encoding", ENCODINGS)
@settings(max_examples=MAX_EXAMPLES, deadline=None, derandomize=True)
@given(text=texts)
def test_ids_match_tiktoken(encoding, text):
    assert native._encode_ordinary(encoding, text) == oracle(encoding).encode_ordinary(text)


@pytest.mark.parametrize("encoding", ENCODINGS)
@settings(max_examples=MAX_EXAMPLES // 3, deadline=None, derandomize=True)
@given(text=st.text(alphabet=st.characters(max_codepoint=0xFFFF, exclude_categories=("Cs", "Cn", "Co")), max_size=60))
def test_ids_match_tiktoken_on_random_bmp_text(encoding, text):
    assert native._encode_ordinary(encoding, text) == oracle(encoding).encode_ordinary(text)


def reference_windows(encoding, text, size, overlap):
    """Token windows the plain way: encode, slice the ids, decode each slice; None when a slice is not UTF-8."""
    enc = oracle(encoding)
    ids = enc.encode_ordinary(text)
    out, start = [], 0
    while True:
        end = min(len(ids), start + size)
        try:
            window = enc.decode_bytes(ids[start:end]).decode("utf-8")
        except UnicodeDecodeError:
            return None
        stripped = window.strip(" \t\n\r\x0b\x0c\x85\xa0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007"
                                "\u2008\u2009\u200a\u2028\u2029\u202f\u205f\u3000")
        if stripped:
            out.append((stripped, end - start))
        if end >= len(ids):
            return out
        start += size - overlap


@pytest.mark.parametrize("encoding", ["cl100k_base", "o200k_base"])
@settings(max_examples=MAX_EXAMPLES // 3, deadline=None, derandomize=True)
@given(text=texts, size=st.integers(1, 12), overlap_share=st.integers(0, 3))
def test_token_windows_match_decoded_id_slices(encoding, text, size, overlap_share):
    import vortan

    overlap = size * overlap_share // 4
    ids = oracle(encoding).encode_ordinary(text)
    chunker = vortan.TokenChunker(chunk_size=size, overlap=overlap, encoding=encoding)
    if not text.strip() or not ids:
        return
    want = reference_windows(encoding, text, size, overlap)
    try:
        got = [(d.content, d.metadata["token_count"]) for d in chunker.chunk(text)]
    except ValueError as error:
        assert want is None, str(error)
        assert str(error).startswith("Tokenizer error: Unable to decode into a valid UTF-8 string: ")
        return
    assert got == want
