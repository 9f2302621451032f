"""What the grammar makes of values: texts, numbers, folded expressions, references, layout, syntax errors."""

import locale
import re

import pytest

import quorvin
from conftest import tagged

P = pytest.param
INF = float("inf")
NAN = float("nan")


def ref(name):
    return {"_type_": "reference", "reference": name}


def expr(text):
    return {"_type_": "expression", "value": text}


def wrapped(n):
    """n reduced to a 32-bit two's-complement integer."""
    n %= 2**32
    return n - 2**32 if n >= 2**31 else n


# Ids every value below may mention: Value objects for expressions, others for plain references.
CONTEXT = "Value v { value: 4 } Value w { value: 0.5 } Value truex { value: 1 } q true {} q e5 {} q k {}"


def value_of(make_profile, text):
    root = make_profile("r { x: " + text + "\n" + CONTEXT + " }").to_ast()
    return root["x"]


VALUES = [
    # strings: no escapes, everything between the quotes kept
    P('"a # b // c"', "a # b // c", id="string-with-comment-marks"),
    P('""', "", id="empty-string"),
    P('"two\nlines"', "two\nlines", id="string-with-line-feed"),
    P('"cr\r\nlf"', "cr\r\nlf", id="string-with-crlf"),
    P('"back\\slash\\n"', "back\\slash\\n", id="backslash-stands-for-itself"),
    P('"\tx "', "\tx ", id="string-keeps-tabs-and-blanks"),
    P('"日本 é 😀"', "日本 é 😀", id="string-utf8"),
    # booleans
    P("true", True, id="true"),
    P("false", False, id="false"),
    P("(true)", ref("true"), id="parenthesised-true-is-a-reference"),
    # integers
    P("42", 42, id="integer"),
    P("0", 0, id="zero"),
    P("007", 7, id="leading-zeros"),
    P("-42", -42, id="negative-integer"),
    P("+42", 42, id="plus-integer"),
    P("--5", 5, id="sign-before-signed-integer"),
    P("-+5", -5, id="minus-before-plus-integer"),
    P("- 5", -5, id="layout-after-factor-sign"),
    P("-\n  5", -5, id="line-end-after-factor-sign"),
    P("2147483647", 2147483647, id="largest-integer"),
    P("-2147483648", -2147483648, id="smallest-integer"),
    P("0" * 3000 + "12", 12, id="integer-with-thousands-of-leading-zeros"),
    # floats
    P("1.5", 1.5, id="float"),
    P("5.", 5.0, id="float-without-fraction"),
    P(".5", 0.5, id="float-without-integer-part"),
    P("-.5", -0.5, id="negative-float-without-integer-part"),
    P("+.5", 0.5, id="plus-float"),
    P("1e3", 1000.0, id="exponent-makes-a-float"),
    P("1.5E+3", 1500.0, id="capital-exponent-with-plus"),
    P("1e-5", 1e-05, id="negative-exponent"),
    P("-2.5e3", -2500.0, id="negative-float-with-exponent"),
    P("2e1.5", 20.0, id="dotted-exponent-reads-longest-prefix"),
    P("1e+.5", 1.0, id="exponent-without-digits-reads-mantissa"),
    P("5.e1", 50.0, id="dotted-mantissa-without-fraction"),
    P("0.1", 0.1, id="float-correctly-rounded"),
    P("1e999", INF, id="float-overflow-is-infinity"),
    P("-1e999", -INF, id="negative-float-overflow"),
    P("1e-999", 0.0, id="float-underflow-is-zero"),
    P("-1e-999", -0.0, id="negative-float-underflow-is-negative-zero"),
    P("1e-310", 1e-310, id="subnormal-float"),
    # after a factor sign, a number token may carry a sign of its own
    P("-+.5", -0.5, id="plus-signed-float-token"),
    P("++1.5e1", 15.0, id="plus-signed-float-token-with-exponent"),
    P("+-1.5", -1.5, id="minus-signed-float-token"),
    P("+-1e999", -INF, id="minus-signed-float-token-overflow"),
    P("+-1e-999", -0.0, id="minus-signed-float-token-underflow"),
    P("++1e-999", 0.0, id="plus-signed-float-token-underflow"),
    P("1e99999999999999999999999", INF, id="float-with-huge-exponent"),
    P("0e99999999999999999999999", 0.0, id="zero-with-huge-exponent"),
    P("1" + "0" * 400 + ".5", INF, id="float-with-many-integer-digits"),
    P("0." + "0" * 400 + "1", 0.0, id="float-with-many-fraction-zeros"),
    P("0." + "0" * 400 + "1e401", 1.0, id="tiny-mantissa-big-exponent"),
    P("1" + "0" * 400 + "e-400", 1.0, id="huge-mantissa-small-exponent"),
    # constant expressions fold while parsing
    P("2 * 3", 6, id="product"),
    P("2*3", 6, id="product-without-layout"),
    P("1 - 2 - 3", -4, id="difference-is-left-associative"),
    P("8 / 2 / 2", 2.0, id="quotient-is-left-associative"),
    P("2 + 3 * 4", 14, id="product-binds-tighter"),
    P("(2 + 3) * 4", 20, id="parentheses"),
    P("( 2 + 3 )", 5, id="layout-inside-parentheses"),
    P("-(2 + 3)", -5, id="negated-parentheses"),
    P("7 / 2", 3.5, id="integer-division-is-float"),
    P("6 / 3", 2.0, id="even-division-is-float"),
    P("1 / 4", 0.25, id="quotient-keeps-operand-order"),
    P("1 + 2.5", 3.5, id="integer-plus-float"),
    P("2 * 1.5", 3.0, id="integer-times-float"),
    P("2 * -3", -6, id="sign-after-operator"),
    P("2 - -3", 5, id="minus-minus"),
    P("3 -1", 2, id="minus-is-an-operator-after-an-operand"),
    P("2147483647 + 1", -2147483648, id="sum-wraps"),
    P("-2147483647 - 2", 2147483647, id="difference-wraps"),
    P("100000 * 100000", wrapped(10**10), id="product-wraps"),
    P("-(-2147483648)", -2147483648, id="negating-smallest-wraps-to-itself"),
    P("1 / 0", INF, id="division-by-zero"),
    P("-1 / 0", -INF, id="negative-division-by-zero"),
    P("0 / 0", NAN, id="zero-by-zero"),
    P("-(0.0)", -0.0, id="negated-float-zero"),
    P("-0", 0, id="negated-integer-zero"),
    P("1e3 * 2", 2000.0, id="float-times-integer"),
    P("1 +  // note\n  2", 3, id="comment-inside-expression"),
    P("1 +\r\n2 -\r3", 0, id="crlf-and-cr-inside-expression"),
    # references and expressions that mention ids
    P("k", ref("k"), id="reference"),
    P("(k)", ref("k"), id="parenthesised-reference"),
    P("+k", ref("k"), id="plus-reference"),
    P("+ (( k ))", ref("k"), id="nested-parentheses-reference"),
    P("e5", ref("e5"), id="e5-is-a-reference"),
    P("-v", expr("-v"), id="negated-reference"),
    P("v * w + v", expr("v * w + v"), id="expression-text"),
    P("v + 2 * 3", expr("v + 2 * 3"), id="expression-with-constant-part"),
    P("v*2", expr("v*2"), id="expression-without-layout"),
    P("(v) * 2", expr("(v) * 2"), id="parenthesised-reference-in-expression"),
    P("v +  // note\n  1", expr("v +  // note\n  1"), id="expression-keeps-comment-and-line-end"),
    P("1 + truex", expr("1 + truex"), id="boolean-prefix-after-operand-is-a-reference"),
    # containers
    P("[]", [], id="empty-list"),
    P("{}", {}, id="empty-dict"),
    P('[1, "a", [2], true, 1.5, k]', [1, "a", [2], True, 1.5, ref("k")], id="list-of-every-kind"),
    P("[1, 2,]", [1, 2], id="list-trailing-comma"),
    P("[ 1 ,\n 2 ]", [1, 2], id="list-with-layout"),
    P('{b: 1, "c d": 2}', {"b": 1, "c d": 2}, id="dict-keys-in-order"),
    P("{a: 1,}", {"a": 1}, id="dict-trailing-comma"),
    P('{"k": 1, k: 2}', {"k": 2}, id="dict-repeated-key-keeps-first-place-last-value"),
    P("{k: [{j: {}}]}", {"k": [{"j": {}}]}, id="nested-containers"),
    P("a.b {}", {"_type_": "object", "_class_": "a.b"}, id="object-as-value"),
    P("a.b id { y: 1 }", {"_type_": "object", "_class_": "a.b", "_id_": "id", "y": 1}, id="object-with-id-as-value"),
    P("[a {}]", [{"_type_": "object", "_class_": "a"}], id="object-in-list"),
]


