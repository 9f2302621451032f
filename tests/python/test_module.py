"""The Python face of quorvin: module, Profile class, arguments and the dict form of documents."""

import copy
import doctest
import gc
import io
import math
import os
import pydoc
import shutil
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import quorvin
from conftest import tagged

ROOT = Path(__file__).resolve().parents[2]


def ref(name):
    return {"_type_": "reference", "reference": name}


def expr(text):
    return {"_type_": "expression", "value": text}


# --- module and class surface ------------------------------------------------


def test_version_is_the_release_string():
    assert tagged(quorvin.__version__) == ("str", "0.2.1")


def test_module_names_in_registration_order():
    names = [name for name in vars(quorvin) if name in {"__version__", "Profile", "parse", "load"}]
    assert names == ["__version__", "Profile", "parse", "load"]


def test_profile_class_members_in_registration_order():
    members = [name for name in vars(quorvin.Profile) if name == "__init__" or not name.startswith("_")]
    assert members == ["__init__", "values", "to_ast", "to_json_ast"]
    assert quorvin.Profile.__module__ == "quorvin"
    assert [base.__name__ for base in quorvin.Profile.__bases__] == ["pybind11_object"]


# help(quorvin) and help(quorvin.Profile) say what they are and show them at work.
@pytest.mark.parametrize(
    "documented, names",
    [(quorvin, {"quorvin": quorvin}), (quorvin.Profile, {"Profile": quorvin.Profile})],
    ids=["module", "Profile"],
)
def test_docstring_examples_run_as_shown(documented, names):
    test = doctest.DocTestParser().get_doctest(documented.__doc__, dict(names), "docstring", None, 0)
    assert len(test.examples) >= 2
    runner = doctest.DocTestRunner()
    runner.run(test)
    assert runner.summarize(verbose=False) == (0, len(test.examples))


def test_help_shows_what_the_class_is_and_the_text_types_of_its_constructor():
    shown = pydoc.render_doc(quorvin.Profile, renderer=pydoc.plaintext)
    assert "A parsed and checked profile document" in shown
    assert "__init__(self: quorvin.Profile, arg0: str | bytes | bytearray) -> None" in shown


@pytest.mark.parametrize(
    "name, text",
    [
        ("values", "Profile values."),
        ("to_ast", "Profile AST representation."),
        ("to_json_ast", "Profile JSON representation."),
    ],
)
def test_method_docstrings_follow_the_signature_line(name, text):
    signature, body = getattr(quorvin.Profile, name).__doc__.split("\n\n", 1)
    assert signature.startswith(name + "(self: quorvin.Profile")
    assert body == text + "\n"


@pytest.mark.parametrize(
    "name, signature",
    [
        ("values", "values(self: quorvin.Profile, eval_expressions: bool = False) -> dict"),
        ("to_ast", "to_ast(self: quorvin.Profile, eval_expressions: bool = False) -> object"),
        ("to_json_ast", "to_json_ast(self: quorvin.Profile, eval_expressions: bool = True) -> str"),
    ],
)
def test_signature_names_the_flag(name, signature):
    assert getattr(quorvin.Profile, name).__doc__.split("\n", 1)[0] == signature


@pytest.mark.parametrize("function", [quorvin.parse, quorvin.Profile.__init__], ids=["parse", "__init__"])
def test_text_taking_functions_have_only_a_signature_line(function):
    doc = function.__doc__
    assert doc.endswith("\n") and doc.count("\n") == 1
    assert "arg0: str | bytes | bytearray)" in doc


@pytest.mark.parametrize("name", ["values", "to_ast", "to_json_ast"])
def test_readers_are_methods_not_properties(name):
    assert not isinstance(vars(quorvin.Profile)[name], property)
    profile = quorvin.Profile("t {}")
    assert callable(getattr(profile, name))
    assert getattr(profile, name).__self__ is profile


@pytest.mark.parametrize("name", ["extra", "values", "to_ast", "__dict__"])
def test_instances_take_no_new_attributes(name):
    profile = quorvin.Profile("t {}")
    with pytest.raises(AttributeError):
        setattr(profile, name, 1)
    assert not hasattr(profile, "__dict__")


def test_profiles_cannot_be_copied():
    with pytest.raises(TypeError):
        copy.copy(quorvin.Profile("t {}"))


# --- the text argument -------------------------------------------------------

TEXT = 'Value w {\n    value: "caf\u00e9 \u20ac"\n    e: w * 2\n}\n'


@pytest.mark.parametrize(
    "argument",
    [TEXT, TEXT.encode("utf-8"), bytearray(TEXT.encode("utf-8"))],
    ids=["str", "bytes", "bytearray"],
)
def test_text_may_be_str_bytes_or_bytearray(make_profile, argument):
    profile = make_profile(argument)
    assert tagged(profile.to_ast()) == tagged(
        {"_type_": "object", "_class_": "Value", "_id_": "w", "value": "caf\u00e9 \u20ac", "e": expr("w * 2")}
    )


@pytest.mark.parametrize(
    "argument",
    [42, None, 1.5, ["t {}"], memoryview(b"t {}")],
    ids=["int", "None", "float", "list", "memoryview"],
)
def test_text_of_another_type_is_a_type_error(make_profile, argument):
    with pytest.raises(TypeError):
        make_profile(argument)


