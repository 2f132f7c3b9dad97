"""A corpus chunked on a Dask cluster of worker processes equals DirectoryLoader's single-process result."""

from __future__ import annotations

import importlib.util
import json
import logging
import os
import sys
from pathlib import Path

import pytest

import vortan
from conftest import SAMPLE_TEXT, pairs
from pdfwriter import simple_pdf

pytest.importorskip("dask.bag")
distributed = pytest.importorskip("distributed")


def import_example():
    """The example module, loaded from its file without putting examples/ on the path: the worker processes
    cannot import it from there, as on a real cluster, and get it from the client."""
    path = Path(__file__).resolve().parent.parent / "examples" / "dask_chunking.py"
    spec = importlib.util.spec_from_file_location("dask_chunking", path)
    module = importlib.util.module_from_spec(spec)
    sys.modules["dask_chunking"] = module
    spec.loader.exec_module(module)
    return module


dask_chunking = import_example()

TIMEOUT = 120  # seconds; a run that cannot finish fails instead of hanging the suite

MARKDOWN = "# Guide\n\nSome intro text that is long enough.\n\n## Install\n\nRun the installer, then restart.\n"
PYTHON = "import sys\n\n\ndef main():\n    print(sys.argv)\n\n\nclass Tool:\n    def run(self):\n        return 1\n"
RUST = "fn main() {\n    println!(\"hi\");\n}\n\nstruct Point { x: i32 }\n"
HTML = "<html><body><h1>Title</h1><p>Para one with words.</p><h2>Next</h2><p>Para two.</p></body></html>"
CSV = "a,b,c\n" + "".join(f"{i},{i * i},row {i}\n" for i in range(30))


def write_corpus(root: Path) -> None:
    """A tree with every kind of file the loader picks a chunker for, plus files and folders it skips."""
    files = {
        "guide.md": MARKDOWN * 4,
        "README.MD": MARKDOWN,
        "notes.markdown": MARKDOWN,
        "page.html": HTML * 3,
        "old.htm": HTML,
        "data.json": json.dumps({"items": [{"id": i, "name": f"n{i}"} for i in range(40)]}),
        "table.csv": CSV,
        "table.tsv": CSV.replace(",", "\t"),
        "tool.py": PYTHON * 3,
        "main.rs": RUST * 3,
        "query.sql": "SELECT a, b FROM t WHERE a > 1;\n" * 20,
        "header.hpp": "int f();\nint g();\n" * 20,
        "plain.txt": SAMPLE_TEXT * 3,
        "Makefile": "all:\n\techo build\n" * 10,
        "blank.txt": " \n\t\u3000\n",
        "sub/deeper/more.md": MARKDOWN,
        "sub/deeper/code.go": "package main\n\nfunc main() {}\n" * 5,
        "sub/text.txt": "Lines of text.\n" * 60,
        "node_modules/skipped.md": MARKDOWN,
        "Target/skipped.txt": "excluded whatever the case",
        ".hidden/skipped.md": MARKDOWN,
        ".hidden.txt": "hidden file",
    }
    for i in range(12):
        files[f"many/file{i:02}.txt"] = f"File number {i}. " * (5 + i * 7)
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")
    pdf = simple_pdf([["First page of the report."], [], ["Third page, more words here.", "And a second line."]])
    (root / "report.pdf").write_bytes(pdf)
    (root / "sub" / "copy.pdf").write_bytes(pdf)
    (root / "link.md").symlink_to(root / "guide.md")


@pytest.fixture(scope="module")
def corpus(tmp_path_factory):
    root = tmp_path_factory.mktemp("corpus")
    write_corpus(root)
    return str(root)


@pytest.fixture(scope="module")
def client():
    """Two worker processes with one thread each; skips when this machine cannot start worker processes."""
    try:
        cluster = distributed.LocalCluster(
            n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
            silence_logs=logging.ERROR, worker_dashboard_address=None,
        )
    except Exception as error:  # noqa: BLE001 - any failure to start means no processes here
        pytest.skip(f"dask cannot start worker processes: {error}")
    with cluster, distributed.Client(cluster) as c:
        yield c


SETTINGS = [
    pytest.param({}, id="defaults"),
    pytest.param({"chunk_size": 120, "overlap": 20}, id="small-chunks"),
    pytest.param({"extensions": [".MD", "pdf", "csv"], "recursive": False, "chunk_size": 80, "overlap": 0},
                 id="filtered"),
    pytest.param({"excludes": ["many", "SUB"], "chunk_size": 200, "overlap": 199}, id="excludes"),
]


@pytest.mark.parametrize("settings", SETTINGS)
def test_distributed_run_equals_directory_loader(client, corpus, settings):
    expected = vortan.DirectoryLoader(**settings).load_and_chunk(corpus)
    got = dask_chunking.chunk_directory(corpus, files_per_partition=3, timeout=TIMEOUT, **settings)
    assert pairs(got) == pairs(expected)
    assert expected, "the corpus should give chunks"


def test_work_ran_in_the_worker_processes(client, corpus):
    got = dask_chunking.chunk_directory(corpus, files_per_partition=2, timeout=TIMEOUT)
    assert {"md", "pdf", "json", "csv", "rs", "py", "txt", ""} <= {c.metadata["file_extension"] for c in got}
    pids = client.run(os.getpid)
    assert len(set(pids.values())) == 2 and os.getpid() not in pids.values()
    # A worker imports vortan only to unpickle the chunkers it was sent and run the per-file tasks, and it has
    # the example module from the client's upload, not from the examples folder (not on its path).
    assert any(client.run(_has_module, "vortan").values())
    worker_files = set(client.run(_module_file, "dask_chunking").values())
    assert worker_files and dask_chunking.__file__ not in worker_files and None not in worker_files


def _has_module(name: str) -> bool:
    return name in sys.modules


def _module_file(name: str) -> str | None:
    module = sys.modules.get(name)
    return getattr(module, "__file__", None)


def test_file_list_matches_the_loader(corpus):
    files = dask_chunking.collect_files(corpus)
    loaded = vortan.DirectoryLoader().load(corpus)
    assert files == [d.metadata.get("file_path", d.metadata.get("source")) for d in loaded]


def test_a_failing_file_fails_the_run(client, tmp_path):
    (tmp_path / "good.txt").write_text("fine text", encoding="utf-8")
    (tmp_path / "bad.txt").write_bytes(b"not utf-8 \xff\xfe")
    with pytest.raises(ValueError):
        vortan.DirectoryLoader().load_and_chunk(str(tmp_path))
    with pytest.raises(UnicodeDecodeError):
        dask_chunking.chunk_directory(str(tmp_path), timeout=TIMEOUT)
