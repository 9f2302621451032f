"""The quorvin command: checks a profile document and prints it as JSON text."""

from __future__ import annotations

import argparse
import json
import os
import signal
import sys
from typing import BinaryIO, Sequence

import quorvin

# Exit statuses: 1 for a document the module refuses or output that cannot be
# written, 2 for a command that cannot be carried out (bad usage, a file that
# cannot be read), as argparse does.
EXIT_INVALID = 1
EXIT_UNWRITTEN = 1
EXIT_USAGE = 2

STDIN_NAME = "<stdin>"

# The engine quotes what it expected verbatim, line ends included; one
# diagnostic stays on one line.
_CONTROL_ESCAPES = {"\n": "\\n", "\r": "\\r", "\t": "\\t"}

# Byte-order marks, longest first: the UTF-32 little-endian mark begins with
# the UTF-16 one.
_BYTE_ORDER_MARKS = [
    (b"\xff\xfe\x00\x00", "UTF-32 byte-order mark (little-endian): the file is UTF-32, documents are UTF-8"),
    (b"\x00\x00\xfe\xff", "UTF-32 byte-order mark (big-endian): the file is UTF-32, documents are UTF-8"),
    (b"\xef\xbb\xbf", "UTF-8 byte-order mark: documents are UTF-8 without one"),
    (b"\xff\xfe", "UTF-16 byte-order mark (little-endian): the file is UTF-16, documents are UTF-8"),
    (b"\xfe\xff", "UTF-16 byte-order mark (big-endian): the file is UTF-16, documents are UTF-8"),
]


def _one_line(text: str) -> str:
    return "".join(_CONTROL_ESCAPES.get(c) or f"\\x{ord(c):02x}" if c < " " else c for c in text)


def describe_error(name: str, error: quorvin.ProfileError) -> str:
    """The diagnostic line "NAME:LINE:COLUMN: message" for an error of the module.

    For a syntax error the message is the record's without its place and its
    "(rule)" part, which names a rule of the grammar, not of the language, and
    is often empty.
    """
    # Only a failed parse with nothing to report gives an empty message.
    text = error.msg.rstrip("\n") or "syntax error"
    return f"{name}:{error.lineno}:{error.colno}: {_one_line(text)}"


def describe_encoding_problem(name: str, data: bytes) -> str | None:
    """The diagnostic for a document that is not UTF-8 text, or None when it is.

    What the parser reports for such a document follows from bytes it cannot
    read: a byte-order mark is an unexpected character, a stray byte may end
    a string late. So the command names the cause instead: the byte-order
    mark, or the first byte that is not UTF-8, at its own line and column
    (counted as the parser counts them).
    """
    for mark, description in _BYTE_ORDER_MARKS:
        if data.startswith(mark):
            return f"{name}:1:1: {description}"
    try:
        data.decode("utf-8")
    except UnicodeDecodeError as error:
        before = data[: error.start]
        line = before.count(b"\n") + 1
        line_start = before.rfind(b"\n") + 1
        column = len(before[line_start:].decode("utf-8")) + 1
        return f"{name}:{line}:{column}: invalid UTF-8 byte 0x{data[error.start]:02x}"
    return None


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
            "Exit status: 0 on success, 1 when a document is refused or the output "
            "cannot be written, 2 when a file cannot be read or the command line is wrong; "
            "with several files, the highest of their statuses."
        ),
    )
    parser.add_argument(
        "files",
        metavar="FILE",
        nargs="+",
        help="the document to read; - reads standard input; several only with --check",
    )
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
        help="print nothing; only report whether the output could be made, for every FILE",
    )
    parser.add_argument("--version", action="version", version=f"%(prog)s {quorvin.__version__}")
    return parser


def run(argv: Sequence[str] | None = None) -> int:
    """Runs the command with `argv` (without the program name); returns the exit status."""
    parser = build_argument_parser()
    arguments = parser.parse_args(argv)
    if len(arguments.files) > 1 and not arguments.check:
        parser.error("only --check takes more than one FILE")
    # With --check, every document is checked and each failure reported; the
    # status is the worst of them all.
    return max([process(path, arguments) for path in arguments.files])


def process(path: str, arguments: argparse.Namespace) -> int:
    """Reads, converts and (unless checking) prints one document; returns its exit status."""
    name = STDIN_NAME if path == "-" else path

    try:
        data = read_document(path)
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
    except (quorvin.ProfileError, UnicodeDecodeError) as error:
        # A file that is not UTF-8 is reported as such, whatever followed from it.
        encoding_problem = describe_encoding_problem(name, data)
        if encoding_problem is not None:
            print(encoding_problem, file=sys.stderr)
        elif isinstance(error, quorvin.ProfileError):
            print(describe_error(name, error), file=sys.stderr)
        else:
            # Decoding failed, so the text is not UTF-8; nothing else is known.
            print(f"{name}: text is not valid UTF-8", file=sys.stderr)
        return EXIT_INVALID

    if not arguments.check:
        # Bytes, so that the output is UTF-8 whatever the locale says.
        return write_output(text.encode("utf-8") + b"\n")
    return 0


def write_output(data: bytes) -> int:
    """Writes all of `data` to standard output; returns the exit status.

    A full disk is reported; a reader that went away raises BrokenPipeError.
    """
    try:
        write_all(sys.stdout.buffer, data)
    except BrokenPipeError:
        raise
    except OSError as error:
        print(f"quorvin: cannot write the output: {error.strerror or error}", file=sys.stderr)
        drop_stdout()
        return EXIT_UNWRITTEN
    return 0


def write_all(stream: BinaryIO, data: bytes) -> None:
    """Writes every byte: a pipe may take only part of a write, and Python's
    buffered stream then returns the count taken and drops the rest. The next
    write shows a reader that went away as BrokenPipeError."""
    view = memoryview(data)
    while view:
        view = view[stream.write(view) :]
    stream.flush()


def drop_stdout() -> None:
    """Points standard output at /dev/null, so that the interpreter does not fail
    again on what is left in its buffer when it flushes at exit."""
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, sys.stdout.fileno())


def main() -> int:
    try:
        return run()
    except BrokenPipeError:
        # The reader went away (quorvin FILE | head): stop quietly.
        drop_stdout()
        return 128 + signal.SIGPIPE  # what a shell shows for a command that SIGPIPE ended
    except KeyboardInterrupt:
        return 130


if __name__ == "__main__":
    sys.exit(main())
