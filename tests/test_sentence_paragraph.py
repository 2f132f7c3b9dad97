"""SentenceChunker, its sentence splitter, and ParagraphChunker."""

import os
import random

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import vortan
from conftest import EMPTY_INPUT, invalid_chunk_size, invalid_overlap, is_blank, pairs, ustrip, utf8_len

MAX_EXAMPLES = int(os.environ.get("VORTAN_MAX_EXAMPLES", "100"))


# ------------------------------------------------------------------------------------------- reference models

ABBREVIATIONS = {
    "mr.", "mrs.", "ms.", "dr.", "prof.", "sr.", "jr.", "vs.", "etc.", "e.g.", "i.e.", "inc.", "corp.", "co.",
    "ltd.", "u.s.", "u.k.", "u.s.a.", "p.m.", "a.m.", "jan.", "feb.", "mar.", "apr.", "jun.", "jul.", "aug.",
    "sep.", "sept.", "oct.", "nov.", "dec.", "dept.", "approx.", "est.", "fig.", "al.", "no.", "vol.", "pp.",
}
TERMINATORS = b".!?"
CLOSING = b"\"')]"
BREAK = b" \t\n\r"


def reference_sentences(text):
    """The sentence splitter, byte by byte, as plainly as possible."""
    data = text.encode("utf-8")
    n = len(data)
    sentences = []
    a = 0
    j = 0

    def take(start, end):
        piece = ustrip(data[start:end].decode("utf-8"))
        if piece:
            sentences.append(piece)

    while j < n:
        if data[j] in TERMINATORS:
            end = None
            if j == n - 1 or data[j + 1] in BREAK:
                end = j + 1
            elif data[j + 1] in CLOSING and (j + 2 == n or data[j + 2] in b" \n\r"):
                end = j + 2
            if end is not None and data[j] == ord("."):
                if j > 0 and data[j - 1] == ord("."):
                    end = None
                else:
                    k = j
                    while k > a and data[k - 1] not in BREAK:
                        k -= 1
                    word = data[k : j + 1]
                    if len(word) <= 16 and word.lower().decode("utf-8", "replace") in ABBREVIATIONS:
                        end = None
            if end is not None:
                take(a, end)
                a = j = end
                continue
        j += 1
    take(a, n)
    return sentences


def window_ranges(n, size, overlap):
    step = size - overlap
    start = 0
    while True:
        yield start, min(n, start + size)
        if start + size >= n:
            return
        start += step


def reference_sentence_chunks(text, per_chunk, overlap, max_characters=None):
    sentences = reference_sentences(text)
    out = []
    for s, e in window_ranges(len(sentences), per_chunk, overlap):
        content = " ".join(sentences[s:e])
        if max_characters is not None and len(content) > max_characters:
            content = ustrip(content[:max_characters])
        out.append((content, {"length": utf8_len(content), "sentence_count": e - s, "start_sentence": s,
                              "end_sentence": e, "chunk_index": len(out)}))
    return out


def reference_paragraphs(text):
    return [p for p in (ustrip(x) for x in text.split("\n\n")) if p]


def reference_paragraph_chunks(text, per_chunk, overlap):
    paragraphs = reference_paragraphs(text)
    out = []
    for s, e in window_ranges(len(paragraphs), per_chunk, overlap):
        content = "\n\n".join(paragraphs[s:e])
        out.append((content, {"length": utf8_len(content), "paragraph_count": e - s, "start_paragraph": s,
                              "end_paragraph": e, "chunk_index": len(out)}))
    return out


def sentences_of(text):
    """The engine's sentence split, seen through a one-sentence-per-chunk chunker."""
    return [d.content for d in vortan.SentenceChunker(sentences_per_chunk=1, overlap=0).chunk(text)]


# ------------------------------------------------------------------------------------------- sentence splitting

