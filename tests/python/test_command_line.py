"""The quorvin command: output, options, standard input, diagnostics and exit statuses."""

import json
import os
import subprocess
import sys
import sysconfig
from pathlib import Path

import pytest

import quorvin

ROOT = Path(__file__).resolve().parents[2]
DATA = ROOT / "tests" / "data" / "json"
MODULE_FOLDER = Path(quorvin.__file__).resolve().parent
INSTALLED = MODULE_FOLDER in {Path(sysconfig.get_path(key)).resolve() for key in ("platlib", "purelib")}
SCRIPT = Path(sysconfig.get_path("scripts")) / "quorvin"

WORKED_EXAMPLE = (DATA / "worked-example.profile").read_bytes()
EVALUATED = (DATA / "worked-example.evaluated.json").read_bytes() + b"\n"
UNEVALUATED = (DATA / "worked-example.json").read_bytes() + b"\n"


def command():
    """The installed console script; the source file when the module comes from a build tree."""
    if INSTALLED:
        return [str(SCRIPT)]
    return [sys.executable, str(ROOT / "src" / "cli" / "quorvin_cli.py")]


def run(folder, *arguments, stdin=b"", env=None):
    return subprocess.run([*command(), *arguments], cwd=folder, input=stdin, capture_output=True, env=env)


@pytest.mark.skipif(not INSTALLED, reason="the console script exists only in an installed quorvin")
def test_console_script_is_installed_beside_the_interpreter():
    assert SCRIPT.is_file() and os.access(SCRIPT, os.X_OK)


# --- documents that are accepted ----------------------------------------------

ACCEPTED = [
    ("evaluated", ["doc.profile"], b"", EVALUATED),
    ("no-eval", ["--no-eval", "doc.profile"], b"", UNEVALUATED),
    ("option-after-file", ["doc.profile", "--no-eval"], b"", UNEVALUATED),
    ("stdin", ["-"], WORKED_EXAMPLE, EVALUATED),
    ("stdin-no-eval", ["--no-eval", "-"], WORKED_EXAMPLE, UNEVALUATED),
    ("check-prints-nothing", ["--check", "doc.profile"], b"", b""),
    ("check-stdin", ["--check", "-"], WORKED_EXAMPLE, b""),
]


@pytest.mark.parametrize("arguments, stdin, expected", [case[1:] for case in ACCEPTED], ids=[c[0] for c in ACCEPTED])
def test_accepted_document(tmp_path, arguments, stdin, expected):
    (tmp_path / "doc.profile").write_bytes(WORKED_EXAMPLE)
    result = run(tmp_path, *arguments, stdin=stdin)
    assert (result.returncode, result.stderr, result.stdout) == (0, b"", expected)


def test_output_is_utf8_whatever_the_locale(tmp_path):
    (tmp_path / "doc.profile").write_bytes('t { x: "caf\u00e9" }'.encode())
    env = {key: value for key, value in os.environ.items() if not key.startswith(("LC_", "PYTHONIO", "PYTHONUTF8"))}
    env.update(LANG="C", LC_ALL="C", PYTHONUTF8="0", PYTHONCOERCECLOCALE="0")
    result = run(tmp_path, "doc.profile", env=env)
    assert result.stdout == b'{\n    "_type_": "object",\n    "_class_": "t",\n    "x": "caf\xc3\xa9"\n}\n'


def test_version_option():
    result = run(ROOT, "--version")
    assert (result.returncode, result.stdout) == (0, f"quorvin {quorvin.__version__}\n".encode())


# --- documents that are refused: status 1, one line on standard error ----------

EVAL_ERROR = b"t {\n    Value u { value: w * 2 }\n    Value w { value: 2 }\n    x: u + 1\n}\n"
CYCLE = b"t {\n    Value v { value: [v] }\n    x: v\n}\n"