@pytest.mark.parametrize(
    "text",
    ['t { s: "\ud800" }', 't { s: "ok" x: "\udfff\u00e9" }', "\udc80"],
    ids=["lone-high-surrogate", "lone-low-surrogate-later", "surrogate-only"],
)
def test_str_that_utf8_cannot_encode_raises_its_encode_error(make_profile, text):
    with pytest.raises(UnicodeEncodeError) as expected:
        text.encode("utf-8")
    with pytest.raises(UnicodeEncodeError) as caught:
        make_profile(text)
    error, wanted = caught.value, expected.value
    assert (str(error), error.start, error.end, error.object) == (str(wanted), wanted.start, wanted.end, wanted.object)


@pytest.mark.parametrize(
    "call",
    [
        lambda make: make(text="t {}"),
        lambda make: make(),
        lambda make: make("t {}", "t {}"),
    ],
    ids=["keyword", "no-argument", "two-arguments"],
)
def test_text_is_exactly_one_positional_argument(make_profile, call):
    with pytest.raises(TypeError):
        call(make_profile)


def test_bytes_are_taken_byte_for_byte():
    # A NUL, a CR LF line end and raw UTF-8 all reach the parse unchanged.
    profile = quorvin.parse(b't {\r\n    s: "a\x00b\r\nc\xc3\xa9"\r\n}')
    assert tagged(profile.to_ast()["s"]) == ("str", "a\x00b\r\nc\u00e9")


# Strings of one-byte characters are encoded by the module itself: runs of
# ASCII longer and shorter than a machine word, around characters above U+007F.
ONE_BYTE_STRINGS = {
    "ascii": "plain",
    "latin-1-alone": "\u00e9",
    "latin-1-at-word-ends": "abcdefg\u00e9hijklmn\u00ff",
    "latin-1-after-long-run": "a" * 21 + "\u00fc" + "b" * 9 + "\u0080",
    "all-high": "\u00c0\u00d0\u00e0\u00f0\u00ff\u0080\u00a0\u00b5\u00c3",
}
WIDER_STRINGS = {
    "two-byte": "caf\u00e9 \u20ac",
    "four-byte": "x\U0001f600y",
    # Wider strs are tested eight or sixteen units at a time: ASCII runs
    # across those blocks, and units whose high or low byte alone is above 0x7F.
    "two-byte-at-block-ends": "abcdefg\u0100" + "hijklmno" + "\u0180pqrstuv" + "w" * 17 + "\u4e2d",
    "two-byte-at-wide-block-ends": "a" * 15 + "\u0100" + "b" * 16 + "\u00ff" + "c" * 33 + "\u7f80",
    "four-byte-at-block-ends": "abcdefgh\U0001f600" + "i" * 15 + "\u00e9" + "j" * 8,
}


@pytest.mark.parametrize("string", [*ONE_BYTE_STRINGS.values(), *WIDER_STRINGS.values()],
                         ids=[*ONE_BYTE_STRINGS, *WIDER_STRINGS])
def test_str_reaches_the_parse_as_its_utf8_bytes(make_profile, string):
    text = 't {\n    s: "' + string + '" n: 1\n}'
    assert tagged(make_profile(text).to_ast()["s"]) == ("str", string)
    # A syntax error counts columns over the same bytes either way.
    with pytest.raises(quorvin.ProfileError) as from_str:
        make_profile(text + " @")
    with pytest.raises(quorvin.ProfileError) as from_bytes:
        make_profile((text + " @").encode())
    assert (str(from_str.value), from_str.value.pos) == (str(from_bytes.value), from_bytes.value.pos)


@pytest.mark.parametrize("character", ["\u00e9", "\u20ac", "\U0001f600"], ids=["one-byte", "two-byte", "four-byte"])
def test_large_str_reaches_the_parse_as_its_utf8_bytes(make_profile, character):
    # A str of megabytes is encoded into pages of its own, not the heap: its
    # bytes, the last ones included, and the places of errors are the same.
    filler = "a" * 1023 + character
    items = "\n".join(f'    s{i}: "{filler}"' for i in range(1500))
    text = "t {\n" + items + '\n    last: "' + character + '"\n}'
    ast = make_profile(text).to_ast()
    assert (ast["s0"], ast["s1499"], ast["last"]) == (filler, filler, character)
    with pytest.raises(quorvin.ProfileError) as from_str:
        make_profile(text + " @")
    with pytest.raises(quorvin.ProfileError) as from_bytes:
        make_profile((text + " @").encode())
    assert (str(from_str.value), from_str.value.pos) == (str(from_bytes.value), from_bytes.value.pos)


@settings(max_examples=300, deadline=None)
@given(st.text(st.characters(blacklist_categories=("Cs",), blacklist_characters='"'), max_size=40))
def test_any_str_reaches_the_parse_as_its_utf8_bytes(string):
    # Every width of str, ASCII runs of every length around wider characters.
    assert quorvin.Profile('t { s: "' + string + '" }').to_ast()["s"] == string


@pytest.mark.parametrize("string", [ONE_BYTE_STRINGS["latin-1-after-long-run"], *WIDER_STRINGS.values()],
                         ids=["one-byte", *WIDER_STRINGS])
def test_str_argument_keeps_no_utf8_copy(make_profile, string):
    # CPython counts a str's cached UTF-8 form in its size: reading the text
    # must not leave one behind, as large as the document, in the caller's str.
    text = 't { s: "' + string * 1000 + '" }'
    size = sys.getsizeof(text)
    profile = make_profile(text)
    assert sys.getsizeof(text) == size
    assert profile.to_ast()["s"] == string * 1000


