"""Command line: ``python -m vortan chunk PATH [options]`` writes one JSON object per chunk (JSON Lines);
``python -m vortan chunk DIR [--ext EXT ...] [--exclude NAME ...]`` chunks every file of a directory tree with
the chunker that suits its type (``DirectoryLoader.load_and_chunk``);
``python -m vortan count PATH [--encoding NAME | --tokenizer FILE]`` prints the number of tokens of the file.
``--chunker hf --tokenizer FILE`` chunks by the tokens of a Hugging Face ``tokenizer.json`` definition.

The chunks can be post-processed before they are written: ``--min-chars``, ``--max-chars``, ``--min-words``,
``--dedup``, ``--pack`` and ``--enrich [PREFIX]`` configure a ``ChunkPipeline``.

Exit status: 0 on success, 1 when the input cannot be read or the chunker reports an error, 2 for bad
arguments.
"""

from __future__ import annotations

import argparse
import json
import os
import sys
import time
from typing import Callable, Optional

import vortan

# Each chunker the command line offers: a factory taking the size and overlap given on the command line
# (None when not given, so the chunker's own defaults apply) and what the size counts.
CHUNKERS: dict[str, tuple[Callable[..., object], str, str]] = {
    "recursive": (vortan.RecursiveChunker, "chunk_size", "bytes"),
    "token": (vortan.TokenChunker, "chunk_size", "tokens"),
    "hf": (vortan.HFTokenChunker.from_file, "chunk_size", "tokens"),
    "character": (vortan.CharacterChunker, "chunk_size", "characters"),
    "word": (vortan.WordChunker, "chunk_size", "words"),
    "sentence": (vortan.SentenceChunker, "sentences_per_chunk", "sentences"),
    "paragraph": (vortan.ParagraphChunker, "paragraphs_per_chunk", "paragraphs"),
    "semantic": (vortan.SemanticChunker, "max_size", "bytes"),
    "query": (vortan.QueryAwareChunker, "context_sentences", "sentences"),
    "agentic": (vortan.AgenticChunker, "max_chars", "bytes"),
    "markdown": (vortan.MarkdownChunker, "chunk_size", "bytes"),
    "code": (vortan.CodeChunker, "chunk_size", "bytes"),
    "ast": (vortan.AstCodeChunker, "max_chunk_size", "bytes"),
    "html": (vortan.HtmlChunker, "chunk_size", "bytes"),
    "json": (vortan.JsonChunker, "max_size", "characters"),
    "table": (vortan.TableChunker, "chunk_size", "bytes"),
    "hierarchical": (vortan.HierarchicalChunker, "child_size", "bytes"),
    "contextual": (vortan.ContextualChunker, "chunk_size", "bytes"),
    "proposition": (vortan.PropositionChunker, "propositions_per_chunk", "propositions"),
}

# The language the ast chunker takes from a file extension when --language is not given.
AST_LANGUAGE_BY_EXTENSION: dict[str, str] = {"rs": "rust", "py": "python"}

# Where `--overlap` goes when the chunker does not call it "overlap".
OVERLAP_ARGUMENTS = {"table": "overlap_rows", "hierarchical": "child_overlap"}

# Options that only one chunker takes: command-line destination, chunker, constructor argument.
CHUNKER_OPTIONS = [
    ("parent_size", "hierarchical", "parent_size"),
    ("parent_overlap", "hierarchical", "parent_overlap"),
    ("max_context_chars", "contextual", "max_context_chars"),
    ("query", "query", "query"),
    ("percentile", "semantic", "percentile"),
    ("tokenizer", "hf", "path"),
]

# Chunkers whose overlap the command line does not set.
NO_OVERLAP = {"json", "ast", "semantic", "query", "agentic"}

# What `--chunker auto` picks for a file extension (anything else, and standard input, gets "recursive"),
# with the language the code chunker or the format the table chunker is given.
AUTO_BY_EXTENSION: dict[str, tuple[str, Optional[str]]] = {
    "md": ("markdown", None),
    "markdown": ("markdown", None),
    **{ext: ("code", ext) for ext in ("rs", "py", "js", "ts", "go", "c", "cpp", "java", "sql")},
    "html": ("html", None),
    "htm": ("html", None),
    "json": ("json", None),
    "csv": ("table", "csv"),
    "tsv": ("table", "tsv"),
    "h": ("code", "cpp"),
    "hpp": ("code", "cpp"),
    "cc": ("code", "cpp"),
    "jsx": ("code", "javascript"),
    "tsx": ("code", "typescript"),
}