SPLIT_CASES = [
    pytest.param("Dr. Smith arrived. He sat down.", ["Dr. Smith arrived.", "He sat down."], id="abbreviation"),
    pytest.param("DR. Smith arrived. He sat down.", ["DR. Smith arrived.", "He sat down."], id="abbreviation-any-case"),
    pytest.param('He said "Stop." Then he left.', ['He said "Stop."', "Then he left."], id="closing-quote-kept"),
    pytest.param("Wait... what happened? Nothing.", ["Wait... what happened?", "Nothing."], id="ellipsis-no-cut"),
    pytest.param("Pi is 3.14 today.", ["Pi is 3.14 today."], id="decimal-number"),
    pytest.param("It ended.)\tThen more.", ["It ended.)\tThen more."], id="closing-mark-then-tab-no-cut"),
    pytest.param("It ended.) Then more.", ["It ended.)", "Then more."], id="closing-mark-then-space-cuts"),
    pytest.param("  just some words here \n", ["just some words here"], id="no-terminator"),
    pytest.param("(Dr. Smith) left.", ["(Dr.", "Smith) left."], id="leading-punctuation-hides-abbreviation"),
    pytest.param("What?! No way.", ["What?!", "No way."], id="terminator-run"),
    pytest.param("Hello!!World", ["Hello!!World"], id="terminator-then-letter"),
    pytest.param("e.g. this works. Next.", ["e.g. this works.", "Next."], id="inner-dots-and-abbreviation"),
    pytest.param("It's 5 p.m. now. Go.", ["It's 5 p.m. now.", "Go."], id="dotted-abbreviation"),
    pytest.param("ETC. more.", ["ETC. more."], id="upper-case-abbreviation"),
    pytest.param("No. 5 is here.", ["No. 5 is here."], id="no-is-an-abbreviation"),
    pytest.param("Mrx. Smith.", ["Mrx.", "Smith."], id="not-in-the-list"),
    pytest.param("Hmm.. ok.", ["Hmm.. ok."], id="doubled-dot"),
    pytest.param('He said "hi!"', ['He said "hi!"'], id="closing-mark-at-end"),
    pytest.param("See [this.] Next.", ["See [this.]", "Next."], id="closing-bracket"),
    pytest.param("'Go.' Then.", ["'Go.'", "Then."], id="closing-apostrophe"),
    pytest.param("(\"Go.\") Then.", ["(\"Go.\") Then."], id="two-closing-marks-no-cut"),
    pytest.param("Yes.\"\nNo.", ["Yes.\"", "No."], id="closing-mark-then-line-feed"),
    pytest.param("One.\tTwo.", ["One.", "Two."], id="terminator-then-tab"),
    pytest.param("One.\r\nTwo.", ["One.", "Two."], id="crlf"),
    pytest.param("One.\u00a0Two.", ["One.\u00a0Two."], id="no-break-space-is-not-break-whitespace"),
    pytest.param("\u00a0One. Two.\u2003", ["One.", "Two."], id="unicode-whitespace-stripped"),
    pytest.param("One.\u3000Two. Three.", ["One.\u3000Two.", "Three."], id="ideographic-space-is-not-break-whitespace"),
    pytest.param("Dr? Yes.", ["Dr?", "Yes."], id="only-full-stops-check-abbreviations"),
    pytest.param("x\tetc. y.", ["x\tetc. y."], id="word-starts-after-tab"),
    pytest.param("x\u00a0etc. y", ["x\u00a0etc.", "y"], id="word-reaches-past-no-break-space"),
    pytest.param("Caf\u00e9. \u00dcber alles! \u65e5\u672c?", ["Caf\u00e9.", "\u00dcber alles!", "\u65e5\u672c?"],
                 id="non-ascii"),
    pytest.param("A.B. C.", ["A.B.", "C."], id="initials-not-in-list"),
    pytest.param("Ends with dot.", ["Ends with dot."], id="terminator-last-byte"),
    pytest.param("...", ["..."], id="dots-only"),
    pytest.param("a. . b.", ["a.", ".", "b."], id="lone-dot-sentence"),
    pytest.param("She works at Acme Inc. in town.", ["She works at Acme Inc. in town."], id="inc"),
    pytest.param("I live in the U.S.A. now. Yes.", ["I live in the U.S.A. now.", "Yes."], id="usa"),
    pytest.param("Read it approx. twice. OK.", ["Read it approx. twice.", "OK."], id="approx"),
    pytest.param("Compare X vs. Y. Done.", ["Compare X vs. Y.", "Done."], id="vs"),
    pytest.param("Stop.\n\nGo.", ["Stop.", "Go."], id="paragraph-break"),
]


