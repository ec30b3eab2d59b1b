"""What jeq keeps of its own beside a workspace (the runtime directory, a
data directory, their locks, store, identity and blobs) is its owner's
alone whatever the umask, and no other user can take a lock that the
owner's runtime waits on."""

import fcntl
import os
import shutil
import stat
import subprocess
import sys
import tempfile

import pytest

from jeq import Runtime

OTHER_UID = 65534
# Long enough for a loaded machine; a lock held against the owner makes
# the owner wait for ever, which this turns into a failure.
OWNER_WORK_LIMIT_S = 120


def commits(rt, name, text):
    r = rt.preview(f"jeq_write('{name}', '{text}')")
    return rt.commit(r.transaction, 1).state


def modes(root, skip_below=()):
    """The permission bits of `root` and of every node below it but links,
    by path; nothing below a directory named in `skip_below`."""
    out = {".": stat.S_IMODE(os.lstat(root).st_mode)}
    for base, dirs, names in os.walk(root):
        for name in dirs + names:
            path = os.path.join(base, name)
            st = os.lstat(path)
            if not stat.S_ISLNK(st.st_mode):
                out[os.path.relpath(path, root)] = stat.S_IMODE(st.st_mode)
        dirs[:] = [d for d in dirs if d not in skip_below]
    return out


def not_owner_only(root, skip_below=()):
    """The nodes below `root` other than directories 0700 and files 0600."""
    return {
        path: oct(mode)
        for path, mode in modes(root, skip_below).items()
        if mode != (0o700 if os.path.isdir(os.path.join(root, path)) else 0o600)
    }


def open_runtime(ws, data):
    return Runtime.open(ws, data_directory=data) if data else Runtime.open(ws)


@pytest.fixture
def umask0():
    before = os.umask(0)
    try:
        yield
    finally:
        os.umask(before)


@pytest.mark.parametrize("form", ["default", "trusted"])
def test_nothing_of_jeqs_own_is_open_to_others_at_umask_zero(tmp_path, umask0, form):
    """A runtime directory and a data directory (the trusted one made with
    its parents) made, previewed into and committed to at umask 0: every
    directory is 0700 and every file 0600, while a workspace file a commit
    rewrites keeps its mode."""
    ws = tmp_path / "ws"
    ws.mkdir()
    (ws / "kept").write_text("old")
    os.chmod(ws / "kept", 0o664)
    data = tmp_path / "missing" / "parents" / "data" if form == "trusted" else None
    rt = open_runtime(ws, data)
    assert commits(rt, "kept", "new") == "committed"
    assert commits(rt, "made", "new") == "committed"
    assert rt.preview("jeq_write('pending', 'not yet')").transaction
    del rt
    open_runtime(ws, data)

    for place in [ws / ".jeq-runtime"] + ([data] if data else []):
        assert len(modes(place)) > 1, place
        assert not_owner_only(place) == {}, place
    assert stat.S_IMODE(os.stat(ws / "kept").st_mode) == 0o664
    assert (ws / "kept").read_text() == "new"
    assert not (ws / "pending").exists()


def test_a_commit_killed_at_umask_zero_leaves_only_owner_only_entries(tmp_path, umask0):
    """The transaction directory of a commit killed mid-way (its plan,
    journal, stage and quarantine) is the owner's alone; the nodes it
    quarantines are the workspace's and keep their modes, which recovery
    puts back."""
    from testhooks_support import hooks

    ws = tmp_path / "ws"
    ws.mkdir()
    for i in range(4):
        (ws / f"f{i}").write_text("old")
        os.chmod(ws / f"f{i}", 0o666)
    Runtime.open(ws)
    code = "jeq_mkdir('d')\n" + "".join(f"jeq_write('f{i}', 'new')\n" for i in range(4))
    assert hooks.commit_killed_at(str(ws), code, "OperationApplied(5)") == 0
    transactions = ws / ".jeq-runtime" / "transactions"
    (tx,) = os.listdir(transactions)
    assert {"plan", "journal", "stage", "quarantine"} <= set(os.listdir(transactions / tx))
    assert not_owner_only(ws / ".jeq-runtime", skip_below=("stage", "quarantine")) == {}
    quarantined = os.listdir(transactions / tx / "quarantine")
    assert quarantined
    assert {stat.S_IMODE(os.lstat(transactions / tx / "quarantine" / q).st_mode) for q in quarantined} == {0o666}

    rt = Runtime.open(ws)
    assert repr(rt) == "Runtime(engine='native', startup_recovered=1)"
    for i in range(4):
        assert (ws / f"f{i}").read_text() == "old"
        assert stat.S_IMODE(os.stat(ws / f"f{i}").st_mode) == 0o666
    assert not_owner_only(ws / ".jeq-runtime") == {}


def test_entries_an_earlier_version_left_open_are_narrowed_at_open(tmp_path):
    """Everything under a runtime directory, its data directory and a
    trusted data directory made 0777 (directories) and 0666 (files), as an
    earlier version left them at umask 0, is narrowed by the next open. A
    link at a name jeq narrows is never followed, and (as root) a file of
    another user's is left as it is without failing the open."""
    ws, data, outside = tmp_path / "ws", tmp_path / "data", tmp_path / "outside"
    ws.mkdir()
    outside.write_text("not jeq's")
    os.chmod(outside, 0o666)
    assert commits(Runtime.open(ws), "a", "1") == "committed"
    assert commits(Runtime.open(ws, data_directory=data), "b", "2") == "committed"
    places = (ws / ".jeq-runtime", data)
    for place in places:
        for path in [place, *place.rglob("*")]:
            os.chmod(path, 0o777 if path.is_dir() else 0o666)
    record = ws / ".jeq-runtime" / "data" / "workspace"
    record.unlink()
    record.symlink_to(outside)
    foreign = set()
    if os.geteuid() == 0:
        os.chown(data / "workspace", OTHER_UID, OTHER_UID)
        foreign = {str(data / "workspace")}

    Runtime.open(ws)
    assert commits(Runtime.open(ws, data_directory=data), "c", "3") == "committed"
    assert stat.S_IMODE(os.stat(outside).st_mode) == 0o666
    assert outside.read_text() == "not jeq's"
    left = {str(place / path) for place in places for path in not_owner_only(place)}
    assert left == foreign