def pick_auto(path: str) -> tuple[str, Optional[str]]:
    if path == "-":
        return "recursive", None
    extension = os.path.splitext(path)[1].lstrip(".").lower()
    return AUTO_BY_EXTENSION.get(extension, ("recursive", None))


def _count(value: str) -> int:
    try:
        number = int(value)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected a non-negative integer, got {value!r}") from None
    if number < 0:
        raise argparse.ArgumentTypeError(f"expected a non-negative integer, got {value!r}")
    return number


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(prog="python -m vortan", description="Chunk text for retrieval pipelines.")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND")
    commands.required = True
    chunk = commands.add_parser(
        "chunk",
        help="chunk a UTF-8 text file and print one JSON object per chunk",
        description="Chunk a UTF-8 text file (or standard input with '-') and print one JSON object per chunk.",
    )
    chunk.add_argument(
        "path", metavar="PATH", help="the file to chunk, '-' for standard input, or a directory to chunk every file of"
    )
    chunk.add_argument(
        "--chunker",
        choices=["auto", *CHUNKERS],
        default="auto",
        help="the strategy; auto (the default) picks markdown or code by the file extension, else recursive",
    )
    chunk.add_argument(
        "--language",
        metavar="NAME",
        help="source language for the code chunker (rust, python, js, ...) or the ast chunker (rust or python); "
        "default: from the extension, else rust",
    )
    chunk.add_argument(
        "--chunk-size",
        type=_count,
        metavar="N",
        help="window size: bytes (recursive; child chunks of hierarchical; most for semantic, agentic), tokens, "
        "characters, words, sentences (context windows for query), paragraphs or propositions per chunk",
    )
    chunk.add_argument(
        "--format",
        choices=["auto", "markdown", "md", "csv", "tsv"],
        help="table format for the table chunker (default: from the extension, else auto)",
    )
    chunk.add_argument(
        "--overlap",
        type=_count,
        metavar="N",
        help="overlap between chunks, in the same unit (not for json, ast, semantic, query, agentic)",
    )
    chunk.add_argument("--encoding", metavar="NAME", help="token encoding of --chunker token (default: cl100k_base)")
    chunk.add_argument(
        "--tokenizer", metavar="FILE", help="the tokenizer.json definition of --chunker hf (required with it)"
    )
    chunk.add_argument("--parent-size", type=_count, metavar="N", help="parent chunk size in bytes (hierarchical)")
    chunk.add_argument(
        "--parent-overlap", type=_count, metavar="N", help="overlap between parent chunks in bytes (hierarchical)"
    )
    chunk.add_argument(
        "--max-context-chars", type=_count, metavar="N", help="longest context line in characters (contextual)"
    )
    chunk.add_argument("--query", metavar="TEXT", help="the query of the query chunker (required with it)")
    chunk.add_argument(
        "--percentile", type=float, metavar="P", help="distance percentile above which the semantic chunker cuts"
    )
    directory = chunk.add_argument_group("directories", "when PATH is a directory (chunker chosen per file type)")
    directory.add_argument(
        "--ext", action="append", metavar="EXT", help="take only files with this extension (repeatable)"
    )
    directory.add_argument(
        "--exclude", action="append", metavar="NAME", help="also skip files and directories of this name (repeatable)"
    )
    post = chunk.add_argument_group(
        "post-processing",
        "applied to the chunks in this order, whatever the order of the options: filters, de-duplication, "
        "packing, enrichment",
    )
    post.add_argument("--min-chars", type=_count, metavar="N", help="drop chunks of fewer than N characters")
    post.add_argument("--max-chars", type=_count, metavar="N", help="drop chunks of more than N characters")
    post.add_argument("--min-words", type=_count, metavar="N", help="drop chunks of fewer than N words")
    post.add_argument("--dedup", action="store_true", help="drop chunks whose text repeats an earlier chunk")
    post.add_argument("--pack", type=_count, metavar="N", help="merge consecutive chunks up to N bytes")
    post.add_argument(
        "--enrich",
        nargs="?",
        const=True,
        metavar="PREFIX",
        help="add a content hash, text statistics and chunk ids (PREFIX, default 'chunk_'); "
        "give PATH before this option",
    )
    count = commands.add_parser(
        "count",
        help="print the number of tokens of a UTF-8 text file",
        description="Print the number of tokens of a UTF-8 text file (or standard input with '-').",
    )
    count.add_argument("path", metavar="PATH", help="the file to count, or '-' for standard input")
    count.add_argument("--encoding", metavar="NAME",
                       help="cl100k_base, o200k_base, p50k_base, r50k_base or a model name (default: cl100k_base)")
    count.add_argument("--tokenizer", metavar="FILE",
                       help="count the tokens of this Hugging Face tokenizer.json definition instead")
    return parser


