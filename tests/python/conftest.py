"""Helpers shared by the Python tests of quorvin."""

import pytest

import quorvin


def tagged(obj):
    """Returns obj as nested tuples in which every value carries its exact type.

    Plain == holds True == 1 == 1.0 and ignores the key order of dicts; the
    tagged forms of two results are equal only when kinds, values and key
    order all agree. Floats are tagged by repr, so nan matches nan and -0.0
    differs from 0.0.
    """
    if type(obj) is dict:
        return ("dict", tuple((tagged(key), tagged(value)) for key, value in obj.items()))
    if type(obj) is list:
        return ("list", tuple(tagged(item) for item in obj))
    if type(obj) is float:
        return ("float", repr(obj))
    return (type(obj).__name__, obj)


@pytest.fixture(params=[quorvin.Profile, quorvin.parse], ids=["Profile", "parse"])
def make_profile(request):
    """Each of the two ways to build a Profile from a text; they must behave alike."""
    return request.param
