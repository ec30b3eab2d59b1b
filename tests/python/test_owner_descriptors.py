"""A file of jeq's own that an earlier version left open to other users
(0644, or 0666 at umask 0) may be held open by another user through a
descriptor opened then, which no mode change takes back. The owner's open
replaces every such lock and record file by an owner-only one: a lock held
through an old descriptor is never waited on, and what is written or read
through one reaches only a file nobody uses any more."""

import json
import os
import shutil
import stat
import subprocess
import sys

import pytest

OTHER_UID = 65534
# Long enough for a loaded machine; an owner waiting for ever on a lock
# another user holds fails the test here instead of hanging it.
OWNER_WORK_LIMIT_S = 120

needs_root = pytest.mark.skipif(
    os.geteuid() != 0, reason="needs root to run a process as another user beside the owner"
)

# The owner's work, in a process of its own: opens the runtime, reads the
# state of each transaction it is given, and previews and commits one write
# of `name`.
OWNER = r"""
import json, sys
from jeq import Runtime
ws, data, name, known = sys.argv[1], sys.argv[2], sys.argv[3], json.loads(sys.argv[4])
rt = Runtime.open(ws, data_directory=data) if data else Runtime.open(ws)
states = {tx: str(rt.transaction_state(tx)) for tx in known}
r = rt.preview(f"jeq_write({name!r}, 'owner')")
print(json.dumps({"states": states, "tx": r.transaction, "state": str(rt.commit(r.transaction, 1).state)}))
"""

# Another user's process: opens each path (for writing where the mode lets
# it), locks it at once when told "before", and says so; on a line on
# stdin it locks what it has not, reads each file whole, then writes over
# its start, and reports; it keeps its locks until stdin ends.
OTHER = r"""
import fcntl, json, os, sys
lock_first, paths = sys.argv[1] == "before", sys.argv[2:]
fds = {}
for p in paths:
    try:
        fds[p] = os.open(p, os.O_RDWR)
    except PermissionError:
        fds[p] = os.open(p, os.O_RDONLY)
    if lock_first:
        fcntl.flock(fds[p], fcntl.LOCK_EX | fcntl.LOCK_NB)
print("opened", flush=True)
sys.stdin.readline()
report = {}
for p, fd in fds.items():
    r = {"inode": os.fstat(fd).st_ino}
    if not lock_first:
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            r["lock"] = "held"
        except OSError as e:
            r["lock"] = e.strerror
    r["read"] = os.pread(fd, 1 << 20, 0).hex()
    try:
        os.pwrite(fd, b"FORGED" * 16, 0)
        r["write"] = "written"
    except OSError as e:
        r["write"] = e.strerror
    report[p] = r
print(json.dumps(report), flush=True)
sys.stdin.read()
"""


def owner(ws, data, name, known=()):
    """The owner's work; the bounded wait fails the test where the owner
    would wait for ever."""
    done = subprocess.run(
        [sys.executable, "-c", OWNER, str(ws), str(data or ""), name, json.dumps(list(known))],
        capture_output=True,
        text=True,
        timeout=OWNER_WORK_LIMIT_S,
    )
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def runnable_by_others(path):
    """True when a user of no group of the owner's may run `path`."""
    real = os.path.realpath(path)
    if not os.path.isfile(real) or not os.stat(real).st_mode & 0o001:
        return False
    parent = os.path.dirname(real)
    while True:
        if not os.stat(parent).st_mode & 0o001:
            return False
        if parent == "/":
            return True
        parent = os.path.dirname(parent)


def other_python():
    """An interpreter the other user may run: this one, else the system's."""
    for candidate in (sys.executable, shutil.which("python3", path="/usr/bin:/bin")):
        if candidate and runnable_by_others(candidate):
            return candidate
    pytest.skip("no Python interpreter another user may run")


def other_user(lock_first, paths):
    """Another user's process holding `paths` open, started with its ids set
    before it runs (never a fork of this threaded process)."""
    child = subprocess.Popen(
        [other_python(), "-c", OTHER, "before" if lock_first else "after", *paths],
        env={"PATH": "/usr/bin:/bin"},
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        user=OTHER_UID,
        group=OTHER_UID,
        extra_groups=[],
    )
    line = child.stdout.readline()
    if line != "opened\n":
        child.kill()
        raise AssertionError(f"the other user's process failed: {line}{child.stderr.read()}")
    return child


def made_wide(places, file_mode):
    """As an earlier version left them: directories searchable by all,
    files `file_mode`."""
    dir_mode = 0o777 if file_mode & 0o002 else 0o755
    for place in places:
        os.chmod(place, dir_mode)
        for base, dirs, names in os.walk(place):
            for name in dirs:
                os.chmod(os.path.join(base, name), dir_mode)
            for name in names:
                os.chmod(os.path.join(base, name), file_mode)


def file_bytes(path):
    with open(path, "rb") as f:
        return f.read()


