"""PropositionChunker: sentences decomposed into propositions by surface rules, then grouped into windows."""

import os

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import vortan
from conftest import (
    EMPTY_INPUT,
    WHITESPACE,
    contents,
    invalid_chunk_size,
    invalid_overlap,
    is_blank,
    ustrip,
    utf8_len,
)
from vortan import PropositionChunker, SentenceChunker

MAX_EXAMPLES = int(os.environ.get("VORTAN_MAX_EXAMPLES", "100"))

# One sentence each, and the propositions the built-in extractor makes of it.
EXTRACTION_CASES = [
    pytest.param("Paris, which is the capital, has museums.", ["Paris has museums.", "Paris is the capital."],
                 id="relative-clause-with-remainder"),
    pytest.param("I met Anna, who is a doctor.", ["I met Anna.", "Anna is a doctor."],
                 id="relative-clause-starting-with-verb"),
    pytest.param("We visited the tower, which tourists love.", ["We visited the tower.", "tourists love."],
                 id="relative-clause-without-verb"),
    pytest.param("They moved to Oslo, where the winters are long.", ["They moved to Oslo.", "the winters are long."],
                 id="where-clause"),
    pytest.param("It is a tool, that supports plugins.", ["It is a tool.", "tool supports plugins."],
                 id="that-clause"),
    pytest.param("The bridge, which was built in 1900, spans the river, which is wide.",
                 ["The bridge spans the river, which is wide.", "The bridge was built in 1900."],
                 id="first-relative-marker-only"),
    pytest.param("The library is small, but it has many books.", ["The library is small.", "it has many books."],
                 id="but"),
    pytest.param("It rains; we stay inside.", ["It rains.", "we stay inside."], id="semicolon"),
    pytest.param("Salt, and pepper.", ["Salt, and pepper."], id="second-part-one-word"),
    pytest.param("The tool is fast; is free.", ["The tool is fast.", "The tool is free."], id="subject-repeated"),
    pytest.param("The museum is old, and has a garden.", ["The museum is old.", "The museum has a garden."],
                 id="and-with-clause-verb"),
    pytest.param("Our town grows; welcomes visitors.", ["Our town grows.", "Our town welcomes visitors."],
                 id="subject-from-first-two-words"),
    pytest.param("A is one; B is two; C is three.", ["A is one.", "B is two.", "C is three."], id="three-parts"),
    pytest.param("The plan is bold, however, it is risky.", ["The plan is bold.", "it is risky."], id="however"),
    pytest.param("Tea is hot, whereas ice is cold.", ["Tea is hot.", "ice is cold."], id="whereas"),
    pytest.param("She reads, while he cooks dinner.", ["She reads.", "he cooks dinner."], id="while"),
    pytest.param("Apples; pears.", ["Apples; pears."], id="no-marker-gives-two"),
    pytest.param("The rest is long, but fine; ok.", ["The rest is long.", "fine; ok."], id="next-marker-tried"),
    pytest.param("Hello world", ["Hello world"], id="no-marker-unchanged-without-period"),
    pytest.param("Wait!", ["Wait!"], id="single-word"),
    # Nothing before the marker: the relative rule does not apply (it would give a bare period).
    pytest.param(", which is odd.", [", which is odd."], id="relative-marker-at-start"),
]


@pytest.mark.parametrize("sentence, expected", EXTRACTION_CASES)
def test_extraction_rules(sentence, expected):
    assert contents(PropositionChunker().chunk(sentence)) == expected


def test_propositions_of_all_sentences_in_order():
    text = "It rains; we stay inside. Paris, which is the capital, has museums. Done"
    expected = ["It rains.", "we stay inside.", "Paris has museums.", "Paris is the capital.", "Done"]
    assert contents(PropositionChunker().chunk(text)) == expected


SEVEN = "One. Two. Three. Four. Five. Six. Seven."


@pytest.mark.parametrize(
    "size, overlap, windows",
    [
        pytest.param(3, 1, [(0, 3), (2, 5), (4, 7)], id="three-overlap-one"),
        pytest.param(1, 0, [(i, i + 1) for i in range(7)], id="defaults"),
        pytest.param(2, 0, [(0, 2), (2, 4), (4, 6), (6, 7)], id="short-last"),
        pytest.param(7, 6, [(0, 7)], id="one-window-covers-all"),
        pytest.param(10, 2, [(0, 7)], id="larger-than-text"),
    ],
)
def test_windows(size, overlap, windows):
    words = SEVEN.split(" ")
    chunks = PropositionChunker(propositions_per_chunk=size, overlap=overlap).chunk(SEVEN)
    assert contents(chunks) == [" ".join(words[s:e]) for s, e in windows]
    for i, (chunk, (s, e)) in enumerate(zip(chunks, windows)):
        assert chunk.metadata == {
            "length": utf8_len(chunk.content),
            "proposition_count": e - s,
            "start_prop_idx": s,
            "end_prop_idx": e,
            "chunk_index": i,
        }


def test_length_counts_bytes():
    chunk = PropositionChunker().chunk("Caf\u00e9 \u65e5\u672c")[0]
    assert chunk.metadata["length"] == utf8_len("Caf\u00e9 \u65e5\u672c") == 12


