"""The JSON text of Profile.to_json_ast: layout, floats, escaping, evaluation and its failures."""

import itertools
import json
import re
from pathlib import Path

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import quorvin
from conftest import tagged

DATA = Path(__file__).resolve().parent.parent / "data" / "json"


def object_text(*members, class_name="a"):
    """The text of an object without id or children; each member already indented."""
    lines = ['    "_type_": "object"', f'    "_class_": "{class_name}"', *members]
    return "{\n" + ",\n".join(lines) + "\n}"


def member(name, value):
    return f'    "{name}": {value}'


def written_float(number):
    text = "%#.6g" % number
    return text + "0" if text.endswith(".") else text


def with_written_floats(value):
    if isinstance(value, dict):
        return {key: with_written_floats(item) for key, item in value.items()}
    if isinstance(value, list):
        return [with_written_floats(item) for item in value]
    if isinstance(value, float):
        return written_float(value)
    return value


def raises_runtime_error(text, flag, message):
    for make in (quorvin.Profile, quorvin.parse):
        profile = make(text)
        with pytest.raises(RuntimeError) as caught:
            profile.to_json_ast(flag)
        assert str(caught.value) == message


@pytest.mark.parametrize(
    "flag, expected",
    [(False, "worked-example.json"), (True, "worked-example.evaluated.json")],
    ids=["plain", "evaluated"],
)
def test_worked_example_byte_for_byte(flag, expected):
    text = (DATA / "worked-example.profile").read_text(encoding="utf-8")
    assert quorvin.Profile(text).to_json_ast(flag) == (DATA / expected).read_bytes().decode()


LAYOUT_CASES = [
    ("object-with-class-only", "a {}", object_text()),
    (
        "dotted-class-and-id",
        "a.b.c main {}",
        '{\n    "_type_": "object",\n    "_class_": "a.b.c",\n    "_id_": "main"\n}',
    ),
    (
        "children-before-attributes",
        "top { x: 1 b {} y: 2 c {} }",
        "\n".join(
            [
                "{",
                '    "_type_": "object",',
                '    "_class_": "top",',
                '    "_children_": [',
                "        {",
                '            "_type_": "object",',
                '            "_class_": "b"',
                "        },",
                "        {",
                '            "_type_": "object",',
                '            "_class_": "c"',
                "        }",
                "    ],",
                '    "x": 1,',
                '    "y": 2',
                "}",
            ]
        ),
    ),
    (
        "empty-list-and-dict",
        "a { l: [] d: {} }",
        object_text(member("l", "[]"), member("d", "{\n    }")),
    ),
    (
        "lists-stay-on-one-line",
        'a { l: [[1, 2], [], ["s", false],] }',
        object_text(member("l", '[[1, 2], [], ["s", false]]')),
    ),
    (
        "nested-dicts",
        'a { d: {k: {j: 1}, "m n": [2]} }',
        object_text(
            member(
                "d",
                '{\n        "k": {\n            "j": 1\n        },\n'
                '        "m n": [2]\n    }',
            )
        ),
    ),
    (
        "object-as-value-and-in-list",
        "a { o: b.c x { n: 1 } l: [d {}, 2] }",
        object_text(
            member(
                "o",
                '{\n        "_type_": "object",\n        "_class_": "b.c",\n'
                '        "_id_": "x",\n        "n": 1\n    }',
            ),
            member(
                "l",
                '[{\n            "_type_": "object",\n'
                '            "_class_": "d"\n        }, 2]',
            ),
        ),
    ),
    (
        "dict-in-list-in-dict",
        "a { d: {l: [{k: true}]} }",
        object_text(
            member("d", '{\n        "l": [{\n                "k": true\n            }]\n    }')
        ),
    ),
    (
        "repeated-dict-key-written-twice",
        'a { d: {"k": 1, k: 2} }',
        object_text(member("d", '{\n        "k": 1,\n        "k": 2\n    }')),
    ),
    (
        "attributes-named-like-special-keys",
        'a id { _type_: 1 _id_: "x" }',
        '{\n    "_type_": "object",\n    "_class_": "a",\n    "_id_": "id",\n'
        '    "_type_": 1,\n    "_id_": "x"\n}',
    ),
    (
        "integers-and-booleans",
        "a { n: -5 z: 0 lo: -2147483647 - 1 hi: 2147483647 t: true f: false }",
        object_text(
            member("n", "-5"),
            member("z", "0"),
            member("lo", "-2147483648"),
            member("hi", "2147483647"),
            member("t", "true"),
            member("f", "false"),
        ),
    ),
    (
        "reference-to-object-of-another-class",
        "a { x: here b here { } }",
        "\n".join(
            [
                "{",
                '    "_type_": "object",',
                '    "_class_": "a",',
                '    "_children_": [',
                "        {",
                '            "_type_": "object",',
                '            "_class_": "b",',
                '            "_id_": "here"',
                "        }",
                "    ],",
                '    "x": {',
                '        "_type_": "reference",',
                '        "reference": "here"',
                "    }",
                "}",
            ]
        ),
    ),
]


