"""Generated documents, valid by construction and then damaged at random.

Every valid document must parse and convert; every damaged one must either
parse or raise RuntimeError, and whatever parses must convert like a valid one.
"""

import json
import math

from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import quorvin
from conftest import tagged

SETTINGS = settings(
    max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large]
)

# --- layout ---------------------------------------------------------------

LINE_ENDS = ["\n", "\r\n", "\r"]
# Comments hold any text up to a line end, which must follow: one that the
# end of the input cuts off is no comment.
COMMENTS = [
    "#" + text + line_end
    for text, line_end in zip(["", " note", "{[(\"", " \u00e9\u2211\U0001d11e", "\x00\t#"], LINE_ENDS * 2)
] + ["//" + text + line_end for text, line_end in zip(["", "/ x", "]})", "\"open"], reversed(LINE_ENDS * 2))]
PIECES = st.sampled_from([" ", "   ", "\t", *LINE_ENDS, *COMMENTS])
COMMENT = st.tuples(
    st.sampled_from(["#", "//"]),
    st.text(st.characters(blacklist_categories=("Cs",), blacklist_characters="\r\n"), max_size=12),
    st.sampled_from(LINE_ENDS),
).map("".join)

# `S` and `S?` of the grammar.
REQUIRED = st.lists(st.one_of(PIECES, PIECES, PIECES, COMMENT), min_size=1, max_size=3).map("".join)
OPTIONAL = st.one_of(st.just(""), REQUIRED)


# --- tokens ---------------------------------------------------------------

RESERVED_CLASSES = {"Value", "Profile"}
# true/false followed by name characters cannot stand where a value starts.
LETTERS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_"
NAME = (
    st.tuples(st.sampled_from(LETTERS), st.text(LETTERS + "0123456789", max_size=6))
    .map("".join)
    .filter(lambda name: not name.startswith(("true", "false")))
)
CLASS_NAME = st.lists(NAME, min_size=1, max_size=3).map(".".join).filter(lambda name: name not in RESERVED_CLASSES)
STRING = st.text(st.characters(blacklist_categories=("Cs",), blacklist_characters='"'), max_size=16).map(
    lambda text: f'"{text}"'
)
SIGN = st.sampled_from(["", "-", "+"])
DIGITS = st.text("0123456789", min_size=1, max_size=12)
# An integer literal must fit in 32 bits: up to nine digits always do, and
# the extremes are written out (the smallest with the sign of its factor).
INTEGER_DIGITS = st.one_of(
    st.text("0123456789", min_size=1, max_size=9), st.sampled_from(["2147483647", "0002147483647"])
)


@st.composite
def integer(draw):
    if draw(ZERO_TO_FOUR) == 0:
        return "-2147483648"
    return draw(SIGN) + draw(INTEGER_DIGITS)


@st.composite
def floating(draw):
    digits = draw(DIGITS)
    more = draw(DIGITS)
    mantissa = draw(st.sampled_from([f"{digits}.", f".{more}", f"{digits}.{more}"]))
    if draw(st.booleans()):
        exponent = draw(SIGN) + draw(st.text("0123456789", min_size=1, max_size=3))
        mantissa += draw(st.sampled_from("eE")) + exponent
    return draw(SIGN) + mantissa


# --- values ---------------------------------------------------------------


ZERO_TO_TWO = st.integers(0, 2)
ZERO_TO_THREE = st.integers(0, 3)
ZERO_TO_FOUR = st.integers(0, 4)
BOOLEAN = st.sampled_from(["true", "false"])
KEY = st.one_of(NAME, STRING)
ATTRIBUTE_NAMES = st.lists(NAME, unique=True, max_size=4)
NUMBER = st.one_of(integer(), floating())