def make_pipeline(args: argparse.Namespace) -> Optional[vortan.ChunkPipeline]:
    """The pipeline the post-processing options ask for, or None when none was given."""
    pipeline = vortan.ChunkPipeline()
    configured = False
    for option, method in (("min_chars", "filter_min_chars"), ("max_chars", "filter_max_chars"),
                           ("min_words", "filter_min_words"), ("pack", "pack")):
        value = getattr(args, option)
        if value is not None:
            getattr(pipeline, method)(value)
            configured = True
    if args.dedup:
        pipeline.deduplicate()
        configured = True
    if args.enrich is not None:
        pipeline.enrich(args.enrich if isinstance(args.enrich, str) else None)
        configured = True
    return pipeline if configured else None


def read_input(path: str) -> str:
    data = sys.stdin.buffer.read() if path == "-" else open(path, "rb").read()
    return data.decode("utf-8")


def make_chunker(
    name: str,
    size: Optional[int],
    overlap: Optional[int],
    language: Optional[str] = None,
    table_format: Optional[str] = None,
    encoding: Optional[str] = None,
    extra: Optional[dict] = None,
) -> object:
    factory, size_name, _unit = CHUNKERS[name]
    kwargs = {}
    if name in ("code", "ast") and language is not None:
        kwargs["language"] = language
    if name == "table" and table_format is not None:
        kwargs["format"] = table_format
    if name == "token" and encoding is not None:
        kwargs["encoding"] = encoding
    if size is not None:
        kwargs[size_name] = size
    if overlap is not None:
        kwargs[OVERLAP_ARGUMENTS.get(name, "overlap")] = overlap
    kwargs.update(extra or {})
    return factory(**kwargs)


def report_failure(path: str, error: Exception) -> int:
    """Prints why the input could not be read or chunked, and returns the exit status for it."""
    if isinstance(error, UnicodeDecodeError):  # a ValueError too: test it first
        print(f"vortan: {path} is not valid UTF-8: {error}", file=sys.stderr)
    elif isinstance(error, OSError):
        print(f"vortan: cannot read {path}: {error.strerror or error}", file=sys.stderr)
    else:
        print(f"vortan: {error}", file=sys.stderr)
    return 1


def is_pdf(path: str) -> bool:
    return path != "-" and path.lower().endswith(".pdf")


def run_chunk(args: argparse.Namespace) -> int:
    pages = None
    try:
        if is_pdf(args.path):
            # A PDF is read page by page; each page is chunked as a document carrying its page number.
            pages = vortan.load_pdf_pages(args.path)
            text = ""
        else:
            text = read_input(args.path)
    except (OSError, ValueError) as error:
        return report_failure(args.path, error)
    try:
        name, hint = args.resolved
        language = args.language or (hint if name == "code" else None)
        if name == "ast" and language is None and args.path != "-":
            language = AST_LANGUAGE_BY_EXTENSION.get(os.path.splitext(args.path)[1].lstrip(".").lower())
        table_format = args.format or (hint if name == "table" else None)
        extra = {argument: getattr(args, dest) for dest, _, argument in CHUNKER_OPTIONS if getattr(args, dest) is not None}
        chunker = make_chunker(name, args.chunk_size, args.overlap, language, table_format, args.encoding, extra)
        chunks = chunker.chunk_documents(pages) if pages is not None else chunker.chunk(text)
    except ValueError as error:
        print(f"vortan: {error}", file=sys.stderr)
        return 1
    pipeline = make_pipeline(args)
    if pipeline is not None:
        chunks = pipeline.process(chunks)
    out = sys.stdout
    for chunk in chunks:
        out.write(json.dumps(chunk.to_dict(), ensure_ascii=False))
        out.write("\n")
    out.flush()
    return 0


