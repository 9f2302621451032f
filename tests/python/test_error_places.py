"""quorvin.ProfileError: its bases, its message, and the place it gives for every kind of failure."""

import pytest

import quorvin

P = pytest.param


def line_and_column(data, pos):
    """Line and column of byte offset pos as a syntax-error record counts them:
    lines end at line feeds only, a character is counted at its first byte."""
    line = data.count(b"\n", 0, pos) + 1
    start = data.rfind(b"\n", 0, pos) + 1
    column = 1 + sum(1 for byte in data[start:pos] if byte & 0xC0 != 0x80)
    return line, column


def check_place(error, text, line, column, at):
    """The error's place is (line, column); pos is the same place as a byte
    offset, and the text there begins with `at`."""
    data = text.encode() if isinstance(text, str) else text
    assert (error.lineno, error.colno) == (line, column)
    assert line_and_column(data, error.pos) == (line, column)
    assert data[error.pos :].startswith(at if isinstance(at, bytes) else at.encode())


# --- the class ----------------------------------------------------------------


def test_profile_error_is_a_runtime_error_and_a_value_error():
    assert quorvin.ProfileError.__bases__ == (RuntimeError, ValueError)
    assert quorvin.ProfileError.__module__ == "quorvin"
    assert quorvin.ProfileError.__name__ == "ProfileError"


@pytest.mark.parametrize("caught", [RuntimeError, ValueError, quorvin.ProfileError])
def test_every_document_failure_is_caught_as(make_profile, caught):
    for fail in [
        lambda: make_profile("a {"),
        lambda: make_profile("t { x: nowhere }"),
        lambda: make_profile("t { Value s { value: \"s\" } x: s * 2 }").to_json_ast(True),
    ]:
        with pytest.raises(caught) as info:
            fail()
        assert type(info.value) is quorvin.ProfileError


@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda: quorvin.Profile(42), TypeError),
        (lambda: quorvin.parse(b't { x: "\xc3(" }').to_ast(), UnicodeDecodeError),
    ],
    ids=["wrong-argument-type", "invalid-utf8-in-a-string"],
)
def test_other_failures_keep_their_own_type(call, expected):
    with pytest.raises(expected) as info:
        call()
    assert not isinstance(info.value, quorvin.ProfileError)


# --- syntax-error records -------------------------------------------------------

# (document, record, line, column, text at the place). msg is the record
# between "LINE:COLUMN " and "(rule)".
RECORDS = [
    P("a {\n  x: 1,\n}", "2:7 syntax error, unexpected ',', expecting '}'.()\n", 2, 7, ",", id="comma-between-items"),
    P("", "1:1 syntax error, expecting <Identifier>.(Identifier)\n", 1, 1, "", id="empty-text"),
    P("a {} .", "1:6 syntax error, unexpected '.', expecting <EndOfFile>.(EndOfFile)\n", 1, 6, ".",
      id="text-after-root"),
    P("a {\r  x: 1,\r}", "1:11 syntax error, unexpected ',', expecting '}'.()\n", 1, 11, ",",
      id="carriage-returns-end-no-line"),
    P('a {\n  s: "\u00e9\u20ac\U0001f600" t: 1 ,}', "2:17 syntax error, unexpected ',', expecting '}'.()\n", 2, 17, ",",
      id="multibyte-characters-count-once"),
    P("a {\n  x: " + "[" * 300 + "]" * 300 + " }", "2:261 nesting deeper than 256 levels()\n", 2, 261, "[",
      id="nesting-bound"),
    P("a {\n  x: 1 # note", "2:14 syntax error, expecting '\r\n', '\n', '\r'.()\n", 2, 14, "",
      id="message-quoting-line-ends"),
]


@pytest.mark.parametrize("text, record, line, column, at", RECORDS)
def test_syntax_error_gives_the_record_and_its_numbers(make_profile, text, record, line, column, at):
    with pytest.raises(quorvin.ProfileError) as info:
        make_profile(text)
    error = info.value
    assert str(error) == record
    assert error.msg == record[record.index(" ") + 1 : record.rindex("(")]
    check_place(error, text, line, column, at)


