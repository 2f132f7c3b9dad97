"""Pickling and copying: every class round-trips and the rebuilt object behaves exactly like the original."""

from __future__ import annotations

import copy
import inspect
import json
import pickle
from pathlib import Path

import pytest

import vortan
from conftest import CHUNKER_FACTORIES, SAMPLE_TEXT, pairs, run_python
from pdfwriter import simple_pdf
from vortan import Document

TOKENIZERS = Path(__file__).parent / "data" / "tokenizers"
PROTOCOLS = range(pickle.HIGHEST_PROTOCOL + 1)

MARKDOWN = (
    "# Title\n\nIntro paragraph with a few words in it.\n\n## Part one\n\nFirst section text goes here, "
    "long enough to be cut.\n\n### Deeper\n\nMore text.\n\n## Part two\n\nThe end \u00e9t\u00e9 \U0001F600."
)
PYTHON = (
    "import os\n\n\nclass Walker:\n    def __init__(self, root):\n        self.root = root\n\n"
    "    def walk(self):\n        for entry in os.scandir(self.root):\n            yield entry.name\n\n\n"
    "def main():\n    return list(Walker('.').walk())\n"
)
RUST = (
    "use std::fmt;\n\npub struct Point { x: i32, y: i32 }\n\nimpl fmt::Display for Point {\n"
    "    fn fmt(&self, f: &mut fmt::Formatter) -> fmt::Result {\n        write!(f, \"({}, {})\", self.x, self.y)\n"
    "    }\n}\n\nfn main() {\n    println!(\"{}\", Point { x: 1, y: 2 });\n}\n"
)
SHORT_RUST = "use std::io;\n\nfn one() {}\n\nstruct Two;\n\nfn three() -> u8 { 3 }\n\nenum Four { A }\n"
JSON_TEXT = json.dumps(
    {"name": "vortan", "items": [{"id": i, "label": f"item {i}", "tags": ["a", "b"]} for i in range(12)]}
)
HTML = (
    "<html><body><h1>Heading</h1><p>First paragraph of the page, with <b>bold</b> words.</p>"
    "<h2>Second</h2><p>Another paragraph that runs on for a while to be cut.</p><ul><li>one</li><li>two</li>"
    "</ul></body></html>"
)
CSV = "name,age,city\n" + "".join(f"person {i},{20 + i},town {i % 3}\n" for i in range(15))

# The text each chunker of the shared factories is tried on, by factory id; the others get SAMPLE_TEXT.
TEXT_FOR = {"markdown": MARKDOWN, "code": PYTHON, "ast": SHORT_RUST, "json": JSON_TEXT, "html": HTML, "table": CSV}


def outcome(fn, *args):
    """The result of a call, or the type and message of its error: a rebuilt object must fail the same way."""
    try:
        return "ok", fn(*args)
    except Exception as error:  # noqa: BLE001 - compared, not swallowed
        return type(error), str(error)


def behaviour(chunker, text):
    """What a chunker does with a text through each of its four methods, as comparable values."""
    docs = [Document(text, {"source": "a", "n": 1}), Document(SAMPLE_TEXT, {"source": "b"})]

    def chunk_lists(texts):
        return [pairs(chunks) for chunks in chunker.par_chunk_texts(texts)]

    return [
        outcome(lambda: pairs(chunker.chunk(text))),
        outcome(lambda: pairs(chunker.chunk_documents(docs))),
        outcome(lambda: pairs(chunker.par_chunk_documents(docs))),
        outcome(chunk_lists, [text, SAMPLE_TEXT]),
    ]


def roundtrips(obj):
    """The object through every pickle protocol and both copies, each with a label for failure messages."""
    for protocol in PROTOCOLS:
        yield f"protocol {protocol}", pickle.loads(pickle.dumps(obj, protocol))
    yield "copy", copy.copy(obj)
    yield "deepcopy", copy.deepcopy(obj)


@pytest.mark.parametrize("make_chunker", CHUNKER_FACTORIES)
def test_chunkers_behave_identically_after_a_round_trip(make_chunker, request):
    chunker = make_chunker()
    text = TEXT_FOR.get(request.node.callspec.id, SAMPLE_TEXT)
    expected = behaviour(chunker, text)
    assert expected[0][0] == "ok" and expected[0][1], "the factory should chunk its text"
    for label, rebuilt in roundtrips(chunker):
        assert type(rebuilt) is type(chunker)
        assert rebuilt is not chunker
        assert behaviour(rebuilt, text) == expected, label


