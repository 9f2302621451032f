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
