"""to_ast(True) and values(True): the evaluated JSON text as Python objects, numbers exact."""

import json
import math

import pytest

import quorvin
from conftest import tagged
from test_json_text import CYCLE_CASES, chain, doubling, values_nested_in_lists, with_written_floats

DOCUMENT = """root {
    Value w { value: 4 }
    Value t { value: 2 * 3 }
    Value u { value: w * 2 }
    Value h { value: w / 3 }
    Value pi { value: 3.141592653589793 }
    Value tenth { value: 0.1 }
    Value z { value: 0 }
    Value f { value: 0.0 }
    Value l { value: [w, u, h, -f, "s", o] }
    Value d { value: {k: u, m: [pi * 2]} }
    Value ob { value: thing.T { x: w + 1  y: l } }
    Value r1 { value: r2 }
    Value r2 { value: u }
    other o { p: u }
    x: %s
}
"""

# What x evaluates to; each also compared with the number in the JSON text.
EVALUATED = [
    ("integer", "w + 1", 5),
    ("constant-value", "t + 1", 7),
    ("negation", "-w", -4),
    ("float", "w * 2.5", 10.0),
    ("quotient-of-integers", "w / 2", 2.0),
    ("full-precision", "w / 3", 4 / 3),
    ("full-precision-product", "pi * 2", 6.283185307179586),
    ("no-rounding-to-six-digits", "tenth * 3", 0.30000000000000004),
    ("wraps-like-the-text", "w * 1073741824", 0),
    ("infinity", "1 / z", math.inf),
    ("negative-infinity", "-1 / z", -math.inf),
    ("negative-zero", "-f", -0.0),
    ("reference-to-value-with-expression", "u", 8),
    ("reference-in-parentheses", "(u)", 8),
    ("reference-to-quotient", "h", 4 / 3),
    ("chain-of-references", "r1", 8),
    ("reference-to-other-class", "o", {"_type_": "reference", "reference": "o"}),
    ("list-of-values", "l", [4, 8, 4 / 3, -0.0, "s", {"_type_": "reference", "reference": "o"}]),
    ("dict-value", "d", {"k": 8, "m": [6.283185307179586]}),
    (
        "object-value",
        "ob",
        {"_type_": "object", "_class_": "thing.T", "x": 5, "y": [4, 8, 4 / 3, -0.0, "s", {"_type_": "reference", "reference": "o"}]},
    ),
]


@pytest.mark.parametrize("expression, expected", [c[1:] for c in EVALUATED], ids=[c[0] for c in EVALUATED])
def test_evaluated_value_is_exact_and_matches_the_json_text(make_profile, expression, expected):
    profile = make_profile(DOCUMENT % expression)
    tree = profile.to_ast(True)
    assert tagged(tree["x"]) == tagged(expected)
    assert tagged(with_written_floats(tree)) == tagged(json.loads(profile.to_json_ast(True)))


def test_not_a_number_is_a_float_nan(make_profile):
    profile = make_profile(DOCUMENT % "z / z")
    value = profile.to_ast(True)["x"]
    assert type(value) is float and math.isnan(value)
    assert json.loads(profile.to_json_ast(True))["x"] in ("nan", "-nan")


def test_values_evaluates_each_value_object(make_profile):
    values = make_profile(DOCUMENT % "1").values(True)
    tree = make_profile(DOCUMENT % "1").to_ast(True)
    assert set(values) == {"w", "t", "u", "h", "pi", "tenth", "z", "f", "l", "d", "ob", "r1", "r2"}
    assert tagged(values["u"]) == tagged(8) and tagged(values["r1"]) == tagged(8)
    assert tagged(values["d"]) == tagged({"k": 8, "m": [6.283185307179586]})
    # The same values as the Value objects of the evaluated tree, key order aside.
    children = {child["_id_"]: child["value"] for child in tree["_children_"] if child["_class_"] == "Value"}
    assert tagged(dict(sorted(values.items()))) == tagged(dict(sorted(children.items())))


def test_without_the_flag_nothing_is_evaluated(make_profile):
    profile = make_profile(DOCUMENT % "u * 2")
    assert tagged(profile.to_ast()) == tagged(profile.to_ast(False))
    assert profile.to_ast()["x"] == {"_type_": "expression", "value": "u * 2"}
    assert profile.values()["r1"] == {"_type_": "reference", "reference": "r2"}


