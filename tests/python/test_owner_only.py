"""What jeq keeps of its own beside a workspace (the runtime directory, a
data directory, their locks, store, identity and blobs) is its owner's
alone whatever the umask, and no other user can take a lock that the
owner's runtime waits on."""

import contextlib
import fcntl
import os
import pathlib
import re
import shutil
import stat
import subprocess
import sys

import pytest

import jeq
import user_support
from jeq import Runtime

OTHER_UID = user_support.OTHER_UID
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
    link at a name jeq narrows is never followed."""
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

    Runtime.open(ws)
    assert commits(Runtime.open(ws, data_directory=data), "c", "3") == "committed"
    assert stat.S_IMODE(os.stat(outside).st_mode) == 0o666
    assert outside.read_text() == "not jeq's"
    assert {str(place / path) for place in places for path in not_owner_only(place)} == set()


# Run by another user's process: opens each lock the owner's runtime takes
# (and each data directory, which an earlier version locked) for reading,
# the most another user could do, and holds an exclusive flock on whatever
# it could open. Prints one line per path.
ATTACK = """
os.listdir({workspace!r})  # the workspace itself is open to this user
held, report = [], []
for path in {paths!r}:
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    except OSError as e:
        report.append(f"{{path}}: {{os.strerror(e.errno)}}")
        continue
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        held.append(fd)
        report.append(f"{{path}}: held")
    except OSError as e:
        report.append(f"{{path}}: {{os.strerror(e.errno)}}")
print("\\n".join(report))
"""


OWNER = """
from jeq import Runtime
rt = Runtime.open({workspace!r}{data})
r = rt.preview("jeq_write('after', 'owner')")
print(rt.commit(r.transaction, 1).state)
"""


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

    with user_support.until_released(ATTACK.format(workspace=ws, paths=paths)) as text:
        report = text.splitlines()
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


# Nodes another user made first, or another name shares. The owner's runtime
# uses none of them: it sets one aside where the place is jeq's own and what
# it held can be made anew, and otherwise refuses, naming the node and its
# owner, without waiting on any lock.

needs_root = pytest.mark.skipif(
    os.geteuid() != 0, reason="needs root to make nodes another user owns and to run a process as that user"
)

OWNER_TRIES = """
import sys
import jeq
try:
    rt = jeq.Runtime.open({workspace!r}{data})
except jeq.JeqRuntimeError as e:
    print(e)
    sys.exit(3)
r = rt.preview("jeq_write('after', 'owner')")
print(rt.commit(r.transaction, 1).state)
"""


def owner_tries(ws, data=None):
    """The owner's open, preview and commit in a process of its own; the
    bounded wait fails the test where the owner would wait for ever."""
    source = OWNER_TRIES.format(workspace=str(ws), data=f", data_directory={str(data)!r}" if data else "")
    done = subprocess.run(
        [sys.executable, "-c", source], capture_output=True, text=True, timeout=OWNER_WORK_LIMIT_S
    )
    assert done.returncode in (0, 3), done.stderr
    return done.returncode == 0, done.stdout.strip()


def give_to_other(path):
    for base, dirs, names in os.walk(path):
        for name in dirs + names:
            os.lchown(os.path.join(base, name), OTHER_UID, OTHER_UID)
    os.lchown(path, OTHER_UID, OTHER_UID)


# Run by another user's process: an exclusive flock on each path, held
# until the process is released.
HOLD = """
held = []
for path in {paths!r}:
    held.append(os.open(path, os.O_RDONLY | os.O_NONBLOCK))
    fcntl.flock(held[-1], fcntl.LOCK_EX | fcntl.LOCK_NB)
