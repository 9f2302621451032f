"""The nesting bound: 256 bracket levels work everywhere, deeper documents are refused."""

import gc
import json

import pytest

import quorvin
from conftest import tagged

LIMIT = 256
OPENERS = "{[("
EXPRESSION = "w * 3"


def record(line, column):
    return f"{line}:{column} nesting deeper than 256 levels()\n"


# Each level kind wraps the text of a value in one more bracket level, and
# `descend` takes one step back into the converted form (dict tree or JSON).
WRAPS = {
    "object-value": lambda inner: f"o {{ x: {inner} }}",
    "dict": lambda inner: f"{{k: {inner}}}",
    "list": lambda inner: f"[{inner}]",
    "parentheses": lambda inner: f"({inner})",
}
DESCEND = {
    "object-value": lambda node: node["x"],
    "dict": lambda node: node["k"],
    "list": lambda node: node[0],
}


def document(children, values):
    """A root holding `children` nested child objects, the innermost of which
    has an attribute whose value is `w * 3` wrapped by each kind in `values`
    (outermost first). The root opens one level, every kind one more."""
    value = EXPRESSION
    for kind in reversed(values):
        value = WRAPS[kind](value)
    body = "c { " * children + f"x: {value}" + " }" * children
    return f"r {{ Value w {{ value: 2 }} {body} }}\n"


def innermost(tree, children, values):
    """The converted `w * 3` at the bottom of a tree of `document`'s shape."""
    node = tree
    for _ in range(children):
        node = node["_children_"][-1]
    node = node["x"]
    for kind in values:
        if kind != "parentheses":  # brackets of one expression: it stays one value
            node = DESCEND[kind](node)
    return node


def mixed(levels):
    """Under the root: child objects, then objects and containers in turn, then parentheses."""
    children, parentheses = 32, 15
    others = levels - 1 - children - parentheses
    values = [("object-value", "dict", "list")[i % 3] for i in range(others)]
    return children, values + ["parentheses"] * parentheses


SHAPES = {
    "child-objects": lambda levels: (levels - 1, []),
    "object-values": lambda levels: (0, ["object-value"] * (levels - 1)),
    "dicts": lambda levels: (0, ["dict"] * (levels - 1)),
    "lists": lambda levels: (0, ["list"] * (levels - 1)),
    "parentheses": lambda levels: (0, ["parentheses"] * (levels - 1)),
    "mixed": mixed,
}


def excess_opener(text):
    """Offset of the bracket that opens level 257; the documents here hold no strings or comments."""
    depth = 0
    for offset, char in enumerate(text):
        if char in OPENERS:
            depth += 1
            if depth == LIMIT + 1:
                return offset
        elif char in "}])":
            depth -= 1
    raise AssertionError("not that deep")


@pytest.mark.parametrize("shape", SHAPES, ids=list(SHAPES))
def test_deepest_document_works_in_every_operation(shape, make_profile):
    children, values = SHAPES[shape](LIMIT)
    text = document(children, values)
    assert max_depth(text) == LIMIT
    profile = make_profile(text)

    assert tagged(profile.values()) == tagged({"w": 2})
    tree = profile.to_ast()
    wrapped = "(" * values.count("parentheses") + EXPRESSION + ")" * values.count("parentheses")
    assert innermost(tree, children, values) == {"_type_": "expression", "value": wrapped}
    # json.dumps keeps key order and tells 1, 1.0 and true apart, without
    # recursing in Python as deep as a 512-level tree would need.
    assert json.dumps(json.loads(profile.to_json_ast(False))) == json.dumps(tree)
    assert tagged(innermost(json.loads(profile.to_json_ast(True)), children, values)) == ("int", 6)

    del profile, tree
    gc.collect()


@pytest.mark.parametrize("shape", SHAPES, ids=list(SHAPES))
def test_one_level_more_is_refused_at_the_bracket_that_opens_it(shape, make_profile):
    children, values = SHAPES[shape](LIMIT + 1)
    text = document(children, values)
    assert max_depth(text) == LIMIT + 1
    with pytest.raises(RuntimeError) as caught:
        make_profile(text)
    assert str(caught.value) == record(1, excess_opener(text) + 1)


# Documents that pass the bound and also break another rule, before the
# excess or after it: the bound is reported whatever else fails.
TOO_DEEP = "[" * LIMIT + "]" * LIMIT
ALSO_BROKEN = {
    "syntax-error-before": f"r {{ a: ! x: {TOO_DEEP} }}",
    "syntax-error-after": f"r {{ x: {TOO_DEEP} a: ! }}",
    "integer-out-of-range-before": f"r {{ a: 2147483648 x: {TOO_DEEP} }}",
    "unresolved-reference": f"r {{ a: nowhere x: {TOO_DEEP} }}",
    "repeated-attribute": f"r {{ x: {TOO_DEEP} x: 1 }}",
    "unclosed": f"r {{ x: {TOO_DEEP}",
}


@pytest.mark.parametrize("text", ALSO_BROKEN.values(), ids=list(ALSO_BROKEN))
def test_bound_is_reported_before_any_other_fault(text, make_profile):
    with pytest.raises(RuntimeError) as caught:
        make_profile(text)
    assert str(caught.value) == record(1, excess_opener(text) + 1)


