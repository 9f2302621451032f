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