@pytest.mark.parametrize("flag", [False, True], ids=["plain", "evaluated"])
@pytest.mark.parametrize(
    "document, expected", [c[1:] for c in LAYOUT_CASES], ids=[c[0] for c in LAYOUT_CASES]
)
def test_layout(document, expected, flag):
    assert quorvin.Profile(document).to_json_ast(flag) == expected


FLOAT_CASES = [
    ("negative", "-5.0", "-5.00000"),
    ("six-digits-before-point", "100000.0", "100000.0"),
    ("six-digits-rounded", "123456.2", "123456.0"),
    ("million", "1000000.0", "1.00000e+06"),
    ("rounding-reaches-next-power", "999999.5", "1.00000e+06"),
    ("seven-digits-rounded", "1234567.0", "1.23457e+06"),
    ("ten", "10.0", "10.0000"),
    ("tenth", "0.1", "0.100000"),
    ("smallest-fixed", "0.0001", "0.000100000"),
    ("small", "0.00001", "1.00000e-05"),
    ("division", "7 / 2", "3.50000"),
    ("even-division", "6 / 3", "2.00000"),
    ("negative-zero", "-(0.0)", "-0.00000"),
    ("exponent-literal", "1e3", "1000.00"),
    ("division-by-zero", "1 / 0", "inf"),
    ("negative-division-by-zero", "-1 / 0", "-inf"),
    ("overflow", "1e300 * 1e300", "inf"),
]


@pytest.mark.parametrize("flag", [False, True], ids=["plain", "evaluated"])
@pytest.mark.parametrize(
    "expression, written", [c[1:] for c in FLOAT_CASES], ids=[c[0] for c in FLOAT_CASES]
)
def test_float_is_a_quoted_hash_g_text(expression, written, flag):
    text = quorvin.Profile(f"a {{ x: {expression} }}").to_json_ast(flag)
    assert text == object_text(member("x", f'"{written}"'))


def test_nan_is_written_with_the_processor_sign():
    # The sign of a NaN made by 0 / 0 is the processor's choice.
    text = quorvin.Profile("a { x: 0 / 0 }").to_json_ast(False)
    assert text in (object_text(member("x", '"nan"')), object_text(member("x", '"-nan"')))


STRING_CASES = [
    ("backslash", "a\\b", r"a\\b"),
    ("tab", "a\tb", r"a\tb"),
    ("line-feed", "a\nb", r"a\nb"),
    ("carriage-return-line-feed", "a\r\nb", r"a\r\nb"),
    ("backspace-and-form-feed", "\b\f", r"\b\f"),
    ("nul", "\x00", r"\u0000"),
    ("other-controls", "\x01\x1b\x1f", r"\u0001\u001b\u001f"),
    ("delete-unchanged", "\x7f", "\x7f"),
    ("utf8-unchanged", "é€😀/", "é€😀/"),
    ("comment-marks-unchanged", "# a // b", "# a // b"),
]


@pytest.mark.parametrize(
    "raw, escaped", [c[1:] for c in STRING_CASES], ids=[c[0] for c in STRING_CASES]
)
def test_string_escaping(raw, escaped):
    text = quorvin.Profile(f'a {{ s: "{raw}" d: {{"{raw}": 1}} }}').to_json_ast(False)
    assert text == object_text(
        member("s", f'"{escaped}"'), member("d", f'{{\n        "{escaped}": 1\n    }}')
    )
    loaded = json.loads(text)
    assert (loaded["s"], list(loaded["d"])) == (raw, [raw])


def test_expression_text_escaped_with_its_comment_and_line_end():
    document = 'r {\n    Value w { value: 1 }\n    e: w + # say "hi" \\ \r\n  1\n}\n'
    plain = json.loads(quorvin.Profile(document).to_json_ast(False))
    assert plain["e"] == {"_type_": "expression", "value": 'w + # say "hi" \\ \r\n  1'}
    text = quorvin.Profile(document).to_json_ast(False)
    assert r'        "value": "w + # say \"hi\" \\ \r\n  1"' in text
    assert json.loads(quorvin.Profile(document).to_json_ast(True))["e"] == 2


