"""Chunk a directory tree on a Dask cluster, with the same result as ``DirectoryLoader.load_and_chunk``.

The client walks the tree and picks the files exactly as ``DirectoryLoader`` does; a ``dask.bag`` over the file
list runs on the workers, each file read and chunked there by the chunker that suits its extension. The chunkers
are built once on the client and shipped to the workers pickled, so every worker process holds its own copy.
The chunks come back in walk order, equal to what ``DirectoryLoader(...).load_and_chunk(root)`` returns in one
process.

    python examples/dask_chunking.py DOCS_DIR                          # a local cluster of worker processes
    python examples/dask_chunking.py DOCS_DIR --scheduler tcp://scheduler:8786

On a real cluster the files must be readable by the workers under the same paths (a shared file system), and
every worker needs ``vortan`` installed; this file is sent to the workers by ``chunk_directory``. Nothing else changes: ``Client("tcp://scheduler:8786")`` replaces the
``LocalCluster``.
"""

from __future__ import annotations

import argparse
import os
import pathlib
import sys
import time
from collections.abc import Sequence

import dask
import dask.bag as db
import vortan

# The names DirectoryLoader always skips, compared ignoring ASCII case.
DEFAULT_EXCLUDES = (
    ".git", ".venv", "target", "node_modules", "__pycache__", ".idea", ".vscode", ".agents", ".gemini", ".codex",
)

CODE_LANGUAGES = {
    "rs": "rust", "py": "python", "js": "javascript", "ts": "typescript", "go": "go", "java": "java", "sql": "sql",
    "c": "cpp", "h": "cpp", "cc": "cpp", "cpp": "cpp", "cxx": "cpp", "hpp": "cpp",
}


class FileChunkers:
    """The chunker for each file extension, chosen as ``DirectoryLoader`` chooses it. Picklable, so it can be
    built once and shipped to the workers."""

    def __init__(self, chunk_size: int = 1000, overlap: int = 150):
        markdown = vortan.MarkdownChunker(chunk_size, overlap, include_header_in_content=True)
        html = vortan.HtmlChunker(chunk_size, overlap)
        table = vortan.TableChunker(chunk_size, rows_per_chunk=None, overlap_rows=1, format="auto")
        self.by_extension = {"md": markdown, "markdown": markdown, "html": html, "htm": html, "csv": table,
                             "tsv": table, "json": vortan.JsonChunker(max_size=chunk_size)}
        for extension, language in CODE_LANGUAGES.items():
            self.by_extension[extension] = vortan.CodeChunker(language, chunk_size, overlap)
        # Plain text and PDF pages.
        self.recursive = vortan.RecursiveChunker(chunk_size, overlap)
        self.pdf = vortan.PDFLoader()

    def chunk_file(self, path: str) -> list[vortan.Document]:
        """The chunks of one file, with the file's path, name, extension and size added to each."""
        name = os.path.basename(path)
        extension = _extension(name).lower()
        size = _size(path)
        if extension == "pdf":
            chunks = self.recursive.chunk_documents(self.pdf.load_pages(path))
        else:
            with open(path, encoding="utf-8", newline="") as f:
                text = f.read()
            if _is_blank(text):
                return []
            chunks = self.by_extension.get(extension, self.recursive).chunk(text)
        keys = {"file_path": path, "file_name": name, "file_extension": extension, "file_size_bytes": size}
        return [vortan.Document(c.content, {**c.metadata, **keys}) for c in chunks]


# Unicode White_Space, the engine's notion of blank (str.isspace() also counts U+001C..U+001F).
_WHITE_SPACE = frozenset(
    "\t\n\x0b\x0c\r \x85\xa0\u1680" + "".join(map(chr, range(0x2000, 0x200B))) + "\u2028\u2029\u202f\u205f\u3000"
)


def _is_blank(text: str) -> bool:
    return all(c in _WHITE_SPACE for c in text)


def _extension(name: str) -> str:
    stem, dot, extension = name.rpartition(".")
    return extension if dot and stem else ""


def _size(path: str) -> int:
    try:
        return os.path.getsize(path)
    except OSError:
        return 0


