"""The native module: registration, value conversion through metadata, argument conversion and errors."""

import decimal
import enum
import math

import pytest

import vortan
from conftest import (
    CHUNKER_FACTORIES,
    DEFAULT_SEPARATORS,
    SAMPLE_TEXT,
    invalid_overlap,
    pairs,
    run_python,
)
from vortan import Document

# ------------------------------------------------------------------------------------------------ registration

# The classes, functions and constant present so far, in the order the module registers them.
REGISTERED_IN_ORDER = [
    "Document",
    "RecursiveChunker",
    "SentenceChunker",
    "ParagraphChunker",
    "CharacterChunker",
    "WordChunker",
    "to_dict_list",
    "SENTENCE_SEPARATORS",
]

CHUNKER_CLASSES = ["RecursiveChunker", "SentenceChunker", "ParagraphChunker", "CharacterChunker", "WordChunker"]


def test_sentence_separators():
    assert vortan.SENTENCE_SEPARATORS == ["\n\n", "\n", ". ", "! ", "? ", " ", ""]
    assert type(vortan.SENTENCE_SEPARATORS) is list


def test_module_registers_names_in_order():
    names = list(vars(vortan.vortan))
    missing = [n for n in REGISTERED_IN_ORDER if n not in names]
    assert not missing
    positions = [names.index(n) for n in REGISTERED_IN_ORDER]
    assert positions == sorted(positions)


@pytest.mark.parametrize("name", REGISTERED_IN_ORDER)
def test_package_reexports_native_names(name):
    assert getattr(vortan, name) is getattr(vortan.vortan, name)


def test_native_module_docstring():
    assert vortan.vortan.__doc__ == "The `vortan` Python native extension module"


@pytest.mark.parametrize("name", CHUNKER_CLASSES)
def test_chunker_classes_are_final_and_closed(name):
    cls = getattr(vortan, name)
    with pytest.raises(TypeError):
        type("Sub" + name, (cls,), {})
    instance = cls()
    with pytest.raises(AttributeError):
        instance.chunk_size = 5
    with pytest.raises(AttributeError):
        instance.anything = 5


@pytest.mark.parametrize("name", CHUNKER_CLASSES)
def test_chunker_classes_carry_no_docstring(name):
    assert getattr(vortan, name).__doc__ is None


SUB_INTERPRETER_IMPORT = (
    "try:\n    import vortan\nexcept ImportError:\n    print('refused')\nelse:\n    print('imported')\n"
)


def test_second_initialisation_in_one_process_is_refused():
    result = run_python(
        f"""
        try:
            import _interpreters as interpreters
        except ImportError:
            try:
                import _xxsubinterpreters as interpreters
            except ImportError:
                raise SystemExit(77)
        import sys
        import vortan
        sub = interpreters.create()
        sys.stdout.flush()
        interpreters.run_string(sub, {SUB_INTERPRETER_IMPORT!r})
        print("main still works:", len(vortan.CharacterChunker(chunk_size=2, overlap=0).chunk("abcd")))
        """
    )
    if result.returncode == 77:
        pytest.skip("this interpreter offers no sub-interpreters")
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout.splitlines()[:2] == ["refused", "main still works: 2"]


# ------------------------------------------------------------------------------------- py_to_json / json_to_py


class Color(enum.IntEnum):
    RED = 3


class MyFloat(float):
    pass


class MyStr(str):
    pass


class MyList(list):
    pass


class LyingStr(str):
    def __str__(self):
        return "lie"


class Unprintable:
    def __str__(self):
        raise RuntimeError("no")


class SurrogateStr:
    def __str__(self):
        return "a\ud800b"


