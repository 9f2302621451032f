# Type stub of the extension module quorvin: its public names, their types and docstrings.
"""Reads documents of the profile language, checks them and converts them.

A document is one object: a class name, an optional id, and a body of
attributes (name: value) and child objects. Profile(text) parses and checks
it once; its methods give the document as Python objects or JSON text.

>>> import quorvin
>>> profile = quorvin.Profile('Box b { Value w { value: 4 } area: w * 2 }')
>>> profile.values()
{'w': 4}
>>> print(quorvin.parse('t { x: [1, 2] }').to_json_ast())
{
    "_type_": "object",
    "_class_": "t",
    "x": [1, 2]
}

Errors in a document raise RuntimeError with one message."""

from typing import Any

from _typeshed import SupportsRead

__version__: str

class Profile:
    """A parsed and checked profile document, which never changes.

    Profile(text) takes the document as str (read as UTF-8), bytes or bytearray,
    given by position; parse(text) and load(binary_file) do the same. A syntax
    error or a broken rule raises RuntimeError.

    >>> profile = Profile('Sensor s { Value gain { value: 2 } scale: gain * 1.5 }')
    >>> profile.to_ast()['scale']
    {'_type_': 'expression', 'value': 'gain * 1.5'}
    >>> profile.to_json_ast().splitlines()[-2]
    '    "scale": "3.00000"'"""

    def __init__(self, text: str | bytes | bytearray, /) -> None: ...
    def values(self) -> dict[str, Any]:
        """Profile values."""
    def to_ast(self) -> dict[str, Any]:
        """Profile AST representation."""
    def to_json_ast(self, eval_expressions: bool | None = True) -> str:
        """Profile JSON representation."""

def parse(text: str | bytes | bytearray, /) -> Profile: ...
def load(fp: SupportsRead[bytes], /) -> Profile:
    """A Profile from a file opened in binary mode, as tomllib.load reads TOML."""