@pytest.mark.parametrize("text, expected", SPLIT_CASES)
def test_sentence_split(text, expected):
    assert sentences_of(text) == expected


@pytest.mark.parametrize("text, expected", SPLIT_CASES)
def test_sentence_reference_agrees_with_examples(text, expected):
    assert reference_sentences(text) == expected


@pytest.mark.parametrize("abbreviation", sorted(ABBREVIATIONS))
def test_every_listed_abbreviation_holds_the_sentence_together(abbreviation):
    text = f"See {abbreviation} Then {abbreviation.upper()} end."
    assert sentences_of(text) == [text]


def test_abbreviation_must_be_the_whole_word():
    # The word before the dot is compared whole: a word merely ending in a listed abbreviation is none.
    assert sentences_of("Something.etc. Next.") == ["Something.etc.", "Next."]


# ------------------------------------------------------------------------------------------- sentence windows


def smeta(length, count, start, end, index):
    return {"length": length, "sentence_count": count, "start_sentence": start, "end_sentence": end,
            "chunk_index": index}


FIVE = "One. Two. Three. Four. Five."

SENTENCE_CASES = [
    pytest.param(FIVE, 2, 1, None, [
        ("One. Two.", smeta(9, 2, 0, 2, 0)), ("Two. Three.", smeta(11, 2, 1, 3, 1)),
        ("Three. Four.", smeta(12, 2, 2, 4, 2)), ("Four. Five.", smeta(11, 2, 3, 5, 3)),
    ], id="two-per-chunk-overlap-one"),
    pytest.param(FIVE, 3, 1, None, [
        ("One. Two. Three.", smeta(16, 3, 0, 3, 0)), ("Three. Four. Five.", smeta(18, 3, 2, 5, 1)),
    ], id="defaults-shape"),
    pytest.param(FIVE, 2, 0, None, [
        ("One. Two.", smeta(9, 2, 0, 2, 0)), ("Three. Four.", smeta(12, 2, 2, 4, 1)),
        ("Five.", smeta(5, 1, 4, 5, 2)),
    ], id="last-window-short"),
    pytest.param("A.\n\nB.\tC.", 3, 0, None, [("A. B. C.", smeta(8, 3, 0, 3, 0))], id="joined-by-single-space"),
    pytest.param("Hello there. General Kenobi.", 2, 0, 10, [("Hello ther", smeta(10, 2, 0, 2, 0))],
                 id="max-characters-cut"),
    pytest.param("Hello there. General Kenobi.", 2, 0, 6, [("Hello", smeta(5, 2, 0, 2, 0))],
                 id="max-characters-cut-then-stripped"),
    pytest.param("\u00e9\u00e9\u00e9\u00e9\u00e9. Ok.", 2, 0, 3, [("\u00e9\u00e9\u00e9", smeta(6, 2, 0, 2, 0))],
                 id="max-characters-counts-characters"),
    pytest.param("Hi. Yo.", 1, 0, 0, [("", smeta(0, 1, 0, 1, 0)), ("", smeta(0, 1, 1, 2, 1))],
                 id="max-characters-zero-keeps-empty-chunks"),
    pytest.param("Hi. Yo.", 2, 0, 7, [("Hi. Yo.", smeta(7, 2, 0, 2, 0))], id="max-characters-exact-fit"),
    pytest.param("Hi. Yo.", 2, 0, 100, [("Hi. Yo.", smeta(7, 2, 0, 2, 0))], id="max-characters-larger"),
    pytest.param("No terminator here", 4, 3, None, [("No terminator here", smeta(18, 1, 0, 1, 0))],
                 id="one-sentence"),
]


@pytest.mark.parametrize("text, per_chunk, overlap, max_characters, expected", SENTENCE_CASES)
def test_sentence_windows(text, per_chunk, overlap, max_characters, expected):
    chunker = vortan.SentenceChunker(sentences_per_chunk=per_chunk, overlap=overlap, max_characters=max_characters)
    assert pairs(chunker.chunk(text)) == expected


@pytest.mark.parametrize("text, per_chunk, overlap, max_characters, expected", SENTENCE_CASES)
def test_sentence_window_reference_agrees_with_examples(text, per_chunk, overlap, max_characters, expected):
    assert reference_sentence_chunks(text, per_chunk, overlap, max_characters) == expected