# Settings beyond the shared factories' defaults, each paired with a text that shows them.
SETTINGS = [
    pytest.param(lambda: vortan.RecursiveChunker(30, 5, ["\u00a7", ";", ""]), "a;b;c\u00a7" * 20, id="separators"),
    pytest.param(lambda: vortan.RecursiveChunker(30, 5, []), "no separators at all " * 5, id="no-separators"),
    pytest.param(lambda: vortan.RecursiveChunker(10, 10), SAMPLE_TEXT, id="overlap-not-below-size"),
    pytest.param(lambda: vortan.RecursiveChunker(0, 0), SAMPLE_TEXT, id="zero-size"),
    pytest.param(lambda: vortan.CharacterChunker(3, 5), SAMPLE_TEXT, id="character-bad-overlap"),
    pytest.param(lambda: vortan.SentenceChunker(2, 0, max_characters=30), SAMPLE_TEXT, id="sentence-cap"),
    pytest.param(lambda: vortan.TokenChunker(20, 4, "O200K_BASE"), SAMPLE_TEXT, id="token-o200k"),
    pytest.param(lambda: vortan.TokenChunker(15, 0, "GPT-4o"), SAMPLE_TEXT, id="token-alias"),
    pytest.param(lambda: vortan.LateChunker("p50k_base", 40, 5, normalize=False), SAMPLE_TEXT, id="late"),
    pytest.param(lambda: vortan.MarkdownChunker(40, 5, include_header_in_content=False), MARKDOWN, id="md-no-header"),
    pytest.param(lambda: vortan.CodeChunker("C++", 60, 10), "int f() {\n return 1;\n}\n" * 8, id="code-cpp"),
    pytest.param(lambda: vortan.CodeChunker("cobol", 40, 5), PYTHON, id="code-generic"),
    pytest.param(lambda: vortan.AstCodeChunker("py", 60), PYTHON, id="ast-python"),
    pytest.param(lambda: vortan.TableChunker(200, rows_per_chunk=4, overlap_rows=2, format="CSV"), CSV, id="rows"),
    pytest.param(lambda: vortan.TableChunker(120, format="tsv"), CSV.replace(",", "\t"), id="tsv"),
    pytest.param(lambda: vortan.TableChunker(120, format="md"), "| a | b |\n|---|---|\n| 1 | 2 |\n" * 3, id="md-table"),
    pytest.param(lambda: vortan.SemanticChunker(percentile=33.3, min_size=10, max_size=90, buffer_size=0),
                 SAMPLE_TEXT, id="semantic-fraction"),
    pytest.param(lambda: vortan.SemanticChunker(percentile=1e300), SAMPLE_TEXT, id="semantic-huge"),
    pytest.param(lambda: vortan.QueryAwareChunker("fourth paragraph", 0, 9, 0, 0.0), SAMPLE_TEXT, id="query-adjusted"),
    pytest.param(lambda: vortan.AgenticChunker(0, 1), SAMPLE_TEXT, id="agentic-tiny"),
    pytest.param(lambda: vortan.ContextualChunker(50, 0, 0), SAMPLE_TEXT, id="contextual-no-context"),
]


@pytest.mark.parametrize("make_chunker, text", SETTINGS)
def test_settings_survive_a_round_trip(make_chunker, text):
    chunker = make_chunker()
    expected = behaviour(chunker, text)
    for label, rebuilt in roundtrips(chunker):
        assert behaviour(rebuilt, text) == expected, label


@pytest.mark.parametrize("make_chunker", [p.values[0] for p in SETTINGS] + [p.values[0] for p in CHUNKER_FACTORIES])
def test_a_round_trip_is_a_fixed_point(make_chunker):
    # A rebuilt object pickles to the same constructor arguments: no setting drifts when pickled again.
    chunker = make_chunker()
    assert pickle.loads(pickle.dumps(chunker)).__reduce__() == chunker.__reduce__()


def plain_tree(node):
    """A `chunk_tree` node with its documents as (content, metadata) pairs, for comparing trees."""
    return (node["id"], node["parent_id"], node["depth"], pairs([node["document"]]),
            [plain_tree(child) for child in node["children"]])