def test_profile_keeps_its_own_copy_of_the_text():
    buffer = bytearray(b"t { s: \"kept\" }")
    profile = quorvin.Profile(buffer)
    buffer[:] = b"garbage"
    assert profile.to_ast()["s"] == "kept"


def test_parse_returns_a_profile_instance():
    assert type(quorvin.parse("t {}")) is quorvin.Profile


# --- load(file) ------------------------------------------------------------------

LOAD_TEXT = TEXT.encode("utf-8")


@pytest.mark.parametrize(
    "open_file",
    [
        lambda path: io.BytesIO(path.read_bytes()),
        lambda path: open(path, "rb"),
        lambda path: open(path, "rb", buffering=0),
    ],
    ids=["BytesIO", "binary-file", "unbuffered-binary-file"],
)
def test_load_reads_a_binary_file_like_profile_of_its_bytes(tmp_path, open_file):
    (tmp_path / "doc.profile").write_bytes(LOAD_TEXT)
    with open_file(tmp_path / "doc.profile") as file:
        profile = quorvin.load(file)
    assert type(profile) is quorvin.Profile
    assert tagged(profile.to_ast()) == tagged(quorvin.Profile(LOAD_TEXT).to_ast())


BINARY_MODE = "File must be opened in binary mode, e.g. use `open('doc.profile', 'rb')`"


@pytest.mark.parametrize(
    "open_file",
    [lambda path: io.StringIO(path.read_text()), lambda path: open(path, encoding="utf-8")],
    ids=["StringIO", "text-file"],
)
def test_load_refuses_a_text_mode_file(tmp_path, open_file):
    (tmp_path / "doc.profile").write_bytes(LOAD_TEXT)
    with open_file(tmp_path / "doc.profile") as file, pytest.raises(TypeError) as caught:
        quorvin.load(file)
    assert str(caught.value) == BINARY_MODE


class Reader:
    """A file-like object whose read() returns what it is given."""

    def __init__(self, result):
        self.result = result

    def read(self):
        return self.result


def test_load_takes_what_read_returns_as_bytes_or_bytearray():
    assert quorvin.load(Reader(bytearray(b"t { x: 1 }"))).to_ast()["x"] == 1
    with pytest.raises(TypeError) as caught:
        quorvin.load(Reader(42))
    assert str(caught.value) == "read() must return bytes, not int"


def test_load_refuses_what_profile_refuses():
    with pytest.raises(RuntimeError) as caught:
        quorvin.load(io.BytesIO(b"t { x: nowhere }"))
    assert str(caught.value) == "Unresolved reference: nowhere"


@pytest.mark.parametrize(
    "call",
    [lambda: quorvin.load(), lambda: quorvin.load(fp=io.BytesIO(b"t {}")), lambda: quorvin.load(b"t {}")],
    ids=["no-argument", "keyword", "bytes-instead-of-a-file"],
)
def test_load_takes_one_positional_file(call):
    with pytest.raises((TypeError, AttributeError)):
        call()


# --- a Profile exists only built, and only once ----------------------------------

NOT_INITIALISED = "Profile is not initialised: create it with Profile(text), parse(text) or load(file)"
ALREADY_INITIALISED = "Profile is already initialised: a Profile never changes once built"
METHOD_CALLS = [
    ("values", lambda p: p.values()),
    ("to_ast", lambda p: p.to_ast()),
    ("to_json_ast", lambda p: p.to_json_ast()),
    ("to_json_ast-False", lambda p: p.to_json_ast(False)),
]


class SubProfile(quorvin.Profile):
    pass


@pytest.fixture(params=[quorvin.Profile, SubProfile], ids=["Profile", "subclass"])
def unbuilt(request):
    """An instance that __new__ made and no __init__ filled."""
    return request.param.__new__(request.param)


@pytest.mark.parametrize("call", [c[1] for c in METHOD_CALLS], ids=[c[0] for c in METHOD_CALLS])
def test_methods_of_an_uninitialised_profile_raise_type_error(unbuilt, call):
    for _ in range(2):  # and leave it as it was
        with pytest.raises(TypeError) as caught:
            call(unbuilt)
        assert str(caught.value) == NOT_INITIALISED


def test_uninitialised_profile_can_still_be_initialised_once(unbuilt):
    with pytest.raises(RuntimeError):
        unbuilt.__init__("t {")  # a failed parse leaves it unbuilt
    with pytest.raises(TypeError):
        unbuilt.to_ast()
    unbuilt.__init__("t { x: 1 }")
    assert unbuilt.to_ast()["x"] == 1


@pytest.mark.parametrize(
    "build",
    [quorvin.Profile, quorvin.parse, lambda text: quorvin.load(io.BytesIO(text.encode())), SubProfile],
    ids=["Profile", "parse", "load", "subclass"],
)
@pytest.mark.parametrize("second", ["u { y: 2 }", "u {", 42], ids=["valid-text", "invalid-text", "not-a-text"])
def test_init_of_a_built_profile_is_a_type_error_and_keeps_the_document(build, second):
    profile = build("t { x: 1 }")
    before = tagged(profile.to_ast())
    with pytest.raises(TypeError) as caught:
        profile.__init__(second)
    assert str(caught.value) == ALREADY_INITIALISED
    with pytest.raises(TypeError):
        quorvin.Profile.__init__(profile, second)
    assert tagged(profile.to_ast()) == before


def test_a_method_with_a_foreign_self_is_a_type_error():
    with pytest.raises(TypeError):
        quorvin.Profile.to_ast("t {}")
    with pytest.raises(TypeError):
        quorvin.Profile.__init__("t {}", "t {}")