REFUSED = [
    ("syntax-error", [], b"a {", "doc.profile:1:4: syntax error, expecting '}'."),
    ("syntax-error-after-multibyte", [], "a {\n  x: 1\n  \u00e9: 2\n}".encode(),
     "doc.profile:3:3: syntax error, unexpected '\u00e9', expecting '}'."),
    ("line-ends-in-message-escaped", [], b"a { # c",
     "doc.profile:1:8: syntax error, expecting '\\r\\n', '\\n', '\\r'."),
    ("nesting-bound", [], b"a { x: " + b"[" * 300 + b"]" * 300 + b" }",
     "doc.profile:1:263: nesting deeper than 256 levels"),
    ("nul-in-record-escaped", [], b"T\x00{}", "doc.profile:1:2: syntax error, unexpected '\\x00', expecting '{'."),
    ("document-rule", [], b"Profile p { description: 5 }", "doc.profile:1:13: Profile description must be a string"),
    ("unresolved-reference", [], b"t { x: nowhere }", "doc.profile:1:8: Unresolved reference: nowhere"),
    ("evaluation-error", [], EVAL_ERROR, "doc.profile:4:8: Cannot use 'u' within expression"),
    ("check-evaluates-too", ["--check"], EVAL_ERROR, "doc.profile:4:8: Cannot use 'u' within expression"),
    ("reference-cycle", [], CYCLE, "doc.profile:2:23: Reference cycle through 'v'"),
    ("invalid-utf8-in-string", [], b'a {\n  x: "\xc3(" }', "doc.profile:2:7: invalid UTF-8 byte 0xc3"),
]

# A file that is not UTF-8 text: the command names the cause where the parser
# would name what it expected after reading past it.
LATIN1 = "a {\n    name: \"caf\u00e9\"\n    size: 1\n}\n"
DOC = "a { x: 1 }\n"
NOT_UTF8 = [
    ("utf8-bom", b"\xef\xbb\xbf" + DOC.encode(), "1:1: UTF-8 byte-order mark: documents are UTF-8 without one"),
    ("latin1-in-a-comment-of-a-document-with-a-broken-rule", b"a {\n  x: nowhere  # caf\xe9 ok\n}\n",
     "2:20: invalid UTF-8 byte 0xe9"),
    ("utf16-le-bom", b"\xff\xfe" + DOC.encode("utf-16-le"),
     "1:1: UTF-16 byte-order mark (little-endian): the file is UTF-16, documents are UTF-8"),
    ("utf16-be-bom", b"\xfe\xff" + DOC.encode("utf-16-be"),
     "1:1: UTF-16 byte-order mark (big-endian): the file is UTF-16, documents are UTF-8"),
    ("utf32-le-bom", b"\xff\xfe\x00\x00" + DOC.encode("utf-32-le"),
     "1:1: UTF-32 byte-order mark (little-endian): the file is UTF-32, documents are UTF-8"),
    ("utf32-be-bom", b"\x00\x00\xfe\xff" + DOC.encode("utf-32-be"),
     "1:1: UTF-32 byte-order mark (big-endian): the file is UTF-32, documents are UTF-8"),
    ("latin1-in-string", LATIN1.encode("latin-1"), "2:15: invalid UTF-8 byte 0xe9"),
    ("latin1-after-multibyte-on-its-line", "a {\n  \u20ac\u20ac: ".encode() + b"\xe9\n}", "2:7: invalid UTF-8 byte 0xe9"),
    ("stray-continuation-byte", b"a {\n  x: 1 \x80\n}", "2:8: invalid UTF-8 byte 0x80"),
]


@pytest.mark.parametrize("document, diagnostic", [c[1:] for c in NOT_UTF8], ids=[c[0] for c in NOT_UTF8])
def test_document_that_is_not_utf8(tmp_path, document, diagnostic):
    # The module refuses each of them in its own words.
    with pytest.raises((quorvin.ProfileError, UnicodeDecodeError)):
        quorvin.Profile(document).to_json_ast()
    (tmp_path / "doc.profile").write_bytes(document)
    result = run(tmp_path, "doc.profile")
    assert (result.returncode, result.stdout, result.stderr.decode()) == (1, b"", f"doc.profile:{diagnostic}\n")


def test_module_records_stay_as_the_engine_writes_them():
    with pytest.raises(quorvin.ProfileError) as caught:
        quorvin.Profile(b"\xef\xbb\xbfa {}")
    assert str(caught.value) == "1:1 syntax error, unexpected '\ufeffa', expecting <Identifier>.(Identifier)\n"


@pytest.mark.parametrize("options, document, message", [c[1:] for c in REFUSED], ids=[c[0] for c in REFUSED])
def test_refused_document(tmp_path, options, document, message):
    (tmp_path / "doc.profile").write_bytes(document)
    result = run(tmp_path, *options, "doc.profile")
    assert (result.returncode, result.stdout, result.stderr.decode()) == (1, b"", message + "\n")


