"""The type stub quorvin-stubs: it matches the module, and type checkers find and apply it."""

import ast
import inspect
import subprocess
import sys
import sysconfig
import textwrap
from pathlib import Path

import pytest

import quorvin

ROOT = Path(__file__).resolve().parents[2]
MODULE_FOLDER = Path(quorvin.__file__).resolve().parent
INSTALLED = MODULE_FOLDER in {Path(sysconfig.get_path(key)).resolve() for key in ("platlib", "purelib")}

needs_install = pytest.mark.skipif(
    not INSTALLED, reason="type checkers find the stub only in an installed quorvin, not in a build tree"
)


def stub_path():
    """The stub that ships beside the module; from the source tree for a build-tree module."""
    if INSTALLED:
        return MODULE_FOLDER / "quorvin-stubs" / "__init__.pyi"
    return ROOT / "src" / "python" / "quorvin-stubs" / "__init__.pyi"


@pytest.fixture(scope="module")
def stub():
    return ast.parse(stub_path().read_text(encoding="utf-8"))


def stub_functions(body):
    return {node.name: node for node in body if isinstance(node, ast.FunctionDef)}


def stub_class(stub, name="Profile"):
    (found,) = [node for node in stub.body if isinstance(node, ast.ClassDef) and node.name == name]
    return found


# --- the stub names what the module offers, with its docstrings --------------


def test_stub_declares_the_module_names_in_order(stub):
    declared = [node.target.id if isinstance(node, ast.AnnAssign) else getattr(node, "name", None) for node in stub.body]
    module_names = [name for name in vars(quorvin) if name == "__version__" or not name.startswith("_")]
    assert [name for name in declared if name is not None] == module_names


def test_stub_class_declares_the_class_members_in_order(stub):
    profile = stub_class(stub)
    assert profile.name == "Profile"
    members = [name for name in vars(quorvin.Profile) if name == "__init__" or not name.startswith("_")]
    assert list(stub_functions(profile.body)) == members


def runtime_doc_and_signature(name):
    """pybind11's docstring split into its generated signature line and the text after it."""
    function = getattr(quorvin.Profile, name) if hasattr(quorvin.Profile, name) else getattr(quorvin, name)
    signature, _, text = function.__doc__.partition("\n")
    return signature, text.strip("\n") or None


def runtime_parameters(signature):
    """(keyword name or None for positional-only, default text or None) per parameter, without self."""
    inner = signature[signature.index("(") + 1 : signature.rindex(")")]
    parameters = []
    for part in filter(None, inner.split(", ")):
        name, _, default = part.partition(" = ")
        name = name.split(":")[0]
        if name == "self":
            continue
        # pybind11 calls a parameter without py::arg "argN": it cannot be given by keyword.
        parameters.append((None if name.startswith("arg") and name[3:].isdigit() else name, default or None))
    return parameters


def stub_parameters(function):
    arguments = function.args
    positional = [(None, a) for a in arguments.posonlyargs] + [(a.arg, a) for a in arguments.args]
    defaults = [None] * (len(positional) - len(arguments.defaults)) + [ast.unparse(d) for d in arguments.defaults]
    return [(name, default) for (name, node), default in zip(positional, defaults) if node.arg != "self"]


def test_stub_module_and_class_docstrings_match_the_module(stub):
    assert ast.get_docstring(stub) == inspect.cleandoc(quorvin.__doc__)
    assert ast.get_docstring(stub_class(stub)) == inspect.cleandoc(quorvin.Profile.__doc__)


@pytest.mark.parametrize("name", ["__init__", "values", "to_ast", "to_json_ast", "parse", "load"])
def test_stub_function_matches_the_module(stub, name):
    functions = {**stub_functions(stub.body), **stub_functions(stub_class(stub).body)}
    signature, runtime_doc = runtime_doc_and_signature(name)
    assert ast.get_docstring(functions[name]) == runtime_doc
    assert stub_parameters(functions[name]) == runtime_parameters(signature)


def test_stub_error_class_matches_the_module(stub):
    error = stub_class(stub, "ProfileError")
    assert [ast.unparse(base) for base in error.bases] == [base.__name__ for base in quorvin.ProfileError.__bases__]
    assert ast.get_docstring(error) == quorvin.ProfileError.__doc__
    attributes = [node.target.id for node in error.body if isinstance(node, ast.AnnAssign)]
    assert attributes == ["msg", "lineno", "colno", "pos"]
    with pytest.raises(quorvin.ProfileError) as caught:
        quorvin.parse("t { x: nowhere }")
    assert all(hasattr(caught.value, name) for name in attributes)


