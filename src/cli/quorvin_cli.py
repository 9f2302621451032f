"""The quorvin command: checks a profile document and prints it as JSON text."""

from __future__ import annotations

import argparse
import json
import os
import re
import signal
import sys
from typing import Sequence

import quorvin

# Exit statuses: 1 for a document the module refuses, 2 for a command that
# cannot be carried out (bad usage, a file that cannot be read), as argparse does.
EXIT_INVALID = 1
EXIT_USAGE = 2

STDIN_NAME = "<stdin>"

# A syntax-error record: "LINE:COLUMN message(rule)" and a line feed. The
# message may itself hold parentheses and line ends, so the rule is the last
# parenthesised group.
_RECORD = re.compile(r"(\d+):(\d+) (.*)\(([A-Za-z0-9_]*)\)\n", re.DOTALL)

# The engine quotes what it expected verbatim, line ends included; one
# diagnostic stays on one line.
_CONTROL_ESCAPES = {"\n": "\\n", "\r": "\\r", "\t": "\\t"}


def _one_line(text: str) -> str:
    return "".join(_CONTROL_ESCAPES.get(c) or f"\\x{ord(c):02x}" if c < " " else c for c in text)


def describe_error(name: str, message: str) -> str:
    """The diagnostic line for a RuntimeError of the module about the document `name`.

    Syntax errors read "NAME:LINE:COLUMN: message"; the record's "(rule)"
    part is left out, because it names a rule of the grammar, not of the
    language, and is often empty. Every other error reads "NAME: message".
    """
    record = _RECORD.fullmatch(message)
    if record:
        line, column, text, _rule = record.groups()
        return f"{name}:{line}:{column}: {_one_line(text)}"
    # Only a failed parse with nothing to report gives an empty message.
    text = message.rstrip("\n") or "syntax error"
    return f"{name}: {_one_line(text)}"


def describe_encoding_error(name: str, data: bytes) -> str:
    """The diagnostic for a document whose strings are not valid UTF-8.

    The engine checks only the lead byte of each character, so such bytes can
    pass the parse and fail only when a string is decoded for Python. The
    position given is that of the first invalid byte in the file.
    """
    try:
        data.decode("utf-8")
    except UnicodeDecodeError as error:
        before = data[: error.start]
        line = before.count(b"\n") + 1
        line_start = before.rfind(b"\n") + 1
        column = len(before[line_start:].decode("utf-8")) + 1
        return f"{name}:{line}:{column}: invalid UTF-8 byte 0x{data[error.start]:02x}"
    return f"{name}: text is not valid UTF-8"


class NotStandardJson(ValueError):
    """A value that standard JSON cannot hold."""


def standard_json(tree: object) -> str:
    """The dict tree as standard JSON text, indented by four spaces.

    Infinity and NaN have no standard JSON form: rather than write the
    `Infinity` and `NaN` that most JSON readers refuse, the command fails.
    """
    try:
        return json.dumps(tree, indent=4, ensure_ascii=False, allow_nan=False)
    except ValueError:
        raise NotStandardJson(
            "infinity or NaN cannot be written as standard JSON; without --json they are written as strings"
        ) from None


def read_document(path: str) -> bytes:
    if path == "-":
        return sys.stdin.buffer.read()
    with open(path, "rb") as file:
        return file.read()


def build_argument_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="quorvin",
        description="Check a profile document and print it as indented JSON text.",
        epilog=(
            "Exit status: 0 on success, 1 when the document is refused, "
            "2 when the file cannot be read or the command line is wrong."
        ),
    )
    parser.add_argument("file", metavar="FILE", help="the document to read; - reads standard input")
    parser.add_argument(
        "--no-eval",
        dest="evaluate",
        action="store_false",
        help="keep expressions and references as written instead of computing them",
    )
    parser.add_argument(
        "--json",
        dest="standard_json",
        action="store_true",
        help="print standard JSON instead: numbers as JSON numbers at full precision "
        "(refused for infinity and NaN), a repeated key once",
    )
    parser.add_argument(
        "--check",
        action="store_true",
        help="print nothing; only report whether the output could be made",
    )
    parser.add_argument("--version", action="version", version=f"%(prog)s {quorvin.__version__}")
    return parser


def run(argv: Sequence[str] | None = None) -> int:
    """Runs the command with `argv` (without the program name); returns the exit status."""
    arguments = build_argument_parser().parse_args(argv)
    name = STDIN_NAME if arguments.file == "-" else arguments.file

    try:
        data = read_document(arguments.file)
    except OSError as error:
        reason = error.strerror or str(error)
        print(f"quorvin: cannot read {name}: {reason}", file=sys.stderr)
        return EXIT_USAGE

    try:
        # --check builds the same text and drops it, so it fails exactly when
        # printing would: evaluation errors only show while the text is written.
        profile = quorvin.Profile(data)
        if arguments.standard_json:
            text = standard_json(profile.to_ast(arguments.evaluate))
        else:
            text = profile.to_json_ast(arguments.evaluate)
    except NotStandardJson as error:
        print(f"{name}: {error}", file=sys.stderr)
        return EXIT_INVALID
    except RuntimeError as error:
        print(describe_error(name, str(error)), file=sys.stderr)
        return EXIT_INVALID
    except UnicodeDecodeError:
        print(describe_encoding_error(name, data), file=sys.stderr)
        return EXIT_INVALID

    if not arguments.check:
        # Bytes, so that the output is UTF-8 whatever the locale says.
        sys.stdout.buffer.write(text.encode("utf-8") + b"\n")
        sys.stdout.buffer.flush()
    return 0


def main() -> int:
    try:
        return run()
    except BrokenPipeError:
        # The reader went away (quorvin FILE | head): stop quietly, and keep
        # the interpreter from failing again when it flushes stdout at exit.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return 128 + signal.SIGPIPE  # what a shell shows for a command that SIGPIPE ended
    except KeyboardInterrupt:
        return 130


if __name__ == "__main__":
    sys.exit(main())
