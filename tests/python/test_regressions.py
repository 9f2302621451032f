"""One test per bug fixed so far, named for what it guards, each with the smallest input that showed it."""

import pytest

import quorvin
from conftest import tagged


def refusal(make_profile, text):
    with pytest.raises(quorvin.ProfileError) as caught:
        make_profile(text)
    return str(caught.value)


def test_object_values_failing_deep_do_not_backtrack_exponentially(make_profile):
    # `q: a b {` is tried as an object value, then as the reference `a` and
    # the child `b {`; each level was matched twice, 2**30 times in all.
    levels = 30
    text = "r {" + " q: a b {" * levels + " q: ! " + "}" * levels + " }"
    assert refusal(make_profile, text) == (
        f"1:{text.index('!') + 1} syntax error, unexpected '!', expecting <Identifier>, '{{', '[', "
        "<String>, <Boolean>.(Identifier)\n"
    )


def test_brackets_nested_past_the_bound_are_refused_before_parsing(make_profile):
    # Once a stack overflow in the parse and in every walk over the tree.
    assert refusal(make_profile, "a { x: " + "[" * 256 + "]" * 256 + " }") == (
        "1:263 nesting deeper than 256 levels()\n"
    )


def test_record_quoting_bytes_that_are_not_utf8_reaches_python(make_profile):
    # Once a UnicodeDecodeError from inside the error translation.
    assert refusal(make_profile, b"a\xc0V") == "1:2 syntax error, unexpected '\\xc0V', expecting '{'.()\n"


def test_record_holding_a_nul_is_whole(make_profile):
    # Once cut at the NUL, as what() is.
    assert refusal(make_profile, b"T\x00{}") == "1:2 syntax error, unexpected '\x00', expecting '{'.()\n"


def test_string_holding_a_nul_is_whole(make_profile):
    assert tagged(make_profile(b'a { s: "x\x00y" }').to_ast()["s"]) == ("str", "x\x00y")


@pytest.mark.parametrize(
    "literal, column",
    [("2147483648", 8), ("4294967297", 8), ("-2147483649", 9)],
    ids=["max-plus-one", "wraps-to-one", "min-minus-one"],
)
def test_integer_literal_outside_32_bits_is_refused_not_wrapped(make_profile, literal, column):
    digits = literal.lstrip("-")
    assert refusal(make_profile, f"a {{ x: {literal} }}") == (
        f"1:{column} integer literal {digits} does not fit in 32 bits(Integer)\n"
    )


@pytest.mark.parametrize(
    "expression, column, digits",
    [
        ("(2147483648)", 9, "2147483648"),
        ("0002147483648", 8, "0002147483648"),
        ("1 + 2147483648", 12, "2147483648"),
        ("2 * (3 * 2147483648)", 17, "2147483648"),
        ("- -2147483649", 11, "2147483649"),
    ],
    ids=["in-parentheses", "leading-zeros", "right-operand", "nested", "own-sign-after-sign"],
)
def test_integer_literal_outside_32_bits_is_refused_wherever_it_stands(
    make_profile, expression, column, digits
):
    assert refusal(make_profile, f"a {{ x: {expression} }}") == (
        f"1:{column} integer literal {digits} does not fit in 32 bits(Integer)\n"
    )


def test_smallest_integer_literal_is_not_refused(make_profile):
    assert tagged(make_profile("a { x: -2147483648 }").to_ast()["x"]) == ("int", -(2**31))


def test_negative_zero_stays_negative(make_profile):
    # A float comparison with == took -0.0 for 0.0 in the tests.
    profile = make_profile("a { x: -0.0 }")
    assert tagged(profile.to_ast()["x"]) == ("float", "-0.0")
    assert '"x": "-0.00000"' in profile.to_json_ast(False)


def test_references_expanding_exponentially_are_refused(make_profile):
    # Once ran out of memory: 2**30 copies of a 100-byte string.
    links = "".join(f"  Value v{i} {{ value: [v{i - 1}, v{i - 1}] }}\n" for i in range(1, 31))
    profile = make_profile(f"r {{\n  Value v0 {{ value: \"{'x' * 100}\" }}\n{links}  top: v30\n}}\n")
    with pytest.raises(quorvin.ProfileError) as caught:
        profile.to_json_ast(True)
    assert caught.value.msg == "References expand the JSON text beyond its size limit at 'v21'"


def test_reference_chain_past_the_bound_is_refused(make_profile):
    # Once a stack overflow: each reference followed was one more level of recursion.
    links = "".join(f"Value v{i} {{ value: v{i + 1} }} " for i in range(300))
    profile = make_profile(f"r {{ {links}Value v300 {{ value: 1 }} }}")
    with pytest.raises(quorvin.ProfileError) as caught:
        profile.to_json_ast(True)
    assert caught.value.msg == "Reference chain through 'v257' exceeds 256 references"


def test_reference_cycle_is_refused(make_profile):
    profile = make_profile("r { Value a { value: b } Value b { value: a } }")
    with pytest.raises(quorvin.ProfileError) as caught:
        profile.to_json_ast(True)
    assert caught.value.msg == "Reference cycle through 'b'"


@pytest.mark.parametrize(
    "text", ['t { s: "\ud800" }', 't { s: "\U0001f600 \udfff" }'], ids=["two-byte-str", "four-byte-str"]
)
def test_str_with_a_lone_surrogate_raises_the_encoding_error(make_profile, text):
    # A str that has no UTF-8 form cannot be a document: the error is the one
    # encoding it gives, not "incompatible constructor arguments".
    with pytest.raises(UnicodeEncodeError) as caught:
        make_profile(text)
    with pytest.raises(UnicodeEncodeError) as expected:
        text.encode("utf-8")
    assert str(caught.value) == str(expected.value)


def test_encoded_surrogate_in_a_string_fails_only_when_converted(make_profile):
    profile = make_profile(b'Value w { value: "\xed\xa0\x80" }')
    with pytest.raises(UnicodeDecodeError):
        profile.to_ast()


def test_byte_order_mark_is_a_syntax_error_at_the_start(make_profile):
    with pytest.raises(quorvin.ProfileError) as caught:
        make_profile("\ufeffa { }")
    assert (caught.value.lineno, caught.value.colno) == (1, 1)