def test_nul_in_the_quoted_text_keeps_the_whole_message(make_profile):
    with pytest.raises(quorvin.ProfileError) as info:
        make_profile(b"T\x00{}")
    error = info.value
    assert str(error) == "1:2 syntax error, unexpected '\x00', expecting '{'.()\n"
    assert error.msg == "syntax error, unexpected '\x00', expecting '{'."
    assert (error.lineno, error.colno, error.pos) == (1, 2, 1)


def test_bytes_that_are_not_utf8_in_a_record_read_as_escapes(make_profile):
    with pytest.raises(quorvin.ProfileError) as info:
        make_profile(b"a {\n  x: 1 \xc3a }")
    assert str(info.value) == "2:8 syntax error, unexpected '\\xc3a', expecting '}'.()\n"
    assert info.value.msg == "syntax error, unexpected '\\xc3a', expecting '}'."
    check_place(info.value, b"a {\n  x: 1 \xc3a }", 2, 8, b"\xc3a")


# --- document rules and references ---------------------------------------------

# (document, message, line, column, text at the place)
BROKEN = [
    # Object id 'ID' was declared multiple times: the id the walk rejects.
    P("r {\n  a motor {}\n  b motor {}\n}", "Object id 'motor' was declared multiple times", 3, 5, "motor {}",
      id="duplicate-id-siblings"),
    P("r {\n  x: a motor {}\n  b motor {}\n}", "Object id 'motor' was declared multiple times", 2, 8, "motor {}",
      id="duplicate-id-children-walked-before-attribute-objects"),
    P("r motor {\r  a motor {}\r}", "Object id 'motor' was declared multiple times", 1, 15, "motor {}",
      id="duplicate-id-of-the-root-carriage-returns"),
    # The Value and Profile rules of an object: its class name.
    P("r {\n  Value { value: 3 }\n}", "Value object is missing id", 2, 3, "Value {", id="value-without-id"),
    P("r {\n  Value speed { unit: 1 }\n}", "Value object 'speed' is missing 'value' attribute", 2, 3,
      "Value speed", id="value-without-value"),
    P("r {\n  x: [1, {k: o {\n    Value { value: 1 } }}]\n  Profile p { application: a {} }\n}",
      "Profile object is missing description attribute", 4, 3, "Profile p", id="profile-without-description"),
    P('Profile p {\n  description: "d"\n}', "Profile object is missing application attribute", 1, 1, "Profile p",
      id="profile-without-application"),
    # The attribute whose value is of the wrong kind: its name.
    P("Profile p {\n  description: 5\n  application: a {}\n}", "Profile description must be a string", 2, 3,
      "description: 5", id="description-not-a-string"),
    P('Profile { description: 1 description: "d" application: a {} }', "Profile description must be a string",
      1, 11, "description: 1", id="first-description-counts"),
    P('Profile p {\n  description: "d"\n  application: {}\n}', "Application must be an object", 3, 3,
      "application: {}", id="application-not-an-object"),
    # Attribute 'NAME' was declared multiple times: the second.
    P("r {\n  colour: 1\n  colour: 2\n}", "Attribute 'colour' was declared multiple times", 3, 3, "colour: 2",
      id="duplicate-attribute"),
    P("r {\n  x: [a {\n    k: 1\n    k: 2 }]\n}", "Attribute 'k' was declared multiple times", 4, 5, "k: 2",
      id="duplicate-attribute-in-an-object-in-a-list"),
    P("r {\n  x: [a { k: 1 }, 2, b {\n    k: 1\n    k: 2 }]\n}", "Attribute 'k' was declared multiple times",
      4, 5, "k: 2", id="duplicate-attribute-in-the-second-object-of-a-list"),
    P("r {\n  x: {p: a { y: 1 }, q: b { z: nowhere }}\n}", "Unresolved reference: nowhere", 2, 32, "nowhere }",
      id="unresolved-reference-in-the-second-object-of-a-dict"),
    # Two names repeated: the first repeat in body order, with few attributes
    # and with more than an object usually has (names compared, or hashed).
    P("r { a: 1 b: 2 c: 3 b: 4 a: 5 }", "Attribute 'b' was declared multiple times", 1, 20, "b: 4",
      id="first-repeat-in-body-order"),
    # Names alike in length and first and last byte, which only their bytes tell apart.
    P("r { a1b: 1 a2b: 2 a3b: 3 a22b: 0 a2b: 4 a1b: 5 }", "Attribute 'a2b' was declared multiple times", 1, 34,
      "a2b: 4", id="first-repeat-among-names-alike"),
    P("r {\n" + "".join(f"  n{i}: {i}\n" for i in range(20)) + "  n7: 0\n  n3: 0\n}",
      "Attribute 'n7' was declared multiple times", 22, 3, "n7: 0", id="first-repeat-in-body-order-many-attributes"),
    P("r {\n" + "".join(f"  n{i}: {i}\n" for i in range(17)) + "  n16: 0\n}",
      "Attribute 'n16' was declared multiple times", 19, 3, "n16: 0", id="repeat-of-the-last-of-seventeen"),
    P("r {\n" + "".join(f"  n{i}: {i}\n" for i in range(32)) + "  n31: 0\n}",
      "Attribute 'n31' was declared multiple times", 34, 3, "n31: 0", id="repeat-of-the-last-of-thirty-two"),
    P("r {\n" + "".join(f"  n{i}: {i}\n" for i in range(33)) + "  n5: 0\n  n32: 0\n}",
      "Attribute 'n5' was declared multiple times", 35, 3, "n5: 0", id="first-repeat-of-thirty-four"),
    # Unresolved reference: ID: the reference, or the identifier in its expression.
    P("r {\n  x: nowhere\n}", "Unresolved reference: nowhere", 2, 6, "nowhere", id="unresolved-reference"),
    P("r { x: ( +nowhere ) }", "Unresolved reference: nowhere", 1, 11, "nowhere",
      id="unresolved-reference-in-parentheses"),
    P("r {\n  x: {k: [1, nowhere]}\n}", "Unresolved reference: nowhere", 2, 14, "nowhere",
      id="unresolved-reference-in-a-dict-in-a-list"),
    P("r {\n  a: nowhere\n  b { c: nowhere }\n}", "Unresolved reference: nowhere", 3, 10, "nowhere }",
      id="unresolved-reference-children-walked-first"),
    P("r { x: [nowhere, nowhere] }", "Unresolved reference: nowhere", 1, 9, "nowhere,",
      id="unresolved-reference-first-of-two-in-a-list"),
    P("r {\n  Value w { value: 1 }\n  x: w * 2 + nowhere\n}", "Unresolved reference: nowhere", 3, 14, "nowhere",
      id="unresolved-reference-in-an-expression"),
    P("r {\n  Value w { value: 1 }\n  x: w + # nowhere\n     nowhere\n}", "Unresolved reference: nowhere", 4, 6,
      "nowhere", id="unresolved-reference-after-a-comment-naming-it"),
    P("r { Value w { value: 1 } x: {k: -nowhere} }", "Unresolved reference: nowhere", 1, 34, "nowhere",
      id="negated-unresolved-reference-in-a-dict"),
    # Reference to 'ID' not allowed in expression: the identifier.
    P("r {\n  o thing {}\n  x: 2 * thing\n}", "Reference to 'thing' not allowed in expression", 3, 10, "thing",
      id="reference-not-allowed"),
    P('r {\n  s: "caf\u00e9"  o thing {}  x: 2 * thing\n}', "Reference to 'thing' not allowed in expression",
      2, 33, "thing", id="reference-not-allowed-after-multibyte"),
]


