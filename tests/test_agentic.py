"""AgenticChunker with the heuristic decision maker: each rule, in its order."""

import os

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import vortan
from conftest import EMPTY_INPUT, utf8_len
from test_query_aware import normalise, words_of
from test_sentence_paragraph import reference_sentences

MAX_EXAMPLES = int(os.environ.get("VORTAN_MAX_EXAMPLES", "100"))

STOP_WORDS = {"the", "are", "was", "and", "for", "were", "with", "from", "this", "that"}

TRANSITIONS = [
    ("in conclusion", "Conclusion"),
    ("in summary", "Summary"),
    ("on the other hand", "Counter-argument"),
    ("in contrast", "Contrast"),
    ("furthermore", "Continuation"),
    ("secondly", "Subsequent Point"),
    ("finally", "Final Section"),
    ("moving on to", "Topic Shift"),
    ("meanwhile", "Parallel Topic"),
]

# 160 bytes in two sentences whose words recur in the follow-ups below, so the lexical rule stays quiet.
OPENING = (
    "Gardens need water and light to grow vegetables well in summer. "
    "Vegetables grow best in gardens with rich soil, steady water and plenty of light daily."
)
assert len(OPENING) >= 150


def labels(chunks):
    return [(c.metadata["topic_label"], c.metadata["split_reason"]) for c in chunks]


def test_one_sentence_is_the_initial_topic():
    text = "Just one sentence here."
    (chunk,) = vortan.AgenticChunker().chunk(text)
    assert chunk.content == text
    assert chunk.metadata == {
        "length": utf8_len(text),
        "sentence_count": 1,
        "topic_label": "Initial Topic",
        "split_reason": "Document start",
        "chunk_index": 0,
    }


@pytest.mark.parametrize("text", ["", "   ", "\n\u3000"])
def test_blank_text_is_empty_input(text):
    with pytest.raises(ValueError) as info:
        vortan.AgenticChunker().chunk(text)
    assert str(info.value) == EMPTY_INPUT


# --------------------------------------------------------------------------------------------- transitions


@pytest.mark.parametrize("phrase, label", TRANSITIONS, ids=[p for p, _ in TRANSITIONS])
@pytest.mark.parametrize(
    "form",
    [
        lambda p: p.capitalize() + ", gardens need water and light.",
        lambda p: "Gardens need water and light, " + p + " vegetables grow.",
        lambda p: p.upper() + "ish gardens need water and light.",  # a plain prefix, no word boundary
    ],
    ids=["at-start", "after-comma", "prefix-of-a-longer-word"],
)
def test_transition_after_a_long_enough_chunk(phrase, label, form):
    sentence = form(phrase)
    chunks = vortan.AgenticChunker().chunk(OPENING + " " + sentence)
    assert [c.content for c in chunks] == [OPENING, sentence]
    assert labels(chunks) == [
        ("Initial Topic", "Document start"),
        (label, f"Detected discourse transition marker '{phrase}'"),
    ]


def test_transition_without_a_comma_inside_the_sentence_does_not_count():
    sentence = "Gardens need water and light and finally vegetables grow."
    chunks = vortan.AgenticChunker().chunk(OPENING + " " + sentence)
    assert len(chunks) == 1


def test_transition_after_a_short_chunk_is_appended():
    text = "Short start here. Finally, the end."
    (chunk,) = vortan.AgenticChunker().chunk(text)
    assert chunk.metadata["sentence_count"] == 2
    assert chunk.metadata["topic_label"] == "Initial Topic"


def test_earlier_table_row_wins():
    sentence = "Finally, in summary, gardens need water and light."
    chunks = vortan.AgenticChunker().chunk(OPENING + " " + sentence)
    assert labels(chunks)[1] == ("Summary", "Detected discourse transition marker 'in summary'")


# ------------------------------------------------------------------------------------------------------ size


