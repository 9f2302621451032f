"""Ctrl-C during a long parse: signal handlers run while the text is matched."""

import os
import signal
import subprocess
import sys
import time

import pytest

import quorvin

# Long enough that a parse lasts well beyond the first signal.
LONG_TEXT = "r {\n" + "".join(f"  a{i}: [{i}, \"s{i}\", {i} * 2]\n" for i in range(150_000)) + "}\n"


SENDER = """
import os, sys, time
while True:
    os.kill(int(sys.argv[1]), 2)
    time.sleep(0.005)
"""


class Interrupter:
    """Another process sends SIGINT to this one every few milliseconds, as a
    user pressing Ctrl-C would (a thread here could not: the parse holds the GIL)."""

    def __enter__(self):
        self.sender = subprocess.Popen([sys.executable, "-c", SENDER, str(os.getpid())])
        return self

    def __exit__(self, *exc):
        self.sender.kill()
        self.sender.wait()


@pytest.fixture
def handler():
    """Installs a SIGINT handler for the test; gives back the list it records into."""
    calls = []
    previous = signal.getsignal(signal.SIGINT)
    yield calls
    signal.signal(signal.SIGINT, previous)


@pytest.mark.parametrize("build", [quorvin.Profile, quorvin.parse], ids=["Profile", "parse"])
def test_handlers_run_during_the_parse(handler, build):
    # Without checks during the parse, a handler could run only after the call returned.
    signal.signal(signal.SIGINT, lambda *_: handler.append(time.perf_counter()))
    with Interrupter():
        while not handler:
            build(LONG_TEXT)
            returned = time.perf_counter()
    assert handler[0] < returned


@pytest.mark.parametrize("build", [quorvin.Profile, quorvin.parse], ids=["Profile", "parse"])
def test_keyboard_interrupt_ends_the_parse(handler, build):
    expected = build(LONG_TEXT).to_ast()

    def interrupt_once(*_):
        # Python's own handler, once: the signals that follow find nothing to do.
        if not handler:
            handler.append(True)
            signal.default_int_handler(*_)

    signal.signal(signal.SIGINT, interrupt_once)
    with pytest.raises(KeyboardInterrupt):
        with Interrupter():
            for _ in range(100):
                build(LONG_TEXT)
    # The module is usable afterwards and gives the whole document.
    assert build(LONG_TEXT).to_ast() == expected
