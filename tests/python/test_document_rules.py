"""The rules a parsed document must keep: ids, Value and Profile objects, attribute names, references."""

import pytest

import quorvin
from conftest import tagged

P = pytest.param

# Documents that parse but break one rule, with the exact message.
BROKEN = [
    # ids
    P("r { a motor { b motor {} } }", "Object id 'motor' was declared multiple times", id="duplicate-id-parent-and-child"),
    P("r { a motor {} b motor {} }", "Object id 'motor' was declared multiple times", id="duplicate-id-siblings"),
    P("r { x: a motor {} b { c motor {} } }", "Object id 'motor' was declared multiple times",
      id="duplicate-id-child-and-attribute-object"),
    P("motor { x: a motor {} y: b motor {} }", "Object id 'motor' was declared multiple times",
      id="duplicate-id-two-attribute-objects"),
    P("r id { a Id {} }", None, id="ids-are-case-sensitive"),
    # Value objects
    P("r { Value { value: 3 } }", "Value object is missing id", id="value-without-id"),
    P("r { Value speed { unit: 1 } }", "Value object 'speed' is missing 'value' attribute", id="value-without-value"),
    P("r { Value speed { Value: 1 } }", "Value object 'speed' is missing 'value' attribute",
      id="value-attribute-name-is-case-sensitive"),
    P("r { a speed {} Value speed { unit: 1 } }", "Object id 'speed' was declared multiple times",
      id="duplicate-id-before-value-rules"),
    P("Value { }", "Value object is missing id", id="value-id-checked-before-value-attribute"),
    P("r { value v {} a.Value w {} VALUE x {} Values y {} }", None, id="only-exactly-Value-is-special"),
    P("r { Value v { value: 1 value: 2 } }", "Attribute 'value' was declared multiple times",
      id="value-with-two-value-attributes"),
    P("r { Value v { value: \"text\" } Value w { value: [1, {}] } Value u { value: v } }", None,
      id="value-attribute-of-any-kind"),
    # Profile objects
    P("Profile p { application: a {} }", "Profile object is missing description attribute",
      id="profile-without-description"),
    P("Profile { }", "Profile object is missing description attribute", id="profile-without-both"),
    P("Profile { description: 5 application: a {} }", "Profile description must be a string",
      id="description-integer"),
    P("Profile { description: d application: a d {} }", "Profile description must be a string",
      id="description-reference"),
    P("Profile { description: d + 1 application: a {} }", "Profile description must be a string",
      id="description-expression"),
    P("Profile { description: [\"d\"] application: a {} }", "Profile description must be a string",
      id="description-list"),
    P("Profile { description: \"d\" }", "Profile object is missing application attribute",
      id="profile-without-application"),
    P("Profile { description: \"d\" application: app  a app {} }", "Application must be an object",
      id="application-reference"),
    P("Profile { description: \"d\" application: {} }", "Application must be an object", id="application-dict"),
    P("Profile { description: \"d\" application: [a {}] }", "Application must be an object", id="application-list"),
    P("Profile { description: \"d\" application: \"a\" }", "Application must be an object", id="application-string"),
    P("Profile { description: \"d\" description: 1 application: a {} application: 2 }",
      "Attribute 'description' was declared multiple times", id="profile-rules-read-first-attributes"),
    P("Profile { description: 1 description: \"d\" application: a {} }", "Profile description must be a string",
      id="profile-first-description-counts"),
    P("r { Profile { } }", "Profile object is missing description attribute", id="profile-rules-below-the-root"),
    P("Profile { description: \"d\" application: a { Value { value: 1 } } }", "Value object is missing id",
      id="application-object-is-walked"),
    P("profile { } ", None, id="only-exactly-Profile-is-special"),
    # attribute names
    P("r { colour: 1 colour: 2 }", "Attribute 'colour' was declared multiple times", id="duplicate-attribute"),
    P("r { colour: 1 a { colour: 2 } }", None, id="same-attribute-in-two-objects"),
    P("r { abc: 1 axc: 2 ab: 3 abcc: 4 bbc: 5 abd: 6 }", None,
      id="names-alike-in-length-and-ends-differ"),
    P("r { ab: 1 cxd: 2 cxd: 3 ab: 4 }", "Attribute 'cxd' was declared multiple times",
      id="first-repeat-in-body-order-reported"),
    P("r { motor: 1 m: 2 motor m {} }", None, id="attribute-named-like-child-class-and-id"),
    P("r { x: [a { k: 1 k: 2 }] }", "Attribute 'k' was declared multiple times",
      id="duplicate-attribute-in-object-inside-list"),
    P("r { x: {k: a { k: 1 k: 2 }} }", "Attribute 'k' was declared multiple times",
      id="duplicate-attribute-in-object-inside-dict"),
    P("r { x: {k: 1, \"k\": 2, k: 3} }", None, id="duplicate-dict-keys-are-fine"),
    # plain references
    P("r { x: later a later {} }", None, id="reference-to-later-object"),
    P("r { x: deep a { b { c deep {} } } }", None, id="reference-to-deeper-object"),
    P("r self { x: self }", None, id="reference-to-own-object"),
    P("r { x: [a, {k: b}] y: (a) z: +b  c a {} d b {} }", None, id="references-in-containers-and-parentheses"),
    P("r { x: nowhere }", "Unresolved reference: nowhere", id="unresolved-reference"),
    P("r { x: [1, nowhere] }", "Unresolved reference: nowhere", id="unresolved-reference-in-list"),
    P("r { x: {k: nowhere} }", "Unresolved reference: nowhere", id="unresolved-reference-in-dict"),
    P("r { x: {k: [nowhere]} }", "Unresolved reference: nowhere", id="unresolved-reference-in-list-in-dict"),
    P("r { x: a { y: nowhere } }", "Unresolved reference: nowhere", id="unresolved-reference-in-attribute-object"),
    P("r { x: [a inner {}] y: inner }", "Unresolved reference: inner", id="reference-to-object-inside-list"),
    P("r { x: [a inner {}] b inner {} }", None, id="object-inside-list-has-no-table-id"),
    P("r { x: {k: a inner {}} y: inner }", "Unresolved reference: inner", id="reference-to-object-inside-dict"),
    P("r { x: Speed  Value speed { value: 1 } }", "Unresolved reference: Speed", id="references-are-case-sensitive"),
    # references inside expressions
    P("r { x: speed * 2  Value speed { value: 1 } }", None, id="expression-with-value-object"),
    P("r { x: speed * 2  a speed {} }", "Reference to 'speed' not allowed in expression",
      id="expression-with-other-object"),
    P("r { x: speed * 2 }", "Unresolved reference: speed", id="expression-with-unknown-id"),
    P("r { x: -speed  a speed {} }", "Reference to 'speed' not allowed in expression",
      id="negated-reference-is-an-expression"),
    P("r { x: speed  a speed {} }", None, id="plain-reference-to-other-object"),
    P("r { x: (speed)  y: +speed  a speed {} }", None, id="parenthesised-and-plus-reference-are-plain"),
    P("r { x: [{k: 2 * speed}]  a speed {} }", "Reference to 'speed' not allowed in expression",
      id="expression-in-dict-in-list"),
    P("r { x: [a { y: speed + 1 }]  Value speed { value: 1 } }", None, id="expression-in-object-inside-list"),
    P("r { x: 2 * 3 y: -(1 / 0) }", None, id="numbers-only"),
    P("r { x: v * w  Value v { value: 1 } Value w { value: v } }", None, id="expression-over-two-value-objects"),
    # what the check walk searches (children and attribute objects) and what it does not (lists and dicts)
    P("r { x: [a motor {}] b motor {} c { d motor {} } }", "Object id 'motor' was declared multiple times",
      id="duplicate-id-beside-one-inside-list"),
    P("r { x: [a { b motor {} }] y: {k: c { d motor {} }} e motor {} }", None,
      id="objects-below-container-items-have-no-table-id"),
    P("r { x: [Value { }] y: {k: a { Value v { } }} }", None, id="value-rules-not-checked-inside-containers"),
    P("r { x: [Profile { }] y: {k: a { Profile { application: 1 } }} }", None,
      id="profile-rules-not-checked-inside-containers"),
    P("r { x: a { y: b { Value v { } } } }", "Value object 'v' is missing 'value' attribute",
      id="value-rules-in-nested-attribute-objects"),
    P("r { x: a { y: b { Profile { description: \"d\" } } } }", "Profile object is missing application attribute",
      id="profile-rules-in-nested-attribute-objects"),
    P("r { x: [Value v { value: 1 }] y: v * 2 }", "Unresolved reference: v",
      id="expression-with-value-object-inside-list"),
    P("r { x: [b { Value v { value: 1 } }] y: v }", "Unresolved reference: v", id="reference-to-value-below-list-item"),
    P("r { x: [[a { y: [{k: nowhere}] }]] }", "Unresolved reference: nowhere", id="unresolved-reference-deep-in-containers"),
    P("r { x: {k: [a { j: 1 j: 2 }]} }", "Attribute 'j' was declared multiple times",
      id="duplicate-attribute-deep-in-containers"),
    P("r { " + " ".join(f"a{i}: {i}" for i in range(40)) + " a3: 0 }", "Attribute 'a3' was declared multiple times",
      id="duplicate-attribute-in-a-long-body"),
    P("r { " + " ".join(f"a{i}: {i}" for i in range(40)) + " }", None, id="long-body-of-distinct-names"),
    P("r { " + " ".join(f"C c{i} {{ r: c{39 - i} }}" for i in range(40)) + " }", None,
      id="many-children-referring-to-each-other"),
]