def test_size_rule_comes_before_the_min_chars_rule():
    long = "Word " * 60 + "end."
    chunks = vortan.AgenticChunker(min_chars=150, max_chars=200).chunk("Tiny. " + long)
    assert [c.content for c in chunks] == ["Tiny.", long]
    assert labels(chunks)[1] == ("Size Boundary", "Exceeded max character size limit")


def test_size_rule_comes_before_transitions():
    chunks = vortan.AgenticChunker(min_chars=10, max_chars=len(OPENING) + 10).chunk(OPENING + " Finally, more text.")
    assert labels(chunks)[1][0] == "Size Boundary"


def test_size_counts_bytes_of_the_joined_sentences_plus_the_next():
    # The current chunk ("Aaaa. Bbbb.", 11 bytes with its joining space) plus the next sentence (5 bytes): 16.
    text = "Aaaa. Bbbb. Cccc."
    assert len(vortan.AgenticChunker(min_chars=100, max_chars=16).chunk(text)) == 2
    assert len(vortan.AgenticChunker(min_chars=100, max_chars=17).chunk(text)) == 1


def test_max_chars_zero_splits_before_every_sentence_but_the_first():
    chunks = vortan.AgenticChunker(max_chars=0).chunk("One. Two. Three.")
    assert [c.content for c in chunks] == ["One.", "Two.", "Three."]
    assert [c.metadata["topic_label"] for c in chunks] == ["Initial Topic", "Size Boundary", "Size Boundary"]
    assert [c.metadata["chunk_index"] for c in chunks] == [0, 1, 2]


# --------------------------------------------------------------------------------------------------- lexical


def content_words(text):
    out = set()
    for word in text.split():
        w = word.lower()
        while w and not w[0].isalnum():
            w = w[1:]
        while w and not w[-1].isalnum():
            w = w[:-1]
        if len(w.encode()) >= 3 and w not in STOP_WORDS:
            out.add(w)
    return out


def current_of(length):
    """A chunk of exactly `length` bytes about gardens, in sentences of ~60 bytes."""
    words = "gardens need water light grow vegetables soil summer rain seeds".split()
    text, i = "", 0
    while len(text) < length - 1:
        text += ("" if not text else " ") + words[i % len(words)]
        i += 1
        if i % 9 == 0:
            text += "."
    return (text[: length - 1].rstrip(" .") + ".").ljust(length, ".")


@pytest.mark.parametrize("length, splits", [(300, True), (299, False)], ids=["twice-min", "just-below"])
def test_low_overlap_splits_only_after_twice_min_chars(length, splits):
    current = current_of(length)
    assert len(current) == length
    nxt = "Quantum computers factor large numbers quickly."
    chunks = vortan.AgenticChunker(min_chars=150, max_chars=5000).chunk(current + " " + nxt)
    if not splits:
        assert len(chunks) == 1
        return
    assert chunks[-1].content == nxt
    label, reason = labels(chunks)[-1]
    assert reason == "Low lexical overlap and topic divergence detected"
    assert label.startswith("Topic on ") and label[len("Topic on ") :] in content_words(nxt)


def test_enough_shared_words_do_not_split():
    current = current_of(400)
    nxt = "Quantum gardens need water."  # shares gardens, need, water
    chunks = vortan.AgenticChunker(min_chars=150, max_chars=5000).chunk(current + " " + nxt)
    assert len(chunks) == 1


def test_next_sentence_of_stop_words_and_short_words_does_not_split():
    chunks = vortan.AgenticChunker(min_chars=150, max_chars=5000).chunk(current_of(400) + " And the cat was in it.")
    # "cat" is a content word the garden text lacks: overlap 0, split. Without it nothing is left to compare.
    assert len(chunks) == 2
    chunks = vortan.AgenticChunker(min_chars=150, max_chars=5000).chunk(current_of(400) + " And the ox was in it.")
    assert len(chunks) == 1


def test_chunks_cover_the_sentences_in_order():
    text = " ".join([OPENING, "Finally, gardens rest.", "Meanwhile, water flows.", "In summary, light matters."])
    chunks = vortan.AgenticChunker(min_chars=10, max_chars=10_000).chunk(text)
    assert " ".join(c.content for c in chunks) == text
    assert [c.metadata["topic_label"] for c in chunks] == ["Initial Topic", "Final Section", "Parallel Topic", "Summary"]


