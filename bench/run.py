"""Benchmark of the quorvin module against the C json module on the same content.

    python3 bench/run.py                  timings, ratios, memory and startup
    python3 bench/run.py --instructions   instructions per input byte (valgrind)
    python3 bench/run.py --instructions --instructions-size 1M,8M   and their growth
    python3 bench/run.py --all            everything

Uses whatever `quorvin` is importable (the installed module, or one on PYTHONPATH);
the first line of the output names it. Documents come from bench/generate.py.

Timings: each operation runs once as a warm-up, then --repeats times; the median is
reported. The garbage collector is off while an operation runs (as timeit does) and
results are released outside the timed region. MB/s always counts bytes of profile
text, for the JSON operations too, so rates of one document compare directly.

Memory, in a fresh process: the text is read and the module imported, then the
Profile is built and kept. "kept" is the resident size after the parse minus before;
"peak" is the high-water mark of the resident size during the parse (VmHWM, reset
just before the parse through /proc/self/clear_refs; ru_maxrss is no use here, as it
also remembers the parent's size at fork) minus the resident size before it. A str
that is not ASCII keeps the UTF-8 copy made when it is passed in; that part of
"kept" is shown on its own line. The same is measured for a list of 4 million
zeros, `r { x: [0,0,0,...] }` (8 MB), as bytes kept per element.

Growth (10 MB / 1 MB) includes what the machine's memory adds at that size: page
faults of fresh allocations, cache and TLB misses. json.loads, in the same run,
shows how much of it any C code pays.

Instructions: valgrind's callgrind counts every instruction of a fresh process. The
figure is a baseline subtraction: the instructions of a process that reads the text,
imports the module and does the operation, minus those of the same process without
the operation, divided by the text's size in bytes. Each process ends with os._exit,
so interpreter teardown is counted in neither. Given two sizes, the figures of
the larger must stay within 10% of the smaller's: wall-clock growth is bound by
the caches, instructions show whether the work itself grows linearly.

Startup: a fresh process times `import quorvin` plus the first Profile of a 1 KB
document (the grammar is built then), median over several processes.
"""

import argparse
import gc
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import generate  # noqa: E402

import quorvin  # noqa: E402

SIZES = ["10K", "100K", "1M", "10M"]

# The operations timed on every document, in report order (see measure_document).
OPERATIONS = [
    "Profile(text)",
    "to_ast()",
    "values()",
    "to_json_ast(False)",
    "to_json_ast(True)",
    "json.loads(json)",
    "json.dumps(ast, indent=4)",
]

# (label, numerator operations, denominator operation, target).
RATIOS = [
    ("Profile / json.loads", ["Profile(text)"], "json.loads(json)", 0.5),
    ("(Profile + to_ast) / json.loads", ["Profile(text)", "to_ast()"], "json.loads(json)", 1.0),
    ("to_json_ast(False) / json.dumps", ["to_json_ast(False)"], "json.dumps(ast, indent=4)", 0.25),
    ("to_json_ast(True) / json.dumps", ["to_json_ast(True)"], "json.dumps(ast, indent=4)", 0.5),
]
GROWTH_TARGET = 12.0
KEPT_TARGET = 6.0
PEAK_TARGET = 8.0
INSTRUCTION_TARGETS = {"Profile(text)": 100, "Profile(text) + to_ast()": 150}
INSTRUCTION_GROWTH_TARGET = 1.10  # per byte, larger document over smaller
LIST_ELEMENTS = 4_000_000
LIST_BYTES_PER_ELEMENT_TARGET = 64
STARTUP_TARGET_MS = 50.0


def mark(ok):
    return "ok" if ok else "MISSED"


def timed(function, repeats, gc_on):
    """Median seconds of `repeats` calls after one warm-up call."""
    samples = []
    for round_ in range(repeats + 1):
        if not gc_on:
            gc.disable()
        start = time.perf_counter()
        result = function()
        elapsed = time.perf_counter() - start
        gc.enable()
        del result
        if round_:
            samples.append(elapsed)
    return statistics.median(samples)