def test_invalid_utf8_in_bytes_document_raises_decode_error():
    with pytest.raises(UnicodeDecodeError):
        quorvin.Profile(b'a { s: "\xc3(" }').to_json_ast(False)


EVALUATION_DOCUMENT = """root {
    Value w { value: 4 }
    Value t { value: 2 * 3 }
    Value u { value: w * 2 }
    Value s { value: "text" }
    Value big { value: 2147483647 }
    Value z { value: 0 }
    Value f { value: 0.0 }
    Value l { value: [1, w] }
    other o { }
    x: %s
}
"""

EVALUATION_CASES = [
    ("float-operand", "w * 2.5", "10.0000"),
    ("division-gives-float", "w / 2", "2.00000"),
    ("sum", "w + 1", 5),
    ("negation", "-w", -4),
    ("parentheses", "(w + 1) * 2", 10),
    ("precedence", "w + 1 * 2", 6),
    ("left-to-right", "w - 1 - 2", 1),
    ("constant-stored-folded", "t + 1", 7),
    ("wraps-around", "big + 1", -2147483648),
    ("infinity", "1 / z", "inf"),
    ("negative-zero", "-f", "-0.00000"),
    ("mixed", "w * 0.5 + z", "2.00000"),
    ("plain-reference", "w", 4),
    ("reference-in-parentheses", "(w)", 4),
    ("reference-after-plus", "+w", 4),
    ("reference-to-expression-is-evaluated", "u", 8),
    ("reference-to-string", "s", "text"),
    ("reference-to-list-with-reference", "l", [1, 4]),
    ("reference-to-other-class", "o", {"_type_": "reference", "reference": "o"}),
]


@pytest.mark.parametrize(
    "expression, expected", [c[1:] for c in EVALUATION_CASES], ids=[c[0] for c in EVALUATION_CASES]
)
def test_evaluation(expression, expected):
    text = EVALUATION_DOCUMENT % expression
    assert tagged(json.loads(quorvin.Profile(text).to_json_ast(True))["x"]) == tagged(expected)


def test_evaluation_writes_value_objects_in_place_with_their_values_evaluated():
    text = quorvin.Profile(EVALUATION_DOCUMENT % "1").to_json_ast(True)
    children = json.loads(text)["_children_"]
    assert tagged([(c["_id_"], c["value"]) for c in children[:8]]) == tagged(
        [
            ("w", 4),
            ("t", 6),
            ("u", 8),
            ("s", "text"),
            ("big", 2147483647),
            ("z", 0),
            ("f", "0.00000"),
            ("l", [1, 4]),
        ]
    )


def test_nan_from_evaluation():
    text = quorvin.Profile(EVALUATION_DOCUMENT % "z / z").to_json_ast(True)
    assert json.loads(text)["x"] in ("nan", "-nan")


def test_without_evaluation_expressions_and_references_stay():
    loaded = json.loads(quorvin.Profile(EVALUATION_DOCUMENT % "w * 2.5 + u").to_json_ast(False))
    assert loaded["x"] == {"_type_": "expression", "value": "w * 2.5 + u"}
    assert loaded["_children_"][2]["value"] == {"_type_": "expression", "value": "w * 2"}
    assert loaded["_children_"][7]["value"] == [1, {"_type_": "reference", "reference": "w"}]


EVALUATION_ERRORS = [
    ("reference-to-expression", "u + 1", "Cannot use 'u' within expression"),
    ("reference-to-string", "s * 2", "Cannot use 's' within expression"),
    ("reference-to-list", "-l", "Cannot use 'l' within expression"),
    ("first-unusable-from-left", "w * s + u", "Cannot use 's' within expression"),
]


@pytest.mark.parametrize(
    "expression, message", [c[1:] for c in EVALUATION_ERRORS], ids=[c[0] for c in EVALUATION_ERRORS]
)
def test_evaluation_error(expression, message):
    text = EVALUATION_DOCUMENT % expression
    raises_runtime_error(text, True, message)
    json.loads(quorvin.Profile(text).to_json_ast(False))


CYCLE_CASES = [
    ("self", "r { Value a { value: a } }", "a"),
    ("two-values", "r { Value a { value: b } Value b { value: a } }", "b"),
    ("through-list", "r { Value a { value: [1, a] } }", "a"),
    ("through-dict", "r { Value a { value: {k: a} } }", "a"),
    ("through-object", "r { Value a { value: o { x: a } } }", "a"),
    ("through-containers-of-two", "r { Value a { value: [b] } Value b { value: {k: a} } }", "b"),
    ("reached-from-attribute", "r { x: [a] Value a { value: b } Value b { value: [a] } }", "b"),
]


