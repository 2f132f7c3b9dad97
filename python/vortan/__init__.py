"""Fast native text chunking for retrieval-augmented generation.

Everything lives in the native module ``vortan.vortan``; this package re-exports it in the module's
registration order.
"""

from .vortan import (
    Document,
    RecursiveChunker,
    TokenChunker,
    SentenceChunker,
    ParagraphChunker,
    SemanticChunker,
    PropositionChunker,
    ContextualChunker,
    QueryAwareChunker,
    AgenticChunker,
    HierarchicalChunker,
    MarkdownChunker,
    CodeChunker,
    AstCodeChunker,
    JsonChunker,
    HtmlChunker,
    TableChunker,
    LateChunker,
    CharacterChunker,
    WordChunker,
    ChunkPacker,
    ChunkPipeline,
    PDFLoader,
    load_pdf,
    load_pdf_pages,
    to_dict_list,
    SENTENCE_SEPARATORS,
    InternalError,
)

__all__ = [
    "Document",
    "RecursiveChunker",
    "TokenChunker",
    "SentenceChunker",
    "ParagraphChunker",
    "SemanticChunker",
    "PropositionChunker",
    "ContextualChunker",
    "QueryAwareChunker",
    "AgenticChunker",
    "HierarchicalChunker",
    "MarkdownChunker",
    "CodeChunker",
    "AstCodeChunker",
    "JsonChunker",
    "HtmlChunker",
    "TableChunker",
    "LateChunker",
    "CharacterChunker",
    "WordChunker",
    "ChunkPacker",
    "ChunkPipeline",
    "PDFLoader",
    "load_pdf",
    "load_pdf_pages",
    "to_dict_list",
    "SENTENCE_SEPARATORS",
    "InternalError",
]

__version__ = "0.1.0"