# --- Profile(text) and parse(text) agree -------------------------------------

AGREEMENT_TEXTS = {
    "minimal": "t {}",
    "worked-example": (ROOT / "examples" / "demo.profile").read_text(),
    "values-and-expressions": "r {\n Value a { value: 2 }\n Value b { value: a * 1.5 }\n l: [a, -a, {k: b}]\n}",
    "empty-text": "",
    "comma-between-items": "a { x: 1, y: 2 }",
    "duplicate-id": "t m { c m {} }",
    "unresolved-reference": "t { x: nowhere }",
}


@pytest.mark.parametrize("text", AGREEMENT_TEXTS.values(), ids=AGREEMENT_TEXTS.keys())
def test_profile_and_parse_accept_and_reject_alike(text):
    outcomes = []
    for make in (quorvin.Profile, quorvin.parse):
        try:
            profile = make(text)
        except RuntimeError as error:
            outcomes.append(("error", str(error)))
        else:
            outcomes.append(
                (
                    tagged(profile.to_ast()),
                    tagged(dict(sorted(profile.values().items()))),
                    profile.to_json_ast(False),
                    profile.to_json_ast(True),
                )
            )
    assert outcomes[0] == outcomes[1]


@pytest.mark.parametrize(
    "text, message",
    [
        ("", "1:1 syntax error, expecting <Identifier>.(Identifier)\n"),
        ("a { x: 1, y: 2 }", "1:9 syntax error, unexpected ',', expecting '}'.()\n"),
        ("a {} .", "1:6 syntax error, unexpected '.', expecting <EndOfFile>.(EndOfFile)\n"),
        ("t m { c m {} }", "Object id 'm' was declared multiple times"),
        ("t { x: nowhere }", "Unresolved reference: nowhere"),
    ],
    ids=["empty-text", "comma-between-items", "text-after-root", "duplicate-id", "unresolved-reference"],
)
def test_bad_documents_raise_runtime_error(make_profile, text, message):
    with pytest.raises(RuntimeError) as caught:
        make_profile(text)
    assert type(caught.value) is quorvin.ProfileError
    assert str(caught.value) == message


# --- conversion of every kind of value ---------------------------------------

# Each case is the text of attribute v in `Value w { value: 1  v: ... }`, so
# that references and expressions have a Value object to name.
VALUE_CASES = [
    ("string", '"hello"', "hello"),
    ("empty-string", '""', ""),
    ("string-keeps-layout-and-backslash", '"a\\b\tc\n  # d // e"', "a\\b\tc\n  # d // e"),
    ("string-multibyte", '"\u00e9\u20ac\U0001f600"', "\u00e9\u20ac\U0001f600"),
    ("string-with-nul", '"a\x00b"', "a\x00b"),
    ("true", "true", True),
    ("false", "false", False),
    ("integer", "7", 7),
    ("negative-integer", "-7", -7),
    ("largest-integer", "2147483647", 2147483647),
    ("wrapped-integer", "2147483647 + 1", -2147483648),
    ("folded-integer", "2*3", 6),
    ("float", "1.5", 1.5),
    ("exponent-float", "1e3", 1000.0),
    ("division-is-float", "6 / 3", 2.0),
    ("negative-zero", "-(0.0)", -0.0),
    ("infinity", "1 / 0", math.inf),
    ("nan", "0 / 0", math.nan),
    ("reference", "w", ref("w")),
    ("reference-in-parentheses", "(w)", ref("w")),
    ("reference-to-non-value-object", "o", ref("o")),
    ("expression", "w * 2", expr("w * 2")),
    ("negated-reference", "-w", expr("-w")),
    ("expression-over-lines", "w +  // note\n    1", expr("w +  // note\n    1")),
    ("empty-list", "[]", []),
    ("list", '[1, "a", [2], true, 1.5, w]', [1, "a", [2], True, 1.5, ref("w")]),
    ("empty-dict", "{}", {}),
    ("dict", '{b: 1, "c d": [w * 2]}', {"b": 1, "c d": [expr("w * 2")]}),
    ("dict-repeated-key", '{k: 1, a: 2, "k": 3}', {"k": 3, "a": 2}),
    ("object", "a.b x { n: 1 }", {"_type_": "object", "_class_": "a.b", "_id_": "x", "n": 1}),
    ("object-in-list", "[a {}]", [{"_type_": "object", "_class_": "a"}]),
    ("object-in-dict", "{k: a { c {} }}", {"k": {"_type_": "object", "_class_": "a", "_children_": [{"_type_": "object", "_class_": "c"}]}}),
]


@pytest.mark.parametrize("text, expected", [case[1:] for case in VALUE_CASES], ids=[case[0] for case in VALUE_CASES])
def test_each_kind_of_value_converts(text, expected):
    document = f"Value w {{\n    value: 1\n    v: {text}\n    p o {{}}\n}}\n"
    assert tagged(quorvin.parse(document).to_ast()) == tagged(
        {
            "_type_": "object",
            "_class_": "Value",
            "_id_": "w",
            "_children_": [{"_type_": "object", "_class_": "p", "_id_": "o"}],
            "value": 1,
            "v": expected,
        }
    )


