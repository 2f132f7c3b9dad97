#!/usr/bin/env python3
"""vortan's tokenizer.json interpreter and HFTokenChunker against Hugging Face `tokenizers` and langchain, in one process.

Sections, all on the same texts:

1. Counting: ``HFTokenChunker.count_tokens`` against ``tokenizers.Tokenizer.encode(text, add_special_tokens=False)``
   on one thread (``RAYON_NUM_THREADS=1``, ``TOKENIZERS_PARALLELISM=false``) for a byte-level BPE (gpt2), a
   WordPiece (bert-base-uncased) and a Unigram (t5-base) definition, in MB/s, with the ratio (goal: at least
   1.5x). The counts are compared too.
2. Loading the largest definition (gemma3, 33 MB): ``HFTokenChunker.from_json`` against
   ``tokenizers.Tokenizer.from_str`` on the same string (goal: faster).
3. Chunking: ``HFTokenChunker(chunk_size=512, overlap=50).chunk`` against langchain-text-splitters'
   ``CharacterTextSplitter.from_huggingface_tokenizer`` (chunk_size=512, chunk_overlap=50, the same definition
   wrapped in a transformers ``PreTrainedTokenizerFast``) (goal: at least 5x).

Input: ``--corpus PATH`` (prose from PATH/text, code from PATH/python), or the small sample in bench/data/text
plus this repository's own Python sources. Benchmarks only: nothing here asserts a timing.
"""

from __future__ import annotations

import argparse
import lzma
import os
import sys
import time
from pathlib import Path

os.environ["RAYON_NUM_THREADS"] = "1"
os.environ["TOKENIZERS_PARALLELISM"] = "false"

BENCH_DIR = Path(__file__).resolve().parent
REPO = BENCH_DIR.parent
if (REPO / "python" / "vortan").is_dir() and any((REPO / "python" / "vortan").glob("vortan*.so")):
    sys.path.insert(0, str(REPO / "python"))

import vortan  # noqa: E402

DEFINITIONS = REPO / "tests" / "data" / "tokenizers"
COUNTED = [("gpt2", "byte-level BPE"), ("bert-base-uncased-pkgn", "WordPiece"), ("t5-base", "Unigram")]
LARGEST = "gemma3"
CHUNKED = "gpt2"
GOAL_COUNT = 1.5
GOAL_CHUNK = 5.0


def definition_text(name: str) -> str:
    plain = DEFINITIONS / f"{name}.json"
    if plain.exists():
        return plain.read_text(encoding="utf-8")
    return lzma.decompress((DEFINITIONS / f"{name}.json.xz").read_bytes()).decode("utf-8")


def read_capped(paths: list[Path], cap: int) -> list[str]:
    texts, size = [], 0
    for p in paths:
        try:
            text = p.read_text(encoding="utf-8")
        except (OSError, UnicodeDecodeError):
            continue
        texts.append(text)
        size += len(text.encode("utf-8"))
        if size >= cap:
            break
    return texts


def load_texts(corpus: str | None, cap: int) -> dict[str, list[str]]:
    if corpus:
        root = Path(corpus).expanduser().resolve()
        prose = sorted(p for p in (root / "text").rglob("*.txt") if not p.name.startswith(("ja__", "zh_", "ko__")))
        code = sorted((root / "python").rglob("*.py"))
    else:
        prose = sorted((BENCH_DIR / "data" / "text").glob("*.txt"))
        code = sorted((REPO / "python").rglob("*.py")) + sorted((REPO / "tests").glob("*.py"))
    return {"prose": split_documents(read_capped(prose, cap)), "code": split_documents(read_capped(code, cap))}


def split_documents(texts: list[str], size: int = 20_000) -> list[str]:
    """Documents of about `size` characters, cut at line ends: the size a RAG pipeline hands over at once."""
    out = []
    for text in texts:
        start = 0
        while start < len(text):
            end = text.find("\n", start + size)
            end = len(text) if end < 0 else end + 1
            out.append(text[start:end])
            start = end
    return out


def best_of(fn, runs: int) -> float:
    fn()  # warm-up
    best = float("inf")
    for _ in range(runs):
        t = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t)
    return best


def mb(texts: list[str]) -> float:
    return sum(len(t.encode("utf-8")) for t in texts) / 1e6


