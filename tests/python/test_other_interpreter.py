"""A quorvin built for one Python version refuses to load into another."""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

# tests/run_all.sh points this at the module it built for the other interpreter.
FOREIGN_MODULE = os.environ.get("QUORVIN_FOREIGN_MODULE")

PROBE = """
import sys
sys.path.insert(0, sys.argv[1])
try:
    import quorvin
except ImportError as error:
    print("ImportError:", error)
else:
    print("imported", quorvin.__file__)
"""


@pytest.mark.skipif(not FOREIGN_MODULE, reason="QUORVIN_FOREIGN_MODULE names no module built for another Python")
def test_module_built_for_another_version_is_refused(tmp_path):
    source = Path(FOREIGN_MODULE)
    built_for = re.fullmatch(r"quorvin\.cpython-3(\d+)-.*\.so", source.name)
    assert built_for, source.name
    built_for = f"3.{built_for.group(1)}"
    assert built_for != f"{sys.version_info.major}.{sys.version_info.minor}"
    # A plain name, so that the import system does not skip it for its ABI tag.
    shutil.copy(source, tmp_path / "quorvin.so")
    result = subprocess.run(
        [sys.executable, "-c", PROBE, str(tmp_path)], capture_output=True, text=True, check=True
    )
    assert result.stdout == (
        f"ImportError: Python version mismatch: module was compiled for Python {built_for}, "
        f"but the interpreter version is incompatible: {sys.version}.\n"
    )
