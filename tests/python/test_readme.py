"""The README's examples: Python sessions, documents and shell sessions show what really happens."""

import doctest
import os
import re
import shutil
import subprocess
import sys
import sysconfig
from pathlib import Path

import pytest

import quorvin

ROOT = Path(__file__).resolve().parents[2]
README = (ROOT / "README.md").read_text(encoding="utf-8")
MODULE_FOLDER = Path(quorvin.__file__).resolve().parent
INSTALLED = MODULE_FOLDER in {Path(sysconfig.get_path(key)).resolve() for key in ("platlib", "purelib")}


def blocks(language):
    """(first line number, text) of every fenced block of the language, in order."""
    found = []
    for match in re.finditer(r"^```" + language + r"\n(.*?)^```$", README, re.MULTILINE | re.DOTALL):
        found.append((README.count("\n", 0, match.start()) + 2, match.group(1)))
    return found


def test_readme_has_examples_of_every_kind():
    assert blocks("pycon") and blocks("profile") and blocks("console")


def test_python_sessions():
    # One namespace for all of them, as for a reader who types them in order.
    namespace = {}
    parser = doctest.DocTestParser()
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    for line, text in blocks("pycon"):
        test = parser.get_doctest(text, namespace, f"README.md:{line}", "README.md", line)
        runner.run(test, clear_globs=False)
        namespace = test.globs  # the test ran in a copy
    assert runner.summarize(verbose=False).failed == 0


@pytest.mark.parametrize("text", [text for _, text in blocks("profile")],
                         ids=[f"line-{line}" for line, _ in blocks("profile")])
def test_documents_are_valid(text):
    quorvin.Profile(text).to_json_ast(True)


def quorvin_command_folder(folder):
    """A folder to put first on PATH, where `quorvin` is the command under test."""
    if INSTALLED:
        return sysconfig.get_path("scripts")
    (folder / "quorvin").write_text(f'#!/bin/sh\nexec "{sys.executable}" "{ROOT / "src" / "cli" / "quorvin_cli.py"}" "$@"\n')
    (folder / "quorvin").chmod(0o755)
    return str(folder)


@pytest.mark.parametrize("text", [text for _, text in blocks("console")],
                         ids=[f"line-{line}" for line, _ in blocks("console")])
def test_shell_sessions(tmp_path, text):
    commands = [line[2:] for line in text.splitlines() if line.startswith("$ ")]
    expected = "".join(line + "\n" for line in text.splitlines() if not line.startswith("$ "))
    shutil.copytree(ROOT / "examples", tmp_path / "examples")
    (tmp_path / "bin").mkdir()
    env = dict(os.environ, PATH=os.pathsep.join([quorvin_command_folder(tmp_path / "bin"), os.environ["PATH"]]))
    # One shell for the whole session, so that `echo $?` sees the command before it.
    script = "".join(command + " 2>&1\n" for command in commands)
    result = subprocess.run(["bash", "-c", script], cwd=tmp_path, env=env, capture_output=True, text=True)
    assert result.stdout == expected