def test_other_objects_keep_their_references_and_expressions_evaluated(make_profile):
    tree = make_profile(DOCUMENT % "1").to_ast(True)
    (other,) = [child for child in tree["_children_"] if child["_class_"] == "other"]
    assert tagged(other) == tagged({"_type_": "object", "_class_": "other", "_id_": "o", "p": 8})


def test_value_reached_twice_gives_two_objects(make_profile):
    # Each reference gets its own copy: changing one leaves the other alone.
    tree = make_profile("r { Value a { value: [1, {k: 2}] } x: [a, a] }").to_ast(True)
    first, second = tree["x"]
    assert first == second == [1, {"k": 2}]
    assert first is not second and first[1] is not second[1]


def test_result_outlives_its_profile():
    tree = quorvin.Profile(DOCUMENT % "l").to_ast(True)
    assert tree["x"][1] == 8


# The evaluation errors, through each of the three methods, with one message.
ERRORS = [
    ("reference-to-expression", DOCUMENT % "u + 1", "Cannot use 'u' within expression"),
    ("reference-to-list", DOCUMENT % "l * 2", "Cannot use 'l' within expression"),
    ("reference-to-reference", DOCUMENT % "r1 * 2", "Cannot use 'r1' within expression"),
    *[(f"cycle-{name}", document, f"Reference cycle through '{on_cycle}'") for name, document, on_cycle in CYCLE_CASES],
    ("chain-too-long", chain(258), "Reference chain through 'v257' exceeds 256 references"),
    ("exponential-expansion", doubling(40), "References expand the JSON text beyond its size limit at 'v21'"),
    ("too-deep", values_nested_in_lists(3, 200), "JSON text nested more than 512 levels deep at 'v2'"),
]
METHODS = ["to_json_ast", "to_ast", "values"]


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("document, message", [c[1:] for c in ERRORS], ids=[c[0] for c in ERRORS])
def test_evaluation_errors_are_the_same_for_every_method(make_profile, method, document, message):
    profile = make_profile(document)
    with pytest.raises(RuntimeError) as caught:
        getattr(profile, method)(True)
    assert type(caught.value) is quorvin.ProfileError
    assert str(caught.value) == message
    getattr(profile, method)(False)  # still usable, and fine without evaluation


def long_chain_many_references(references, length=255):
    """`references` references to the head of a chain of `length` Value objects."""
    links = "".join(f"Value v{i} {{ value: v{i + 1} }}\n" for i in range(length - 1))
    uses = "".join(f"a{i}: v0\n" for i in range(references))
    return f"r {{\n{links}Value v{length - 1} {{ value: 3 * v{length} }}\nValue v{length} {{ value: 7 }}\n{uses}}}\n"


@pytest.mark.parametrize("method", ["to_json_ast", "to_ast"])
def test_many_references_to_a_long_chain(method):
    # Each Value object is followed once per call, not once per reference.
    tree = getattr(quorvin.Profile(long_chain_many_references(20_000)), method)(True)
    if method == "to_json_ast":
        tree = json.loads(tree)
    assert tree["a0"] == tree["a19999"] == 21


def big_value(size, references):
    return "r {\n" + f'Value big {{ value: "{"x" * size}" }}\n' + "".join(f"a{i}: big\n" for i in range(references)) + "}\n"


def test_large_but_proportionate_expansion_is_written():
    # 1 MB referenced 100 times: 100 MB of text, once refused as an expansion.
    text = quorvin.Profile(big_value(1_000_000, 100)).to_json_ast(True)
    assert len(text) > 100_000_000
    assert text.endswith('"\n}') and text.count("x" * 1_000_000) == 101


@pytest.mark.parametrize("method", METHODS)
def test_text_past_one_gibibyte_is_refused_before_it_is_made(method):
    # 1 MB referenced 1100 times: refused at once, without writing the first copies.
    with pytest.raises(RuntimeError) as caught:
        getattr(quorvin.Profile(big_value(1_000_000, 1100)), method)(True)
    assert str(caught.value) == "References expand the JSON text beyond its size limit at 'big'"