class Writer:
    """Writes one valid document with the draws of one example.

    Plain methods rather than nested strategies: building strategy objects
    per value would cost far more than drawing the document."""

    def __init__(self, draw, value_ids):
        self.draw = draw
        self.value_ids = value_ids  # the Value objects the check walk reaches
        self.reference = st.sampled_from(value_ids) if value_ids else None
        self.count = 0
        self.without_id = set()  # the texts of objects written without an id

    def fresh_id(self):
        self.count += 1
        return f"o{self.count}"

    def layout(self, required=False):
        return self.draw(REQUIRED if required else OPTIONAL)

    def expression(self, depth):
        """A sum of products of factors; references only to Value objects."""
        draw = self.draw

        def factor():
            sign = draw(SIGN)
            space = self.layout() if sign else ""
            if depth > 0 and draw(ZERO_TO_FOUR) == 0:
                return f"{sign}{space}({self.layout()}{self.expression(depth - 1)}{self.layout()})"
            if self.reference is not None and draw(st.booleans()):
                return sign + space + draw(self.reference)
            return sign + space + draw(NUMBER)

        def chain(item, operators):
            text = item()
            for _ in range(draw(ZERO_TO_TWO)):
                operator = draw(st.sampled_from(operators))
                before, after = self.layout(), self.layout()
                if operator == "/" and after.startswith("/"):
                    after = " " + after  # else the layout before it reads `///` as a comment
                text += before + operator + after + item()
            return text

        return chain(lambda: chain(factor, "*/"), "+-")

    def value(self, depth):
        draw = self.draw
        kinds = ["string", "boolean", "expression"]
        if self.reference is not None:
            kinds.append("reference")
        if depth > 0:
            kinds += ["list", "dict", "object"]
        kind = draw(st.sampled_from(kinds))
        if kind == "string":
            return draw(STRING)
        if kind == "boolean":
            return draw(BOOLEAN)
        if kind == "reference":
            return draw(self.reference)
        if kind == "expression":
            return self.expression(2)
        if kind == "object":
            return self.object(depth - 1)
        items = []
        for _ in range(draw(ZERO_TO_THREE)):
            item = self.value(depth - 1)
            if kind == "dict":
                item = f"{draw(KEY)}{self.layout()}:{self.layout()}{item}"
            items.append(item)
        text = items[0] if items else ""
        for item in items[1:]:
            text += self.layout() + "," + self.layout() + item
        if items and draw(st.booleans()):
            text += self.layout() + ","
        opening, closing = ("[", "]") if kind == "list" else ("{", "}")
        return f"{opening}{self.layout()}{text}{self.layout()}{closing}"

    def object(self, depth, items=()):
        """An object with unique attribute names; `items` are written into its body too."""
        draw = self.draw
        head = draw(CLASS_NAME)
        has_id = draw(st.booleans())
        if has_id:
            head += self.layout(required=True) + self.fresh_id()
        body = [(item, None) for item in items]
        for name in draw(ATTRIBUTE_NAMES):
            body.append((f"{name}{self.layout()}:{self.layout()}", self.value(depth)))
        if depth > 0:
            body += [(self.object(depth - 1), None) for _ in range(draw(ZERO_TO_TWO))]
        body = draw(st.permutations(body))
        if any(attribute_value in ("true", "false") for _, attribute_value in body):
            # `x: true` and then `c {}` read as one object value, `true c {}`:
            # children without id go first, as the README advises.
            body.sort(key=lambda entry: entry[0] not in self.without_id)
        inside = self.layout()
        for i, (item, attribute_value) in enumerate(body):
            if attribute_value is not None:
                # `x: v0 c {}` is the object `v0 c {}`: a bare reference before
                # another item is written in parentheses, which keep it a reference.
                if attribute_value in self.value_ids and i + 1 < len(body):
                    attribute_value = f"({attribute_value})"
                item += attribute_value
            inside += (self.layout(required=True) if i else "") + item
        text = f"{head}{self.layout()}{{{inside}{self.layout()}}}"
        if not has_id:
            self.without_id.add(text)
        return text


@st.composite
def document(draw):
    """A valid document: Value objects as children of the root, then anything."""
    writer = Writer(draw, [f"v{i}" for i in range(draw(ZERO_TO_FOUR))])
    values = [
        f"Value{writer.layout(True)}{name}{writer.layout()}{{{writer.layout()}value"
        f"{writer.layout()}:{writer.layout()}{writer.value(2)}{writer.layout()}}}"
        for name in writer.value_ids
    ]
    return writer.layout() + writer.object(2, values) + writer.layout()


# --- damage ---------------------------------------------------------------

