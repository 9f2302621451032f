"""Searches for inputs that parse in more than linear time, and shows how each scales.

For every candidate the script parses a document of about n bytes and one of
about 10n bytes and prints the two times and their ratio: about 10 means
linear. Each measurement runs in a child process with a time limit, so a
candidate that backtracks exponentially shows up as a timeout instead of
stopping the run. Candidates that grow by nesting depth rather than by length
are also timed level by level.

Evaluation is timed apart (--evaluation): to_json_ast(True) and to_ast(True)
on documents where many references lead through long chains of Value objects.

Usage: python3 bench/worst_case.py [--size 100000] [--limit 20] [--only NAME] [--evaluation]
Uses whichever quorvin Python imports (set PYTHONPATH to try a build directory).
"""

import argparse
import subprocess
import sys
import time


def repeat_to(size, head, unit, tail):
    """head + unit repeated until the text has about `size` bytes + tail."""
    return head + unit * max(1, (size - len(head) - len(tail)) // len(unit)) + tail


def nested(size, opening, closing, innermost="1", last=None, levels=200):
    """Sibling runs nested `levels` deep, since no run may pass 256 levels;
    the last run holds `last` at its bottom."""
    def run(bottom):
        return opening * levels + bottom + closing * levels

    return repeat_to(size, "r { x: [", run(innermost) + ", ", run(last or innermost) + "] }")


# Each builds a document of about `size` bytes; "ok" means it is valid.
CANDIDATES = {
    # An object as an attribute value that fails inside is tried again as the
    # child object that starts at its second word (`b {`), at every level.
    "object-values-failing-late": lambda size: (
        "r {" + " q: a b {" * min(250, size // 9) + " q: ! " + "}" * min(250, size // 9) + " }"
    ),
    "object-values-valid": lambda size: "r {"
    + "".join(f" q{i}: a b{i} {{ q: c d{i} {{ q: e f{i} {{ x: 1 }} }} }}" for i in range(size // 60))
    + " }",
    "child-objects-failing-late": lambda size: nested(size, "a { ", "} ", "x: 1", "x: !"),
    "object-values-in-lists-failing-late": lambda size: nested(size, "a b { q: [", "] } ", "1", "!", 100),
    "dotted-class-names-as-values": lambda size: repeat_to(size, "r { x: [", "a.b.c {}, ", "a.b.c {}] }"),
    "one-long-class-name": lambda size: repeat_to(size, "r { x: a", ".a", " {} }"),
    "long-digit-strings": lambda size: repeat_to(size, "r { x: [", "1" * 1000 + ", ", "1] }"),
    "one-long-number": lambda size: repeat_to(size, "r { x: ", "7", ".5e1 }"),
    "long-sum": lambda size: repeat_to(size, "r { x: 1", " + -2", " }"),
    "long-product-of-references": lambda size: repeat_to(size, "r { Value v { value: 2 } x: v", " * v", " }"),
    "signs-after-operators": lambda size: repeat_to(size, "r { x: 1", " - -(+1)", " }"),
    "parentheses-near-the-bound": lambda size: nested(size, "(", ")"),
    "lists-near-the-bound": lambda size: nested(size, "[", "]"),
    "dicts-near-the-bound": lambda size: nested(size, "{k: ", "}"),
    "long-list-failing-at-the-end": lambda size: repeat_to(size, "r { x: [", "1, ", "!] }"),
    "long-layout-before-the-brace": lambda size: repeat_to(size, "r { x: 1", " ", "}"),
    "long-comment-lines": lambda size: repeat_to(size, "r {\n", "# " + "c" * 78 + "\n", "}"),
    "long-string": lambda size: repeat_to(size, 'r { x: "', "s", '" }'),
    "unterminated-string": lambda size: repeat_to(size, 'r { x: "', "s", " }"),
    "many-attributes": lambda size: "r {" + "".join(f"\n  a{i}: 1" for i in range(size // 10)) + "\n}",
}


def chain_references(references, length=255):
    """`references` references to the head of a chain of `length` Value objects
    ending in an expression: 250,000 references make about 1 MB."""
    links = "".join(f"Value v{i} {{ value: v{i + 1} }}\n" for i in range(length - 1))
    uses = "".join(f"a{i}: v0\n" for i in range(references))
    return f"r {{\n{links}Value v{length - 1} {{ value: 2 * w }}\nValue w {{ value: 7 }}\n{uses}}}\n"


def one_value_many_times(references, size=1_000_000):
    """One string of `size` bytes referenced `references` times."""
    return "r {\n" + f'Value big {{ value: "{"x" * size}" }}\n' + "".join(f"a{i}: big\n" for i in range(references)) + "}\n"


# Each builds a document from n; the evaluated text grows linearly with n.
EVALUATION_CANDIDATES = {
    "references-to-a-255-chain": (chain_references, 25_000),
    "references-to-a-1mb-value": (one_value_many_times, 10),
}


def measure_evaluation(name, n, method):
    """Best of three evaluations, in seconds, and the document's size."""
    import quorvin

    build, _ = EVALUATION_CANDIDATES[name]
    text = build(n)
    profile = quorvin.Profile(text)
    best = float("inf")
    for _ in range(3):
        start = time.perf_counter()
        getattr(profile, method)(True)
        best = min(best, time.perf_counter() - start)
    return best, len(text.encode()), "ok"


def evaluation_series(limit):
    print(f"{'evaluation':<30} {'method':<12} {'n bytes':>9} {'t(n) ms':>9} {'10n bytes':>10} {'t(10n) ms':>10} {'ratio':>7}")
    for name, (_, n) in EVALUATION_CANDIDATES.items():
        for method in ("to_json_ast", "to_ast"):
            cells = [f"{name:<30} {method:<12}"]
            results = [measure_in_child(f"{name}:{method}", size, limit) for size in (n, 10 * n)]
            for result in results:
                cells.append(f"{result[1]:>9} {result[0] * 1e3:>9.1f}" if result else f"{'':>9} {'> ' + format(limit, 'g'):>9}")
            if all(results):
                cells.append(f"{results[1][0] / results[0][0]:>7.1f}")
            print(" ".join(cells), flush=True)


def measure(name, size, repeats=3):
    """Best time of `repeats` parses, in seconds, and whether the document is valid."""
    import quorvin

    text = CANDIDATES[name](size)
    best = float("inf")
    outcome = "ok"
    for _ in range(repeats):
        start = time.perf_counter()
        try:
            quorvin.Profile(text)
        except RuntimeError as error:
            outcome = str(error).splitlines()[0][:40]
        best = min(best, time.perf_counter() - start)
    return best, len(text.encode()), outcome


def measure_in_child(name, size, limit):
    """(seconds, bytes, outcome) from a fresh process, or None past `limit` seconds."""
    try:
        result = subprocess.run(
            [sys.executable, __file__, "--child", name, str(size)],
            capture_output=True,
            text=True,
            timeout=limit,
            check=True,
        )
    except subprocess.TimeoutExpired:
        return None
    seconds, length, outcome = result.stdout.split("\t", 2)
    return float(seconds), int(length), outcome.strip()


def depth_series(limit):
    """The failing chain of object values, level by level: its time doubles per level."""
    print("\nobject-values-failing-late by nesting level:")
    print(f"{'levels':>8} {'bytes':>7} {'seconds':>10} {'x previous':>10}")
    previous = None
    for levels in range(8, 41, 2):
        result = measure_in_child("object-values-failing-late", levels * 9, limit)
        if result is None:
            length = len(CANDIDATES["object-values-failing-late"](levels * 9))
            print(f"{levels:>8} {length:>7} {'> ' + format(limit, 'g'):>10}")
            break
        seconds, length, _ = result
        factor = f"{seconds / previous:.1f}" if previous else ""
        print(f"{levels:>8} {length:>7} {seconds:>10.4f} {factor:>10}")
        previous = seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", type=int, default=100_000, help="n, the smaller size in bytes")
    parser.add_argument("--limit", type=float, default=20.0, help="seconds allowed per measurement")
    parser.add_argument("--only", help="one candidate by name")
    parser.add_argument("--evaluation", action="store_true", help="time evaluation instead of parsing")
    parser.add_argument("--child", nargs=2, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        name, size = args.child[0], int(args.child[1])
        if ":" in name:
            seconds, length, outcome = measure_evaluation(*name.split(":")[:1], size, name.split(":")[1])
        else:
            seconds, length, outcome = measure(name, size)
        print(f"{seconds}\t{length}\t{outcome}")
        return
    if args.evaluation:
        evaluation_series(args.limit)
        return

    names = [args.only] if args.only else list(CANDIDATES)
    print(f"{'candidate':<30} {'n bytes':>9} {'t(n) ms':>9} {'10n bytes':>10} {'t(10n) ms':>10} {'ratio':>7}  outcome")
    for name in names:
        small = measure_in_child(name, args.size, args.limit)
        large = measure_in_child(name, 10 * args.size, args.limit) if small else None
        cells = [f"{name:<30}"]
        too_long = f"> {args.limit:g} s"
        if small:
            cells.append(f"{small[1]:>9} {small[0] * 1e3:>9.2f}")
        else:
            cells.append(f"{len(CANDIDATES[name](args.size).encode()):>9} {too_long:>9}")
        if large:
            ratio = large[0] / small[0] if small[0] > 0 else float("inf")
            cells.append(f"{large[1]:>10} {large[0] * 1e3:>10.2f} {ratio:>7.1f}")
        elif small:
            cells.append(f"{len(CANDIDATES[name](10 * args.size).encode()):>10} {too_long:>10} {'':>7}")
        cells.append(f" {small[2] if small else ''}")
        print(" ".join(cells), flush=True)
    if not args.only or args.only == "object-values-failing-late":
        depth_series(args.limit)


if __name__ == "__main__":
    main()