# --- type checkers ------------------------------------------------------------


def run_mypy(folder, *arguments):
    pytest.importorskip("mypy", reason="the type-checker tests need mypy (pip install mypy)")
    return subprocess.run(
        [sys.executable, "-m", *arguments],
        cwd=folder,
        capture_output=True,
        text=True,
    )


@needs_install
def test_stubtest_finds_the_stub_consistent_with_the_module(tmp_path):
    # pybind11 gives its classes a metaclass of its own; the stub need not say so.
    (tmp_path / "allowlist.txt").write_text("quorvin.Profile\n")
    result = run_mypy(tmp_path, "mypy.stubtest", "quorvin", "--allowlist", "allowlist.txt")
    assert result.returncode == 0, result.stdout + result.stderr


GOOD_USAGE = textwrap.dedent(
    """
    import quorvin

    def load(path: str) -> dict[str, object]:
        with open(path, "rb") as file:
            return quorvin.Profile(file.read()).to_ast()

    profile: quorvin.Profile = quorvin.parse("t {}")
    values: dict[str, object] = profile.values()
    evaluated: str = profile.to_json_ast()
    written: str = profile.to_json_ast(eval_expressions=False)
    unevaluated: str = profile.to_json_ast(None)
    version: str = quorvin.__version__
    from_bytearray = quorvin.Profile(bytearray(b"t {}"))

    def place(text: str) -> tuple[str, int, int, int]:
        try:
            quorvin.parse(text)
        except quorvin.ProfileError as error:
            return error.msg, error.lineno, error.colno, error.pos
        return "", 0, 0, 0

    as_value_error: type[ValueError] = quorvin.ProfileError
    as_runtime_error: type[RuntimeError] = quorvin.ProfileError

    def read(path: str) -> quorvin.Profile:
        with open(path, "rb") as file:
            return quorvin.load(file)
    """
)

# Each wrong line, and the error code mypy must report on it.
WRONG_USAGE = [
    ("text-as-int", "quorvin.parse(42)", "arg-type"),
    ("text-by-keyword", 'quorvin.Profile(text="t {}")', "call-arg"),
    ("flag-as-str", 'quorvin.parse("t {}").to_json_ast("yes")', "arg-type"),
    ("values-flag-is-not-a-str", 'quorvin.parse("t {}").values("yes")', "arg-type"),
    ("misspelt-method", 'quorvin.parse("t {}").value()', "attr-defined"),
    ("json-is-a-str", 'number: int = quorvin.parse("t {}").to_json_ast()', "assignment"),
    ("unknown-function", 'quorvin.loads("t {}")', "attr-defined"),
    ("load-takes-a-file-not-a-text", 'quorvin.load(b"t {}")', "arg-type"),
    ("load-takes-a-binary-file", 'quorvin.load(open("doc.profile"))', "arg-type"),
    ("line-is-an-int", 'line: str = quorvin.ProfileError("m").lineno', "assignment"),
]


@pytest.fixture(scope="module")
def mypy_report(tmp_path_factory):
    """mypy's errors over a correct and a wrong usage file, as {(file, line): [codes]}."""
    folder = tmp_path_factory.mktemp("mypy")
    (folder / "good.py").write_text(GOOD_USAGE)
    (folder / "wrong.py").write_text("import quorvin\n" + "".join(line + "\n" for _, line, _ in WRONG_USAGE))
    result = run_mypy(
        folder, "mypy", "--strict", "--show-error-codes", "--no-error-summary", "--cache-dir", "cache", "good.py", "wrong.py"
    )
    errors = {}
    for line in result.stdout.splitlines():
        location, kind, rest = line.split(": ", 2) if line.count(": ") >= 2 else (line, "", "")
        if kind != "error":
            continue
        file, number = location.split(":")[:2]
        errors.setdefault((file, int(number)), []).append(rest.rsplit("[", 1)[-1].rstrip("]"))
    return errors, result


@needs_install
def test_mypy_accepts_correct_usage(mypy_report):
    errors, result = mypy_report
    assert not {key: codes for key, codes in errors.items() if key[0] == "good.py"}, result.stdout


@needs_install
@pytest.mark.parametrize("line_number, code", [(n, code) for n, (_, _, code) in enumerate(WRONG_USAGE, start=2)],
                         ids=[case for case, _, _ in WRONG_USAGE])
def test_mypy_reports_a_wrong_call(mypy_report, line_number, code):
    errors, result = mypy_report
    assert errors.get(("wrong.py", line_number)) == [code], result.stdout