def test_extra_methods_behave_identically():
    token = vortan.TokenChunker(20, 4, "r50k_base")
    late = vortan.LateChunker(chunk_size=40, overlap=5)
    hierarchical = vortan.HierarchicalChunker(60, 10, 25, 5)
    rows = [[float(i % 7), float(i % 3), 1.0] for i in range(80)]
    for label, (t, lc, h) in roundtrips((token, late, hierarchical)):
        assert t.count_tokens(SAMPLE_TEXT) == token.count_tokens(SAMPLE_TEXT), label
        spans = late.chunk_spans(SAMPLE_TEXT)
        assert [(pairs([d]), s) for d, s in lc.chunk_spans(SAMPLE_TEXT)] == [(pairs([d]), s) for d, s in spans]
        assert lc.pool_spans(rows, [s for _, s in spans]) == late.pool_spans(rows, [s for _, s in spans])
        assert plain_tree(h.chunk_tree(SAMPLE_TEXT)) == plain_tree(hierarchical.chunk_tree(SAMPLE_TEXT)), label
        assert [pairs([p["parent"]]) + pairs(p["children"]) for p in h.chunk_hierarchical(SAMPLE_TEXT)] == [
            pairs([p["parent"]]) + pairs(p["children"]) for p in hierarchical.chunk_hierarchical(SAMPLE_TEXT)
        ], label


METADATA = {
    "none": None,
    "yes": True,
    "no": False,
    "zero": 0,
    "big": 2**63 - 1,
    "negative": -(2**63),
    "float": -0.5,
    "tiny": 5e-324,
    "huge": 1.7976931348623157e308,
    "text": "\u00e9\u65e5\U0001F600\n\"quoted\"",
    "empty": "",
    "list": [1, "two", 3.0, None, [True, {"deep": [{"deeper": {}}]}], []],
    "object": {"b": 1, "a": {"nested": [0, -1]}, "": "empty key"},
}


@pytest.mark.parametrize(
    "content, metadata",
    [
        pytest.param("plain", None, id="no-metadata"),
        pytest.param("", {"k": "empty content"}, id="empty-content"),
        pytest.param(SAMPLE_TEXT, METADATA, id="every-json-type"),
        pytest.param("x" * 100_000 + "\U0001F600", {"n": 1}, id="long"),
    ],
)
def test_documents_round_trip_content_and_metadata(content, metadata):
    doc = Document(content, metadata)
    for label, rebuilt in roundtrips(doc):
        assert type(rebuilt) is Document, label
        assert (rebuilt.content, rebuilt.metadata) == (doc.content, doc.metadata), label
        assert json.dumps(rebuilt.metadata, sort_keys=True) == json.dumps(doc.metadata, sort_keys=True)
        assert rebuilt is not doc


def test_metadata_value_types_survive_exactly():
    rebuilt = pickle.loads(pickle.dumps(Document("x", METADATA)))
    for key, value in rebuilt.metadata.items():
        assert type(value) is type(METADATA[key]), key
    assert isinstance(rebuilt.metadata["float"], float) and isinstance(rebuilt.metadata["zero"], int)


def test_chunk_results_pickle_as_lists_of_documents():
    chunks = vortan.MarkdownChunker(40, 5).chunk(MARKDOWN)
    assert pairs(pickle.loads(pickle.dumps(chunks))) == pairs(chunks)


def test_packer_and_stream_chunker():
    docs = [Document(f"chunk number {i}", {"i": i}) for i in range(10)]
    packer = vortan.ChunkPacker(max_characters=40, separator=" | ")
    stream = vortan.StreamChunker(chunk_size=30, overlap=4)
    for label, (p, s) in roundtrips((packer, stream)):
        assert pairs(p.pack(docs)) == pairs(packer.pack(docs)), label
        assert pairs(s.chunk_text(SAMPLE_TEXT)) == pairs(stream.chunk_text(SAMPLE_TEXT)), label


