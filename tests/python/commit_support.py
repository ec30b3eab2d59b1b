"""A commit run in a child process, for tests that SIGKILL it, and a host
thread that acts while a call runs."""

import subprocess
import sys
import threading
import time

CHILD = r"""
import sys
from jeq import Runtime
ws, code = sys.argv[1], sys.stdin.read()
rt = Runtime.open(ws, policy="strict")
r = rt.preview(code)
assert r.state == "pending_approval", r.state
rt.approve(r.transaction, "p", 1, 2**63)
print("go", r.transaction, flush=True)
print(rt.commit(r.transaction, 2).state, flush=True)
"""


def committing_child(ws, code):
    """A child process that opens `ws`, previews and approves `code`, and
    commits it once it said "go" with the transaction's id."""
    child = subprocess.Popen(
        [sys.executable, "-c", CHILD, str(ws)],
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        text=True,
    )
    child.stdin.write(code)
    child.stdin.close()
    line = child.stdout.readline().split()
    assert line[:1] == ["go"], line
    return child, line[1]


def acting_during(moment, act, call, wait=20.0):
    """Runs `call()` while a host thread waits for `moment()` to hold and
    then runs `act()` once (a moment that raises FileNotFoundError has not
    come yet). Returns (call's result, whether the host acted)."""
    acted = threading.Event()
    finished = threading.Event()

    def host():
        deadline = time.monotonic() + wait
        while not finished.is_set() and time.monotonic() < deadline:
            try:
                if moment():
                    act()
                    acted.set()
                    return
            except FileNotFoundError:
                pass

    thread = threading.Thread(target=host, daemon=True)
    thread.start()
    try:
        return call(), acted.is_set()
    finally:
        finished.set()
        thread.join(wait)
        assert not thread.is_alive()