def test_errors_from_stdin_are_named_stdin(tmp_path):
    result = run(tmp_path, "-", stdin=b"t { x: nowhere }")
    assert (result.returncode, result.stderr) == (1, b"<stdin>:1:8: Unresolved reference: nowhere\n")


@pytest.mark.parametrize("document", [EVAL_ERROR, CYCLE], ids=["evaluation-error", "reference-cycle"])
def test_no_eval_writes_what_evaluation_refuses(tmp_path, document):
    (tmp_path / "doc.profile").write_bytes(document)
    assert run(tmp_path, "--check", "--no-eval", "doc.profile").returncode == 0
    result = run(tmp_path, "--no-eval", "doc.profile")
    assert (result.returncode, result.stdout) == (0, quorvin.Profile(document).to_json_ast(False).encode() + b"\n")


# --- --json: standard JSON from the dict tree -----------------------------------

JSON_DOCUMENT = 't top {\n    Value w { value: 0.1 }\n    x: w * 3\n    n: "caf\u00e9"\n    r: top\n}\n'.encode()


@pytest.mark.parametrize(
    "options, tree",
    [
        (["--json"], {"_type_": "object", "_class_": "t", "_id_": "top",
                      "_children_": [{"_type_": "object", "_class_": "Value", "_id_": "w", "value": 0.1}],
                      "x": 0.30000000000000004, "n": "caf\u00e9", "r": {"_type_": "reference", "reference": "top"}}),
        (["--json", "--no-eval"], {"_type_": "object", "_class_": "t", "_id_": "top",
                                   "_children_": [{"_type_": "object", "_class_": "Value", "_id_": "w", "value": 0.1}],
                                   "x": {"_type_": "expression", "value": "w * 3"}, "n": "caf\u00e9",
                                   "r": {"_type_": "reference", "reference": "top"}}),
        (["--json", "--check"], None),
    ],
    ids=["evaluated", "no-eval", "check"],
)
def test_json_option_prints_the_dict_tree(tmp_path, options, tree):
    (tmp_path / "doc.profile").write_bytes(JSON_DOCUMENT)
    result = run(tmp_path, *options, "doc.profile")
    expected = b"" if tree is None else (json.dumps(tree, indent=4, ensure_ascii=False) + "\n").encode()
    assert (result.returncode, result.stderr, result.stdout) == (0, b"", expected)


@pytest.mark.parametrize("options", [["--json"], ["--json", "--check"]], ids=["print", "check"])
@pytest.mark.parametrize("expression", ["1 / z", "-1 / z", "z / z"], ids=["inf", "-inf", "nan"])
def test_json_option_refuses_what_standard_json_cannot_hold(tmp_path, options, expression):
    (tmp_path / "doc.profile").write_bytes(f"t {{ Value z {{ value: 0 }} x: {expression} }}".encode())
    result = run(tmp_path, *options, "doc.profile")
    message = "doc.profile: infinity or NaN cannot be written as standard JSON; without --json they are written as strings\n"
    assert (result.returncode, result.stdout, result.stderr.decode()) == (1, b"", message)
    assert run(tmp_path, "doc.profile").returncode == 0


def test_json_option_reports_evaluation_errors(tmp_path):
    (tmp_path / "doc.profile").write_bytes(EVAL_ERROR)
    result = run(tmp_path, "--json", "doc.profile")
    assert (result.returncode, result.stdout, result.stderr) == (1, b"", b"doc.profile:4:8: Cannot use 'u' within expression\n")


# --- the command cannot run: status 2, never a traceback -----------------------

UNUSABLE = [
    ("missing-file", ["missing.profile"], "quorvin: cannot read missing.profile: No such file or directory\n"),
    ("directory", ["folder"], "quorvin: cannot read folder: Is a directory\n"),
    ("no-file", [], "quorvin: error: the following arguments are required: FILE\n"),
    ("unknown-option", ["--fast", "doc.profile"], "quorvin: error: unrecognized arguments: --fast\n"),
    ("several-files-to-print", ["doc.profile", "doc.profile"], "quorvin: error: only --check takes more than one FILE\n"),
]