ROUNDTRIP_CASES = [
    pytest.param(None, None, id="none"),
    pytest.param(True, True, id="true"),
    pytest.param(False, False, id="false"),
    pytest.param(0, 0, id="zero"),
    pytest.param(7, 7, id="positive"),
    pytest.param(-7, -7, id="negative"),
    pytest.param(2**63 - 1, 2**63 - 1, id="int64-max"),
    pytest.param(-(2**63), -(2**63), id="int64-min"),
    pytest.param(1.5, 1.5, id="float"),
    pytest.param(1.0, 1.0, id="integral-float"),
    pytest.param(-0.0, -0.0, id="negative-zero"),
    pytest.param(float("nan"), None, id="nan"),
    pytest.param(float("inf"), None, id="inf"),
    pytest.param(float("-inf"), None, id="minus-inf"),
    pytest.param("", "", id="empty-str"),
    pytest.param("h\u00e9 \U0001F600", "h\u00e9 \U0001F600", id="unicode-str"),
    pytest.param(MyStr("sub"), "sub", id="str-subclass"),
    pytest.param(LyingStr("truth"), "truth", id="str-subclass-value-not-its-str"),
    pytest.param("nul\x00inside", "nul\x00inside", id="nul-character"),
    pytest.param([float("nan"), 2**63 - 1, -1], [None, 2**63 - 1, -1], id="list-of-numbers"),
    pytest.param(Color.RED, 3, id="int-subclass"),
    pytest.param(MyFloat(2.5), 2.5, id="float-subclass"),
    pytest.param([1, "a", None, [True]], [1, "a", None, [True]], id="nested-list"),
    pytest.param(MyList([1]), [1], id="list-subclass"),
    pytest.param({"k": {"j": [1.5]}}, {"k": {"j": [1.5]}}, id="nested-dict"),
    pytest.param((1, 2), "(1, 2)", id="tuple-as-str"),
    pytest.param({1}, "{1}", id="set-as-str"),
    pytest.param(b"ab", "b'ab'", id="bytes-as-str"),
    pytest.param(1 + 2j, "(1+2j)", id="complex-as-str"),
    pytest.param(decimal.Decimal("1.50"), "1.50", id="decimal-as-str"),
    pytest.param([(1,)], ["(1,)"], id="tuple-inside-list"),
    pytest.param(Unprintable(), "<unprintable Unprintable object>", id="str-raises"),
    pytest.param(SurrogateStr(), "a\ufffdb", id="str-with-surrogate"),
]


@pytest.mark.parametrize("value, expected", ROUNDTRIP_CASES)
def test_metadata_value_conversion(value, expected):
    got = Document("x", {"v": value}).metadata["v"]
    assert got == expected or (expected != expected and got != got)
    assert type(got) is type(expected)
    if isinstance(expected, float):
        assert math.copysign(1.0, got) == math.copysign(1.0, expected)


def test_bool_is_not_stored_as_integer():
    meta = Document("x", {"t": True, "f": False, "one": 1}).metadata
    assert meta["t"] is True and meta["f"] is False
    assert type(meta["one"]) is int


@pytest.mark.parametrize(
    "value",
    [
        pytest.param(2**63, id="int64-max-plus-one"),
        pytest.param(2**64 - 1, id="uint64-max"),
        pytest.param(2**64, id="uint64-max-plus-one"),
        pytest.param(-(2**63) - 1, id="int64-min-minus-one"),
        pytest.param({"deep": [1, {"x": 2**70}]}, id="nested-overflow"),
    ],
)
def test_integers_outside_int64_overflow(value):
    with pytest.raises(OverflowError):
        Document("x", {"v": value})


@pytest.mark.parametrize(
    "value",
    [
        pytest.param({1: "a"}, id="int-key"),
        pytest.param({"ok": {(1, 2): "a"}}, id="nested-tuple-key"),
        pytest.param([{"a": 1}, {None: 2}], id="key-inside-list"),
    ],
)
def test_nested_non_str_keys_fail_the_whole_conversion(value):
    with pytest.raises(TypeError):
        Document("x", {"v": value})


def test_nested_objects_come_back_sorted_by_key():
    meta = Document("x", {"v": {"b": 1, "a": {"d": 1, "c": 2}, "B": 0}}).metadata
    assert list(meta["v"]) == ["B", "a", "b"]
    assert list(meta["v"]["a"]) == ["c", "d"]


def test_nested_keys_sort_by_utf8_bytes():
    keys = ["\U0001F600", "\uff5e", "\u00e9", "z", "Z", "", "aa", "a"]
    meta = Document("x", {"v": {k: i for i, k in enumerate(keys)}}).metadata
    # Code-point order equals UTF-8 byte order (and differs from UTF-16 order for the astral key).
    assert list(meta["v"]) == sorted(keys, key=lambda k: k.encode("utf-8"))
    assert meta["v"] == {k: i for i, k in enumerate(keys)}


def test_top_level_metadata_keeps_all_entries():
    source = {f"key{i}": i for i in range(50)}
    assert Document("x", source).metadata == source