@needs_root
@pytest.mark.parametrize("form", ["default", "trusted"])
@pytest.mark.parametrize("file_mode", [0o644, 0o666], ids=["0644", "0666"])
@pytest.mark.parametrize("lock_first", [True, False], ids=["locked-before-open", "locked-after-open"])
def test_descriptors_opened_while_files_were_open_take_nothing(shared_dir, form, file_mode, lock_first):
    """Another user opened every lock and record file of a runtime, and
    blobs, while they were open to others, and locks each (before the
    owner's open, or only after it), reads it and writes over it. The
    owner's opens and commits never wait on those locks; later opens find every record
    intact, the names hold new owner-only files, and what the other user
    reads through the old descriptors is what the files held before the
    owner's open, nothing the owner wrote since."""
    ws = os.path.join(shared_dir, "ws")
    os.mkdir(ws, 0o755)
    runtime_dir = os.path.join(ws, ".jeq-runtime")
    data = os.path.join(shared_dir, "data") if form == "trusted" else None
    data_dir = data or os.path.join(runtime_dir, "data")
    first = owner(ws, data, "first")
    assert first["state"] == "committed", first
    known = {first["tx"]: first["state"]}

    paths = [os.path.join(runtime_dir, name) for name in ("commit.lock", "workspace-id")] + [
        os.path.join(data_dir, name)
        for name in ("binding.lock", "transactions.lock", "transactions.jeq", "transactions.alt.jeq", "workspace")
        if os.path.exists(os.path.join(data_dir, name))
    ]
    assert len(paths) >= 6, paths
    blobs = sorted(os.path.join(b, n) for b, _, names in os.walk(os.path.join(data_dir, "blobs")) for n in names)
    assert blobs
    paths += blobs[:2]
    made_wide([runtime_dir] + ([data] if data else []), file_mode)
    before = {path: file_bytes(path) for path in paths}

    other = other_user(lock_first, paths)
    try:
        second = owner(ws, data, "second", known)
        assert second["states"] == known
        known[second["tx"]] = second["state"]
        other.stdin.write("go\n")
        other.stdin.flush()
        report = json.loads(other.stdout.readline())
        # The other user now holds every old file's lock and wrote over
        # every one it could write.
        third = owner(ws, data, "third", known)
        assert third["states"] == known
        known[third["tx"]] = third["state"]
    finally:
        other.stdin.close()
        other.wait(timeout=OWNER_WORK_LIMIT_S)

    assert {t["write"] for t in report.values()} == {"written" if file_mode == 0o666 else "Bad file descriptor"}
    for path in paths:
        assert bytes.fromhex(report[path]["read"]) == before[path], path
        st = os.lstat(path)
        assert st.st_ino != report[path]["inode"], path
        assert (st.st_uid, stat.S_IMODE(st.st_mode), st.st_nlink) == (0, 0o600, 1), path
        assert b"FORGED" not in file_bytes(path), path
    assert owner(ws, data, "fourth", known)["states"] == known
    for name in ("first", "second", "third", "fourth"):
        with open(os.path.join(ws, name)) as f:
            assert f.read() == "owner"
    leftovers = [n for place in (runtime_dir, data_dir) for n in os.listdir(place) if ".taking-back" in n]
    assert leftovers == []


RACER = r"""
import json, sys
from jeq import Runtime
ws, tag, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
sys.stdin.readline()
rt = Runtime.open(ws)
done = []
for i in range(count):
    r = rt.preview(f"jeq_write('{tag}-{i}', '{tag}')")
    done.append([r.transaction, str(rt.commit(r.transaction, 1).state)])
print(json.dumps(done))
"""


def test_owner_opens_racing_over_a_wide_store_lose_no_record(tmp_path):
    """Two of the owner's processes open the same runtime at once while its
    lock and store files are open to others, both taking them back, and
    commit: every record either wrote, and every one before, is still
    there for a later open."""
    ws = tmp_path / "ws"
    ws.mkdir()
    known = {}
    for i in range(3):
        made = owner(ws, None, f"seed-{i}")
        known[made["tx"]] = made["state"]
    for round_ in range(4):
        made_wide([ws / ".jeq-runtime"], 0o666 if round_ % 2 else 0o644)
        racers = [
            subprocess.Popen(
                [sys.executable, "-c", RACER, str(ws), f"r{round_}{side}", "3"],
                stdin=subprocess.PIPE,
                stdout=subprocess.PIPE,
                stderr=subprocess.PIPE,
                text=True,
            )
            for side in "ab"
        ]
        # Both are loaded before either opens, so that their opens meet.
        for racer in racers:
            racer.stdin.write("go\n")
            racer.stdin.flush()
        for racer in racers:
            out, errs = racer.communicate(timeout=OWNER_WORK_LIMIT_S)
            assert racer.returncode == 0, errs
            for tx, state in json.loads(out):
                known[tx] = state
    assert len(known) == 3 + 4 * 2 * 3
    check = owner(ws, None, "check", known)
    assert check["states"] == known
    assert set(known.values()) == {"committed"}
    for round_ in range(4):
        for side in "ab":
            for i in range(3):
                assert (ws / f"r{round_}{side}-{i}").read_text() == f"r{round_}{side}"
    assert [n for n in os.listdir(ws / ".jeq-runtime" / "data") if ".taking-back" in n] == []