@pytest.mark.parametrize(
    "document, on_cycle", [c[1:] for c in CYCLE_CASES], ids=[c[0] for c in CYCLE_CASES]
)
def test_reference_cycle_is_an_error(document, on_cycle):
    raises_runtime_error(document, True, f"Reference cycle through '{on_cycle}'")
    json.loads(quorvin.Profile(document).to_json_ast(False))


def test_value_reached_twice_without_cycle():
    document = "r { Value a { value: 1 } Value b { value: [a, a, {k: a}] } x: [b, b] }"
    loaded = json.loads(quorvin.Profile(document).to_json_ast(True))
    assert tagged(loaded["x"]) == tagged([[1, 1, {"k": 1}], [1, 1, {"k": 1}]])


def chain(length):
    """`length` Value objects, each referencing the next; the last holds 1."""
    links = "".join(f"    Value v{i} {{ value: v{i + 1} }}\n" for i in range(length - 1))
    return f"r {{\n{links}    Value v{length - 1} {{ value: 1 }}\n}}\n"


def test_chain_of_256_references_is_followed():
    children = json.loads(quorvin.Profile(chain(257)).to_json_ast(True))["_children_"]
    assert [c["value"] for c in children] == [1] * 257


@pytest.mark.parametrize("length", [258, 20000])
def test_longer_reference_chain_is_an_error(length):
    message = "Reference chain through 'v257' exceeds 256 references"
    raises_runtime_error(chain(length), True, message)


def doubling(levels):
    """Each Value holds two references to the one before: 2**levels copies of v0."""
    links = "".join(f"  Value v{i} {{ value: [v{i - 1}, v{i - 1}] }}\n" for i in range(1, levels))
    return f"r {{\n  Value v0 {{ value: \"{'x' * 100}\" }}\n{links}  top: v{levels - 1}\n}}\n"


def test_exponential_expansion_is_an_error():
    # A few hundred bytes that would expand to terabytes: refused, not run out of memory.
    raises_runtime_error(
        doubling(40), True, "References expand the JSON text beyond its size limit at 'v21'"
    )


def test_moderate_expansion_is_written():
    text = quorvin.Profile(doubling(12)).to_json_ast(True)
    assert json.loads(text)["top"] == json.loads(json.dumps(nested_pairs(11)))


def nested_pairs(level):
    return "x" * 100 if level == 0 else [nested_pairs(level - 1)] * 2


def nested_objects(levels, innermost=""):
    """`levels` objects, each the only child of the one before, and a Value w in the root."""
    inner = "c { " * (levels - 1) + innermost + " }" * (levels - 1)
    return "r { Value w { value: 7 } " + inner + " }"


@pytest.mark.parametrize("flag", [False, True], ids=["plain", "evaluated"])
def test_deepest_document_gives_readable_text(flag):
    # Each object opens two levels of the text: its members and its children.
    text = quorvin.Profile(nested_objects(256, "x: w")).to_json_ast(flag)
    node = json.loads(text)
    for _ in range(255):
        node = node["_children_"][-1]
    assert node["x"] == (7 if flag else {"_type_": "reference", "reference": "w"})


def values_nested_in_lists(count, levels):
    """`count` Value objects, each holding its successor's id inside `levels` lists."""
    links = "".join(
        f"    Value v{i} {{ value: {'[' * levels}v{i + 1}{']' * levels} }}\n" for i in range(count)
    )
    return f"r {{\n{links}    Value v{count} {{ value: 1 }}\n}}\n"


def test_references_may_not_nest_the_text_deeper_than_512_levels():
    # v0's lists reach level 203 of the text, v1's 403, and v2's would pass 512.
    raises_runtime_error(
        values_nested_in_lists(3, 200), True, "JSON text nested more than 512 levels deep at 'v2'"
    )
    json.loads(quorvin.Profile(values_nested_in_lists(3, 200)).to_json_ast(False))
    json.loads(quorvin.Profile(values_nested_in_lists(1, 200)).to_json_ast(True))


def test_profile_stays_usable_after_an_error():
    profile = quorvin.Profile("r { Value a { value: a } }")
    with pytest.raises(RuntimeError):
        profile.to_json_ast(True)
    assert json.loads(profile.to_json_ast(False))["_children_"][0]["value"] == {
        "_type_": "reference",
        "reference": "a",
    }
    with pytest.raises(RuntimeError):
        profile.to_json_ast(True)