def section_count(texts: dict[str, list[str]], runs: int) -> None:
    from tokenizers import Tokenizer

    print("\n== Counting tokens, one thread (MB/s) ==")
    print(f"{'definition':<24}{'model':<16}{'text':<7}{'vortan':>9}{'tokenizers':>12}{'ratio':>8}  counts")
    for name, kind in COUNTED:
        definition = definition_text(name)
        ours = vortan.HFTokenChunker.from_json(definition)
        ref = Tokenizer.from_str(definition)
        ref.no_truncation()
        ref.no_padding()
        for label, docs in texts.items():
            size = mb(docs)
            t_ours = best_of(lambda: [ours.count_tokens(d) for d in docs], runs)
            t_ref = best_of(lambda: [len(ref.encode(d, add_special_tokens=False).ids) for d in docs], runs)
            same = sum(ours.count_tokens(d) == len(ref.encode(d, add_special_tokens=False).ids) for d in docs)
            ratio = t_ref / t_ours
            flag = "" if ratio >= GOAL_COUNT else f"  (goal {GOAL_COUNT}x)"
            print(f"{name:<24}{kind:<16}{label:<7}{size / t_ours:>9.2f}{size / t_ref:>12.2f}{ratio:>7.2f}x"
                  f"  {same}/{len(docs)} equal{flag}")


def section_load(runs: int) -> None:
    from tokenizers import Tokenizer

    definition = definition_text(LARGEST)
    print(f"\n== Loading {LARGEST} ({len(definition.encode('utf-8')) / 1e6:.1f} MB of JSON), best of {runs} ==")
    t_ours = best_of(lambda: vortan.HFTokenChunker.from_json(definition), runs)
    t_ref = best_of(lambda: Tokenizer.from_str(definition), runs)
    print(f"vortan HFTokenChunker.from_json   {t_ours * 1000:8.1f} ms")
    print(f"tokenizers Tokenizer.from_str     {t_ref * 1000:8.1f} ms")
    print(f"ratio                             {t_ref / t_ours:8.2f}x (goal: faster)")


def section_chunk(texts: dict[str, list[str]], runs: int) -> None:
    try:
        from langchain_text_splitters import CharacterTextSplitter
        from transformers import PreTrainedTokenizerFast
    except ImportError as error:
        print(f"\n== Chunking: skipped ({error}; install langchain-text-splitters and transformers) ==")
        return
    import logging

    from tokenizers import Tokenizer

    # The splitter logs every chunk over the size (a paragraph longer than 512 tokens); keep the output readable.
    logging.getLogger("langchain_text_splitters").setLevel(logging.ERROR)
    definition = definition_text(CHUNKED)
    ref = Tokenizer.from_str(definition)
    ref.no_truncation()
    ref.no_padding()
    splitter = CharacterTextSplitter.from_huggingface_tokenizer(
        PreTrainedTokenizerFast(tokenizer_object=ref), chunk_size=512, chunk_overlap=50)
    ours = vortan.HFTokenChunker.from_json(definition, chunk_size=512, overlap=50)
    print(f"\n== Chunking with {CHUNKED}, 512 tokens, overlap 50 (MB/s) ==")
    print(f"{'text':<7}{'vortan':>9}{'langchain':>11}{'ratio':>8}  chunks (vortan / langchain)")
    for label, docs in texts.items():
        size = mb(docs)
        t_ours = best_of(lambda: [ours.chunk(d) for d in docs if d.strip()], runs)
        t_ref = best_of(lambda: [splitter.split_text(d) for d in docs], max(1, runs // 2))
        n_ours = sum(len(ours.chunk(d)) for d in docs if d.strip())
        n_ref = sum(len(splitter.split_text(d)) for d in docs)
        ratio = t_ref / t_ours
        flag = "" if ratio >= GOAL_CHUNK else f"  (goal {GOAL_CHUNK}x)"
        print(f"{label:<7}{size / t_ours:>9.2f}{size / t_ref:>11.2f}{ratio:>7.2f}x  {n_ours} / {n_ref}{flag}")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--corpus", help="corpus directory with text/ and python/ (default: bundled samples)")
    parser.add_argument("--bytes", type=int, default=1_000_000, help="bytes of text per kind (default 1 MB)")
    parser.add_argument("--runs", type=int, default=3, help="timed runs per measurement; the best is reported")
    parser.add_argument("--sections", default="count,load,chunk", help="comma-separated: count, load, chunk")
    args = parser.parse_args()
    texts = load_texts(args.corpus, args.bytes)
    print("texts: " + ", ".join(f"{k} {mb(v):.2f} MB in {len(v)} documents" for k, v in texts.items()))
    sections = set(args.sections.split(","))
    if "count" in sections:
        section_count(texts, args.runs)
    if "load" in sections:
        section_load(args.runs)
    if "chunk" in sections:
        section_chunk(texts, args.runs)


if __name__ == "__main__":
    main()