def measure_document(text, json_text, repeats, gc_on):
    profile = quorvin.Profile(text)
    ast = profile.to_ast()
    operations = {
        "Profile(text)": lambda: quorvin.Profile(text),
        "to_ast()": profile.to_ast,
        "values()": profile.values,
        "to_json_ast(False)": lambda: profile.to_json_ast(False),
        "to_json_ast(True)": lambda: profile.to_json_ast(True),
        "json.loads(json)": lambda: json.loads(json_text),
        "json.dumps(ast, indent=4)": lambda: json.dumps(ast, indent=4),
    }
    return {name: timed(operations[name], repeats, gc_on) for name in OPERATIONS}


def human(size):
    for unit, scale in (("MB", 10**6), ("KB", 10**3)):
        if size >= scale:
            return f"{size / scale:g} {unit}"
    return f"{size} B"


def run_timings(documents, repeats, gc_on):
    print(f"\n== Timings (median of {repeats} after a warm-up; MB/s of profile text)")
    results = {}
    for label, (text, json_text) in documents.items():
        size = len(text.encode())
        times = measure_document(text, json_text, repeats, gc_on)
        results[label] = (size, times)
        print(f"\n{label}: profile text {size:,} bytes, JSON text {len(json_text.encode()):,} bytes")
        for name in OPERATIONS:
            seconds = times[name]
            print(f"  {name:<27} {seconds * 1000:10.2f} ms {size / seconds / 1e6:9.1f} MB/s")
    largest = list(results)[-1]
    size, times = results[largest]
    print(f"\n== Ratios on {largest} (time / time)")
    for label, numerators, denominator, target in RATIOS:
        ratio = sum(times[n] for n in numerators) / times[denominator]
        print(f"  {label:<34} {ratio:7.2f}  target <= {target:g}  {mark(ratio <= target)}")
    if len(results) >= 2:
        small, large = list(results)[-2:]
        (small_size, small_times), (large_size, large_times) = results[small], results[large]
        scale = large_size / small_size
        target = GROWTH_TARGET * scale / 10
        print(f"\n== Growth {large} / {small} (size ratio {scale:.2f}; target <= {target:.2f})")
        for name in OPERATIONS:
            growth = large_times[name] / small_times[name]
            print(f"  {name:<27} {growth:7.2f}  {mark(growth <= target)}")
    return results


MEMORY_SCRIPT = r"""
import gc, json, os, resource, sys, time
text = open(sys.argv[1], encoding="utf-8").read()
import quorvin

def status(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024

def rss():
    return status("VmRSS")

def reset_peak():
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        return True
    except OSError:
        return False

gc.collect()
str_size = sys.getsizeof(text)
before = rss()
reset = reset_peak()
faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
start = time.perf_counter()
profile = quorvin.Profile(text)
seconds = time.perf_counter() - start
faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt - faults
after = rss()
# A str that is not ASCII caches its UTF-8 form once asked for it.
utf8_cache = sys.getsizeof(text) - str_size
# ru_maxrss also remembers the parent's size at fork; VmHWM is this process's own mark.
peak = status("VmHWM") or resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
print(json.dumps({"before": before, "after": after, "peak": peak, "reset": reset,
                  "utf8_cache": utf8_cache, "seconds": seconds, "faults": faults}))
os._exit(0)
"""


def measure_memory(path):
    output = subprocess.run([sys.executable, "-c", MEMORY_SCRIPT, path], check=True,
                            capture_output=True, text=True).stdout
    return json.loads(output)


def list_document(workdir, elements):
    """`r { x: [0,0,...] }` with `elements` zeros: plain data, no names."""
    path = os.path.join(workdir, "list.profile")
    with open(path, "w", encoding="ascii", newline="") as f:
        f.write("r { x: [" + "0," * (elements - 1) + "0] }\n")
    return path, os.path.getsize(path)


def run_list_memory(path, size, elements):
    m = measure_memory(path)
    kept = m["after"] - m["before"]
    peak = max(m["peak"], m["after"]) - m["before"]
    per_element = kept / elements
    print(f"\n== Memory of a fresh process, list of {elements:,} zeros ({size:,} bytes)")
    print(f"  kept by the Profile     {kept / 1e6:8.1f} MB = {kept / size:5.2f} x text,"
          f" {per_element:6.1f} bytes per element  target <= {LIST_BYTES_PER_ELEMENT_TARGET}"
          f"  {mark(per_element <= LIST_BYTES_PER_ELEMENT_TARGET)}")
    print(f"  peak during parse       {peak / 1e6:8.1f} MB = {peak / size:5.2f} x text")


