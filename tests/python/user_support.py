"""Another user's process in a test: a new Python process that imports what
it needs while it is still root, then sets its ids (uid and gid 65534, no
supplementary groups) before it runs anything of the test. Never a fork of
the test process, which is multi-threaded: a forked child of a threaded
process can deadlock on a lock another thread held at the fork.

The imports come first because the interpreter and its library may live
where uid 65534 cannot read them (root's home); a process that merely
starts as that user could not even run the interpreter."""

import contextlib
import json
import os
import subprocess
import sys

OTHER_UID = 65534
# Exit status of a child that could not take the ids or drop the powers
# it was asked to.
CANNOT_DROP = 77

BECOME_OTHER = f"""
try:
    os.setgroups([])
    os.setgid({OTHER_UID})
    os.setuid({OTHER_UID})
except OSError:
    sys.exit({CANNOT_DROP})
"""

# Drops CAP_FOWNER from the effective and permitted sets; root keeps its
# uid and its other capabilities.
DROP_FOWNER = f"""
import ctypes

class Header(ctypes.Structure):
    _fields_ = [("version", ctypes.c_uint32), ("pid", ctypes.c_int)]

class Data(ctypes.Structure):
    _fields_ = [("effective", ctypes.c_uint32), ("permitted", ctypes.c_uint32), ("inheritable", ctypes.c_uint32)]

libc = ctypes.CDLL(None, use_errno=True)
header = Header(0x20080522, 0)
data = (Data * 2)()
if libc.capget(ctypes.byref(header), data) != 0:
    sys.exit({CANNOT_DROP})
data[0].effective &= ~(1 << 3)
data[0].permitted &= ~(1 << 3)
if libc.capset(ctypes.byref(header), data) != 0:
    sys.exit({CANNOT_DROP})
"""

HERE = os.path.dirname(os.path.abspath(__file__))


# What a child imports before the drop: its own needs and what jeq's
# binding imports when first used (sysconfig to find the worker, the
# modules whose classes results are made of).
PRELOAD = ["os", "sys", "json", "fcntl", "traceback", "tempfile", "shutil", "sysconfig", "pathlib", "re"]
PRELOAD += ["collections", "dataclasses", "datetime", "io", "binascii", "uuid", "jeq"]


def python_source(body, drop=BECOME_OTHER, imports=()):
    """The source of a child: imports (as the caller), the drop, the body."""
    modules = [*PRELOAD, *imports]
    head = f"import sys\nsys.path.insert(0, {HERE!r})\n" + "".join(f"import {m}\n" for m in modules)
    # sysconfig reads its data module on first use, which the binding makes
    # when it looks for the worker.
    head += "sysconfig.get_paths()\n"
    return head + drop + body


def call(module, function, *args, drop=BECOME_OTHER, timeout=None):
    """Runs `module.function(*args)` in a new process after `drop` and
    returns its result (passed back as JSON), or None when the child could
    not drop what it was asked to."""
    body = f"""
try:
    result = {module}.{function}(*json.loads(sys.argv[1]))
except BaseException:
    traceback.print_exc()
    sys.exit(1)
sys.stdout.write(json.dumps(result))
"""
    done = subprocess.run(
        [sys.executable, "-c", python_source(body, drop, [module]), json.dumps(args)],
        capture_output=True,
        text=True,
        timeout=timeout,
    )
    if done.returncode == CANNOT_DROP:
        return None
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


@contextlib.contextmanager
def until_released(body):
    """Another user's process that runs `body` (source that prints its
    report), ends its report and then waits, holding whatever it opened,
    until the block ends; the block gets the report's text."""
    tail = "\nsys.stdout.flush()\nos.close(1)\nsys.stdin.read()\n"
    child = subprocess.Popen(
        [sys.executable, "-c", python_source(body + tail)],
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    try:
        report = child.stdout.read()
        yield report
    finally:
        child.stdin.close()
        child.wait()
        errors = child.stderr.read()
        child.stdout.close()
        child.stderr.close()
    assert child.returncode == 0, errors