# Numbers that differ only in sign, type or last bit, or sit at either side
# of the small ints CPython keeps: equal numbers may share one object, and
# these must each keep their own value and type wherever they repeat.
NEAR_NUMBERS = [
    ("0", 0), ("-0", 0), ("0.0", 0.0), ("-(0.0)", -0.0), ("1", 1), ("1.0", 1.0),
    ("-5", -5), ("-6", -6), ("256", 256), ("257", 257), ("-257", -257),
    ("2147483647", 2147483647), ("-2147483647 - 1", -2147483648),
    ("0.3", 0.3), ("0.30000000000000004", 0.30000000000000004), ("1e308", 1e308),
    ("1 / 0", math.inf), ("-1 / 0", -math.inf), ("0 / 0", math.nan),
]


def test_repeated_numbers_keep_their_values_and_types():
    # Far more distinct numbers than a table of shared objects would hold,
    # met again in the other order, around the near ones.
    many = [(str(1000 + i), 1000 + i) for i in range(1500)] + [(f"{i}.5", i + 0.5) for i in range(1500)]
    pairs = NEAR_NUMBERS + many + NEAR_NUMBERS + many[::-1] + NEAR_NUMBERS[::-1]
    text = "t {\n    x: [" + ", ".join(number for number, _ in pairs) + "]\n}\n"
    assert tagged(quorvin.parse(text).to_ast()["x"]) == tagged([value for _, value in pairs])


def test_booleans_are_the_singletons():
    ast = quorvin.parse("t { a: true b: false }").to_ast()
    assert ast["a"] is True and ast["b"] is False


# --- layout of the object dict -----------------------------------------------

OBJECT_CASES = [
    ("no-id-no-children", "t { b: 1 a: 2 }", {"_type_": "object", "_class_": "t", "b": 1, "a": 2}),
    ("nothing-but-class", "a.b.c {}", {"_type_": "object", "_class_": "a.b.c"}),
    ("id-only", "t i {}", {"_type_": "object", "_class_": "t", "_id_": "i"}),
    (
        "children-before-attributes",
        "t { b: 1 c {} a: 2 d {} }",
        {"_type_": "object", "_class_": "t", "_children_": [{"_type_": "object", "_class_": "c"}, {"_type_": "object", "_class_": "d"}], "b": 1, "a": 2},
    ),
    (
        "nested-children",
        "t { a { b i {} } }",
        {"_type_": "object", "_class_": "t", "_children_": [{"_type_": "object", "_class_": "a", "_children_": [{"_type_": "object", "_class_": "b", "_id_": "i"}]}]},
    ),
    (
        "object-value-is-no-child",
        "t { v: a {} }",
        {"_type_": "object", "_class_": "t", "v": {"_type_": "object", "_class_": "a"}},
    ),
    ("attribute-_class_-replaces-in-place", 't { x: 1 _class_: "mine" }', {"_type_": "object", "_class_": "mine", "x": 1}),
    ("attribute-_type_-replaces-in-place", "t { x: 1 _type_: 5 }", {"_type_": 5, "_class_": "t", "x": 1}),
    ("attribute-_id_-with-id", "t i { a: 1 _id_: 2 }", {"_type_": "object", "_class_": "t", "_id_": 2, "a": 1}),
    ("attribute-_id_-without-id", "t { a: 1 _id_: 2 }", {"_type_": "object", "_class_": "t", "a": 1, "_id_": 2}),
    ("attribute-_children_-with-children", "t { a: 1 c {} _children_: [] }", {"_type_": "object", "_class_": "t", "_children_": [], "a": 1}),
    ("attribute-_children_-without-children", "t { a: 1 _children_: 2 }", {"_type_": "object", "_class_": "t", "a": 1, "_children_": 2}),
    (
        "profile-root",
        'Profile p { description: "d" application: app.Main {} }',
        {"_type_": "object", "_class_": "Profile", "_id_": "p", "description": "d", "application": {"_type_": "object", "_class_": "app.Main"}},
    ),
]


@pytest.mark.parametrize("text, expected", [case[1:] for case in OBJECT_CASES], ids=[case[0] for case in OBJECT_CASES])
def test_object_dict_layout(text, expected):
    assert tagged(quorvin.parse(text).to_ast()) == tagged(expected)


def test_objects_repeating_a_layout_convert_like_the_first():
    # The same class and attributes again and again, with and without id and
    # children, and with attributes that replace the fixed keys: every
    # repetition keeps its own values and the first one's key order.
    def variants(i):
        return [
            (f"t o{i} {{ a: {i} b: \"s{i}\" c {{}} }}",
             {"_type_": "object", "_class_": "t", "_id_": f"o{i}", "_children_": [{"_type_": "object", "_class_": "c"}], "a": i, "b": f"s{i}"}),
            (f"t {{ a: {i} b: [{i}] }}", {"_type_": "object", "_class_": "t", "a": i, "b": [i]}),
            (f"t {{ b: {i} a: {i} }}", {"_type_": "object", "_class_": "t", "b": i, "a": i}),
            (f"u {{ a: {i} b: [{i}] }}", {"_type_": "object", "_class_": "u", "a": i, "b": [i]}),
            (f"t {{ a: {i} _class_: \"k{i}\" _type_: {i} }}", {"_type_": i, "_class_": f"k{i}", "a": i}),
            (f"t {{ a: {i} _id_: {i} }}", {"_type_": "object", "_class_": "t", "a": i, "_id_": i}),
            (f"t {{ v: t {{ a: {i} b: [] }} }}", {"_type_": "object", "_class_": "t", "v": {"_type_": "object", "_class_": "t", "a": i, "b": []}}),
        ]

    rounds = [variants(i) for i in range(4)]
    text = "r { " + " ".join(source for variant in rounds for source, _ in variant) + " }"
    expected = [converted for variant in rounds for _, converted in variant]
    tree = quorvin.parse(text).to_ast()
    assert tagged(tree["_children_"]) == tagged(expected)

    tree["_children_"][0]["a"] = "changed"
    tree["_children_"][1]["b"].append(9)
    assert tree["_children_"][7]["a"] == 1 and tree["_children_"][8]["b"] == [1]