def test_sentence_defaults_are_three_overlap_one_no_cap():
    text = " ".join(f"Sentence number {i} is here." for i in range(6)) + " " + "Long " * 200 + "end."
    expected = reference_sentence_chunks(text, 3, 1)
    assert pairs(vortan.SentenceChunker().chunk(text)) == expected
    assert pairs(vortan.SentenceChunker(max_characters=None).chunk(text)) == expected


# ------------------------------------------------------------------------------------------ paragraph windows


def pmeta(length, count, start, end, index):
    return {"length": length, "paragraph_count": count, "start_paragraph": start, "end_paragraph": end,
            "chunk_index": index}


FIVE_PARAGRAPHS = "p0\n\np1\n\np2\n\np3\n\np4"

PARAGRAPH_CASES = [
    pytest.param("one\n\n\n\ntwo", 1, 0, [("one", pmeta(3, 1, 0, 1, 0)), ("two", pmeta(3, 1, 1, 2, 1))],
                 id="four-line-feeds"),
    pytest.param("one\r\n\r\ntwo", 1, 0, [("one\r\n\r\ntwo", pmeta(10, 1, 0, 1, 0))], id="crlf-does-not-split"),
    pytest.param("one\n\n\ntwo", 2, 0, [("one\n\ntwo", pmeta(8, 2, 0, 2, 0))], id="three-line-feeds"),
    pytest.param("one\n \ntwo", 2, 0, [("one\n \ntwo", pmeta(9, 1, 0, 1, 0))], id="space-between-line-feeds"),
    pytest.param("a\n\n   \n\nb", 1, 0, [("a", pmeta(1, 1, 0, 1, 0)), ("b", pmeta(1, 1, 1, 2, 1))],
                 id="blank-paragraph-dropped"),
    pytest.param("\n\n a \u3000\n\n\u3000b\n\n", 5, 0, [("a\n\nb", pmeta(4, 2, 0, 2, 0))],
                 id="paragraphs-stripped-of-unicode-whitespace"),
    pytest.param(FIVE_PARAGRAPHS, 2, 0, [
        ("p0\n\np1", pmeta(6, 2, 0, 2, 0)), ("p2\n\np3", pmeta(6, 2, 2, 4, 1)), ("p4", pmeta(2, 1, 4, 5, 2)),
    ], id="two-per-chunk"),
    pytest.param(FIVE_PARAGRAPHS + "\n\np5", 3, 1, [
        ("p0\n\np1\n\np2", pmeta(10, 3, 0, 3, 0)), ("p2\n\np3\n\np4", pmeta(10, 3, 2, 5, 1)),
        ("p4\n\np5", pmeta(6, 2, 4, 6, 2)),
    ], id="three-per-chunk-overlap-one"),
    pytest.param("\u65e5\u672c\n\n\u00e9", 2, 0, [("\u65e5\u672c\n\n\u00e9", pmeta(10, 2, 0, 2, 0))],
                 id="length-in-bytes"),
]


@pytest.mark.parametrize("text, per_chunk, overlap, expected", PARAGRAPH_CASES)
def test_paragraph_windows(text, per_chunk, overlap, expected):
    chunker = vortan.ParagraphChunker(paragraphs_per_chunk=per_chunk, overlap=overlap)
    assert pairs(chunker.chunk(text)) == expected


@pytest.mark.parametrize("text, per_chunk, overlap, expected", PARAGRAPH_CASES)
def test_paragraph_reference_agrees_with_examples(text, per_chunk, overlap, expected):
    assert reference_paragraph_chunks(text, per_chunk, overlap) == expected


def test_paragraph_defaults_are_two_overlap_zero():
    chunks = vortan.ParagraphChunker().chunk(FIVE_PARAGRAPHS)
    assert [(d.metadata["start_paragraph"], d.metadata["end_paragraph"]) for d in chunks] == [(0, 2), (2, 4), (4, 5)]


# ------------------------------------------------------------------------------------------------------ errors