@pytest.mark.parametrize("text, expected", VALUES)
def test_value(make_profile, text, expected):
    assert tagged(value_of(make_profile, text)) == tagged(expected)


# Integer literals from -2147483648 to 2147483647. The sign that makes
# 2147483648 fit may be the factor's, after layout too, or the literal's own.
# Digits inside a float are no integer literal.
INTEGER_LITERALS_IN_RANGE = [
    P("2147483647", 2147483647, id="largest"),
    P("-2147483648", -2147483648, id="smallest"),
    P("- 2147483648", -2147483648, id="smallest-with-blank-after-sign"),
    P("-  # note\n 2147483648", -2147483648, id="smallest-with-comment-after-sign"),
    P("--2147483648", -2147483648, id="smallest-after-a-minus-wraps-to-itself"),
    P("-+2147483648", -2147483648, id="smallest-as-minus-plus"),
    P("+-2147483648", -2147483648, id="smallest-as-plus-minus"),
    P("+2147483647", 2147483647, id="largest-with-plus"),
    P("000002147483647", 2147483647, id="largest-with-leading-zeros"),
    P("-000002147483648", -2147483648, id="smallest-with-leading-zeros"),
    P("0" * 3000 + "12", 12, id="thousands-of-leading-zeros"),
    P("2147483647 + 1", -2147483648, id="arithmetic-still-wraps"),
    P("2 * -2147483648", 0, id="smallest-as-right-operand"),
    P("2147483648.5", 2147483648.5, id="float-with-large-integer-part"),
    P("5000000000.", 5e9, id="float-ending-in-point"),
    P("5000000000e0", 5e9, id="float-with-exponent"),
    P("-2147483649.0", -2147483649.0, id="negative-float"),
    P("1e5000000000", INF, id="large-exponent"),
    P(".5e-5000000000", 0.0, id="large-negative-exponent"),
    P("9" * 3000 + ".0", INF, id="float-of-thousands-of-digits"),
]