def test_worked_example_converts_without_evaluation():
    text = (ROOT / "examples" / "demo.profile").read_text()
    assert tagged(quorvin.parse(text).to_ast()) == tagged(
        {
            "_type_": "object",
            "_class_": "Profile",
            "_id_": "demo",
            "_children_": [{"_type_": "object", "_class_": "Value", "_id_": "width", "value": 4}],
            "description": "Demo",
            "application": {"_type_": "object", "_class_": "app.Main", "size": ref("width")},
            "area": expr("width * 2.5"),
            "ratio": 3.5,
            "tags": [1, True, {"k": "v"}],
        }
    )


# --- values() ----------------------------------------------------------------

VALUES_CASES = [
    ("no-value-objects", "t { a: 1 }", {}),
    ("one-value-object", "t { Value X { value: 3 } }", {"X": 3}),
    ("root-is-a-value-object", "Value r { value: 1.5 }", {"r": 1.5}),
    (
        "references-and-expressions-stay-unevaluated",
        "t { Value a { value: b } Value b { value: a * 2 } }",
        {"a": ref("b"), "b": expr("a * 2")},
    ),
    (
        "values-of-every-container-kind",
        't { Value l { value: [1, "x"] } Value d { value: {k: true} } Value o { value: c { n: 1 } } }',
        {"l": [1, "x"], "d": {"k": True}, "o": {"_type_": "object", "_class_": "c", "n": 1}},
    ),
    ("first-value-attribute-of-a-value-object", "t { Value v { unit: \"m\" value: 2 } }", {"v": 2}),
    ("value-object-held-by-an-attribute", "t { x: a { Value v { value: 1 } } }", {"v": 1}),
    ("value-object-inside-a-list-is-not-listed", "t { l: [Value v { value: 1 }] }", {}),
]


@pytest.mark.parametrize("text, expected", [case[1:] for case in VALUES_CASES], ids=[case[0] for case in VALUES_CASES])
def test_values_maps_each_value_id_to_its_value(text, expected):
    values = quorvin.parse(text).values()
    assert type(values) is dict
    # The order of the entries is not defined: compare entry by entry.
    assert {key: tagged(value) for key, value in values.items()} == {key: tagged(value) for key, value in expected.items()}


# --- every result is new -----------------------------------------------------

FRESH_TEXT = "t { Value v { value: [1, {k: [2]}] } l: [v, {a: [3]}] }"


@pytest.mark.parametrize("method", ["to_ast", "values"])
def test_each_call_builds_new_objects(method):
    profile = quorvin.parse(FRESH_TEXT)
    first = getattr(profile, method)()
    second = getattr(profile, method)()
    assert tagged(first) == tagged(second)
    assert first is not second

    if method == "to_ast":
        first["l"][1]["a"].append(4)
        first["l"].append("extra")
        first["_class_"] = "changed"
    else:
        first["v"][1]["k"].append(4)
        first["v"] = None
    assert tagged(second) == tagged(getattr(profile, method)())
    assert tagged(first) != tagged(second)


def test_results_outlive_their_profile():
    profile = quorvin.parse(FRESH_TEXT)
    ast, values = profile.to_ast(), profile.values()
    expected_ast, expected_values = tagged(ast), tagged(values)
    del profile
    gc.collect()
    assert tagged(ast) == expected_ast and tagged(values) == expected_values


# The conversions keep the cyclic collector paused while they build, and
# leave it as the caller had it, whether the call returns or raises.
COLLECTOR_CALLS = [
    ("to_ast", FRESH_TEXT, lambda p: p.to_ast(), None),
    ("to_ast-evaluated", FRESH_TEXT, lambda p: p.to_ast(True), None),
    ("values", FRESH_TEXT, lambda p: p.values(), None),
    ("to_ast-bad-utf8", b'Value w { value: ["\xc3("] }', lambda p: p.to_ast(), UnicodeDecodeError),
    ("values-bad-utf8", b'Value w { value: ["\xc3("] }', lambda p: p.values(), UnicodeDecodeError),
]


@pytest.mark.parametrize("enabled", [True, False], ids=["collector-on", "collector-off"])
@pytest.mark.parametrize(
    "text, call, error", [case[1:] for case in COLLECTOR_CALLS], ids=[case[0] for case in COLLECTOR_CALLS]
)
def test_conversion_leaves_the_collector_as_it_was(text, call, error, enabled):
    profile = quorvin.parse(text)
    was_enabled = gc.isenabled()
    try:
        gc.enable() if enabled else gc.disable()
        if error is None:
            call(profile)
        else:
            with pytest.raises(error):
                call(profile)
        assert gc.isenabled() is enabled
    finally:
        gc.enable() if was_enabled else gc.disable()


