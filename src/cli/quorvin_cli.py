"""The quorvin command: checks a profile document and prints it as JSON text."""

from __future__ import annotations

import argparse
import os
import re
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
    if arguments.check:
        return check_files(arguments.files, arguments.evaluate)
    return process(arguments.files[0], arguments)


def check_files(paths: Sequence[str], evaluate: bool) -> int:
    """Checks every document, reporting each failure; the worst status of them all."""
    options = argparse.Namespace(evaluate=evaluate, check=True)
    return max([process(path, options) for path in paths])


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
        text = quorvin.Profile(data).to_json_ast(arguments.evaluate)
    except RuntimeError as error:
        print(describe_error(name, str(error)), file=sys.stderr)
        return EXIT_INVALID
    except UnicodeDecodeError:
        print(describe_encoding_error(name, data), file=sys.stderr)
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