SENTENCE_ERRORS = [
    pytest.param("", 3, 1, EMPTY_INPUT, id="empty"),
    pytest.param(" \n\u3000", 0, 0, EMPTY_INPUT, id="blank-before-zero-size"),
    pytest.param("A. B.", 0, 0, invalid_chunk_size(0), id="zero-size"),
    pytest.param("A. B.", 0, 1, invalid_chunk_size(0), id="zero-size-before-overlap"),
    pytest.param("A. B.", 2, 2, invalid_overlap(2, 2), id="overlap-equal"),
    pytest.param("A. B.", 100, 150, invalid_overlap(100, 150), id="overlap-above"),
]


@pytest.mark.parametrize("text, size, overlap, message", SENTENCE_ERRORS)
def test_sentence_errors(text, size, overlap, message):
    chunker = vortan.SentenceChunker(sentences_per_chunk=size, overlap=overlap)
    with pytest.raises(ValueError) as info:
        chunker.chunk(text)
    assert str(info.value) == message


@pytest.mark.parametrize("text, size, overlap, message", SENTENCE_ERRORS)
def test_paragraph_errors(text, size, overlap, message):
    chunker = vortan.ParagraphChunker(paragraphs_per_chunk=size, overlap=overlap)
    with pytest.raises(ValueError) as info:
        chunker.chunk(text)
    assert str(info.value) == message


def test_max_characters_does_not_affect_validation():
    with pytest.raises(ValueError) as info:
        vortan.SentenceChunker(sentences_per_chunk=1, overlap=1, max_characters=0).chunk("A.")
    assert str(info.value) == invalid_overlap(1, 1)


# -------------------------------------------------------------------------------------------------- properties

SENTENCE_TOKENS = [
    "word", "Dr", "etc", "e.g", "U.S", "no", "3.14", "x", "\u00e9t\u00e9", "\U0001F600",
    ".", "!", "?", "...", "..", '"', "'", ")", "]", "(",
    " ", " ", " ", "\t", "\n", "\r", "\n\n", "\u00a0", "\u3000",
]
sentence_texts = st.lists(st.sampled_from(SENTENCE_TOKENS), max_size=60).map("".join)
paragraph_texts = st.lists(st.sampled_from(["para", "x y", "\u00e9", "\n", "\n\n", "\r", " ", "\u3000", "."]),
                           max_size=40).map("".join)


@st.composite
def per_chunk_and_overlap(draw):
    size = draw(st.integers(min_value=1, max_value=5))
    return size, draw(st.integers(min_value=0, max_value=size - 1))


@settings(deadline=None, max_examples=MAX_EXAMPLES)
@given(text=sentence_texts.filter(lambda t: not is_blank(t)))
def test_sentence_splitter_matches_reference(text):
    assert sentences_of(text) == reference_sentences(text)


@settings(deadline=None, max_examples=MAX_EXAMPLES)
@given(
    text=sentence_texts.filter(lambda t: not is_blank(t)),
    so=per_chunk_and_overlap(),
    max_characters=st.one_of(st.none(), st.integers(min_value=0, max_value=30)),
)
def test_sentence_chunker_matches_reference(text, so, max_characters):
    size, overlap = so
    chunker = vortan.SentenceChunker(sentences_per_chunk=size, overlap=overlap, max_characters=max_characters)
    assert pairs(chunker.chunk(text)) == reference_sentence_chunks(text, size, overlap, max_characters)


@settings(deadline=None, max_examples=MAX_EXAMPLES)
@given(text=paragraph_texts.filter(lambda t: not is_blank(t)), so=per_chunk_and_overlap())
def test_paragraph_chunker_matches_reference(text, so):
    size, overlap = so
    chunker = vortan.ParagraphChunker(paragraphs_per_chunk=size, overlap=overlap)
    assert pairs(chunker.chunk(text)) == reference_paragraph_chunks(text, size, overlap)


def test_large_text_matches_reference():
    rng = random.Random(3)
    text = "".join(rng.choice(SENTENCE_TOKENS) for _ in range(30_000))
    assert sentences_of(text) == reference_sentences(text)
    chunker = vortan.SentenceChunker(sentences_per_chunk=4, overlap=1, max_characters=60)
    assert pairs(chunker.chunk(text)) == reference_sentence_chunks(text, 4, 1, 60)
    paragraphs = vortan.ParagraphChunker(paragraphs_per_chunk=3, overlap=2)
    assert pairs(paragraphs.chunk(text)) == reference_paragraph_chunks(text, 3, 2)
