# Type stub of the extension module quorvin: its public names, their types and docstrings.
from typing import Any

__version__: str

class Profile:
    def __init__(self, text: str | bytes | bytearray, /) -> None: ...
    def values(self, eval_expressions: bool | None = False) -> dict[str, Any]:
        """Profile values."""
    def to_ast(self, eval_expressions: bool | None = False) -> dict[str, Any]:
        """Profile AST representation."""
    def to_json_ast(self, eval_expressions: bool | None = True) -> str:
        """Profile JSON representation."""

def parse(text: str | bytes | bytearray, /) -> Profile: ...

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