@pytest.mark.parametrize("text, message", BROKEN)
def test_document_rule(make_profile, text, message):
    if message is None:
        make_profile(text)
        return
    with pytest.raises(RuntimeError) as info:
        make_profile(text)
    assert type(info.value) is quorvin.ProfileError
    assert str(info.value) == message


# Where several rules are broken, the walk order decides which one is reported.
FIRST_REPORTED = [
    P("r { x: a { Value { value: 1 } } b { Value q { } } }", "Value object 'q' is missing 'value' attribute",
      id="children-before-attribute-objects"),
    P("r { a { b { Value { value: 1 } } } c { Value q { } } }", "Value object is missing id",
      id="depth-first-over-children"),
    P("r { x: a { Value { value: 1 } } y: b { Value q { } } }", "Value object is missing id",
      id="attribute-objects-in-order"),
    P("Value v { a { Value { } } }", "Value object 'v' is missing 'value' attribute",
      id="own-rules-before-children"),
    P("Profile p { a d {} b d {} }", "Profile object is missing description attribute",
      id="profile-rules-before-child-ids"),
    P("r { a d {} Profile d { } }", "Object id 'd' was declared multiple times", id="id-before-profile-rules"),
    P("r { x: nowhere k: 1 k: 2 a d {} b d {} }", "Object id 'd' was declared multiple times",
      id="checks-before-resolution-attribute-names"),
    P("r { x: nowhere  a { Value { value: 1 } } }", "Value object is missing id",
      id="checks-before-resolution-references"),
    P("r { x: nowhere k: 1 k: 2 }", "Attribute 'k' was declared multiple times",
      id="own-attribute-names-before-values"),
    P("r { x: nowhere  a { k: 1 k: 2 } }", "Attribute 'k' was declared multiple times",
      id="children-before-own-values"),
    P("r { k: 1 k: 2  a { j: 1 j: 2 } }", "Attribute 'k' was declared multiple times",
      id="own-attribute-names-before-children"),
    P("r { x: a { k: 1 k: 2 }  b { j: 1 j: 2 } }", "Attribute 'j' was declared multiple times",
      id="children-before-attribute-objects-in-resolution"),
    P("r { x: first y: second }", "Unresolved reference: first", id="attribute-values-in-order"),
    P("r { x: [a { y: first }, second] }", "Unresolved reference: first", id="list-items-in-order"),
    P("r { x: {k: second, j: a { y: first }} }", "Unresolved reference: second", id="dict-values-in-order"),
    P("r { a { x: gone } b { y: lost } }", "Unresolved reference: gone", id="children-in-order-in-resolution"),
]