TOKENS = [b"{", b"}", b"[", b"]", b"(", b")", b'"', b":", b",", b".", b"#", b"//", b"\r", b"\n", b" ", b"-",
          b"e", b"true", b"Value", b"\xc3", b"\xa9", b"\xed\xa0\x80", b"\x00", b"\xff"]


@st.composite
def damaged(draw):
    data = bytearray(draw(document()).encode())
    for _ in range(draw(st.integers(1, 4))):
        where = draw(st.integers(0, len(data)))
        kind = draw(st.sampled_from(["insert", "delete", "replace", "truncate"]))
        if kind == "insert":
            data[where:where] = draw(st.one_of(st.sampled_from(TOKENS), st.binary(min_size=1, max_size=3)))
        elif kind == "delete":
            del data[where : where + draw(st.integers(1, 8))]
        elif kind == "replace" and where < len(data):
            data[where] = draw(st.integers(0, 255))
        elif kind == "truncate":
            del data[where:]
    return bytes(data)


# --- checks ---------------------------------------------------------------


def written_float(number):
    if math.isnan(number):
        return {"nan", "-nan"}
    text = "%#.6g" % number
    return {text + "0" if text.endswith(".") else text}


def assert_same_tree(written, converted):
    """The JSON text without evaluation holds the dict tree, floats as their texts."""
    if isinstance(converted, float):
        assert written in written_float(converted)
    elif isinstance(converted, dict):
        assert type(written) is dict and list(written) == list(converted)
        for key in converted:
            assert_same_tree(written[key], converted[key])
    elif isinstance(converted, list):
        assert type(written) is list and len(written) == len(converted)
        for item_written, item_converted in zip(written, converted):
            assert_same_tree(item_written, item_converted)
    else:
        assert type(written) is type(converted) and written == converted


def evaluated(method):
    """The result of `method`, or the message of the RuntimeError it raised."""
    try:
        return method(True), None
    except RuntimeError as error:
        return None, str(error)


def check_accepted(profile):
    """Everything a parsed document offers works; the evaluated tree is the
    evaluated JSON text, and either both are made or both fail alike."""
    profile.values()
    tree = profile.to_ast()
    assert_same_tree(json.loads(profile.to_json_ast(False)), tree)
    text, text_error = evaluated(profile.to_json_ast)
    evaluated_tree, tree_error = evaluated(profile.to_ast)
    values, values_error = evaluated(profile.values)
    # A value that cannot take part in arithmetic, or a reference cycle, fails all three.
    assert tree_error == text_error and values_error == text_error
    if text_error is None:
        assert_same_tree(json.loads(text), evaluated_tree)
        # The generated Value objects are children of the root.
        children = [child for child in evaluated_tree.get("_children_", []) if child["_class_"] == "Value"]
        assert tagged({child["_id_"]: child["value"] for child in children}) == tagged(
            {child["_id_"]: values[child["_id_"]] for child in children}
        )
    return tree


@SETTINGS
@given(document())
def test_generated_document_parses_and_converts(text):
    for make, data in [(quorvin.Profile, text), (quorvin.parse, text.encode())]:
        profile = make(data)
        check_accepted(profile)
        assert all(name.startswith("v") for name in profile.values())


def is_utf8(data):
    try:
        data.decode()
    except UnicodeDecodeError:
        return False
    return True


@settings(SETTINGS, max_examples=400)
@given(damaged())
def test_damaged_document_parses_or_raises_runtime_error(data):
    try:
        profile = quorvin.Profile(data)
    except RuntimeError:
        refused = True
    else:
        refused = False
    if is_utf8(data):
        # str and bytes of the same text are the same document.
        try:
            same = quorvin.parse(data.decode())
        except RuntimeError:
            assert refused
            return
        assert not refused
        assert json.dumps(check_accepted(profile)) == json.dumps(check_accepted(same))
    elif not refused:
        # Strings that are not UTF-8 fail only when converted for Python.
        for convert in (profile.values, profile.to_ast, lambda: profile.to_json_ast(False)):
            try:
                convert()
            except UnicodeDecodeError:
                pass
        try:
            profile.to_json_ast(True)
        except (RuntimeError, UnicodeDecodeError):
            pass
