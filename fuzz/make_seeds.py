#!/usr/bin/env python3
"""Writes the fuzzers' seed corpora from the project's own test inputs.

usage: make_seeds.py OUT_DIR

OUT_DIR/document gets every test document (tests/data, examples and the inputs
of the engine conformance cases); OUT_DIR/grammar gets the profile grammar and
the grammar texts of the engine tests. Seeds are made at run time so that the
repository does not carry thousands of small files.
"""

import base64
import hashlib
import json
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
RAW_STRING = re.compile(r'R"(\w*)\((.*?)\)\1"', re.DOTALL)
PLAIN_STRING = re.compile(r'(?<![R\w])"((?:[^"\\\n]|\\.)*)"')


def write_all(directory, seeds):
    directory.mkdir(parents=True, exist_ok=True)
    count = 0
    for seed in seeds:
        name = hashlib.sha1(seed).hexdigest()
        path = directory / name
        if not path.exists():
            path.write_bytes(seed)
            count += 1
    return count


def document_seeds():
    for pattern in ("tests/data/**/*.profile", "examples/*.profile"):
        for path in sorted(ROOT.glob(pattern)):
            yield path.read_bytes()
    for line in (ROOT / "tests/data/peg-conformance.jsonl").read_text().splitlines():
        case = json.loads(line)
        if "input" in case:
            data = case["input"].encode()
        else:
            data = base64.b64decode(case["input_b64"])
        # An expression case becomes an attribute value, so it reaches the same rules.
        yield data if case["entry"] == "Document" else b"a {\n  x: " + data + b"\n}\n"


def grammar_seeds():
    sources = [ROOT / "src/parser/profile_grammar.cpp"]
    sources += sorted(ROOT.glob("tests/cpp/peg_*_test.cpp"))
    for path in sources:
        text = path.read_text()
        for match in RAW_STRING.finditer(text):
            if "<-" in match.group(2):
                yield match.group(2).encode()
        for match in PLAIN_STRING.finditer(RAW_STRING.sub("", text)):
            if "<-" in match.group(1):
                yield match.group(1).encode().decode("unicode_escape").encode("latin-1")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = pathlib.Path(sys.argv[1])
    documents = write_all(out / "document", document_seeds())
    grammars = write_all(out / "grammar", grammar_seeds())
    print(f"seeds: {documents} documents, {grammars} grammars in {out}")


if __name__ == "__main__":
    main()