PIPELINES = [
    pytest.param(lambda: vortan.ChunkPipeline(), id="empty"),
    pytest.param(
        lambda: vortan.ChunkPipeline()
        .enrich("doc_")
        .pack(60)
        .deduplicate(exact=False, case_sensitive=False)
        .filter_min_alpha_ratio(0.3)
        .filter_min_words(2)
        .filter_max_chars(500)
        .filter_min_chars(3),
        id="every-stage",
    ),
    pytest.param(lambda: vortan.ChunkPipeline().filter_min_alpha_ratio(7.5).enrich(), id="clamped-ratio"),
    pytest.param(lambda: vortan.ChunkPipeline().enrich("a_").enrich(), id="prefix-kept"),
    pytest.param(lambda: vortan.ChunkPipeline().filter_min_alpha_ratio(1 / 3), id="single-precision-ratio"),
]

PIPELINE_TEXTS = ["Hello world again", "hello   WORLD again", "1234 5678", "x", "Short one.", "A longer chunk."] * 3


@pytest.fixture
def pipeline_docs():
    return [Document(text, {"i": i}) for i, text in enumerate(PIPELINE_TEXTS)]


@pytest.mark.parametrize("make_pipeline", PIPELINES)
def test_pipelines_keep_their_stages(make_pipeline, pipeline_docs):
    pipeline = make_pipeline()
    expected = pairs(pipeline.process(pipeline_docs))
    for label, rebuilt in roundtrips(pipeline):
        assert pairs(rebuilt.process(pipeline_docs)) == expected, label
        assert pairs(rebuilt.par_process(pipeline_docs)) == expected, label


def test_a_pipeline_copy_is_independent(pipeline_docs):
    original = vortan.ChunkPipeline().filter_min_chars(3)
    for make_copy in (copy.copy, copy.deepcopy, lambda p: pickle.loads(pickle.dumps(p))):
        twin = make_copy(original)
        twin.enrich("z_")
        assert "chunk_id" not in original.process(pipeline_docs)[0].metadata
        assert twin.process(pipeline_docs)[0].metadata["chunk_id"] == "z_0"


def test_loaders(tmp_path):
    (tmp_path / "a.md").write_text(MARKDOWN, encoding="utf-8")
    (tmp_path / "b.txt").write_text(SAMPLE_TEXT, encoding="utf-8")
    (tmp_path / "skip").mkdir()
    (tmp_path / "skip" / "c.md").write_text("# Hidden\n\ntext", encoding="utf-8")
    (tmp_path / "sub").mkdir()
    (tmp_path / "sub" / "d.MD").write_text("# Deep\n\nmore text", encoding="utf-8")
    pdf = simple_pdf([["Page one of the file."], ["Page two, different words."]])
    (tmp_path / "e.pdf").write_bytes(pdf)
    loaders = [
        vortan.DirectoryLoader(),
        vortan.DirectoryLoader(recursive=False, extensions=[".MD", "pdf"], chunk_size=50, overlap=5),
        vortan.DirectoryLoader(extensions=["md"], excludes=["skip"]),
        vortan.DirectoryLoader(excludes=[], extensions=[]),
    ]
    for loader in loaders:
        expected = [outcome(lambda: pairs(loader.load_and_chunk(str(tmp_path)))),
                    outcome(lambda: pairs(loader.load(str(tmp_path))))]
        for label, rebuilt in roundtrips(loader):
            got = [outcome(lambda: pairs(rebuilt.load_and_chunk(str(tmp_path)))),
                   outcome(lambda: pairs(rebuilt.load(str(tmp_path))))]
            assert got == expected, (label, loader.__reduce__())
    pdf_loader = vortan.PDFLoader()
    for label, rebuilt in roundtrips(pdf_loader):
        assert pairs(rebuilt.load_pages_from_bytes(pdf)) == pairs(pdf_loader.load_pages_from_bytes(pdf)), label


