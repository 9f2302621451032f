"""Names that recur across a document: each object and dict still gets its own right keys.

One conversion call makes one str per distinct attribute name, dict key and class
name; these tests hold it to the plain dict form when names repeat, differ only
slightly, or are so many that the call's name table has to grow.
"""

import pytest

import quorvin
from conftest import tagged


def names(count):
    """Distinct names that differ in length, in one byte, or only in their middle."""
    result = ["a", "aa", "aaa", "ab", "ba", "x" * 7, "x" * 8, "x" * 9, "x" * 16, "x" * 17]
    result += [f"item_{i:05d}_of_the_long_named_set" for i in range(count)]
    result += [f"n{i}" for i in range(count)]
    return result


def expected_object(class_name, keys, offset):
    return {"_type_": "object", "_class_": class_name,
            **{key: offset + i for i, key in enumerate(keys)}}


@pytest.mark.parametrize("count", [3, 40, 300], ids=["few", "table-grows-once", "table-grows-often"])
def test_every_object_and_dict_gets_its_own_keys(count, make_profile):
    keys = names(count)
    classes = [f"pkg{i % 5}.Kind{i % 7}" for i in range(12)]
    body = []
    for n, class_name in enumerate(classes):
        members = " ".join(f"{key}: {n * 1000 + i}" for i, key in enumerate(keys))
        body.append(f"    {class_name} {{ {members} }}")
    pairs = ", ".join(f'"{key}": {i}' for i, key in enumerate(reversed(keys)))
    text = "Root {\n" + "\n".join(body) + f"\n    table: {{ {pairs}, \"é\": 1, \"e\": 2 }}\n}}\n"

    expected = {
        "_type_": "object",
        "_class_": "Root",
        "_children_": [expected_object(c, keys, n * 1000) for n, c in enumerate(classes)],
        "table": {**{key: i for i, key in enumerate(reversed(keys))}, "é": 1, "e": 2},
    }
    profile = make_profile(text)
    assert tagged(profile.to_ast()) == tagged(expected)
    # A second call starts afresh and gives an equal tree.
    assert tagged(profile.to_ast()) == tagged(expected)


def test_a_name_that_is_not_utf8_fails_at_each_call():
    # A bytes document may hold such a key; the error must not be remembered as a name.
    text = b'Root { a: { "\xc3(": 1 } b: { "\xc3(": 2 } }\n'
    profile = quorvin.Profile(text)
    for _ in range(2):
        with pytest.raises(UnicodeDecodeError):
            profile.to_ast()


# Objects whose layouts differ in one detail: each pair of variants is met
# three times, interleaved, so that a layout recognised by mistake for
# another would give the later objects the other's keys.
LAYOUT_VARIANTS = [
    ("last-byte-of-short-name", "C { ab: 1 }", "C { ac: 1 }"),
    ("first-byte-of-word-name", "C { abcdefgh: 1 }", "C { bbcdefgh: 1 }"),
    ("middle-of-two-word-name", "C { abcdefgh_ijklmnop: 1 }", "C { abcdefgh_Xjklmnop: 1 }"),
    ("middle-of-long-name", "C { " + "a" * 40 + ": 1 }", "C { " + "a" * 20 + "b" + "a" * 19 + ": 1 }"),
    ("name-one-byte-longer", "C { abcdefg: 1 }", "C { abcdefgh: 1 }"),
    ("names-swapped", "C { a: 1 b: 2 }", "C { b: 1 a: 2 }"),
    ("name-split-differently", "C { ab: 1 c: 2 }", "C { a: 1 bc: 2 }"),
    ("one-more-name", "C { a: 1 }", "C { a: 1 b: 2 }"),
    ("class-and-name-exchanged", "A { b: 1 }", "B { a: 1 }"),
    ("class-name", "C { a: 1 }", "D { a: 1 }"),
    ("class-name-with-package", "p.C { a: 1 }", "q.C { a: 1 }"),
    ("class-name-into-attribute", "Ca { b: 1 }", "C { ab: 1 }"),
    ("with-id", "C { a: 1 }", "C x{n} { a: 1 }"),
    ("with-children", "C { a: 1 }", "C { a: 1 K { } }"),
    ("id-or-children", "C x{n} { a: 1 }", "C { a: 1 K { } }"),
    ("no-attributes", "C { }", "C { a: 1 }"),
]


def python_object(text, n):
    """The dict form of one variant, built by hand: `C [id] { name: value ... [K { }] }`."""
    head, _, body = text.partition("{ ")
    head_parts = head.split()
    result = {"_type_": "object", "_class_": head_parts[0]}
    if len(head_parts) > 1:
        result["_id_"] = head_parts[1].replace("{n}", str(n))
    body = body.rstrip("}").strip()
    if "K { }" in body:
        result["_children_"] = [{"_type_": "object", "_class_": "K"}]
        body = body.replace("K {", "").strip()
    items = body.split()
    for name, value in zip(items[0::2], items[1::2]):
        result[name.rstrip(":")] = int(value)
    return result


@pytest.mark.parametrize(
    "first, second", [case[1:] for case in LAYOUT_VARIANTS], ids=[case[0] for case in LAYOUT_VARIANTS]
)
def test_objects_differing_in_one_layout_detail_keep_their_own_keys(make_profile, first, second):
    texts = [variant.replace("{n}", str(n)) for n in range(3) for variant in (first, second)]
    expected = [python_object(variant, n) for n in range(3) for variant in (first, second)]
    profile = make_profile("Root {\n" + "\n".join(texts) + "\n}\n")
    assert tagged(profile.to_ast()["_children_"]) == tagged(expected)


def test_more_layouts_than_the_call_keeps(make_profile):
    # Past a few thousand layouts the call stops remembering new ones; the
    # objects after that, and those repeating an early layout, convert alike.
    count = 5000
    objects = [f"C {{ a{i}: {i} }}" for i in range(count)] + [f"C {{ a{i}: {-i} }}" for i in range(0, count, 7)]
    expected = [{"_type_": "object", "_class_": "C", f"a{i}": i} for i in range(count)]
    expected += [{"_type_": "object", "_class_": "C", f"a{i}": -i} for i in range(0, count, 7)]
    profile = make_profile("Root {\n" + "\n".join(objects) + "\n}\n")
    assert tagged(profile.to_ast()["_children_"]) == tagged(expected)