@pytest.mark.parametrize("text, message", FIRST_REPORTED)
def test_first_broken_rule_is_reported(make_profile, text, message):
    with pytest.raises(RuntimeError) as info:
        make_profile(text)
    assert str(info.value) == message


# The same fault twice, or faults of one message: the place tells which one
# the walks met first (children before the objects attributes hold, lists
# and dicts in item order), whatever order the text gives them in.
FIRST_PLACE = [
    P("r { x: a d {} b d {} c d {} }", "Object id 'd' was declared multiple times", "d {} }",
      id="duplicate-id-children-before-attribute-objects"),
    P("r { x: [e d {}] y: a d {} b { c d {} } }", "Object id 'd' was declared multiple times", "d {} b {",
      id="duplicate-id-child-below-before-attribute-object"),
    P("r { x: a { Value { } } Value { value: 1 } }", "Value object is missing id", "Value { value: 1 }",
      id="value-rule-child-before-attribute-object"),
    P("r { x: a { Profile { } } Profile { description: 1 } }", "Profile description must be a string",
      "description: 1", id="profile-rule-child-before-attribute-object"),
    P("r { x: [gone] a { y: gone } }", "Unresolved reference: gone", "gone } }",
      id="unresolved-reference-child-before-list"),
    P("r { x: {k: [a { y: gone }], j: gone} z: gone }", "Unresolved reference: gone", "gone }], j",
      id="unresolved-reference-dict-values-in-order-depth-first"),
    P("r { x: [a { k: 1 k: 2 }] b { k: 1 k: 2 } }", "Attribute 'k' was declared multiple times", "k: 2 } }",
      id="duplicate-attribute-child-before-list"),
    P("r { x: [n * 2] a { y: n + 1 } C n {} }", "Reference to 'n' not allowed in expression", "n + 1",
      id="expression-child-before-list"),
]