def run_memory(path, size, label):
    print(f"\n== Memory of a fresh process, {label} ({size:,} bytes)")
    m = measure_memory(path)
    kept = (m["after"] - m["before"]) / size
    peak = (max(m["peak"], m["after"]) - m["before"]) / size
    print(f"  resident before parse   {m['before'] / 1e6:8.1f} MB (text read, module imported)")
    print(f"  resident after parse    {m['after'] / 1e6:8.1f} MB")
    print(f"  kept by the Profile     {(m['after'] - m['before']) / 1e6:8.1f} MB = {kept:5.2f} x text"
          f"  target <= {KEPT_TARGET:g}  {mark(kept <= KEPT_TARGET)}")
    if m["utf8_cache"]:
        print(f"  of which the str's own UTF-8 copy, made when the text is passed in:"
              f" {m['utf8_cache'] / 1e6:.1f} MB")
    note = "" if m["reset"] else " (high-water mark not reset: may include earlier peaks)"
    print(f"  peak during parse       {(max(m['peak'], m['after']) - m['before']) / 1e6:8.1f} MB"
          f" = {peak:5.2f} x text  target <= {PEAK_TARGET:g}  {mark(peak <= PEAK_TARGET)}{note}")
    # What a program that loads one document meets: every page the parse
    # touches is new to the process (one run: noisy, see the timings above).
    print(f"  the parse took          {m['seconds'] * 1000:8.1f} ms, {m['faults']:,} page faults")


STARTUP_SCRIPT = r"""
import sys, time
text = open(sys.argv[1], encoding="utf-8").read()
start = time.perf_counter()
import quorvin
imported = time.perf_counter()
quorvin.Profile(text)
done = time.perf_counter()
print(imported - start, done - imported)
"""


def run_startup(path, size, runs):
    samples = []
    for _ in range(runs):
        output = subprocess.run([sys.executable, "-c", STARTUP_SCRIPT, path], check=True,
                                capture_output=True, text=True).stdout
        samples.append(tuple(float(x) for x in output.split()))
    imports = statistics.median(s[0] for s in samples) * 1000
    firsts = statistics.median(s[1] for s in samples) * 1000
    total = statistics.median(s[0] + s[1] for s in samples) * 1000
    print(f"\n== Startup, median of {runs} fresh processes ({size:,}-byte document)")
    print(f"  import quorvin          {imports:8.2f} ms")
    print(f"  first Profile(text)     {firsts:8.2f} ms")
    print(f"  together                {total:8.2f} ms  target < {STARTUP_TARGET_MS:g} ms"
          f"  {mark(total < STARTUP_TARGET_MS)}")


INSTRUCTION_SCRIPT = r"""
import os, sys
text = open(sys.argv[1], encoding="utf-8").read()
import quorvin
steps = sys.argv[2]
if steps != "baseline":
    profile = quorvin.Profile(text)
    if steps == "to_ast":
        ast = profile.to_ast()
    elif steps == "values":
        values = profile.values()
    elif steps == "json_false":
        out = profile.to_json_ast(False)
    elif steps == "json_true":
        out = profile.to_json_ast(True)
os._exit(0)
"""

INSTRUCTION_STEPS = [
    ("baseline", "read text, import"),
    ("parse", "Profile(text)"),
    ("to_ast", "Profile(text) + to_ast()"),
    ("values", "Profile(text) + values()"),
    ("json_false", "Profile(text) + to_json_ast(False)"),
    ("json_true", "Profile(text) + to_json_ast(True)"),
]


def count_instructions(path, steps, workdir):
    out_file = os.path.join(workdir, f"callgrind.{steps}.out")
    subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out_file}",
                    sys.executable, "-c", INSTRUCTION_SCRIPT, path, steps],
                   check=True, capture_output=True)
    total = None
    with open(out_file) as f:
        for line in f:
            if line.startswith(("summary:", "totals:")):
                total = int(line.split()[1])
    if total is None:
        raise RuntimeError(f"no instruction total in {out_file}")
    return total