@pytest.mark.skipif(sys.version_info < (3, 10), reason="the pause needs PyGC_Disable")
@pytest.mark.parametrize("method", ["to_ast", "values"])
def test_no_collection_runs_while_a_tree_is_built(method):
    # Far more new containers than one generation-0 threshold.
    count = 20 * gc.get_threshold()[0]
    text = "Root {\n" + "".join(f"    Value v{i} {{ value: [[{i}], {{ k: [{i}] }}] }}\n" for i in range(count)) + "}\n"
    profile = quorvin.parse(text)
    started = []

    def on_collection(phase, info):
        if phase == "start":
            started.append(info["generation"])

    convert = getattr(profile, method)
    was_enabled = gc.isenabled()
    gc.enable()
    # A fresh generation 0: nothing made before the call is due for a collection.
    gc.collect()
    gc.callbacks.append(on_collection)
    try:
        result = convert()
        during = started.copy()
    finally:
        gc.callbacks.remove(on_collection)
        gc.enable() if was_enabled else gc.disable()
    assert during == []
    assert len(result["_children_"] if method == "to_ast" else result) == count


# --- invalid UTF-8 in a bytes document ---------------------------------------

# The grammar only looks at lead bytes, so these parse; decoding them fails.
BAD_UTF8_CASES = [
    ("string-value", b'Value w { value: "\xc3(" }', "invalid continuation byte"),
    ("dict-key", b'Value w { value: {"\xc3(": 1} }', "invalid continuation byte"),
    ("encoded-surrogate", b'Value w { value: "\xed\xa0\x80" }', "invalid continuation byte"),
    ("overlong-encoding", b'Value w { value: "\xc0\xaf" }', "invalid start byte"),
]


@pytest.mark.parametrize(
    "document, reason", [case[1:] for case in BAD_UTF8_CASES], ids=[case[0] for case in BAD_UTF8_CASES]
)
@pytest.mark.parametrize("call", ["to_ast", "values", "to_json_ast-False", "to_json_ast-True"])
def test_invalid_utf8_raises_unicode_decode_error(document, reason, call):
    profile = quorvin.parse(document)
    method, _, flag = call.partition("-")
    arguments = (flag == "True",) if flag else ()
    with pytest.raises(UnicodeDecodeError) as caught:
        getattr(profile, method)(*arguments)
    assert caught.value.encoding == "utf-8"
    assert caught.value.reason == reason


def test_decode_error_names_the_bad_string():
    with pytest.raises(UnicodeDecodeError) as caught:
        quorvin.parse(b't { ok: "fine" bad: "x\xc3(y" }').to_ast()
    assert (caught.value.object, caught.value.start, caught.value.end) == (b"x\xc3(y", 1, 2)


@pytest.mark.parametrize(
    "document, message",
    [
        (b"a\xc0V", "1:2 syntax error, unexpected '\\xc0V', expecting '{'.()\n"),
        (b"a { x: 1 \xc3a }", "1:10 syntax error, unexpected '\\xc3a', expecting '}'.()\n"),
    ],
    ids=["stray-lead-byte", "lead-byte-before-ascii"],
)
def test_syntax_error_quoting_invalid_utf8_is_a_runtime_error(make_profile, document, message):
    # The record quotes the input; bytes that are not UTF-8 are shown as \xNN.
    with pytest.raises(RuntimeError) as caught:
        make_profile(document)
    assert str(caught.value) == message


def test_bad_bytes_in_an_expression_text_fail_only_where_the_text_is_shown():
    profile = quorvin.parse(b"Value w {\n    value: 1\n    e: w + # \xc3(\n    2\n}")
    with pytest.raises(UnicodeDecodeError):
        profile.to_ast()
    with pytest.raises(UnicodeDecodeError):
        profile.to_json_ast(False)
    # Evaluated, the expression is a number and its text is never shown.
    assert '"e": 3' in profile.to_json_ast(True)
    assert profile.values() == {"w": 1}


# --- to_json_ast's flag ------------------------------------------------------

FLAG_TEXT = "t {\n    Value w { value: 2 }\n    e: w * 3\n}"
EVALUATED = '{\n    "_type_": "object",\n    "_class_": "t",\n    "_children_": [\n        {\n            "_type_": "object",\n            "_class_": "Value",\n            "_id_": "w",\n            "value": 2\n        }\n    ],\n    "e": 6\n}'
UNEVALUATED = EVALUATED.replace('"e": 6', '"e": {\n        "_type_": "expression",\n        "value": "w * 3"\n    }')


@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda p: p.to_json_ast(), EVALUATED),
        (lambda p: p.to_json_ast(True), EVALUATED),
        (lambda p: p.to_json_ast(eval_expressions=True), EVALUATED),
        (lambda p: p.to_json_ast(1), EVALUATED),
        (lambda p: p.to_json_ast(0.5), EVALUATED),
        (lambda p: p.to_json_ast(False), UNEVALUATED),
        (lambda p: p.to_json_ast(eval_expressions=False), UNEVALUATED),
        (lambda p: p.to_json_ast(None), UNEVALUATED),
        (lambda p: p.to_json_ast(eval_expressions=None), UNEVALUATED),
        (lambda p: p.to_json_ast(0), UNEVALUATED),
        (lambda p: p.to_json_ast(0.0), UNEVALUATED),
    ],
    ids=["default", "True", "keyword-True", "int-1", "float-0.5", "False", "keyword-False", "None", "keyword-None", "int-0", "float-0.0"],
)
def test_to_json_ast_flag_accepts_truth_values(make_profile, call, expected):
    result = call(make_profile(FLAG_TEXT))
    assert tagged(result) == ("str", expected)


