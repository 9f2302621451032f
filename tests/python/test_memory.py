"""Parsing and discarding documents over and over does not grow the process."""

import gc
import os

import quorvin

DOCUMENT = """\
Profile demo {
    description: "Demo"
    application: app.Main {
        size: width
        tags: [1, 2.5, "three", { k: [true, false] }]
    }
    Value width { value: 4 }
    Value ratio { value: width }
    area: width * 2.5   # an expression kept as text
    ratio: 7 / 2
    nested: { a: { b: [x.y { z: ratio }] } }
}
"""
REFUSED = [
    "Profile p { description: 1 }",  # a broken document rule
    "a { x: [1, 2 }",  # a syntax error
    "a { x: nowhere }",  # an unresolved reference
    "a " + "{" * 300,  # nested too deep
]


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def use_once(text):
    profile = quorvin.Profile(text)
    profile.values()
    profile.to_ast()
    profile.to_json_ast(False)
    profile.to_json_ast(True)


def refuse_once(text):
    try:
        quorvin.parse(text)
    except RuntimeError:
        return
    raise AssertionError("the document was accepted")


def cycle(rounds):
    for _ in range(rounds):
        use_once(DOCUMENT)
        use_once(DOCUMENT.encode())
        for text in REFUSED:
            refuse_once(text)


def test_ten_thousand_parses_do_not_grow_memory():
    cycle(500)  # let the allocators reach their working size first
    gc.collect()
    before = resident_bytes()
    cycle(10_000)
    gc.collect()
    # Keeping one parsed document per round alive would pass it ten times over.
    assert resident_bytes() - before < 4 * 1024 * 1024