# One instance of every class the module exports; a new class gets its entry here.
INSTANCES = {
    "Document": lambda: Document("text", {"k": [1]}),
    "RecursiveChunker": vortan.RecursiveChunker,
    "TokenChunker": vortan.TokenChunker,
    "SentenceChunker": vortan.SentenceChunker,
    "ParagraphChunker": vortan.ParagraphChunker,
    "SemanticChunker": vortan.SemanticChunker,
    "PropositionChunker": vortan.PropositionChunker,
    "ContextualChunker": vortan.ContextualChunker,
    "QueryAwareChunker": lambda: vortan.QueryAwareChunker("query"),
    "AgenticChunker": vortan.AgenticChunker,
    "HierarchicalChunker": vortan.HierarchicalChunker,
    "MarkdownChunker": vortan.MarkdownChunker,
    "CodeChunker": vortan.CodeChunker,
    "AstCodeChunker": vortan.AstCodeChunker,
    "JsonChunker": vortan.JsonChunker,
    "HtmlChunker": vortan.HtmlChunker,
    "TableChunker": vortan.TableChunker,
    "LateChunker": vortan.LateChunker,
    "CharacterChunker": vortan.CharacterChunker,
    "WordChunker": vortan.WordChunker,
    "ChunkPacker": vortan.ChunkPacker,
    "ChunkPipeline": vortan.ChunkPipeline,
    "StreamChunker": vortan.StreamChunker,
    "PDFLoader": vortan.PDFLoader,
    "DirectoryLoader": vortan.DirectoryLoader,
    "HFTokenChunker": lambda: vortan.HFTokenChunker.from_file(str(TOKENIZERS / "wordpiece-tiny-1k.json"), 16, 4),
}


@pytest.mark.parametrize(
    "name", [n for n, c in vars(vortan.vortan).items() if inspect.isclass(c) and not issubclass(c, Exception)]
)
def test_every_exported_class_pickles(name):
    assert name in INSTANCES, f"no pickling case for {name}"
    obj = INSTANCES[name]()
    for label, rebuilt in roundtrips(obj):
        assert type(rebuilt) is type(obj), label
        assert rebuilt.__reduce__() == obj.__reduce__(), label


def test_copies_of_a_chunker_share_nothing_visible():
    chunker = vortan.RecursiveChunker(40, 8)
    twin = copy.copy(chunker)
    del chunker
    assert twin.chunk(SAMPLE_TEXT)


def test_pickles_load_in_a_fresh_interpreter():
    objects = [
        vortan.TokenChunker(20, 4, "cl100k_base"),
        vortan.MarkdownChunker(40, 5),
        vortan.ChunkPipeline().filter_min_chars(5).enrich("p_"),
        Document("body", METADATA),
    ]
    blob = pickle.dumps(objects).hex()
    result = run_python(
        """
        import pickle, sys, json
        token, markdown, pipeline, doc = pickle.loads(bytes.fromhex(sys.stdin.read()))
        text = sys.argv[1]
        out = {
            "token": [(d.content, d.metadata) for d in token.chunk(text)],
            "markdown": [(d.content, d.metadata) for d in markdown.chunk(text)],
            "pipeline": [(d.content, d.metadata) for d in pipeline.process(markdown.chunk(text))],
            "doc": [doc.content, doc.metadata],
        }
        print(json.dumps(out))
        """,
        MARKDOWN,
        stdin=blob,
    )
    assert result.returncode == 0, result.stderr
    token, markdown, pipeline, doc = objects
    expected = {
        "token": pairs(token.chunk(MARKDOWN)),
        "markdown": pairs(markdown.chunk(MARKDOWN)),
        "pipeline": pairs(pipeline.process(markdown.chunk(MARKDOWN))),
        "doc": [doc.content, doc.metadata],
    }
    assert json.loads(result.stdout) == json.loads(json.dumps(expected))


class Forged:
    """Pickles as whatever reduce value it is given, to build damaged or hand-made pickles."""

    def __init__(self, reduced):
        self.reduced = reduced

    def __reduce__(self):
        return self.reduced


