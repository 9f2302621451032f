"""The workload that trains a profile-guided build of the module (see CMakeLists.txt).

    python3 bench/pgo_training.py MODULE_DIR

Imports the instrumented `quorvin` from MODULE_DIR and runs what its users run most:
parsing a generated document, as str and as bytes, and every way of handing its
content over, with and without computed values. A few broken documents follow, so
that the error paths are counted too, if rarely. The counts it leaves only steer how
the compiler lays out and inlines code: a workload that missed a path would make
that path no slower than an ordinary build does (-fprofile-partial-training).
"""

import os
import sys


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__.strip().splitlines()[2].strip())
    module_dir = os.path.abspath(argv[1])
    sys.path.insert(0, module_dir)
    sys.path.insert(1, os.path.dirname(os.path.abspath(__file__)))
    import generate
    import quorvin

    if os.path.dirname(os.path.abspath(quorvin.__file__)) != module_dir:
        sys.exit(f"pgo_training.py: imported {quorvin.__file__}, not the module in {module_dir}")

    text, _ = generate.generate(2_000_000)
    data = text.encode()
    for source in (text, data, text):
        profile = quorvin.Profile(source)
        profile.to_ast()
        profile.to_ast(True)
        profile.values()
        profile.values(True)
        profile.to_json_ast(False)
        profile.to_json_ast(True)

    broken = [
        "Profile p { a: }",
        "Profile p { a: 1 a: 2 }",
        "Profile p { a: missing }",
        "Profile p { a: 99999999999999999999999 }",
        "Profile p { Value v { value: 1 } Value v { value: 2 } }",
        "Profile p { a: [1, 2,, 3] }",
        'Profile p { a: "unterminated }',
        "Profile p { x: y * (2 + }",
    ]
    for _ in range(20):
        for source in broken:
            try:
                quorvin.Profile(source)
            except quorvin.ProfileError:
                pass


if __name__ == "__main__":
    main(sys.argv)