@pytest.mark.parametrize("text, expected", INTEGER_LITERALS_IN_RANGE)
def test_integer_literal_in_range(make_profile, text, expected):
    assert tagged(value_of(make_profile, text)) == tagged(expected)


def literal_record(column, digits, line=1):
    return f"{line}:{column} integer literal {digits} does not fit in 32 bits(Integer)\n"


# `r { x: ` puts the value at column 8; the record points at the first digit.
INTEGER_LITERALS_OUT_OF_RANGE = [
    P("2147483648", literal_record(8, "2147483648"), id="largest-plus-one"),
    P("+2147483648", literal_record(9, "2147483648"), id="largest-plus-one-with-plus"),
    P("++2147483648", literal_record(10, "2147483648"), id="largest-plus-one-with-two-plus"),
    P("-2147483649", literal_record(9, "2147483649"), id="smallest-minus-one"),
    P("--2147483649", literal_record(10, "2147483649"), id="smallest-minus-one-after-minus"),
    P("-(2147483648)", literal_record(10, "2147483648"), id="sign-outside-parentheses"),
    P("5000000000", literal_record(8, "5000000000"), id="five-billion"),
    P("4294967297", literal_record(8, "4294967297"), id="two-to-the-32-plus-one"),
    P("00004294967296", literal_record(8, "00004294967296"), id="leading-zeros-kept-in-message"),
    P("1 + 5000000000", literal_record(12, "5000000000"), id="right-operand"),
    P("2 * (3 - 2147483648)", literal_record(17, "2147483648"), id="subtracted-is-no-sign"),
    P("[1, 2147483648]", literal_record(12, "2147483648"), id="in-a-list"),
    P("{k: -\n 5000000000}", literal_record(2, "5000000000", line=2), id="on-the-next-line"),
    P("9" * 3000, literal_record(8, "9" * 20 + "..."), id="thousands-of-digits-shortened"),
]


@pytest.mark.parametrize("text, record", INTEGER_LITERALS_OUT_OF_RANGE)
def test_integer_literal_outside_32_bits(make_profile, text, record):
    with pytest.raises(RuntimeError) as info:
        value_of(make_profile, text)
    assert type(info.value) is quorvin.ProfileError
    assert str(info.value) == record


def test_name_ending_in_digits_is_no_literal(make_profile):
    # Evaluation reads the name as its number; its digits are no literal.
    profile = make_profile("r { Value w5000000000 { value: 3 } x: -w5000000000 * 2 }")
    assert tagged(profile.to_ast(True)["x"]) == tagged(-6)