# Run in a child that has become another user: opens each lock the owner's
# runtime takes (and each data directory, which an earlier version locked)
# for reading, the most another user could do, and holds an exclusive
# flock on whatever it could open. Writes one line per path to `out`.
def attack(paths, workspace, out):
    os.setgroups([])
    os.setgid(OTHER_UID)
    os.setuid(OTHER_UID)
    os.listdir(workspace)  # the workspace itself is open to this user
    held, report = [], []
    for path in paths:
        try:
            fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        except OSError as e:
            report.append(f"{path}: {os.strerror(e.errno)}")
            continue
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            held.append(fd)
            report.append(f"{path}: held")
        except OSError as e:
            report.append(f"{path}: {os.strerror(e.errno)}")
    os.write(out, ("\n".join(report) + "\n").encode())
    return held


OWNER = """
from jeq import Runtime
rt = Runtime.open({workspace!r}{data})
r = rt.preview("jeq_write('after', 'owner')")
print(rt.commit(r.transaction, 1).state)
"""


@pytest.fixture
def shared_dir():
    """A directory another user can reach (pytest's own is the owner's)."""
    d = tempfile.mkdtemp(prefix="jeq-owner-only-")
    os.chmod(d, 0o755)
    try:
        yield d
    finally:
        shutil.rmtree(d, ignore_errors=True)


@pytest.mark.skipif(os.geteuid() != 0, reason="needs root to run a process as another user")
@pytest.mark.parametrize("form", ["default", "trusted"])
def test_another_user_cannot_hold_a_lock_the_owner_waits_on(shared_dir, form):
    """Another user who may read the workspace tries every lock the owner's
    runtime waits on while it holds it; the owner's open, preview and
    commit in the meantime end without waiting on that user."""
    ws = os.path.join(shared_dir, "ws")
    os.mkdir(ws, 0o755)
    with open(os.path.join(ws, "readable"), "w") as f:
        f.write("anyone may read this workspace")
    runtime_dir = os.path.join(ws, ".jeq-runtime")
    data = os.path.join(shared_dir, "data") if form == "trusted" else os.path.join(runtime_dir, "data")
    if form == "trusted":
        os.mkdir(data, 0o755)  # the caller's own, as open as the workspace
    assert commits(open_runtime(ws, data if form == "trusted" else None), "before", "x") == "committed"
    paths = [
        os.path.join(runtime_dir, "commit.lock"),
        runtime_dir,
        os.path.join(runtime_dir, "transactions"),
        data,
        os.path.join(data, "transactions.lock"),
        os.path.join(data, "binding.lock"),
        os.path.join(data, "reservations"),
    ]
    for path in paths:
        assert os.path.exists(path), path

    report_r, report_w = os.pipe()
    release_r, release_w = os.pipe()
    child = os.fork()
    if child == 0:
        status = 1
        try:
            os.close(report_r)
            os.close(release_w)
            attack(paths, ws, report_w)
            os.close(report_w)
            os.read(release_r, 1)
            status = 0
        finally:
            os._exit(status)
    os.close(report_w)
    os.close(release_r)
    try:
        with os.fdopen(report_r) as reader:
            report = reader.read().splitlines()
        assert len(report) == len(paths), report
        assert [line for line in report if line.endswith(": held")] == []
        owner = subprocess.run(
            [
                sys.executable,
                "-c",
                OWNER.format(workspace=ws, data=f", data_directory={data!r}" if form == "trusted" else ""),
            ],
            capture_output=True,
            text=True,
            timeout=OWNER_WORK_LIMIT_S,
        )
        assert owner.returncode == 0, owner.stderr
        assert owner.stdout.strip() == "committed"
    finally:
        os.close(release_w)
        _, status = os.waitpid(child, 0)
    assert status == 0
    with open(os.path.join(ws, "after")) as f:
        assert f.read() == "owner"


@pytest.mark.parametrize("form", ["default", "trusted"])
def test_a_lock_held_on_the_data_directory_itself_stalls_nothing(tmp_path, form):
    """Binders take turns on a lock file of their own: an exclusive flock on
    the data directory (which any reader of it could take) leaves the
    owner's open, preview and commit free to go on."""
    ws = tmp_path / "ws"
    ws.mkdir()
    data = tmp_path / "data" if form == "trusted" else ws / ".jeq-runtime" / "data"
    assert commits(open_runtime(ws, data if form == "trusted" else None), "before", "x") == "committed"
    held = os.open(data, os.O_RDONLY | os.O_DIRECTORY)
    try:
        fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
        owner = subprocess.run(
            [
                sys.executable,
                "-c",
                OWNER.format(workspace=str(ws), data=f", data_directory={str(data)!r}" if form == "trusted" else ""),
            ],
            capture_output=True,
            text=True,
            timeout=OWNER_WORK_LIMIT_S,
        )
    finally:
        os.close(held)
    assert owner.returncode == 0, owner.stderr
    assert owner.stdout.strip() == "committed"
    assert (ws / "after").read_text() == "owner"
