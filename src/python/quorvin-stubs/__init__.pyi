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

Errors in a document raise ProfileError, a RuntimeError and a ValueError,
with one message and its place (lineno, colno)."""

from typing import Any

from _typeshed import SupportsRead

__version__: str

class Profile:
    """A parsed and checked profile document, which never changes.

    Profile(text) takes the document as str (read as UTF-8), bytes or bytearray,
    given by position; parse(text) and load(binary_file) do the same. A syntax
    error or a broken rule raises ProfileError.

    >>> profile = Profile('Sensor s { Value gain { value: 2 } scale: gain * 1.5 }')
    >>> profile.to_ast()['scale']
    {'_type_': 'expression', 'value': 'gain * 1.5'}
    >>> profile.to_ast(eval_expressions=True)['scale']
    3.0
    >>> profile.to_json_ast().splitlines()[-2]
    '    "scale": "3.00000"'"""

    def __init__(self, text: str | bytes | bytearray, /) -> None: ...
    def values(self, eval_expressions: bool | None = False) -> dict[str, Any]:
        """Profile values."""
    def to_ast(self, eval_expressions: bool | None = False) -> dict[str, Any]:
        """Profile AST representation."""
    def to_json_ast(self, eval_expressions: bool | None = True) -> str:
        """Profile JSON representation."""

def parse(text: str | bytes | bytearray, /) -> Profile: ...
def load(fp: SupportsRead[bytes], /) -> Profile:
    """A Profile from a file opened in binary mode, as tomllib.load reads TOML."""

class ProfileError(RuntimeError, ValueError):
    """A document that quorvin refuses: a syntax error, a broken rule or a failed evaluation.

    str(error) is the whole message. msg is the message without the place (for a syntax
    error, the record's text between 'LINE:COLUMN ' and '(rule)'); lineno and colno give
    the place, both from 1 (lines end at line feeds, columns count characters); pos is
    its byte offset in the document's UTF-8 text.
    """

    msg: str
    lineno: int
    colno: int
    pos: int