@pytest.mark.parametrize("text, message, line, column, at", BROKEN)
def test_broken_rule_gives_its_place(make_profile, text, message, line, column, at):
    with pytest.raises(quorvin.ProfileError) as info:
        make_profile(text)
    error = info.value
    assert (str(error), error.msg) == (message, message)
    check_place(error, text, line, column, at)


# --- evaluation ----------------------------------------------------------------


def chain(length):
    links = "".join(f"  Value v{i} {{ value: v{i + 1} }}\n" for i in range(length - 1))
    return f"r {{\n{links}  Value v{length - 1} {{ value: 1 }}\n}}\n"


def doubling(levels):
    links = "".join(f"  Value v{i} {{ value: [v{i - 1}, v{i - 1}] }}\n" for i in range(1, levels))
    return f"r {{\n  Value v0 {{ value: \"{'x' * 100}\" }}\n{links}  top: v{levels - 1}\n}}\n"


def nested_in_lists(count, levels):
    links = "".join(f"  Value v{i} {{ value: {'[' * levels}v{i + 1}{']' * levels} }}\n" for i in range(count))
    return f"r {{\n{links}  Value v{count} {{ value: 1 }}\n}}\n"


# (document, message, line, column, text at the place): the identifier whose
# evaluation failed.
EVALUATION = [
    P("t {\n  Value u { value: w * 2 }\n  Value w { value: 2 }\n  x: u + 1\n}", "Cannot use 'u' within expression",
      4, 6, "u + 1", id="cannot-use-in-expression"),
    P("t {\n  Value w { value: 2 }\n  x: [1, {k: w * u}]\n  Value u { value: [] }\n}",
      "Cannot use 'u' within expression", 3, 18, "u}", id="cannot-use-in-a-dict-in-a-list"),
    P('t {\n  x: e\n  Value s { value: "text" }\n  Value e { value: 2 * s }\n}', "Cannot use 's' within expression",
      4, 24, "s }", id="cannot-use-in-the-expression-a-reference-leads-to"),
    P("t {\n  Value v { value: [v] }\n  x: v\n}", "Reference cycle through 'v'", 2, 21, "v]",
      id="reference-cycle"),
    P("t {\n  x: a\n  y: { k: b }\n  Value a { value: 1 }\n  Value b { value: c }\n  Value c { value: b }\n}",
      "Reference cycle through 'c'", 5, 20, "c }", id="reference-cycle-of-two"),
    P(chain(300), "Reference chain through 'v257' exceeds 256 references", 258, 23, "v257 }",
      id="reference-chain-too-long"),
    P(doubling(40), "References expand the JSON text beyond its size limit at 'v21'", 24, 23, "v21,",
      id="size-bound"),
    P(nested_in_lists(3, 200), "JSON text nested more than 512 levels deep at 'v2'", 3, 221, "v2]",
      id="depth-bound"),
]


