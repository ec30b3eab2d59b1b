"""Below the runtime's top-level names, every node a runtime reads, undoes,
removes or keeps by is the caller's own: a transaction directory (or its
plan, journal, stage, quarantine or a staged node) another user owns is
refused, naming it and its owner, and nothing in it or in the workspace
changes; a `kept` place another user made first never receives an
original; and another user's blob no longer decides what can be stored or
committed. The other user is a process started as uid 65534."""

import os
import pathlib
import shutil
import stat
import subprocess
import sys

import pytest

from jeq import JeqRuntimeError, Runtime

OTHER_UID = 65534
ROOT_ONLY = pytest.mark.skipif(os.geteuid() != 0, reason="needs root to make nodes another user owns")
REWRITES = 4
REWRITE_ALL = "".join(f"jeq_write('f{i}', 'new')\n" for i in range(REWRITES))
# Operations 0 to 3 move the originals aside, 4 to 7 put the new files in
# place: killed after the 6th, every original is in quarantine and f0 and
# f1 hold new files.
KILLED_AT = "OperationApplied(5)"


def give_to_other(path):
    for base, dirs, names in os.walk(path):
        for name in dirs + names:
            os.lchown(os.path.join(base, name), OTHER_UID, OTHER_UID)
    os.lchown(path, OTHER_UID, OTHER_UID)


# The interpreter and its library may lie where only the owner can reach
# them: the new process starts as the owner, loads what the scripts use, and
# becomes the other user before it does anything else.
BECOME_OTHER = (
    f"import os, shutil, sys\nos.setgroups([])\nos.setgid({OTHER_UID})\nos.setuid({OTHER_UID})\n"
)


def other_process(source, *args, **popen):
    """A new process running Python `source` as uid 65534."""
    return subprocess.Popen([sys.executable, "-c", BECOME_OTHER + source, *map(str, args)], text=True, **popen)