@pytest.mark.parametrize(
    "size, overlap, message",
    [
        pytest.param(0, 0, invalid_chunk_size(0), id="zero-size"),
        pytest.param(0, 5, invalid_chunk_size(0), id="zero-size-before-overlap"),
        pytest.param(2, 2, invalid_overlap(2, 2), id="overlap-equal"),
        pytest.param(3, 7, invalid_overlap(3, 7), id="overlap-above"),
    ],
)
def test_bad_settings_are_refused_by_the_constructor(size, overlap, message):
    with pytest.raises(ValueError) as info:
        PropositionChunker(propositions_per_chunk=size, overlap=overlap)
    assert str(info.value) == message


@pytest.mark.parametrize("text", ["", "  \n\t", "\u3000"])
def test_blank_text_is_empty_input(text):
    with pytest.raises(ValueError) as info:
        PropositionChunker().chunk(text)
    assert str(info.value) == EMPTY_INPUT


@pytest.mark.parametrize("name", ["propositions_per_chunk", "overlap"])
def test_arguments_are_checked(name):
    with pytest.raises(TypeError) as info:
        PropositionChunker(**{name: 1.0})
    assert str(info.value).startswith(f"argument '{name}':")
    with pytest.raises(OverflowError):
        PropositionChunker(**{name: -1})


def test_class_is_registered_between_paragraph_and_markdown():
    names = list(vars(vortan.vortan))
    assert names.index("ParagraphChunker") < names.index("PropositionChunker") < names.index("MarkdownChunker")


# ------------------------------------------------------------------------------------- against a plain reference

SUBJECT_VERBS = {"is", "was", "are", "has", "had", "can", "were", "have", "will", "uses", "built", "serves",
                 "located", "created", "designed", "released", "provides", "features", "includes", "supports",
                 "published"}
CLAUSE_VERBS = {"is", "was", "are", "has", "had", "were", "have", "serves", "welcomes", "provides", "features",
                "supports"}
RELATIVE_VERBS = {"is", "was", "are", "has", "had", "were", "have", "built", "serves", "located", "created",
                  "features", "supports"}
RELATIVE_MARKERS = [", which ", ", who ", ", where ", ", that "]
COORDINATING_MARKERS = ["; ", ", and ", ", but ", ", however, ", ", whereas ", ", while "]


def words_of(s):
    out, word = [], ""
    for ch in s:
        if ch in WHITESPACE:
            if word:
                out.append(word)
            word = ""
        else:
            word += ch
    return out + [word] if word else out


def strip_non_alphabetic(word):
    # The token table below holds no character on which str.isalpha() and the Alphabetic property disagree.
    i, j = 0, len(word)
    while i < j and not word[i].isalpha():
        i += 1
    while j > i and not word[j - 1].isalpha():
        j -= 1
    return word[i:j]


def first_word_lower(s):
    words = words_of(s)
    return words[0].lower() if words else ""


def reference_subject(s):
    words = words_of(s)
    for i in range(1, len(words)):
        if strip_non_alphabetic(words[i]).lower() in SUBJECT_VERBS:
            return " ".join(words[:i])
    return " ".join(words[:2]) if len(words) >= 2 else ""


def reference_propositions(sentence):
    s = ustrip(sentence)
    if not s:
        return []
    for marker in RELATIVE_MARKERS:
        p = s.find(marker)
        if p < 0:
            continue
        main = ustrip(s[:p]).rstrip(",")
        if not main:
            break
        rest = s[p + len(marker):]
        if ", " in rest:
            clause, remainder = rest.split(", ", 1)
            return [f"{main} {ustrip(remainder).rstrip('.')}.", f"{main} {ustrip(clause).rstrip('.')}."]
        clause = ustrip(rest).rstrip(".")
        if first_word_lower(clause) in RELATIVE_VERBS:
            return [f"{main}.", f"{words_of(main)[-1]} {clause}."]
        return [f"{main}.", f"{clause}."]
    subject = reference_subject(s)
    for marker in COORDINATING_MARKERS:
        if marker not in s:
            continue
        out = []
        for k, raw in enumerate(s.split(marker)):
            part = ustrip(raw).strip(",.")
            if not part or (k > 0 and " " not in part):
                continue
            if subject and first_word_lower(part) in CLAUSE_VERBS:
                out.append(f"{subject} {part}.")
            else:
                out.append(f"{part}.")
        if len(out) >= 2:
            return out
    return [s]


TOKENS = [
    "Paris", "the tower", "IS", "is", "Was", "has", "built", "welcomes", "supports", "(is)", '"has"', "big", "a",
    "\u00e9t\u00e9", "\u65e5\u672c", "\u212a", " ", "  ", "\u00a0", "\t", ",", ".", "..", ", ", ";",
    *RELATIVE_MARKERS, *COORDINATING_MARKERS, ", However, ", " which ",
]


@settings(deadline=None, max_examples=MAX_EXAMPLES)
@given(st.lists(st.sampled_from(TOKENS), min_size=1, max_size=25).map("".join))
def test_extraction_matches_a_plain_reference(text):
    if is_blank(text):
        return
    sentences = contents(SentenceChunker(sentences_per_chunk=1, overlap=0).chunk(text))
    expected = [p for s in sentences for p in reference_propositions(s)]
    assert contents(PropositionChunker().chunk(text)) == expected
