"""Whole documents from tests/data: valid ones with their dict form, invalid ones with their exact error."""

import json
from pathlib import Path

import pytest

from conftest import tagged

DATA = Path(__file__).resolve().parents[1] / "data"


def cases(folder):
    return sorted(DATA.joinpath(folder).glob("*.profile"), key=lambda path: path.name)


def read_text(path):
    # newline="" keeps CR and CR LF line ends exactly as stored.
    with open(path, encoding="utf-8", newline="") as file:
        return file.read()


@pytest.mark.parametrize("path", cases("valid"), ids=lambda path: path.stem)
def test_valid_document(make_profile, path):
    expected = json.loads(read_text(path.with_suffix(".ast.json")))
    assert tagged(make_profile(read_text(path)).to_ast()) == tagged(expected)


@pytest.mark.parametrize("path", cases("invalid"), ids=lambda path: path.stem)
def test_invalid_document(make_profile, path):
    with pytest.raises(RuntimeError) as info:
        make_profile(read_text(path))
    assert str(info.value) == read_text(path.with_suffix(".error"))