@pytest.mark.parametrize("kwargs, name", [({"min_chars": "1"}, "min_chars"), ({"max_chars": 1.0}, "max_chars")])
def test_constructor_refuses_wrong_kinds(kwargs, name):
    with pytest.raises(TypeError) as info:
        vortan.AgenticChunker(**kwargs)
    assert str(info.value).startswith(f"argument '{name}':")


def test_huge_limits_are_accepted():
    chunks = vortan.AgenticChunker(min_chars=2**64 - 1, max_chars=2**64 - 1).chunk(OPENING)
    assert len(chunks) == 1


# ------------------------------------------------------------------------------------------ reference model


def reference_content_words(text):
    words = [normalise(w) for w in words_of(text)]
    return [w for w in words if len(w.encode()) >= 3 and w not in STOP_WORDS]


def reference_decide(current, nxt, min_chars, max_chars):
    """The heuristic's label and reason, or None; "Topic on" carries no word (any content word is allowed)."""
    if not current:
        return None
    joined = " ".join(current)
    length = utf8_len(joined)
    if length + utf8_len(nxt) >= max_chars:
        return ("Size Boundary", "Exceeded max character size limit")
    if length < min_chars:
        return None
    lowered = nxt.lower()
    for phrase, label in TRANSITIONS:
        if lowered.startswith(phrase) or ", " + phrase in lowered:
            return (label, f"Detected discourse transition marker '{phrase}'")
    a, b = set(reference_content_words(joined)), set(reference_content_words(nxt))
    if a and b and length >= 2 * min_chars and len(a & b) / len(a | b) < 0.05:
        return ("Topic on", "Low lexical overlap and topic divergence detected")
    return None


def reference_chunks(text, min_chars, max_chars):
    out, current, label = [], [], ("Initial Topic", "Document start")

    def emit():
        content = " ".join(current)
        out.append((content, len(current), label))

    for sentence in reference_sentences(text):
        decision = reference_decide(current, sentence, min_chars, max_chars)
        if decision:
            if current:
                emit()
                current = []
            label = decision
        current.append(sentence)
    emit()
    return out


VOCABULARY = ["gardens", "water", "the", "and", "Finally,", "finally", "meanwhile", "quantum", "atoms", "orbit",
              "in", "summary,", "contrast", "Moving", "on", "to", "x", "\u00e9t\u00e9", "this", "soil"]
agentic_texts = st.lists(
    st.tuples(st.lists(st.sampled_from(VOCABULARY), min_size=1, max_size=8), st.sampled_from([". ", "? ", "!\n"])),
    min_size=1,
    max_size=25,
).map(lambda parts: "".join(" ".join(words) + end for words, end in parts))


@settings(deadline=None, max_examples=MAX_EXAMPLES)
@given(text=agentic_texts, min_chars=st.integers(0, 120), max_chars=st.integers(0, 400))
def test_reference_model_property(text, min_chars, max_chars):
    chunks = vortan.AgenticChunker(min_chars=min_chars, max_chars=max_chars).chunk(text)
    expected = reference_chunks(text, min_chars, max_chars)
    assert len(chunks) == len(expected)
    for chunk, (content, count, (label, reason)) in zip(chunks, expected):
        meta = chunk.metadata
        assert chunk.content == content
        assert (meta["length"], meta["sentence_count"], meta["split_reason"]) == (utf8_len(content), count, reason)
        if label == "Topic on":
            # Any content word of the sentence that opened the chunk.
            assert meta["topic_label"].startswith("Topic on ")
            assert meta["topic_label"][len("Topic on ") :] in reference_content_words(reference_sentences(content)[0])
        else:
            assert meta["topic_label"] == label
    assert [c.metadata["chunk_index"] for c in chunks] == list(range(len(chunks)))