print("held")
"""


@contextlib.contextmanager
def held_by_other(paths):
    """Another user's process holding an exclusive flock on each of `paths`
    (files of theirs) until the block ends."""
    with user_support.until_released(HOLD.format(paths=[str(p) for p in paths])) as report:
        assert report == "held\n"
        yield


def state_of(path):
    """Identity, owner, mode, link count and content of a node."""
    st = os.lstat(path)
    content = None
    if stat.S_ISREG(st.st_mode):
        with open(path, "rb") as f:
            content = f.read()
    elif stat.S_ISDIR(st.st_mode):
        content = sorted(os.listdir(path))
    return (st.st_ino, st.st_uid, stat.S_IMODE(st.st_mode), st.st_nlink, content)


def used_nodes_are_the_owners(*places):
    """Every node under the places but what was set aside is the caller's,
    and every regular file among them has one name."""
    bad = {}
    for place in places:
        for base, dirs, names in os.walk(place):
            dirs[:] = [d for d in dirs if ".displaced" not in d]
            for name in [".", *dirs, *names]:
                if ".displaced" in name:
                    continue
                path = os.path.normpath(os.path.join(base, name))
                st = os.lstat(path)
                if st.st_uid != os.geteuid() or (stat.S_ISREG(st.st_mode) and st.st_nlink != 1):
                    bad[path] = (st.st_uid, st.st_nlink)
    return bad


def made_wide(*places):
    """As an earlier version left them at umask 0."""
    for place in places:
        for path in [place, *place.rglob("*")]:
            os.chmod(path, 0o777 if path.is_dir() else 0o666)


@needs_root
@pytest.mark.parametrize("lock_held", [True, False])
def test_a_data_directory_another_user_made_first_is_refused(shared_dir, lock_held):
    """The host names a data directory that does not exist yet in a sticky
    directory every user may write; another user makes it first (0777,
    with a binding lock of theirs, held or not), or makes its parent. The
    owner's open is refused naming that directory and its owner, puts
    nothing in it and waits on nothing."""
    sticky = os.path.join(shared_dir, "tmp")
    os.mkdir(sticky)
    os.chmod(sticky, 0o1777)
    ws = os.path.join(shared_dir, "ws")
    os.mkdir(ws)
    data = os.path.join(sticky, "data")
    os.mkdir(data)
    os.chmod(data, 0o777)
    lock = os.path.join(data, "binding.lock")
    with open(lock, "w"):
        pass
    os.chmod(lock, 0o666)
    give_to_other(data)
    before = state_of(data), state_of(lock)
    with held_by_other([lock] if lock_held else []):
        ok, said = owner_tries(ws, data)
    assert not ok
    assert data in said and "uid 65534" in said, said
    assert (state_of(data), state_of(lock)) == before

    parent = os.path.join(sticky, "theirs")
    os.mkdir(parent)
    os.chmod(parent, 0o777)
    give_to_other(parent)
    ok, said = owner_tries(ws, os.path.join(parent, "data"))
    assert not ok
    assert parent in said and "uid 65534" in said, said
    assert os.listdir(parent) == []


@needs_root
@pytest.mark.parametrize("form", ["default", "trusted"])
def test_a_runtime_directory_another_user_made_first_is_refused(shared_dir, form):
    """In a workspace every user may write, another user makes
    ".jeq-runtime" first and holds a lock on a "commit.lock" of theirs. The
    owner's open is refused naming the directory and its owner, without
    waiting, and changes nothing there (nor makes a trusted data
    directory)."""
    ws = os.path.join(shared_dir, "ws")
    os.mkdir(ws)
    os.chmod(ws, 0o777)
    runtime_dir = os.path.join(ws, ".jeq-runtime")
    os.mkdir(runtime_dir)
    os.chmod(runtime_dir, 0o777)
    lock = os.path.join(runtime_dir, "commit.lock")
    with open(lock, "w"):
        pass
    os.chmod(lock, 0o666)
    give_to_other(runtime_dir)
    data = os.path.join(shared_dir, "data") if form == "trusted" else None
    before = state_of(runtime_dir), state_of(lock)
    with held_by_other([lock]):
        ok, said = owner_tries(ws, data)
    assert not ok
    assert runtime_dir in said and "uid 65534 (nobody)" in said, said
    assert (state_of(runtime_dir), state_of(lock)) == before
    assert data is None or not os.path.exists(data)
    assert not os.path.exists(os.path.join(ws, "after"))


# (place, name, what the other user plants, whether they hold its lock,
# what the owner's open does with it)
PLANTED = [
    ("runtime", "commit.lock", "empty file", True, "set aside"),
    ("runtime", "transactions", "empty directory", False, "set aside"),
    ("data", "binding.lock", "empty file", True, "set aside"),
    ("data", "reservations", "empty directory", False, "set aside"),
    ("data", "transactions.alt.jeq", "empty file", False, "set aside"),
    ("data", "transactions.lock", "copy", True, "refused"),
    ("data", "transactions.jeq", "copy", False, "refused"),
    ("data", "blobs", "copy", False, "refused"),
]


@needs_root
@pytest.mark.parametrize("form", ["default", "trusted"])
@pytest.mark.parametrize("place,name,planted,held,outcome", PLANTED)
def test_nodes_another_user_planted_in_a_wide_runtime(shared_dir, form, place, name, planted, held, outcome):
    """After an earlier version left the runtime and data directories wide,
    another user puts a node of theirs at one of jeq's names (an empty one,
    or a copy of the owner's) and may hold its lock. The owner's open never
    waits on it: a lock, an empty store file or a directory that holds
    nothing is set aside unchanged and made anew, and the open commits with
    nodes of the owner's only; a store file or blob root that holds
    anything (it could be the owner's records) is refused, naming it and
    its owner."""
    tmp_path = pathlib.Path(shared_dir)
    ws = tmp_path / "ws"
    ws.mkdir()
    data = tmp_path / "data" if form == "trusted" else None
    assert commits(open_runtime(ws, data), "before", "x") == "committed"
    runtime_dir = ws / ".jeq-runtime"
    data_dir = data or runtime_dir / "data"
    if name == "transactions.alt.jeq":
        (data_dir / name).touch()
    made_wide(runtime_dir, data_dir)
    node = (runtime_dir if place == "runtime" else data_dir) / name
    if planted == "copy":
        copy = tmp_path / "copy"
        (shutil.copytree if node.is_dir() else shutil.copy2)(node, copy)
        (shutil.rmtree if node.is_dir() else os.unlink)(node)
        os.rename(copy, node)
    else:
        (shutil.rmtree if node.is_dir() else os.unlink)(node)
        node.mkdir() if planted == "empty directory" else node.touch()
    give_to_other(node)
    before = state_of(node)

    with held_by_other([node] if held else []):
        ok, said = owner_tries(ws, data)
    if outcome == "refused":
        assert not ok
        assert str(node) in said and "uid 65534" in said, said
        assert state_of(node) == before
        return
    assert ok and said == "committed", said
    assert state_of(node.with_name(name + ".displaced")) == before
    assert used_nodes_are_the_owners(runtime_dir, data_dir) == {}
    assert (ws / "after").read_text() == "owner"


# (place, name, what the open does with the name another name shares)
LINKED = [
    ("runtime", "commit.lock", "set aside"),
    ("runtime", "workspace-id", "copied"),
    ("data", "binding.lock", "set aside"),
    ("data", "workspace", "copied"),
    ("data", "transactions.lock", "refused"),
    ("data", "transactions.jeq", "refused"),
]


@pytest.mark.parametrize("place,name,outcome", LINKED)
def test_a_runtime_name_another_name_shares_is_never_changed(tmp_path, place, name, outcome):
    """A file at one of jeq's names that has a further name outside the
    runtime (a hard link, left 0644 or 0666) keeps its mode and content:
    a lock is set aside and made anew, the identity and its record are
    copied into a file of their own, and a store file is refused, naming
    it and its links."""
    ws = tmp_path / "ws"
    ws.mkdir()
    assert commits(Runtime.open(ws), "before", "x") == "committed"
    runtime_dir = ws / ".jeq-runtime"
    node = (runtime_dir if place == "runtime" else runtime_dir / "data") / name
    identity = (runtime_dir / "workspace-id").read_bytes()
    for mode in (0o644, 0o666):
        outside = tmp_path / f"outside-{mode:o}"
        os.link(node, outside)
        os.chmod(outside, mode)
        before = state_of(outside)
        if outcome == "refused":
            with pytest.raises(jeq.JeqRuntimeError, match=f"{re.escape(str(node))}: a file with 2 links"):
                Runtime.open(ws)
            assert state_of(outside) == before
            os.unlink(outside)
            continue
        assert commits(Runtime.open(ws), f"after-{mode:o}", "y") == "committed"
        # The same file, mode and content; only its runtime name is gone.
        assert state_of(outside)[:3] + state_of(outside)[4:] == before[:3] + before[4:]
        assert os.stat(node).st_nlink == 1 and stat.S_IMODE(os.stat(node).st_mode) == 0o600
        if outcome == "copied":
            assert node.read_bytes() == outside.read_bytes()
            assert os.stat(outside).st_nlink == 1
        else:
            assert state_of(node.with_name(name + ".displaced" + ("" if mode == 0o644 else ".1")))[0] == before[0]
    assert (runtime_dir / "workspace-id").read_bytes() == identity


@needs_root
@pytest.mark.parametrize("what", ["workspace", "workspace and runtime", "data directory"])
def test_root_leaves_nothing_in_another_users_workspace(tmp_path, what):
    """Root opening a workspace (or a data directory) another user owns is
    refused, naming that user, and adds or changes nothing there: what it
    made would be root's and of no use to the owner."""
    ws, data = tmp_path / "ws", tmp_path / "data"
    ws.mkdir()
    (ws / "theirs").write_text("kept")
    if what == "workspace and runtime":
        assert commits(Runtime.open(ws), "made", "x") == "committed"
    if what == "data directory":
        data.mkdir()
        give_to_other(data)
        place = data
    else:
        give_to_other(ws)
        place = ws
    before = {path: state_of(path) for path in [place, *place.rglob("*")]}
    with pytest.raises(jeq.JeqRuntimeError, match=f"{re.escape(str(place))}.*uid 65534 \\(nobody\\)"):
        Runtime.open(ws, data_directory=data) if what == "data directory" else Runtime.open(ws)
    assert {path: state_of(path) for path in [place, *place.rglob("*")]} == before


def test_displaced_names_have_no_bound(tmp_path):
    """With ".displaced" and ".displaced.1" to ".displaced.1000" taken, a
    directory at the workspace identity's name still goes aside (to
    ".displaced.1001") and the workspace opens and commits."""
    ws = tmp_path / "ws"
    ws.mkdir()
    Runtime.open(ws)
    runtime_dir = ws / ".jeq-runtime"
    (runtime_dir / "workspace-id.displaced").mkdir()
    for n in range(1, 1001):
        (runtime_dir / f"workspace-id.displaced.{n}").mkdir()
    (runtime_dir / "workspace-id").unlink()
    (runtime_dir / "workspace-id").mkdir()
    (runtime_dir / "workspace-id" / "kept").write_text("host's")
    assert commits(Runtime.open(ws), "a", "1") == "committed"
    assert (runtime_dir / "workspace-id.displaced.1001" / "kept").read_text() == "host's"
    assert (runtime_dir / "workspace-id").is_file()