MILLION_DEEP = {
    "braces-of-objects": "c {" * 1_000_000,
    "braces-of-dicts": "r { x: " + "{k: " * 1_000_000,
    "brackets": "r { x: " + "[" * 1_000_000,
    "parentheses": "r { x: " + "(" * 1_000_000,
    "closed-brackets": "r { x: " + "[" * 1_000_000 + "]" * 1_000_000 + " }",
}


@pytest.mark.parametrize("text", MILLION_DEEP.values(), ids=list(MILLION_DEEP))
def test_million_levels_are_refused_the_same_way(text, make_profile):
    with pytest.raises(RuntimeError) as caught:
        make_profile(text)
    assert str(caught.value) == record(1, excess_opener(text) + 1)


@pytest.mark.parametrize("padding", range(6), ids=[f"{n}-spaces" for n in range(6)])
def test_bound_passed_by_the_last_byte_after_any_run_of_layout(padding, make_profile):
    # The scan passes over layout several bytes at a time: whatever the run
    # before it, a bracket at the very end is still seen.
    text = "r { x: " + ("[" + " " * padding) * (LIMIT - 1) + "["
    with pytest.raises(RuntimeError) as caught:
        make_profile(text)
    assert excess_opener(text) == len(text) - 1
    assert str(caught.value) == record(1, len(text))


@pytest.mark.parametrize(
    "line_end, line",
    [("\n", LIMIT + 2), ("\r\n", LIMIT + 2), ("\r", 1)],
    ids=["LF", "CRLF", "CR"],
)
def test_record_says_where_the_bound_is_passed(line_end, line):
    # Lines are counted at line feeds only, as in every syntax-error record.
    text = "r {" + line_end + "  x:" + line_end + ("[" + line_end) * LIMIT
    with pytest.raises(RuntimeError) as caught:
        quorvin.Profile(text)
    line_start = text.rfind("\n", 0, excess_opener(text)) + 1
    assert str(caught.value) == record(line, excess_opener(text) - line_start + 1)


def with_brackets(wrapper):
    """A valid document with thousands of brackets where they open no level."""
    return wrapper("{[(" * 1000)


NOT_LEVELS = {
    "string": lambda brackets: f'r {{ x: "{brackets}" }}',
    "hash-comment": lambda brackets: f"r {{ # {brackets}\n}}",
    "slash-comment": lambda brackets: f"r {{ // {brackets}\r\n}}",
    "quote-in-comment": lambda brackets: f'r {{ # "\n x: 1 # {brackets}\n}}',
    "comment-sign-in-string": lambda brackets: f'r {{ x: "#" y: [[1]] z: "{brackets}" }}',
    "siblings": lambda brackets: "r { x: [" + "[], " * 1000 + "{}] }",
}


@pytest.mark.parametrize("wrapper", NOT_LEVELS.values(), ids=list(NOT_LEVELS))
def test_brackets_in_strings_comments_and_siblings_are_not_levels(wrapper):
    quorvin.Profile(with_brackets(wrapper)).to_ast()


def max_depth(text):
    """Deepest bracket level of a document without strings or comments."""
    depth = deepest = 0
    for char in text:
        if char in OPENERS:
            depth += 1
            deepest = max(deepest, depth)
        elif char in "}])":
            depth -= 1
    return deepest


def chain(length, link):
    """`length` Value objects, each holding the next one's id through `link`."""
    values = "".join(f"Value v{i} {{ value: {link(f'v{i + 1}')} }}\n" for i in range(length))
    return f"r {{\n{values}Value v{length} {{ value: 1 }}\n x: v0\n}}\n"


CHAIN_LINKS = {
    "reference": lambda name: name,
    "list": lambda name: f"[{name}]",
    "dict": lambda name: f"{{k: {name}}}",
    "object": lambda name: f"o {{ y: {name} }}",
}


@pytest.mark.parametrize("link", CHAIN_LINKS.values(), ids=list(CHAIN_LINKS))
def test_long_reference_chains_end(link):
    # Only evaluation follows references: it ends in a text or an error.
    profile = quorvin.Profile(chain(30_000, link))
    assert len(profile.values()) == 30_001
    profile.to_ast()
    json.loads(profile.to_json_ast(False))
    try:
        json.loads(profile.to_json_ast(True))
    except RuntimeError:
        pass


def test_object_values_failing_at_the_bottom_of_the_bound_are_refused(make_profile):
    # `q: a b {` is tried as an object value, then, once that fails inside,
    # `q: a` as a reference followed by the child object `b {`.
    levels = LIMIT - 1
    text = "r {" + " q: a b {" * levels + " q: ! " + "}" * levels + " }"
    with pytest.raises(RuntimeError) as caught:
        make_profile(text)
    assert str(caught.value) == (
        f"1:{text.index('!') + 1} syntax error, unexpected '!', expecting <Identifier>, '{{', '[', "
        "<String>, <Boolean>.(Identifier)\n"
    )
