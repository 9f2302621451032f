"""Names read back from the text: attribute names, class names, ids and dict keys.

Names are found several bytes at a time, so every length around eight and
sixteen bytes is tried, with every kind of layout that may follow a name, in
objects that are short or long, and in texts given as str and as bytes (a
bytes object has nothing after its last byte).
"""

import pytest

from conftest import tagged

LENGTHS = [1, 2, 7, 8, 9, 15, 16, 17, 23, 24, 25, 31, 32, 33, 40]


def name(length):
    """An identifier of `length` bytes using every kind of identifier byte."""
    return ("aZ_09bY8_cX7dW6" * 3)[:length]


# What may stand between a name and the ':' after it.
BEFORE_COLON = [
    pytest.param("", id="colon"),
    pytest.param(" ", id="blank"),
    pytest.param("\t \t", id="tabs"),
    pytest.param("\r\n", id="crlf"),
    pytest.param(" # a: note, caf\u00e9\n", id="hash-comment"),
    pytest.param("// b:c\r", id="slash-comment"),
]


@pytest.fixture(params=["str", "bytes"])
def as_given(request):
    """The text as a str, or as the bytes of its UTF-8 form."""
    return (lambda text: text) if request.param == "str" else (lambda text: text.encode())


def obj(class_name, items=(), id=None, children=None):
    result = {"_type_": "object", "_class_": class_name}
    if id is not None:
        result["_id_"] = id
    if children is not None:
        result["_children_"] = children
    result.update(items)
    return result


@pytest.mark.parametrize("before_colon", BEFORE_COLON)
@pytest.mark.parametrize("length", LENGTHS)
def test_attribute_name(make_profile, as_given, length, before_colon):
    n = name(length)
    # The name as close to the end of the text as it gets, and further in.
    for text in [f"R{{{n}{before_colon}:1}}", f"R {{ {n}{before_colon}: 1 pad: 2 }}\n"]:
        expected = obj("R", {n: 1, "pad": 2} if "pad" in text else {n: 1})
        assert tagged(make_profile(as_given(text)).to_ast()) == tagged(expected), repr(text)


@pytest.mark.parametrize("before_colon", BEFORE_COLON)
def test_attribute_names_of_every_length_in_one_object(make_profile, as_given, before_colon):
    text = "Rec r {\n" + "".join(f"  {name(n)}{before_colon}: {n}\n" for n in LENGTHS) + "}"
    expected = obj("Rec", {name(n): n for n in LENGTHS}, id="r")
    assert tagged(make_profile(as_given(text)).to_ast()) == tagged(expected)


@pytest.mark.parametrize("length", LENGTHS)
def test_class_name_and_id(make_profile, as_given, length):
    n = name(length)
    dotted = f"{n}.{name(3)}.{n}"
    cases = [
        (f"{n}{{}}", obj(n)),
        (f"{n} {{}}", obj(n)),
        (f"{n}//c\n{{}}", obj(n)),
        (f"{dotted}{{}}", obj(dotted)),
        (f"{n} {n}{{}}", obj(n, id=n)),
        (f"{n} x{{}}", obj(n, id="x")),
        (f"x {n}{{}}", obj("x", id=n)),
        (f"{dotted}\t{n} {{ v: 1 }}", obj(dotted, {"v": 1}, id=n)),
        (f"{n} # id: caf\u00e9\r\n {n}\n{{}}", obj(n, id=n)),
        (f"{dotted} // x\r{n}{{}}", obj(dotted, id=n)),
        # As children, whose heads lie inside a longer text.
        (f"R {{ {n} {n} {{}} {dotted}{{}} }}", obj("R", children=[obj(n, id=n), obj(dotted)])),
        (f"R {{ v: {dotted} {n} {{ {n}: 1 }} }}", obj("R", {"v": obj(dotted, {n: 1}, id=n)})),
    ]
    for text, expected in cases:
        assert tagged(make_profile(as_given(text)).to_ast()) == tagged(expected), repr(text)


@pytest.mark.parametrize("before_colon", BEFORE_COLON)
@pytest.mark.parametrize("length", LENGTHS)
def test_dict_key(make_profile, as_given, length, before_colon):
    n = name(length)
    quoted = f"{n} {n}"[:length]  # a string key may hold a blank
    cases = [
        (f"R{{d:{{{n}{before_colon}:1}}}}", {n: 1}),
        (f'R{{d:{{"{quoted}"{before_colon}:1}}}}', {quoted: 1}),
        (f"R {{ d: {{ {n}{before_colon}: 1, \"{quoted}:\"{before_colon}: 2, z: 3 }} }}",
         {n: 1, quoted + ":": 2, "z": 3}),
        (f"R {{ d: [{{{n}{before_colon}:[]}}] }}", [{n: []}]),
    ]
    for text, value in cases:
        expected = obj("R", {"d": value})
        assert tagged(make_profile(as_given(text)).to_ast()) == tagged(expected), repr(text)


def test_dict_keys_of_every_length_in_one_dict(make_profile, as_given):
    keys = [name(n) for n in LENGTHS] + [f"{name(n)} q" for n in LENGTHS]
    text = "R { d: {\n" + ",\n".join(
        f"{k} : {i}" if " " not in k else f'"{k}":{i}' for i, k in enumerate(keys)) + "\n} }"
    expected = obj("R", {"d": {k: i for i, k in enumerate(keys)}})
    assert tagged(make_profile(as_given(text)).to_ast()) == tagged(expected)