def as_other(source, *args):
    """Runs Python `source` as uid 65534 to its end; its output."""
    child = other_process(source, *args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, errors = child.communicate(timeout=120)
    assert child.returncode == 0, errors
    return out


def snapshot(root):
    """Identity, owner, mode and content of every node below `root`, by
    path; links are never followed."""
    out = {}
    for base, dirs, names in os.walk(root):
        for name in [".", *dirs, *names]:
            path = os.path.normpath(os.path.join(base, name))
            st = os.lstat(path)
            content = None
            if stat.S_ISREG(st.st_mode):
                with open(path, "rb") as f:
                    content = f.read()
            elif stat.S_ISLNK(st.st_mode):
                content = os.readlink(path)
            out[os.path.relpath(path, root)] = (st.st_ino, st.st_uid, stat.S_IMODE(st.st_mode), content)
    return out


def workspace_state(ws):
    return {p: s for p, s in snapshot(ws).items() if p != "." and not p.startswith(".jeq-runtime")}


def killed_commit(ws, hooks):
    """A workspace of 4 files and a commit rewriting them all, killed with
    every original in quarantine; the transaction directory's path and the
    files' text before."""
    ws.mkdir()
    for i in range(REWRITES):
        (ws / f"f{i}").write_text("old")
    Runtime.open(ws)
    assert hooks.commit_killed_at(str(ws), REWRITE_ALL, KILLED_AT) == 0
    transactions = ws / ".jeq-runtime" / "transactions"
    (tx,) = os.listdir(transactions)
    assert (ws / "f0").read_text() == "new"
    return transactions / tx


def texts(ws):
    return {f"f{i}": (ws / f"f{i}").read_text() for i in range(REWRITES)}


def refused_open(ws):
    with pytest.raises(JeqRuntimeError) as refused:
        Runtime.open(ws)
    return str(refused.value)


# What of a killed commit's transaction directory is handed to the other
# user: the node the refusal names, relative to the directory.
HANDED_OVER = {
    "the whole directory": ".",
    "its plan": "plan",
    "its journal": "journal",
    "its stage": "stage",
    "its quarantine": "quarantine",
    "a staged node": "stage/*",
}


@ROOT_ONLY
@pytest.mark.parametrize("what", list(HANDED_OVER))
def test_a_transaction_directory_another_user_owns_is_refused_and_left(tmp_path, hooks, what):
    """Recovery reads, undoes and removes nothing by a transaction directory
    that another user owns or holds a node of: the open is refused naming
    that node and its owner, and neither the workspace nor the directory
    changes. Handed back, the same commit recovers whole."""
    ws = tmp_path / "ws"
    tx = killed_commit(ws, hooks)
    node = HANDED_OVER[what]
    if node == "stage/*":
        node = "stage/" + sorted(os.listdir(tx / "stage"))[0]
        os.lchown(tx / node, OTHER_UID, OTHER_UID)
    else:
        give_to_other(tx / node)
    before_ws, before_tx = workspace_state(ws), snapshot(tx)

    said = refused_open(ws)
    named = os.path.normpath(os.path.join(".jeq-runtime/transactions", tx.name, node))
    assert f"{named}: owned by uid 65534 (nobody)" in said, said
    assert "have uid 65534 (nobody) remove it" in said, said
    assert workspace_state(ws) == before_ws
    assert snapshot(tx) == before_tx

    # Given back, nothing was lost: the originals come back.
    for base, dirs, names in os.walk(tx):
        for name in dirs + names:
            os.lchown(os.path.join(base, name), 0, 0)
    os.lchown(tx, 0, 0)
    assert repr(Runtime.open(ws)) == "Runtime(engine='native', startup_recovered=1)"
    assert texts(ws) == {f"f{i}": "old" for i in range(REWRITES)}


FORGE = r"""
import shutil, sys
shutil.copytree(sys.argv[1], sys.argv[2], symlinks=True)
"""


@ROOT_ONLY
def test_a_transaction_directory_another_user_forged_changes_nothing(shared_dir, hooks):
    """While an earlier version left "transactions" open, the other user
    puts there a transaction directory of theirs whose plan and journal name
    the owner's files (copied from a real commit of the owner's, already
    recovered): the owner's open does nothing to those files and refuses,
    naming the directory and its owner, and so does a commit of a runtime
    opened before."""
    base = os.path.join(shared_dir, "w")
    os.mkdir(base)
    os.chmod(base, 0o755)
    ws = pathlib.Path(base) / "ws"
    tx = killed_commit(ws, hooks)
    template = os.path.join(shared_dir, "template")
    shutil.copytree(tx, template, symlinks=True)
    give_to_other(template)
    rt = Runtime.open(ws)
    assert repr(rt) == "Runtime(engine='native', startup_recovered=1)"
    assert not tx.exists()
    runtime = ws / ".jeq-runtime"
    for wide in (runtime, runtime / "transactions"):
        os.chmod(wide, 0o777)
    as_other(FORGE, template, tx)
    before_ws, before_tx = workspace_state(ws), snapshot(tx)
    named = f".jeq-runtime/transactions/{tx.name}: owned by uid 65534 (nobody)"

    # A commit of the runtime already open settles what it finds first.
    r = rt.preview("jeq_write('f0', 'later')")
    with pytest.raises(JeqRuntimeError) as refused:
        rt.commit(r.transaction, 1)
    assert named in str(refused.value), str(refused.value)
    said = refused_open(ws)
    assert named in said, said
    assert workspace_state(ws) == before_ws
    assert texts(ws) == {f"f{i}": "old" for i in range(REWRITES)}
    assert snapshot(tx) == before_tx


@ROOT_ONLY
def test_an_original_another_user_owns_is_still_put_back(tmp_path, hooks):
    """The quarantine holds the workspace's own originals, whoever owns
    them: a killed commit that rewrote another user's file still puts that
    file back, the other user's, on the next open."""
    ws = tmp_path / "ws"
    ws.mkdir()
    for i in range(REWRITES):
        (ws / f"f{i}").write_text("old")
    os.chown(ws / "f2", OTHER_UID, OTHER_UID)
    before = workspace_state(ws)
    Runtime.open(ws)
    assert hooks.commit_killed_at(str(ws), REWRITE_ALL, KILLED_AT) == 0
    assert repr(Runtime.open(ws)) == "Runtime(engine='native', startup_recovered=1)"
    assert workspace_state(ws) == before


# A process of the other user's that opened its directory while it could,
# waits, then lists it through that handle and tries to put its own bytes
# in place of whatever it finds there.
HOLDER = r"""
import os, sys
fd = os.open(sys.argv[1], os.O_RDONLY | os.O_DIRECTORY)
print("ready", flush=True)
sys.stdin.readline()
found = []
for base, dirs, names, dfd in os.fwalk(dir_fd=fd):
    for name in names:
        rel = os.path.normpath(os.path.join(base, name))
        found.append(rel)
        try:
            with open(os.open(rel, os.O_WRONLY | os.O_TRUNC, dir_fd=fd), "w") as f:
                f.write("FORGED")
        except OSError:
            pass
print(sorted(found), flush=True)
"""


@ROOT_ONLY
@pytest.mark.parametrize("place", ["kept", "kept/{tx}"])
@pytest.mark.parametrize("holds", ["nothing", "a file"])
def test_a_kept_place_another_user_made_first_receives_nothing(shared_dir, hooks, place, holds):
    """Recovery must keep an original aside (the host saved its own f0 over
    the commit's). The other user made the kept place first and holds it
    open: one that holds nothing goes aside unchanged to ".displaced" and a
    fresh owner-only place receives the original; one that holds anything
    is refused, naming its owner, and the original waits in quarantine.
    Either way the other user finds nothing of the owner's in theirs."""
    base = os.path.join(shared_dir, "w")
    os.mkdir(base)
    os.chmod(base, 0o755)
    ws = pathlib.Path(base) / "ws"
    tx = killed_commit(ws, hooks)
    (ws / "f0.swp").write_text("the host's f0")
    os.replace(ws / "f0.swp", ws / "f0")
    runtime = ws / ".jeq-runtime"
    os.chmod(runtime, 0o755)  # as an earlier version left it
    theirs = runtime / place.format(tx=tx.name)
    theirs.mkdir(parents=True)
    if holds == "a file":
        (theirs / "theirs").write_text("theirs")
    give_to_other(theirs)
    holder = other_process(HOLDER, theirs, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        assert holder.stdout.readline() == "ready\n"
        before = snapshot(theirs)
        opened = None
        try:
            opened = Runtime.open(ws)
        except JeqRuntimeError as e:
            said = str(e)
        holder.stdin.write("go\n")
        holder.stdin.flush()
        found = holder.stdout.readline()
    finally:
        holder.stdin.close()
        holder.wait()
    assert found == repr(["theirs"] if holds == "a file" else []) + "\n"
    if holds == "a file":
        assert opened is None
        assert f'kept place "{theirs.name}" is owned by uid 65534 (nobody)' in said, said
        assert (theirs / "theirs").read_text() == "FORGED"  # their own file only
        assert snapshot(theirs) | {"theirs": None} == before | {"theirs": None}
        assert sorted(os.listdir(tx / "quarantine")) != []
        return
    assert opened is not None
    assert snapshot(theirs.with_name(theirs.name + ".displaced")) == before
    kept = runtime / "kept" / tx.name / "f0"
    assert kept.read_text() == "old"
    for place_dir in (runtime / "kept", runtime / "kept" / tx.name):
        st = os.lstat(place_dir)
        assert (st.st_uid, stat.S_IMODE(st.st_mode)) == (0, 0o700)
    assert (os.lstat(kept).st_uid, os.lstat(kept).st_nlink) == (0, 1)


def blob_holding(data, content):
    """The blob file below `data` whose bytes are `content`."""
    (found,) = [
        os.path.join(base, name)
        for base, _, names in os.walk(os.path.join(data, "blobs"))
        for name in names
        if open(os.path.join(base, name), "rb").read() == content
    ]
    return found


WRITE_CONTENT = "jeq_write('{name}', 'the content')"
CONTENT = b"the content"
CHANGE = r"""
import sys
with open(sys.argv[1], "r+b") as f:
    f.write(b"FORGED bytes")
"""


@ROOT_ONLY
@pytest.mark.parametrize("blob", ["theirs, wrong", "theirs, changed later", "the owner's with another name"])
def test_a_blob_that_is_not_the_owners_decides_nothing(shared_dir, blob):
    """A blob at a content's name that another user owns (planted, or the
    owner's handed over) or that has a further name outside: previews that
    write that content succeed, the commit lands the right bytes even when
    the other user changes their file after the preview, and the blob the
    store then holds is the owner's, with one name."""
    ws = pathlib.Path(shared_dir) / "ws"
    ws.mkdir()
    data = ws / ".jeq-runtime" / "data"
    Runtime.open(ws).preview(WRITE_CONTENT.format(name="first"))
    path = blob_holding(data, CONTENT)
    outside = os.path.join(shared_dir, "outside")
    if blob == "theirs, wrong":
        os.unlink(path)
        with open(path, "wb") as f:
            f.write(b"FORGED")
        os.chown(path, OTHER_UID, OTHER_UID)
    else:
        os.link(path, outside)
        os.chmod(path, 0o666)
        if blob == "theirs, changed later":
            os.chown(path, OTHER_UID, OTHER_UID)

    rt = Runtime.open(ws)
    r = rt.preview(WRITE_CONTENT.format(name="second"))
    if blob != "theirs, wrong":
        as_other(CHANGE, outside)
    assert rt.commit(r.transaction, 1).state == "committed"
    assert (ws / "second").read_bytes() == CONTENT
    st = os.lstat(path)
    assert (st.st_uid, st.st_nlink, stat.S_IMODE(st.st_mode)) == (0, 1, 0o600)
    assert open(path, "rb").read() == CONTENT
    if blob != "theirs, wrong":
        assert open(outside, "rb").read() == b"FORGED bytes"


@ROOT_ONLY
def test_a_prepared_commit_reads_a_blob_handed_over_since(shared_dir):
    """The content was stored by the owner's preview; its blob is handed to
    the other user before the commit. The bytes are proven by their digest,
    so the commit lands them, and the store keeps a blob of the owner's."""
    ws = pathlib.Path(shared_dir) / "ws"
    ws.mkdir()
    rt = Runtime.open(ws)
    r = rt.preview(WRITE_CONTENT.format(name="first"))
    path = blob_holding(ws / ".jeq-runtime" / "data", CONTENT)
    os.chown(path, OTHER_UID, OTHER_UID)
    assert rt.commit(r.transaction, 1).state == "committed"
    assert (ws / "first").read_bytes() == CONTENT
    st = os.lstat(path)
    assert (st.st_uid, st.st_nlink) == (0, 1)
    assert open(path, "rb").read() == CONTENT
