"""Parses and converts one large generated document and reports time and peak memory.

The document comes from bench/generate.py (every kind of value, references and
expressions). Each operation runs in a fresh process that reads the document
from a file, so the peak resident size (ru_maxrss) belongs to that operation
alone: the text as a Python str, the parsed tree, and what the call returns
(VmHWM of /proc/self/status, so Linux only).

Usage: python3 bench/large_document.py [SIZE]   (default 100M; decimal units)
Uses whichever quorvin Python imports (set PYTHONPATH to try a build directory).
"""

import os
import pathlib
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import generate  # noqa: E402

# What the child process does after reading the text; `text` and `quorvin` are in scope.
OPERATIONS = {
    "read the text only": "pass",
    "Profile(text)": "profile = quorvin.Profile(text)",
    "+ values()": "profile = quorvin.Profile(text); result = profile.values()",
    "+ to_ast()": "profile = quorvin.Profile(text); result = profile.to_ast()",
    "+ to_json_ast(False)": "profile = quorvin.Profile(text); result = profile.to_json_ast(False)",
    "+ to_json_ast(True)": "profile = quorvin.Profile(text); result = profile.to_json_ast(True)",
}

# VmHWM rather than ru_maxrss: a process started by fork and exec inherits
# its parent's ru_maxrss, but its address space, and so VmHWM, is new.
CHILD = """
import sys, time
import quorvin
with open(sys.argv[1], encoding="utf-8", newline="") as f:
    text = f.read()
start = time.perf_counter()
{operation}
seconds = time.perf_counter() - start
with open("/proc/self/status") as status:
    peak = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmHWM:"))
print(seconds, peak)
"""


def run(path, operation):
    """(seconds, peak resident bytes) of one operation in a fresh process."""
    result = subprocess.run(
        [sys.executable, "-c", CHILD.format(operation=operation), path],
        capture_output=True,
        text=True,
        check=True,
    )
    seconds, peak = result.stdout.split()
    return float(seconds), int(peak)


def main():
    size = generate.parse_size(sys.argv[1]) if len(sys.argv) > 1 else 100 * 10**6
    text, _ = generate.generate(size)
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "large.profile")
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write(text)
        megabytes = os.path.getsize(path) / 1e6
        del text
        print(f"document: {megabytes:.1f} MB")
        print(f"{'operation':<22} {'seconds':>8} {'MB/s':>7} {'peak RSS MB':>12} {'above text':>11} {'per MB':>7}")
        baseline = None
        for name, operation in OPERATIONS.items():
            seconds, peak = run(path, operation)
            if baseline is None:
                baseline = peak
                print(f"{name:<22} {'':>8} {'':>7} {peak / 1e6:>12.0f}")
                continue
            above = peak - baseline
            rate = megabytes / seconds if seconds else float("inf")
            print(
                f"{name:<22} {seconds:>8.2f} {rate:>7.1f} {peak / 1e6:>12.0f} "
                f"{above / 1e6:>11.0f} {above / 1e6 / megabytes:>7.1f}",
                flush=True,
            )


if __name__ == "__main__":
    main()
