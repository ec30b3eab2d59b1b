"""A commit run in a child process, for tests that SIGKILL it."""

import subprocess
import sys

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