@pytest.mark.parametrize("arguments, last_line", [c[1:] for c in UNUSABLE], ids=[c[0] for c in UNUSABLE])
def test_command_that_cannot_run(tmp_path, arguments, last_line):
    (tmp_path / "folder").mkdir()
    (tmp_path / "doc.profile").write_bytes(WORKED_EXAMPLE)
    result = run(tmp_path, *arguments)
    assert (result.returncode, result.stdout) == (2, b"")
    assert result.stderr.decode().splitlines(keepends=True)[-1] == last_line
    assert b"Traceback" not in result.stderr


def test_reader_that_goes_away_ends_the_command_quietly(tmp_path):
    (tmp_path / "doc.profile").write_bytes(WORKED_EXAMPLE)
    with subprocess.Popen(
        [*command(), "doc.profile"], cwd=tmp_path, stdout=subprocess.PIPE, stderr=subprocess.PIPE
    ) as process:
        process.stdout.close()  # long before the command writes: its write fails with EPIPE
        stderr = process.stderr.read()
        status = process.wait()
    assert (status, stderr) == (141, b"")



# --- --check over several files: each failure reported, the worst status -------

GOOD = ("good.profile", WORKED_EXAMPLE)
REFUSED_FILE = ("refused.profile", b"t { x: nowhere }")
SYNTAX_FILE = ("syntax.profile", b"a {")
EVAL_FILE = ("eval.profile", EVAL_ERROR)
SEVERAL = [
    ("all-valid", ["--check"], [GOOD, GOOD], 0, ""),
    ("each-failure-in-order", ["--check"], [REFUSED_FILE, GOOD, SYNTAX_FILE], 1,
     "refused.profile:1:8: Unresolved reference: nowhere\nsyntax.profile:1:4: syntax error, expecting '}'.\n"),
    ("unreadable-among-refused", ["--check"], [REFUSED_FILE, ("missing.profile", None), GOOD], 2,
     "refused.profile:1:8: Unresolved reference: nowhere\nquorvin: cannot read missing.profile: No such file or directory\n"),
    ("evaluation-counts", ["--check"], [GOOD, EVAL_FILE], 1, "eval.profile:4:8: Cannot use 'u' within expression\n"),
    ("no-eval-passes-what-evaluation-refuses", ["--check", "--no-eval"], [EVAL_FILE, GOOD], 0, ""),
    ("standard-json-too", ["--check", "--json"], [GOOD, ("infinite.profile", b"t { x: 1e999 }"), GOOD], 1,
     "infinite.profile: infinity or NaN cannot be written as standard JSON; without --json they are written as strings\n"),
]


@pytest.mark.parametrize("options, files, status, stderr", [c[1:] for c in SEVERAL], ids=[c[0] for c in SEVERAL])
def test_check_of_several_files_reports_each(tmp_path, options, files, status, stderr):
    for name, content in files:
        if content is not None:
            (tmp_path / name).write_bytes(content)
    result = run(tmp_path, *options, *[name for name, _ in files])
    assert (result.returncode, result.stdout, result.stderr.decode()) == (status, b"", stderr)


# --- output that cannot be written -------------------------------------------------

# JSON text much larger than a pipe holds, so that the reader leaves in mid-write.
LARGE = b"r {\n" + b"".join(b' a%d: [%d, "s%d"]\n' % (i, i, i) for i in range(20_000)) + b"}\n"


def test_reader_that_leaves_in_mid_output_ends_the_command_with_141(tmp_path):
    (tmp_path / "doc.profile").write_bytes(LARGE)
    with subprocess.Popen(
        [*command(), "doc.profile"], cwd=tmp_path, stdout=subprocess.PIPE, stderr=subprocess.PIPE
    ) as process:
        assert process.stdout.read(100).startswith(b"{\n")  # as `quorvin FILE | head -1` reads
        process.stdout.close()
        stderr = process.stderr.read()
        status = process.wait()
    assert (status, stderr) == (141, b"")


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="needs /dev/full")
@pytest.mark.parametrize("document", [WORKED_EXAMPLE, LARGE], ids=["small", "large"])
def test_full_disk_is_reported_with_status_1(tmp_path, document):
    (tmp_path / "doc.profile").write_bytes(document)
    with open("/dev/full", "wb") as full:
        result = subprocess.run([*command(), "doc.profile"], cwd=tmp_path, stdout=full, stderr=subprocess.PIPE)
    assert (result.returncode, result.stderr) == (1, b"quorvin: cannot write the output: No space left on device\n")