@pytest.mark.parametrize(
    "text, expected",
    [
        P("top { b {} x: 1 c {} }", {"_type_": "object", "_class_": "top",
                                    "_children_": [{"_type_": "object", "_class_": "b"},
                                                   {"_type_": "object", "_class_": "c"}], "x": 1},
          id="children-apart-from-attributes"),
        P("top id { }", {"_type_": "object", "_class_": "top", "_id_": "id"}, id="object-with-id"),
        P("a.b {}", {"_type_": "object", "_class_": "a.b"}, id="dotted-class-without-id"),
        P("a.b.c id {}", {"_type_": "object", "_class_": "a.b.c", "_id_": "id"}, id="dotted-class-with-id"),
        P("a{}", {"_type_": "object", "_class_": "a"}, id="no-layout-before-brace"),
        P("a { x: 1 y: 2 }", {"_type_": "object", "_class_": "a", "x": 1, "y": 2}, id="items-separated-by-blank"),
        P("a {x:1\ny:2}", {"_type_": "object", "_class_": "a", "x": 1, "y": 2}, id="items-separated-by-line-end"),
        P("a { x : 1 }", {"_type_": "object", "_class_": "a", "x": 1}, id="layout-before-colon"),
        P("# head\n// more\n\ta {}\n", {"_type_": "object", "_class_": "a"}, id="comments-before-root"),
        P("a { x: 1 # one\n y: 2 // two\n}", {"_type_": "object", "_class_": "a", "x": 1, "y": 2},
          id="comments-between-items"),
        P("a { x: 1 }\n# last\n", {"_type_": "object", "_class_": "a", "x": 1}, id="comment-at-end-with-line-feed"),
        P("a {\r\n x: 1\r y: 2\n z: 3\r\n}\r", {"_type_": "object", "_class_": "a", "x": 1, "y": 2, "z": 3},
          id="mixed-line-ends"),
        P("a { x: \"#\" } // \"\n", {"_type_": "object", "_class_": "a", "x": "#"}, id="comment-after-string"),
        P("a { b {} # c {}\n}", {"_type_": "object", "_class_": "a", "_children_": [{"_type_": "object", "_class_": "b"}]},
          id="commented-out-child"),
    ],
)
def test_document_layout(make_profile, text, expected):
    assert tagged(make_profile(text).to_ast()) == tagged(expected)


@pytest.mark.parametrize(
    "text, record",
    [
        P("", "1:1 syntax error, expecting <Identifier>.(Identifier)\n", id="empty-text"),
        P("// c\n// d\n", "3:1 syntax error, expecting <Identifier>.(Identifier)\n", id="comments-only"),
        P("a {} x", "1:6 syntax error, unexpected 'x', expecting '.'.()\n", id="second-object"),
        P("a {}..", "1:5 syntax error, unexpected '.', expecting <EndOfFile>.(EndOfFile)\n", id="trailing-dots"),
        P("a {}\n# last", "2:7 syntax error, expecting '\r\n', '\n', '\r'.()\n", id="comment-at-end-without-line-feed"),
        P("a { x: 1, y: 2 }", "1:9 syntax error, unexpected ',', expecting '}'.()\n", id="comma-between-items"),
        P("a { x: 1e -3 }", "1:10 syntax error, unexpected ' ', expecting <Sign>.(Sign)\n", id="layout-inside-float"),
        P("a { x:: 1 }",
          "1:7 syntax error, unexpected ':', expecting <Identifier>, '{', '[', <String>, <Boolean>.(Identifier)\n",
          id="value-missing"),
        P('a { x: "abc }', "1:14 syntax error, expecting <String>.(String)\n", id="unterminated-string"),
        P("a {\n  b {\n    c {\n      x: 1 +\n    }\n  }\n}\n",
          "5:5 syntax error, unexpected '}', expecting <Sign>, '('.(Sign)\n", id="error-on-fifth-line"),
        P('a { x: "ééé" y: 1, }', "1:18 syntax error, unexpected ',', expecting '}'.()\n",
          id="column-counts-characters"),
        P("r {\n  x: truex\n}\n", "3:1 syntax error, unexpected '}', expecting '{'.()\n", id="boolean-prefix"),
        P("a { b {}c: 1 }", "1:9 syntax error, unexpected 'c', expecting '}'.()\n", id="no-layout-after-child"),
        P("a { x: [,] }", "1:9 syntax error, unexpected ',', expecting ']'.()\n", id="list-of-only-a-comma"),
        P("a. b {}", "1:3 syntax error, unexpected ' ', expecting <Identifier>.(Identifier)\n", id="blank-after-dot"),
        P("a .b {}", "1:3 syntax error, unexpected '.', expecting '{'.()\n", id="blank-before-dot"),
    ],
)
def test_syntax_error_record(make_profile, text, record):
    with pytest.raises(RuntimeError) as info:
        make_profile(text)
    assert type(info.value) is quorvin.ProfileError
    assert str(info.value) == record