# to_ast and values take the same flag, False by default.
FLAG_TREE = {"_type_": "object", "_class_": "t", "_children_": [{"_type_": "object", "_class_": "Value", "_id_": "w", "value": 2}]}
EVALUATED_TREE = {**FLAG_TREE, "e": 6}
UNEVALUATED_TREE = {**FLAG_TREE, "e": {"_type_": "expression", "value": "w * 3"}}
FLAG_CALLS = [
    (lambda m: m(), False),
    (lambda m: m(True), True),
    (lambda m: m(eval_expressions=True), True),
    (lambda m: m(1), True),
    (lambda m: m(0.5), True),
    (lambda m: m(False), False),
    (lambda m: m(eval_expressions=False), False),
    (lambda m: m(None), False),
    (lambda m: m(0), False),
    (lambda m: m(0.0), False),
]
FLAG_CALL_IDS = ["default", "True", "keyword-True", "int-1", "float-0.5", "False", "keyword-False", "None", "int-0", "float-0.0"]


@pytest.mark.parametrize("call, evaluated", FLAG_CALLS, ids=FLAG_CALL_IDS)
def test_to_ast_and_values_flag_accepts_truth_values(make_profile, call, evaluated):
    profile = make_profile(FLAG_TEXT)
    assert tagged(call(profile.to_ast)) == tagged(EVALUATED_TREE if evaluated else UNEVALUATED_TREE)
    assert tagged(call(profile.values)) == tagged({"w": 2})


@pytest.mark.parametrize("method", ["to_json_ast", "to_ast", "values"])
@pytest.mark.parametrize(
    "call",
    [
        lambda m: m("yes"),
        lambda m: m(""),
        lambda m: m(eval_expressions="yes"),
        lambda m: m([]),
        lambda m: m(object()),
        lambda m: m(flag=True),
        lambda m: m(True, True),
    ],
    ids=["str", "empty-str", "keyword-str", "list", "object", "unknown-keyword", "two-flags"],
)
def test_wrong_method_arguments_are_type_errors(method, call):
    with pytest.raises(TypeError):
        call(getattr(quorvin.parse(FLAG_TEXT), method))


def test_evaluation_error_is_a_runtime_error_and_leaves_the_profile_usable():
    profile = quorvin.parse('t {\n    Value w { value: "s" }\n    e: w * 2\n}')
    for _ in range(2):
        with pytest.raises(RuntimeError) as caught:
            profile.to_json_ast(True)
        assert str(caught.value) == "Cannot use 'w' within expression"
    assert '"value": "w * 2"' in profile.to_json_ast(False)
    assert profile.to_ast()["e"] == expr("w * 2")


# --- import under another interpreter version --------------------------------

SHIM_SOURCE = textwrap.dedent(
    """
    #include <stdlib.h>
    const char *Py_GetVersion(void) { return getenv("QUORVIN_FAKE_VERSION"); }
    """
)

PROBE = textwrap.dedent(
    """
    import ctypes, sys
    ctypes.pythonapi.Py_GetVersion.restype = ctypes.c_char_p
    if ctypes.pythonapi.Py_GetVersion().decode() != sys.argv[1]:
        print("shim-not-effective")
        raise SystemExit
    try:
        import quorvin
    except ImportError as error:
        print("ImportError:", error)
    else:
        print("imported", quorvin.__version__)
    """
)


@pytest.fixture(scope="module")
def version_shim(tmp_path_factory):
    """A library that makes Py_GetVersion report any version, for LD_PRELOAD."""
    compiler = shutil.which("cc") or shutil.which("gcc")
    if not sys.platform.startswith("linux") or compiler is None:
        pytest.skip("needs Linux and a C compiler")
    folder = tmp_path_factory.mktemp("shim")
    (folder / "shim.c").write_text(SHIM_SOURCE)
    subprocess.run([compiler, "-shared", "-fPIC", "-o", str(folder / "shim.so"), str(folder / "shim.c")], check=True)
    return folder / "shim.so"


BUILT_FOR = f"{sys.version_info.major}.{sys.version_info.minor}"


@pytest.mark.parametrize(
    "reported, accepted",
    [
        (f"{BUILT_FOR}.99+ (fake build)", True),
        (BUILT_FOR, True),
        (f"{BUILT_FOR}0.1 (fake build)", False),
        (f"{sys.version_info.major}.{sys.version_info.minor + 1}.0 (fake build)", False),
        ("2.7.18 (fake build)", False),
        ("", False),
    ],
    ids=["same-minor", "bare-same-minor", "minor-with-extra-digit", "next-minor", "old-major", "empty"],
)
def test_import_checks_the_interpreter_version(version_shim, reported, accepted):
    environment = dict(os.environ)
    # After what is preloaded already (the sanitizer runtime must stay first).
    environment["LD_PRELOAD"] = " ".join(filter(None, [environment.get("LD_PRELOAD"), str(version_shim)]))
    environment["QUORVIN_FAKE_VERSION"] = reported
    module_folder = str(Path(quorvin.__file__).parent)
    environment["PYTHONPATH"] = os.pathsep.join([module_folder, environment.get("PYTHONPATH", "")])
    result = subprocess.run(
        [sys.executable, "-c", PROBE, reported], env=environment, capture_output=True, text=True, check=True
    )
    if result.stdout == "shim-not-effective\n":
        pytest.skip("the interpreter does not let LD_PRELOAD replace Py_GetVersion")
    if accepted:
        assert result.stdout == f"imported {quorvin.__version__}\n"
    else:
        assert result.stdout == (
            "ImportError: Python version mismatch: module was compiled for Python "
            f"{BUILT_FOR}, but the interpreter version is incompatible: {reported}.\n"
        )