@pytest.mark.parametrize("text, message, line, column, at", EVALUATION)
def test_evaluation_error_gives_its_place(make_profile, text, message, line, column, at):
    profile = make_profile(text)
    for _ in range(2):  # the place is found anew on every call
        with pytest.raises(quorvin.ProfileError) as info:
            profile.to_json_ast(True)
        error = info.value
        assert (str(error), error.msg) == (message, message)
        check_place(error, text, line, column, at)


# --- the text a Profile holds ----------------------------------------------------

# A later error's place is found in the text the Profile was built from,
# whether it holds the caller's str or bytes object itself or a copy of a
# bytearray. The character before the failing identifier, on its line, makes
# each width of str storage (and the column count of UTF-8) matter.
HELD_TEXTS = [
    P(str, "a", id="ascii-str"),
    P(str, "\u00fc", id="latin1-str"),
    P(str, "\u20ac", id="two-byte-str"),
    P(str, "\U0001f600", id="four-byte-str"),
    P(lambda text: text.encode(), "\U0001f600", id="bytes"),
    P(lambda text: bytearray(text.encode()), "\U0001f600", id="bytearray"),
]


def held_text_document(character):
    return f't {{\n  Value u {{ value: w * 2 }}\n  Value w {{ value: 2 }}\n  s: "{character}" x: u + 1\n}}'


@pytest.mark.parametrize("convert, character", HELD_TEXTS)
def test_later_error_place_after_the_caller_drops_its_text(make_profile, convert, character):
    text = held_text_document(character)
    argument = convert(text)
    profile = make_profile(argument)
    del argument
    for _ in range(2):
        with pytest.raises(quorvin.ProfileError) as info:
            profile.to_json_ast(True)
        check_place(info.value, text, 4, 13, "u + 1")


def test_bytearray_changed_after_the_parse_leaves_later_places_as_they_were(make_profile):
    text = held_text_document("a")
    buffer = bytearray(text.encode())
    profile = make_profile(buffer)
    buffer[:] = b"t {\n" + b" " * 200 + b"\n" + buffer[4:]  # the error would move a line down
    with pytest.raises(quorvin.ProfileError) as info:
        profile.to_json_ast(True)
    check_place(info.value, text, 4, 13, "u + 1")
    buffer.clear()
    with pytest.raises(quorvin.ProfileError) as info:
        profile.values(True)
    check_place(info.value, text, 4, 13, "u + 1")