@pytest.mark.parametrize(
    "text",
    [
        P("   \n\t", id="layout-only"),
        P("a {} b {}", id="two-objects"),
        P("a {} .", id="trailing-dot"),
        P("a { x: 1 } // end", id="line-comment-at-end-without-line-feed"),
        P("a { x: false_flag * 2 }", id="boolean-followed-by-identifier-characters"),
        P("a\fb {}", id="form-feed-is-not-layout"),
        P("a { x: 1\f}", id="form-feed-before-brace"),
        P("a { x: \"a\"b\" }", id="no-quote-inside-string"),
        P("a { x.y: 1 }", id="dotted-attribute-name"),
        P("a { 1: 2 }", id="number-as-attribute-name"),
        P("a { x: {1: 2} }", id="number-as-dict-key"),
        P("a { x: 1 + }", id="operator-without-operand"),
        P("a { x: (1 + 2 }", id="unclosed-parenthesis"),
        P("a { x: - - 5 }", id="two-factor-signs"),
        P("a { x: 1. 5 }", id="layout-inside-float-fraction"),
        P("a { x: - 5.5.5 }", id="two-points"),
        P("1a {}", id="class-starting-with-digit"),
    ],
)
def test_refused_text(make_profile, text):
    with pytest.raises(RuntimeError) as info:
        make_profile(text)
    assert re.fullmatch(r"\d+:\d+ syntax error.*\(\w*\)\n", str(info.value), re.DOTALL)


def test_refused_text_then_accepted_text(make_profile):
    with pytest.raises(RuntimeError):
        make_profile("a {")
    assert tagged(make_profile("a { x: 1 }").to_ast()) == tagged({"_type_": "object", "_class_": "a", "x": 1})


@pytest.fixture
def german_numbers():
    saved = locale.setlocale(locale.LC_NUMERIC)
    for name in ("de_DE.UTF-8", "de_DE.utf8", "de_DE"):
        try:
            locale.setlocale(locale.LC_NUMERIC, name)
            break
        except locale.Error:
            continue
    else:
        pytest.skip("no German locale installed")
    yield
    locale.setlocale(locale.LC_NUMERIC, saved)


def test_float_reading_ignores_the_numeric_locale(make_profile, german_numbers):
    assert locale.localeconv()["decimal_point"] == ","
    assert tagged(value_of(make_profile, "[1.5, 2e1.5, 1 / 4]")) == tagged([1.5, 20.0, 0.25])


# An identifier value and, on the next line, a child object without id read as
# one object value: the identifier is its class, the child's class its id.
SPLIT_OR_JOINED = [
    ("boolean-then-child", "r {\n    debug: true\n    Logger { level: 1 }\n}",
     {"_type_": "object", "_class_": "r",
      "debug": {"_type_": "object", "_class_": "true", "_id_": "Logger", "level": 1}}),
    ("reference-then-child", "r {\n    Value width { value: 4 }\n    size: width\n    Panel { }\n}",
     {"_type_": "object", "_class_": "r", "_children_": [{"_type_": "object", "_class_": "Value", "_id_": "width", "value": 4}],
      "size": {"_type_": "object", "_class_": "width", "_id_": "Panel"}}),
    ("child-with-id", "r {\n    debug: true\n    Logger log { }\n}",
     {"_type_": "object", "_class_": "r", "_children_": [{"_type_": "object", "_class_": "Logger", "_id_": "log"}],
      "debug": True}),
    ("child-first", "r {\n    Logger { }\n    debug: true\n}",
     {"_type_": "object", "_class_": "r", "_children_": [{"_type_": "object", "_class_": "Logger"}], "debug": True}),
]


@pytest.mark.parametrize("text, expected", [c[1:] for c in SPLIT_OR_JOINED], ids=[c[0] for c in SPLIT_OR_JOINED])
def test_identifier_value_before_a_child_without_id_joins_it(make_profile, text, expected):
    assert tagged(make_profile(text).to_ast()) == tagged(expected)
