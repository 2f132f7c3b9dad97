"""Shared objects under concurrent use: one chunker, pipeline or loader called from many Python threads at once,
next to the batch methods that run on the worker pool. Every thread must see exactly the sequential results.
(`make check-tsan` runs this file under ThreadSanitizer.)"""

from __future__ import annotations

import sys
import threading

import pytest

import vortan
from vortan import ChunkPipeline, DirectoryLoader, Document

from conftest import CHUNKER_FACTORIES, SAMPLE_TEXT, pairs

THREADS = 8

TEXTS = [f"Text number {i}. " + SAMPLE_TEXT[(i * 13) % 60 :] for i in range(12)] + [" ", ""]

EXTRA_FACTORIES = [
    pytest.param(lambda: vortan.TokenChunker(chunk_size=12, overlap=3), id="token"),
    pytest.param(lambda: vortan.TokenChunker(chunk_size=9, overlap=2, encoding="o200k_base"), id="token-o200k"),
    pytest.param(lambda: vortan.LateChunker(chunk_size=15, overlap=4), id="late"),
]


@pytest.fixture(autouse=True)
def frequent_switches():
    # Let threads interleave between calls as often as the interpreter allows.
    old = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(old)


def in_threads(work):
    """Runs `work(k)` on THREADS threads released together; returns the results in thread order."""
    barrier = threading.Barrier(THREADS)
    results = [None] * THREADS
    errors = []

    def run(k):
        try:
            barrier.wait()
            results[k] = work(k)
        except BaseException as exc:  # reported by the caller
            errors.append(exc)

    threads = [threading.Thread(target=run, args=(k,)) for k in range(THREADS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=300)
    assert not any(t.is_alive() for t in threads), "a thread did not finish"
    if errors:
        raise errors[0]
    return results


def chunk_all(chunker, texts):
    return [pairs(chunker.chunk(t)) if t.strip() else [] for t in texts]


@pytest.mark.parametrize("make_chunker", CHUNKER_FACTORIES + EXTRA_FACTORIES)
def test_one_chunker_from_many_threads(make_chunker):
    chunker = make_chunker()
    docs = [Document(t, {"n": i}) for i, t in enumerate(TEXTS)]
    expected = {
        "chunk": chunk_all(chunker, TEXTS),
        "chunk_documents": pairs(chunker.chunk_documents(docs)),
    }
    expected["par_chunk_texts"] = expected["chunk"]
    expected["par_chunk_documents"] = expected["chunk_documents"]
    operations = {
        "chunk": lambda: chunk_all(chunker, TEXTS),
        "chunk_documents": lambda: pairs(chunker.chunk_documents(docs)),
        "par_chunk_texts": lambda: [pairs(x) for x in chunker.par_chunk_texts(TEXTS)],
        "par_chunk_documents": lambda: pairs(chunker.par_chunk_documents(docs)),
    }
    names = list(operations)

    def work(k):
        # Each thread runs every operation twice, starting at a different one, so that all pairs meet.
        order = names[k % len(names) :] + names[: k % len(names)]
        return [(name, operations[name]()) for name in order * 2]

    for result in in_threads(work):
        for name, value in result:
            assert value == expected[name], name


def test_one_pipeline_from_many_threads():
    pipeline = ChunkPipeline().filter_min_chars(5).deduplicate(exact=False).pack(120).enrich(id_prefix="t")
    chunks = vortan.RecursiveChunker(chunk_size=40, overlap=8).chunk_documents(
        [Document(t, {"n": i}) for i, t in enumerate(TEXTS * 3)]
    )
    expected = pairs(pipeline.process(chunks))
    assert pairs(pipeline.par_process(chunks)) == expected

    def work(k):
        return [pairs(pipeline.par_process(chunks) if (k + i) % 2 else pipeline.process(chunks)) for i in range(3)]

    for result in in_threads(work):
        assert all(r == expected for r in result)


def test_one_directory_loader_from_many_threads(tmp_path):
    files = {
        "a.md": "# Title\n\n" + SAMPLE_TEXT + "\n\n## Sub\n\n" + SAMPLE_TEXT,
        "b.txt": SAMPLE_TEXT * 3,
        "c.json": '{"k": [1, 2, 3], "text": "' + "word " * 40 + '"}',
        "d.csv": "a,b\n" + "".join(f"{i},{i * i}\n" for i in range(30)),
        "e.html": "<div>\n<p>" + SAMPLE_TEXT + "</p>\n</div>\n",
        "sub/f.py": "def f(x):\n    return x + 1\n\n\nclass C:\n    pass\n" * 4,
        "sub/deeper/g.rs": "fn main() {\n    println!(\"hi\");\n}\n" * 4,
    }
    for rel, text in files.items():
        path = tmp_path / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")
    loader = DirectoryLoader(chunk_size=200, overlap=20)
    root = str(tmp_path)
    expected = {"load": pairs(loader.load(root)), "load_and_chunk": pairs(loader.load_and_chunk(root))}
    assert len(expected["load"]) == len(files)

    def work(k):
        name = "load" if k % 2 else "load_and_chunk"
        return name, pairs(getattr(loader, name)(root))

    for name, value in in_threads(work):
        assert value == expected[name], name