@pytest.mark.parametrize("text, message, at", FIRST_PLACE)
def test_first_fault_in_walk_order_is_placed(make_profile, text, message, at):
    with pytest.raises(RuntimeError) as info:
        make_profile(text)
    assert str(info.value) == message
    assert text[info.value.pos :].startswith(at)


def test_a_failed_parse_leaves_nothing_behind(make_profile):
    for broken in ["r { a d {} b d {} }", "r {", "r { x: nowhere }"]:
        with pytest.raises(RuntimeError):
            make_profile(broken)
        assert tagged(make_profile("r d { }").to_ast()) == tagged({"_type_": "object", "_class_": "r", "_id_": "d"})


def test_syntax_is_checked_before_document_rules(make_profile):
    with pytest.raises(RuntimeError) as info:
        make_profile("r { a d {} b d {} x: }")
    assert str(info.value).startswith("1:")
    assert str(info.value).endswith("\n")


def test_values_table_lists_every_visited_value_object(make_profile):
    text = """r {
        Value a { value: 1 }
        x: o { Value b { value: "s" unit: 1 } }
        y: [Value hidden { value: 3 }]
        Value c { value: c2 }
        q c2 {}
    }"""
    values = make_profile(text).values()
    assert tagged(dict(sorted(values.items()))) == tagged(
        {"a": 1, "b": "s", "c": {"_type_": "reference", "reference": "c2"}}
    )