def write_chunks(chunks: list) -> None:
    out = sys.stdout
    for chunk in chunks:
        out.write(json.dumps(chunk.to_dict(), ensure_ascii=False))
        out.write("\n")
    out.flush()


class FileProgress:
    """Files done of total on one terminal line, redrawn at most ten times a second and for the last file."""

    def __init__(self, stream) -> None:
        self.stream = stream
        self.total = 0
        self.shown = False
        self.last = 0.0

    def __call__(self, done: int, total: int) -> None:
        self.total = total
        now = time.monotonic()
        if done == total or now - self.last >= 0.1:
            self.last = now
            self.stream.write(f"\rvortan: {done}/{total} files")
            self.stream.flush()
            self.shown = True

    def end(self) -> None:
        if self.shown:
            self.stream.write("\n")
            self.stream.flush()
            self.shown = False


def run_chunk_directory(args: argparse.Namespace) -> int:
    kwargs = {"extensions": args.ext, "excludes": args.exclude}
    if args.chunk_size is not None:
        kwargs["chunk_size"] = args.chunk_size
    if args.overlap is not None:
        kwargs["overlap"] = args.overlap
    report = FileProgress(sys.stderr) if sys.stderr.isatty() else None
    try:
        chunks = vortan.DirectoryLoader(**kwargs).load_and_chunk(args.path, progress=report)
    except ValueError as error:
        if report is not None:
            report.end()
        print(f"vortan: {error}", file=sys.stderr)
        return 1
    if report is not None:
        report.end()
        print(f"vortan: {len(chunks)} chunks from {report.total} files", file=sys.stderr, flush=True)
    pipeline = make_pipeline(args)
    if pipeline is not None:
        chunks = pipeline.process(chunks)
    write_chunks(chunks)
    return 0


def run_count(args: argparse.Namespace) -> int:
    try:
        text = read_input(args.path)
        if args.tokenizer is not None:
            counter = vortan.HFTokenChunker.from_file(args.tokenizer)
        else:
            counter = vortan.TokenChunker(encoding=args.encoding or "cl100k_base")
        count = counter.count_tokens(text)
    except (OSError, ValueError) as error:
        return report_failure(args.path, error)
    print(count)
    return 0


def main(argv: Optional[list[str]] = None) -> int:
    parser = build_parser()
    args = parser.parse_args(argv)
    args.is_directory = args.command == "chunk" and args.path != "-" and os.path.isdir(args.path)
    if args.is_directory:
        if args.chunker != "auto":
            parser.error("argument --chunker: a directory is chunked with the chunker that suits each file type")
        for dest in ("language", "format", "encoding", *(d for d, _, _ in CHUNKER_OPTIONS)):
            if getattr(args, dest) is not None:
                parser.error(f"argument --{dest.replace('_', '-')}: not available when PATH is a directory")
    elif args.command == "chunk" and (args.ext or args.exclude):
        parser.error("--ext and --exclude apply only when PATH is a directory")
    if args.command == "chunk" and not args.is_directory:
        args.resolved = (args.chunker, None) if args.chunker != "auto" else pick_auto(args.path)
        if args.resolved[0] in NO_OVERLAP and args.overlap is not None:
            parser.error(f"argument --overlap: the {args.resolved[0]} chunker has no overlap")
        if args.encoding is not None and args.resolved[0] != "token":
            parser.error("--encoding applies only to --chunker token")
        if args.resolved[0] == "query" and args.query is None:
            parser.error("argument --query: required by the query chunker")
        if args.resolved[0] == "hf" and args.tokenizer is None:
            parser.error("argument --tokenizer: required by the hf chunker")
        for dest, owner, _ in CHUNKER_OPTIONS:
            if getattr(args, dest) is not None and args.resolved[0] != owner:
                parser.error(f"argument --{dest.replace('_', '-')}: only the {owner} chunker takes it")
    if args.command == "count" and args.encoding is not None and args.tokenizer is not None:
        parser.error("argument --tokenizer: not allowed with --encoding")
    if hasattr(sys.stdout, "reconfigure"):
        sys.stdout.reconfigure(encoding="utf-8")
    try:
        if args.command == "count":
            return run_count(args)
        return run_chunk_directory(args) if args.is_directory else run_chunk(args)
    except BrokenPipeError:
        # The reader went away (`| head`): stop quietly, as other command-line tools do.
        sys.stderr.close()
        return 0


if __name__ == "__main__":
    sys.exit(main())