@pytest.mark.parametrize(
    "snippet",
    [
        pytest.param("vortan.Document('x', {'v': 'a\\ud800'})", id="surrogate-value"),
        pytest.param("vortan.Document('x', {'a\\udfff': 1})", id="surrogate-key"),
        pytest.param("vortan.Document('x', {'v': {'a\\ud800': 1}})", id="surrogate-nested-key"),
    ],
)
def test_lone_surrogates_in_metadata_never_crash(snippet):
    result = run_python(
        f"""
        import vortan
        try:
            {snippet}
        except (ValueError, TypeError):
            pass
        print("alive")
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "alive"


# ------------------------------------------------------------------------------------------ argument conversion


@pytest.mark.parametrize("make_chunker", CHUNKER_FACTORIES)
@pytest.mark.parametrize(
    "method, value, argument",
    [
        pytest.param("chunk", lambda: 123, "text", id="chunk-int"),
        pytest.param("chunk", lambda: b"bytes", "text", id="chunk-bytes"),
        pytest.param("chunk", lambda: None, "text", id="chunk-none"),
        pytest.param("par_chunk_texts", lambda: "one string", "texts", id="texts-str"),
        pytest.param("par_chunk_texts", lambda: ["ok", 1], "texts", id="texts-int-item"),
        pytest.param("par_chunk_texts", lambda: None, "texts", id="texts-none"),
        pytest.param("par_chunk_texts", lambda: {"a"}, "texts", id="texts-set"),
        pytest.param("par_chunk_texts", lambda: {"a": 1}, "texts", id="texts-dict"),
        pytest.param("par_chunk_texts", lambda: (t for t in ["a"]), "texts", id="texts-generator"),
        pytest.param("chunk_documents", lambda: [{"content": "a"}], "docs", id="docs-dict-item"),
        pytest.param("chunk_documents", lambda: "text", "docs", id="docs-str"),
        pytest.param("chunk_documents", lambda: Document("a"), "docs", id="docs-single-document"),
        pytest.param("chunk_documents", lambda: [Document("a"), None], "docs", id="docs-none-item"),
        pytest.param("par_chunk_documents", lambda: [Document("a"), "b"], "docs", id="par-docs-str-item"),
        pytest.param("par_chunk_documents", lambda: {Document("a")}, "docs", id="par-docs-set"),
    ],
)
def test_wrong_argument_kinds_name_the_argument(make_chunker, method, value, argument):
    with pytest.raises(TypeError) as info:
        getattr(make_chunker(), method)(value())
    assert str(info.value).startswith(f"argument '{argument}':")


@pytest.mark.parametrize("make_chunker", CHUNKER_FACTORIES)
@pytest.mark.parametrize(
    "method, value, argument",
    [
        pytest.param("chunk", "ok \ud800 then", "text", id="chunk"),
        pytest.param("par_chunk_texts", ["fine", "bad \udc00"], "texts", id="par-chunk-texts"),
    ],
)
def test_lone_surrogate_text_is_a_value_error_naming_the_argument(make_chunker, method, value, argument):
    with pytest.raises(ValueError) as info:
        getattr(make_chunker(), method)(value)
    assert str(info.value).startswith(f"argument '{argument}':")


def test_lone_surrogate_separator_is_a_value_error():
    with pytest.raises(ValueError) as info:
        vortan.RecursiveChunker(separators=["\n", "\ud83d"])
    assert str(info.value).startswith("argument 'separators':")


@pytest.mark.parametrize("make_chunker", CHUNKER_FACTORIES)
def test_methods_take_keywords(make_chunker):
    chunker = make_chunker()
    docs = [Document(SAMPLE_TEXT, {"k": 1})]
    assert pairs(chunker.chunk(text=SAMPLE_TEXT)) == pairs(chunker.chunk(SAMPLE_TEXT))
    assert pairs(chunker.chunk_documents(docs=docs)) == pairs(chunker.chunk_documents(docs))
    assert pairs(chunker.par_chunk_documents(docs=docs)) == pairs(chunker.chunk_documents(docs))
    assert [pairs(x) for x in chunker.par_chunk_texts(texts=[SAMPLE_TEXT])] == [pairs(chunker.chunk(SAMPLE_TEXT))]


@pytest.mark.parametrize("make_chunker", CHUNKER_FACTORIES)
@pytest.mark.parametrize(
    "method, args, kwargs",
    [
        pytest.param("chunk", (), {}, id="missing"),
        pytest.param("chunk", ("a", "b"), {}, id="surplus"),
        pytest.param("chunk", (), {"content": "a"}, id="undeclared-keyword"),
        pytest.param("par_chunk_texts", (), {"text": ["a"]}, id="wrong-keyword"),
        pytest.param("chunk_documents", (), {"documents": []}, id="docs-wrong-keyword"),
    ],
)
def test_bad_call_shapes_raise_type_error(make_chunker, method, args, kwargs):
    with pytest.raises(TypeError):
        getattr(make_chunker(), method)(*args, **kwargs)


@pytest.mark.parametrize("make_chunker", CHUNKER_FACTORIES)
def test_sequences_other_than_lists_are_accepted(make_chunker):
    chunker = make_chunker()
    texts = (SAMPLE_TEXT, "short text.")
    docs = (Document(SAMPLE_TEXT), Document("short text."))
    assert [pairs(x) for x in chunker.par_chunk_texts(texts)] == [pairs(chunker.chunk(t)) for t in texts]
    assert pairs(chunker.chunk_documents(docs)) == pairs(chunker.chunk_documents(list(docs)))
    assert pairs(chunker.par_chunk_documents(docs)) == pairs(chunker.chunk_documents(list(docs)))


@pytest.mark.parametrize("make_chunker", CHUNKER_FACTORIES)
def test_str_subclass_text_is_accepted(make_chunker):
    chunker = make_chunker()

    class Text(str):
        pass

    assert pairs(chunker.chunk(Text(SAMPLE_TEXT))) == pairs(chunker.chunk(SAMPLE_TEXT))


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


CONSTRUCTOR_ARGS = [
    pytest.param(vortan.RecursiveChunker, "chunk_size", id="recursive-size"),
    pytest.param(vortan.RecursiveChunker, "overlap", id="recursive-overlap"),
    pytest.param(vortan.CharacterChunker, "chunk_size", id="character-size"),
    pytest.param(vortan.CharacterChunker, "overlap", id="character-overlap"),
    pytest.param(vortan.WordChunker, "chunk_size", id="word-size"),
    pytest.param(vortan.WordChunker, "overlap", id="word-overlap"),
    pytest.param(vortan.SentenceChunker, "sentences_per_chunk", id="sentence-size"),
    pytest.param(vortan.SentenceChunker, "overlap", id="sentence-overlap"),
    pytest.param(vortan.SentenceChunker, "max_characters", id="sentence-max-characters"),
    pytest.param(vortan.ParagraphChunker, "paragraphs_per_chunk", id="paragraph-size"),
    pytest.param(vortan.ParagraphChunker, "overlap", id="paragraph-overlap"),
]


@pytest.mark.parametrize("cls, name", CONSTRUCTOR_ARGS)
@pytest.mark.parametrize("value", [-1, 2**64], ids=["negative", "too-large"])
def test_out_of_range_sizes_overflow(cls, name, value):
    with pytest.raises(OverflowError):
        cls(**{name: value})


@pytest.mark.parametrize("cls, name", CONSTRUCTOR_ARGS)
@pytest.mark.parametrize("value", [1.5, 2.0, "3"], ids=["float", "integral-float", "str"])
def test_non_integer_sizes_are_type_errors_naming_the_argument(cls, name, value):
    with pytest.raises(TypeError) as info:
        cls(**{name: value})
    assert str(info.value).startswith(f"argument '{name}':")


def test_index_objects_convert_like_ints():
    text = "alpha beta gamma delta epsilon zeta eta theta"
    expected = pairs(vortan.RecursiveChunker(chunk_size=12, overlap=3).chunk(text))
    assert pairs(vortan.RecursiveChunker(chunk_size=Index(12), overlap=Index(3)).chunk(text)) == expected


def test_constructors_reject_undeclared_keywords():
    with pytest.raises(TypeError):
        vortan.RecursiveChunker(size=10)
    with pytest.raises(TypeError):
        vortan.CharacterChunker(10, 2, 3)
    with pytest.raises(TypeError):
        vortan.SentenceChunker(chunk_size=3)


def test_constructor_arguments_by_position():
    text = "A. B. C. D. E."
    assert pairs(vortan.SentenceChunker(2, 0, 3).chunk(text)) == pairs(
        vortan.SentenceChunker(sentences_per_chunk=2, overlap=0, max_characters=3).chunk(text)
    )
    assert pairs(vortan.RecursiveChunker(5, 1, [" "]).chunk("ab cd ef")) == pairs(
        vortan.RecursiveChunker(chunk_size=5, overlap=1, separators=[" "]).chunk("ab cd ef")
    )


@pytest.mark.parametrize(
    "separators",
    [
        pytest.param("\n", id="str"),
        pytest.param(["\n", 1], id="int-item"),
        pytest.param({"\n"}, id="set"),
    ],
)
def test_bad_separators_are_type_errors(separators):
    with pytest.raises(TypeError) as info:
        vortan.RecursiveChunker(separators=separators)
    assert str(info.value).startswith("argument 'separators':")


# ------------------------------------------------------------------------------------------------------ errors


@pytest.mark.parametrize("make_chunker", CHUNKER_FACTORIES)
def test_engine_errors_are_plain_value_errors(make_chunker):
    with pytest.raises(ValueError) as info:
        make_chunker().chunk("   ")
    assert type(info.value) is ValueError
    assert str(info.value) == "Empty input text provided"


def test_overlap_error_is_raised_from_chunk_not_the_constructor():
    chunker = vortan.RecursiveChunker(chunk_size=100, overlap=150)
    with pytest.raises(ValueError) as info:
        chunker.chunk("some text")
    assert str(info.value) == invalid_overlap(100, 150)
    assert str(info.value) == "Invalid chunk overlap: 150 (must be strictly less than chunk_size 100)"


def test_internal_fault_is_a_runtime_error():
    assert issubclass(vortan.InternalError, RuntimeError)
    assert not issubclass(vortan.InternalError, ValueError)
    with pytest.raises(vortan.InternalError):
        vortan.vortan._raise_internal_fault()
    # The module keeps working afterwards.
    assert [d.content for d in vortan.RecursiveChunker(chunk_size=10, overlap=0).chunk("still alive")] == [
        "still",
        "alive",
    ]


def test_internal_fault_leaves_the_interpreter_running():
    result = run_python(
        """
        import vortan
        for _ in range(3):
            try:
                vortan.vortan._raise_internal_fault()
            except vortan.InternalError as exc:
                assert isinstance(exc, RuntimeError)
            else:
                raise SystemExit("no exception")
        print(len(vortan.CharacterChunker(chunk_size=3, overlap=0).chunk("abcdef")))
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "2"


# ------------------------------------------------------------------------------------------------ to_dict_list


def test_to_dict_list_of_empty_list():
    assert vortan.to_dict_list([]) == []


def test_to_dict_list_keeps_order_and_shape():
    docs = [Document("first", {"n": 1, "z": {"b": 2, "a": 1}}), Document("second")]
    result = vortan.to_dict_list(docs)
    assert type(result) is list
    assert result == [d.to_dict() for d in docs]
    assert [list(d) for d in result] == [["content", "metadata"], ["content", "metadata"]]
    assert list(result[0]["metadata"]["z"]) == ["a", "b"]


def test_to_dict_list_accepts_a_tuple_and_keyword():
    docs = (Document("a"), Document("b", {"k": None}))
    assert vortan.to_dict_list(docs=docs) == [
        {"content": "a", "metadata": {}},
        {"content": "b", "metadata": {"k": None}},
    ]


@pytest.mark.parametrize(
    "value",
    [
        pytest.param(lambda: "abc", id="str"),
        pytest.param(lambda: [Document("a"), {"content": "b"}], id="dict-item"),
        pytest.param(lambda: Document("a"), id="single-document"),
        pytest.param(lambda: None, id="none"),
    ],
)
def test_to_dict_list_rejects_non_document_sequences(value):
    with pytest.raises(TypeError) as info:
        vortan.to_dict_list(value())
    assert str(info.value).startswith("argument 'docs':")


@pytest.mark.parametrize("make_chunker", CHUNKER_FACTORIES)
def test_chunk_results_are_lists_of_documents_with_plain_metadata(make_chunker):
    chunker = make_chunker()
    chunks = chunker.chunk(SAMPLE_TEXT)
    assert type(chunks) is list and chunks
    assert all(type(d) is Document for d in chunks)
    for d in chunks:
        assert type(d.metadata["chunk_index"]) is int and type(d.metadata["length"]) is int
        assert all(type(v) in (int, float, str, bool, list) for v in d.metadata.values())
    nested = chunker.par_chunk_texts([SAMPLE_TEXT])
    assert type(nested) is list and type(nested[0]) is list


def test_default_separator_list_matches_the_constant():
    assert vortan.SENTENCE_SEPARATORS == DEFAULT_SEPARATORS
