"""The text side of tokenizer definitions (added tokens, normalizer, pre-tokenizer) next to the `tokenizers`
package's own, on the same documents, one thread.

    PYTHONPATH=python python bench/bench_hf_text.py --corpus ../shared/data/corpus [--repeat 3]

Both sides hand back Python lists of piece strings, so the figures include that conversion on both sides.
"""

import argparse
import json
import lzma
import time
from pathlib import Path

from tokenizers import Tokenizer

from vortan.vortan import _hf_pretokenize

DATA = Path(__file__).resolve().parent.parent / "tests" / "data" / "tokenizers"
NAMES = ["gpt2", "bert-base-uncased-pkgn", "t5-base", "albert-base-v2", "llama3", "gpt4o", "clip-vit-base-patch32"]


def load(name):
    plain = DATA / f"{name}.json"
    text = plain.read_text("utf-8") if plain.exists() else lzma.decompress((DATA / f"{name}.json.xz").read_bytes())
    return json.loads(text)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    # Documents of about 4 KB, cut at line ends, from the corpus's text and Markdown files.
    docs = []
    for sub in ("text", "markdown"):
        for path in sorted(Path(args.corpus, sub).rglob("*")):
            if not path.is_file():
                continue
            current = ""
            for line in path.read_text("utf-8", errors="replace").splitlines(keepends=True):
                current += line
                if len(current) >= 4000:
                    docs.append(current)
                    current = ""
            if current:
                docs.append(current)
    total = sum(len(d.encode()) for d in docs)
    print(f"{len(docs)} documents, {total / 1e6:.1f} MB")
    print(f"{'definition':26} {'tokenizers MB/s':>16} {'vortan MB/s':>12} {'ratio':>7}")
    for name in NAMES:
        definition = load(name)
        tok = Tokenizer.from_str(json.dumps(definition))
        norm, pre = tok.normalizer, tok.pre_tokenizer
        args_json = (json.dumps(definition.get("normalizer")) if definition.get("normalizer") else "",
                     json.dumps(definition.get("pre_tokenizer")) if definition.get("pre_tokenizer") else "",
                     json.dumps(definition.get("added_tokens") or []))

        def reference():
            for d in docs:
                text = norm.normalize_str(d) if norm else d
                if pre:
                    pre.pre_tokenize_str(text)

        def ours():
            for d in docs:
                _hf_pretokenize(*args_json, d)

        ours()  # builds and caches the pipeline
        best = {}
        for label, fn in (("ref", reference), ("ours", ours)):
            times = []
            for _ in range(args.repeat):
                start = time.perf_counter()
                fn()
                times.append(time.perf_counter() - start)
            best[label] = min(times)
        print(f"{name:26} {total / best['ref'] / 1e6:16.1f} {total / best['ours'] / 1e6:12.1f} "
              f"{best['ref'] / best['ours']:6.1f}x")


if __name__ == "__main__":
    main()