def run_instructions(path, size, label, workdir):
    if shutil.which("valgrind") is None:
        print("\n== Instructions: valgrind is not installed; skipped")
        return
    print(f"\n== Instructions per byte of the {label} document ({size:,} bytes; callgrind,"
          " minus a baseline process)")
    counts = {}
    per_byte_of = {}
    for steps, title in INSTRUCTION_STEPS:
        counts[steps] = count_instructions(path, steps, workdir)
        if steps == "baseline":
            print(f"  {title:<36} {counts[steps]:>15,} instructions")
            continue
        per_byte = (counts[steps] - counts["baseline"]) / size
        per_byte_of[title] = per_byte
        target = INSTRUCTION_TARGETS.get(title)
        verdict = f"  target <= {target}  {mark(per_byte <= target)}" if target else ""
        print(f"  {title:<36} {per_byte:9.1f} per byte{verdict}")
    parse = counts["parse"]
    for steps, title in INSTRUCTION_STEPS[2:]:
        alone = title.split(" + ")[1]
        print(f"  {alone + ' alone':<36} {(counts[steps] - parse) / size:9.1f} per byte")
    return per_byte_of


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sizes", default=",".join(SIZES),
                        help="comma-separated document sizes (default %(default)s)")
    parser.add_argument("--repeats", type=int, default=5,
                        help="timed runs per operation (default %(default)s)")
    parser.add_argument("--gc", action="store_true", help="keep the garbage collector on")
    parser.add_argument("--instructions", action="store_true",
                        help="only count instructions with callgrind (slow)")
    parser.add_argument("--instructions-size", default="1M",
                        help="document for --instructions; two comma-separated sizes also"
                             " compare their figures per byte")
    parser.add_argument("--startup-runs", type=int, default=11,
                        help="fresh processes for the startup figure")
    parser.add_argument("--all", action="store_true", help="timings, memory, startup and instructions")
    parser.add_argument("--no-memory", action="store_true", help="skip the memory figures")
    parser.add_argument("--no-startup", action="store_true", help="skip the startup figure")
    args = parser.parse_args()

    print(f"quorvin {quorvin.__version__} from {quorvin.__file__}")
    print(f"Python {sys.version.split()[0]}, {os.cpu_count()} CPUs")
    workdir = tempfile.mkdtemp(prefix="quorvin-bench-")
    try:
        def document_file(label):
            text, _ = generate.generate(generate.parse_size(label))
            path = os.path.join(workdir, f"{label}.profile")
            with open(path, "w", encoding="utf-8", newline="") as f:
                f.write(text)
            return path, len(text.encode())

        if not args.instructions or args.all:
            labels = [s.strip() for s in args.sizes.split(",") if s.strip()]
            documents = {label: generate.generate(generate.parse_size(label)) for label in labels}
            first_text, first_json = documents[labels[0]]
            if quorvin.Profile(first_text).to_ast() != json.loads(first_json):
                sys.exit("the generated JSON does not hold the same content as the profile text")
            run_timings(documents, args.repeats, args.gc)
            del documents
            if not args.no_memory:
                largest = labels[-1]
                run_memory(*document_file(largest), largest)
                run_list_memory(*list_document(workdir, LIST_ELEMENTS), LIST_ELEMENTS)
            if not args.no_startup:
                path, size = document_file("1K")
                run_startup(path, size, args.startup_runs)
        if args.instructions or args.all:
            labels = [s.strip() for s in args.instructions_size.split(",") if s.strip()]
            figures = [run_instructions(*document_file(label), label, workdir) for label in labels]
            if len(figures) == 2 and all(figures):
                print(f"\n== Instructions per byte, {labels[1]} / {labels[0]}"
                      f" (target <= {INSTRUCTION_GROWTH_TARGET:g})")
                for title, small in figures[0].items():
                    growth = figures[1][title] / small
                    print(f"  {title:<36} {growth:7.3f}  {mark(growth <= INSTRUCTION_GROWTH_TARGET)}")
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