BAD_PICKLES = [
    pytest.param((vortan.RecursiveChunker, ("big",)), TypeError, "chunk_size", id="wrong-type"),
    pytest.param((vortan.RecursiveChunker, (-1, 0)), OverflowError, None, id="negative-size"),
    pytest.param((vortan.RecursiveChunker, (10, 2, "abc")), TypeError, "separators", id="separators-str"),
    pytest.param((vortan.RecursiveChunker, (1, 2, 3, 4)), TypeError, None, id="surplus-arguments"),
    pytest.param((vortan.TokenChunker, (10, 2, "no_such_encoding")), ValueError, "Unsupported encoding", id="encoding"),
    pytest.param((vortan.TokenChunker, (10, 20, "cl100k_base")), ValueError, "overlap", id="token-overlap"),
    pytest.param((vortan.TableChunker, (10, 0, 1, "csv")), ValueError, "rows_per_chunk", id="zero-rows"),
    pytest.param((vortan.HierarchicalChunker, (10, 2, 50, 1, True)), ValueError, "child_size", id="hierarchy-sizes"),
    pytest.param((vortan.AstCodeChunker, ("cobol", 10)), ValueError, "cobol", id="ast-language"),
    pytest.param((vortan.Document, ("text", {1: "int key"})), TypeError, None, id="metadata-key"),
    pytest.param((vortan.Document, ("text", {"k": 2**64})), OverflowError, None, id="metadata-int"),
    pytest.param((vortan.Document, (b"bytes",)), TypeError, "content", id="content-bytes"),
    pytest.param((vortan.Document, ("\ud800",)), ValueError, None, id="lone-surrogate"),
    pytest.param((vortan.ChunkPipeline, (), "not a list"), TypeError, "state", id="pipeline-state-str"),
    pytest.param((vortan.ChunkPipeline, (), [("pack",)]), TypeError, "state", id="pipeline-short-call"),
    pytest.param((vortan.ChunkPipeline, (), [("pack", 10)]), TypeError, "state", id="pipeline-args-not-tuple"),
    pytest.param((vortan.ChunkPipeline, (), [(b"pack", (10,))]), TypeError, "state", id="pipeline-name-bytes"),
    pytest.param((vortan.ChunkPipeline, (), [("process", ([],))]), ValueError, "builder", id="pipeline-not-builder"),
    pytest.param((vortan.ChunkPipeline, (), [("__init__", ())]), ValueError, "builder", id="pipeline-dunder"),
    pytest.param((vortan.ChunkPipeline, (), [("pack", ("ten",))]), TypeError, "max_characters", id="pipeline-arg"),
    pytest.param((vortan.ChunkPipeline, (), [("pack", (1, 2))]), TypeError, None, id="pipeline-surplus"),
    pytest.param((vortan.ChunkPipeline, (), [("filter_min_alpha_ratio", (float("nan"),))]), ValueError, "NaN",
                 id="pipeline-nan"),
]


@pytest.mark.parametrize("reduced, error, fragment", BAD_PICKLES)
def test_bad_state_gives_a_clear_error(reduced, error, fragment):
    data = pickle.dumps(Forged(reduced))
    with pytest.raises(error) as info:
        pickle.loads(data)
    if fragment:
        assert fragment in str(info.value)


def test_bad_pipeline_state_leaves_a_pipeline_unchanged(pipeline_docs):
    pipeline = vortan.ChunkPipeline().filter_min_chars(5)
    before = pairs(pipeline.process(pipeline_docs))
    with pytest.raises(TypeError):
        pipeline.__setstate__([("enrich", ("p_",)), ("pack", ("ten",))])
    assert pairs(pipeline.process(pipeline_docs)) == before
    pipeline.__setstate__([("enrich", ("p_",))])  # a good state replaces the configuration
    assert pairs(pipeline.process(pipeline_docs)) == pairs(vortan.ChunkPipeline().enrich("p_").process(pipeline_docs))


@pytest.mark.filterwarnings("ignore:nanobind. attempted to access an uninitialized instance")
@pytest.mark.parametrize("cls", [vortan.ChunkPipeline, vortan.Document, vortan.RecursiveChunker])
def test_uninitialised_objects_refuse_instead_of_crashing(cls):
    blank = cls.__new__(cls)
    with pytest.raises(TypeError):
        pickle.dumps(blank)
    with pytest.raises(TypeError):
        copy.copy(blank)
    if cls is vortan.ChunkPipeline:
        with pytest.raises(TypeError):
            blank.__setstate__([])


def test_tokenizer_definition_chunker_travels_without_its_file(tmp_path):
    definition = tmp_path / "tokenizer.json"
    definition.write_text((TOKENIZERS / "wordpiece-tiny-1k.json").read_text(encoding="utf-8"), encoding="utf-8")
    chunker = vortan.HFTokenChunker(str(definition), is_file=True, chunk_size=12, overlap=3)
    blob = pickle.dumps(chunker)
    definition.unlink()
    for label, rebuilt in [("pickle", pickle.loads(blob)), *roundtrips(chunker)]:
        assert pairs(rebuilt.chunk(SAMPLE_TEXT)) == pairs(chunker.chunk(SAMPLE_TEXT)), label
        assert rebuilt.count_tokens(SAMPLE_TEXT) == chunker.count_tokens(SAMPLE_TEXT), label
