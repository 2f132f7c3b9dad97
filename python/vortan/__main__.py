"""Command line: ``python -m vortan chunk PATH [options]`` writes one JSON object per chunk (JSON Lines).

The chunks can be post-processed before they are written: ``--min-chars``, ``--max-chars``, ``--min-words``,
``--dedup``, ``--pack`` and ``--enrich [PREFIX]`` configure a ``ChunkPipeline``.

Exit status: 0 on success, 1 when the input cannot be read or the chunker reports an error, 2 for bad
arguments.
"""

from __future__ import annotations

import argparse
import json
import sys
from typing import Callable, Optional

import vortan

# Each chunker the command line offers: a factory taking the size and overlap given on the command line
# (None when not given, so the chunker's own defaults apply) and what the size counts.
CHUNKERS: dict[str, tuple[Callable[..., object], str, str]] = {
    "recursive": (vortan.RecursiveChunker, "chunk_size", "bytes"),
    "character": (vortan.CharacterChunker, "chunk_size", "characters"),
    "word": (vortan.WordChunker, "chunk_size", "words"),
    "sentence": (vortan.SentenceChunker, "sentences_per_chunk", "sentences"),
    "paragraph": (vortan.ParagraphChunker, "paragraphs_per_chunk", "paragraphs"),
}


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
    chunk.add_argument("path", metavar="PATH", help="the file to chunk, or '-' for standard input")
    chunk.add_argument("--chunker", choices=list(CHUNKERS), default="recursive", help="the strategy (default: recursive)")
    chunk.add_argument(
        "--chunk-size",
        type=_count,
        metavar="N",
        help="window size: bytes (recursive), characters, words, sentences or paragraphs per chunk",
    )
    chunk.add_argument("--overlap", type=_count, metavar="N", help="overlap between chunks, in the same unit")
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


def make_chunker(name: str, size: Optional[int], overlap: Optional[int]) -> object:
    factory, size_name, _unit = CHUNKERS[name]
    kwargs = {}
    if size is not None:
        kwargs[size_name] = size
    if overlap is not None:
        kwargs["overlap"] = overlap
    return factory(**kwargs)


def run_chunk(args: argparse.Namespace) -> int:
    try:
        text = read_input(args.path)
    except OSError as error:
        print(f"vortan: cannot read {args.path}: {error.strerror or error}", file=sys.stderr)
        return 1
    except UnicodeDecodeError as error:
        print(f"vortan: {args.path} is not valid UTF-8: {error}", file=sys.stderr)
        return 1
    try:
        chunks = make_chunker(args.chunker, args.chunk_size, args.overlap).chunk(text)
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


def main(argv: Optional[list[str]] = None) -> int:
    args = build_parser().parse_args(argv)
    if hasattr(sys.stdout, "reconfigure"):
        sys.stdout.reconfigure(encoding="utf-8")
    try:
        return run_chunk(args)
    except BrokenPipeError:
        # The reader went away (`| head`): stop quietly, as other command-line tools do.
        sys.stderr.close()
        return 0


if __name__ == "__main__":
    sys.exit(main())