def collect_files(root: str, recursive: bool = True, extensions: Sequence[str] | None = None,
                  excludes: Sequence[str] = ()) -> list[str]:
    """The files ``DirectoryLoader`` would take below ``root``, in its walk order: depth first, entries in the
    order the file system lists them, symbolic links never followed, hidden and excluded names skipped."""
    skipped = {name.lower() for name in (*DEFAULT_EXCLUDES, *excludes)}
    wanted = None if extensions is None else {e.lstrip(".").lower() for e in extensions}
    if not os.path.isdir(root):
        raise ValueError(f"Path is not a directory: {root!r}")

    def excluded(path: str) -> bool:
        return any(part.lower() in skipped or (part.startswith(".") and part not in (".", ".."))
                   for part in pathlib.PurePosixPath(path).parts)

    files: list[str] = []

    def scan(directory: str) -> None:
        with os.scandir(directory) as entries:
            for entry in entries:
                path = os.path.join(directory, entry.name)
                if entry.is_symlink() or excluded(path):
                    continue
                if entry.is_dir(follow_symlinks=False):
                    if recursive:
                        scan(path)
                elif entry.is_file(follow_symlinks=False):
                    extension = _extension(entry.name)
                    if wanted is None or (extension and extension.lower() in wanted):
                        files.append(path)

    scan(root)
    return files


def chunk_directory(root: str, *, recursive: bool = True, extensions: Sequence[str] | None = None,
                    excludes: Sequence[str] = (), chunk_size: int = 1000, overlap: int = 150,
                    files_per_partition: int = 8, timeout: float | None = None) -> list[vortan.Document]:
    """``DirectoryLoader(recursive, extensions, excludes, chunk_size, overlap).load_and_chunk(root)`` on the
    current Dask scheduler (a ``distributed.Client``, when one is active). With a client, ``timeout`` bounds the
    wait for the result in seconds (a ``TimeoutError`` after it)."""
    files = collect_files(root, recursive, extensions, excludes)
    if not files:
        return []
    client = _send_to_workers()
    # One delayed value: pickled once, and fetched once by each worker that runs a partition.
    chunkers = dask.delayed(FileChunkers(chunk_size, overlap), pure=True)
    partitions = max(1, -(-len(files) // files_per_partition))
    bag = db.from_sequence(files, npartitions=partitions)
    chunks = bag.map(_chunk_one, chunkers).flatten()
    if client is None:
        return chunks.compute()
    return client.compute(chunks).result(timeout=timeout)


def _chunk_one(path: str, chunkers: FileChunkers) -> list[vortan.Document]:
    return chunkers.chunk_file(path)


def _send_to_workers():
    """The active distributed client, after making this module importable on its workers: the tasks name its
    function and class, and workers elsewhere do not have this file (Dask installs it on workers that join
    later too). None without a distributed client: the tasks then run in this process."""
    try:
        from distributed import get_client

        client = get_client()
    except (ImportError, ValueError):
        return None
    # Run as a script, the module is __main__, whose functions and classes Dask pickles by value.
    if __name__ != "__main__" and not getattr(client, "_vortan_example_sent", False):
        client.upload_file(__file__)
        client._vortan_example_sent = True
    return client


def main(argv: Sequence[str] | None = None) -> int:
    from dask.distributed import Client, LocalCluster

    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("root")
    parser.add_argument("--scheduler", help="address of a running scheduler, e.g. tcp://scheduler:8786")
    parser.add_argument("--workers", type=int, default=2, help="worker processes of the local cluster")
    parser.add_argument("--chunk-size", type=int, default=1000)
    parser.add_argument("--overlap", type=int, default=150)
    parser.add_argument("--check", action="store_true", help="compare with DirectoryLoader in this process")
    args = parser.parse_args(argv)

    if args.scheduler:
        client = Client(args.scheduler)
    else:
        client = Client(LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                                     dashboard_address=None))
    with client:
        start = time.perf_counter()
        chunks = chunk_directory(args.root, chunk_size=args.chunk_size, overlap=args.overlap)
        elapsed = time.perf_counter() - start
        print(f"{len(chunks)} chunks from {args.root} in {elapsed:.2f} s on {len(client.scheduler_info()['workers'])}"
              " workers")
        if args.check:
            loader = vortan.DirectoryLoader(chunk_size=args.chunk_size, overlap=args.overlap)
            expected = loader.load_and_chunk(args.root)
            same = [(c.content, c.metadata) for c in chunks] == [(c.content, c.metadata) for c in expected]
            print("equal to DirectoryLoader.load_and_chunk" if same else "DIFFERENT from DirectoryLoader.load_and_chunk")
            return 0 if same else 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