@pytest.mark.parametrize("flag", [False, True], ids=["plain", "evaluated"])
def test_repeatable_and_the_same_through_parse(flag):
    text = (DATA / "worked-example.profile").read_text(encoding="utf-8")
    profile = quorvin.Profile(text)
    before = profile.to_ast()
    first = profile.to_json_ast(flag)
    assert profile.to_json_ast(flag) == first == quorvin.parse(text).to_json_ast(flag)
    assert tagged(profile.to_ast()) == tagged(before)


# Generated documents: no ids shared, no repeated keys, no references, so that the
# dict tree and the JSON text hold the same members.
SPECIAL_KEYS = {"_type_", "_class_", "_id_", "_children_"}
IDENTIFIER_START = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_"
identifiers = st.builds(
    str.__add__,
    st.sampled_from(IDENTIFIER_START),
    st.text(IDENTIFIER_START + "0123456789", max_size=6),
).filter(lambda name: name not in SPECIAL_KEYS)
class_names = st.lists(identifiers, min_size=1, max_size=3).map(".".join).filter(
    lambda name: name not in ("Value", "Profile")
)
# "@" is kept out of texts: it marks where an id goes.
texts = st.text(st.characters(exclude_characters='"@', exclude_categories=("Cs",)), max_size=8)
layouts = st.sampled_from([" ", "\n", "\t", "\r\n", "\r", "  # note\n", " // note\r\n"])
optional_layouts = st.one_of(st.just(""), layouts)

BOOLEANS = ("true", "false")
scalars = st.one_of(
    texts.map(lambda s: f'"{s}"'),
    st.sampled_from(BOOLEANS),
    st.integers(-(2**31) + 1, 2**31 - 1).map(str),
    st.floats(allow_nan=False, allow_infinity=False, allow_subnormal=False).map(repr),
)


def is_child_without_id(item):
    """Whether a body item is an object without "@" (its id to be) before its body."""
    head = item.split("{", 1)[0]
    return ":" not in head and "@" not in head


def objects(values, with_children):
    attributes = st.lists(st.tuples(identifiers, values), max_size=4, unique_by=lambda a: a[0])
    children = (
        st.lists(objects(values, False), max_size=3) if with_children else st.just([])
    )

    @st.composite
    def build(draw):
        named = draw(attributes)
        items = [f"{name}{draw(optional_layouts)}:{draw(optional_layouts)}{value}" for name, value in named]
        items += draw(children)
        items = draw(st.permutations(items)) if items else items
        if any(value in BOOLEANS for _, value in named):
            # `b: true` and then `A {}` read as one object value, `true A {}`:
            # children without id go first, as the README advises.
            items.sort(key=lambda item: not is_child_without_id(item))
        body = "".join(draw(layouts) + item for item in items)
        head = draw(class_names) + (draw(layouts) + "@" if draw(st.booleans()) else "")
        return f"{head}{draw(optional_layouts)}{{{body}{draw(optional_layouts)}}}"

    return build()


@st.composite
def lists_of(draw, values):
    items = draw(st.lists(values, max_size=4))
    joined = "".join(
        (f"{draw(optional_layouts)},{draw(optional_layouts)}" if i else "") + item
        for i, item in enumerate(items)
    )
    return f"[{draw(optional_layouts)}{joined}{draw(optional_layouts)}]"


@st.composite
def dicts_of(draw, values):
    entries = draw(st.lists(st.tuples(texts, values), max_size=4, unique_by=lambda e: e[0]))
    pairs = []
    for key, value in entries:
        as_identifier = re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", key) and draw(st.booleans())
        written = key if as_identifier else f'"{key}"'
        pairs.append(f"{written}{draw(optional_layouts)}:{draw(optional_layouts)}{value}")
    return "{" + ",".join(pairs) + "}"


values = st.recursive(
    scalars,
    lambda inner: st.one_of(lists_of(inner), dicts_of(inner), objects(inner, True)),
    max_leaves=12,
)


@st.composite
def documents(draw):
    text = draw(objects(values, True))
    counter = itertools.count()
    text = re.sub("@", lambda _: f"i{next(counter)}", text)
    return draw(optional_layouts) + text + draw(optional_layouts) + "\n"


@settings(max_examples=150, deadline=None)
@given(documents())
def test_json_text_holds_the_dict_tree(document):
    profile = quorvin.Profile(document)
    expected = tagged(with_written_floats(profile.to_ast()))
    assert tagged(json.loads(profile.to_json_ast(False))) == expected
    assert tagged(json.loads(profile.to_json_ast(True))) == expected
