"""Memory: parsing and discarding documents does not grow the process, and running out of it is a MemoryError."""

import gc
import os
import subprocess
import sys
import textwrap

import pytest

import quorvin

DOCUMENT = """\
Profile demo {
    description: "Demo"
    application: app.Main {
        size: width
        tags: [1, 2.5, "three", { k: [true, false] }]
    }
    Value width { value: 4 }
    Value ratio { value: width }
    area: width * 2.5   # an expression kept as text
    ratio: 7 / 2
    nested: { a: { b: [x.y { z: ratio }] } }
}
"""
REFUSED = [
    "Profile p { description: 1 }",  # a broken document rule
    "a { x: [1, 2 }",  # a syntax error
    "a { x: nowhere }",  # an unresolved reference
    "a " + "{" * 300,  # nested too deep
]


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def use_once(text):
    profile = quorvin.Profile(text)
    profile.values()
    profile.to_ast()
    profile.to_json_ast(False)
    profile.to_json_ast(True)


def refuse_once(text):
    try:
        quorvin.parse(text)
    except RuntimeError:
        return
    raise AssertionError("the document was accepted")


def cycle(rounds):
    for _ in range(rounds):
        use_once(DOCUMENT)
        use_once(DOCUMENT.encode())
        for text in REFUSED:
            refuse_once(text)


def test_ten_thousand_parses_do_not_grow_memory():
    cycle(500)  # let the allocators reach their working size first
    gc.collect()
    before = resident_bytes()
    cycle(10_000)
    gc.collect()
    # Keeping one parsed document per round alive would pass it ten times over.
    assert resident_bytes() - before < 4 * 1024 * 1024


# AddressSanitizer reserves terabytes of address space: no address-space limit fits beside it.
with open("/proc/self/maps") as maps:
    SANITIZED = "libasan" in maps.read()

# In a fresh interpreter, so that no earlier test has thrown a C++ exception in
# the main thread: the first throw in a thread is what used to end the process.
# Each forked child gets an address-space limit a little higher than the one
# before, so that memory runs out at many different points of the call.
EXHAUSTION = textwrap.dedent(
    """
    import os, resource, sys
    import quorvin

    TEXT = "r {\\n" + "".join(f' a{i}: [{i}, "s{i}"]\\n' for i in range(30_000)) + "}"
    profile = quorvin.Profile(TEXT)
    call = {"to_ast": profile.to_ast, "Profile": lambda: quorvin.Profile(TEXT)}[sys.argv[1]]

    with open("/proc/self/status") as status:
        (size,) = [int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:")]
    statuses = []
    for step in range(1, 97):
        child = os.fork()
        if child == 0:
            limit = size + step * 64 * 1024
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
            try:
                call()
            except MemoryError:
                os._exit(3)
            os._exit(0)
        statuses.append(os.waitstatus_to_exitcode(os.waitpid(child, 0)[1]))
    print(" ".join(map(str, statuses)))
    """
)


@pytest.mark.skipif(SANITIZED, reason="an address-space limit cannot work beside AddressSanitizer")
@pytest.mark.parametrize("call", ["to_ast", "Profile"])
def test_running_out_of_address_space_is_a_memory_error_never_an_exit(call):
    result = subprocess.run([sys.executable, "-c", EXHAUSTION, call], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    statuses = [int(status) for status in result.stdout.split()]
    # 3: MemoryError; 0: the limit was high enough. A child that the C library
    # ended for want of thread-local memory exits with 127.
    assert set(statuses) <= {0, 3}, result.stderr
    assert 3 in statuses
