"""A workspace moved to another file system and back, or restored from a
backup, while a commit in it was cut off by SIGKILL: the data directory
refuses it as a copy and says what to do; done so, the next open rolls the
commit back from its quarantine with nothing missing, and a transaction
approved before still commits. Where the contents do not match what the
commit recorded, or where only one node was swapped, recovery still refuses
and keeps everything."""

import os
import shutil
import signal
import subprocess
import sys
import tarfile

import pytest

from jeq import JeqRuntimeError, Runtime
from tree_support import files

REWRITES = 24
REWRITE_ALL = f"for i in range({REWRITES}):\n    jeq_write(f'f{{i:02}}', 'new!')\n"
# The commit moves the 24 originals into its quarantine, then installs the
# 24 new files: progress is the number of nodes it has moved or installed.
IN_QUARANTINE, IN_INSTALL = 6, REWRITES + 6

CHILD = """
import sys
from jeq import Runtime
rt = Runtime.open(sys.argv[1], data_directory=sys.argv[2])
r = rt.preview(sys.argv[3])
if r.state == "pending_approval":
    rt.approve(r.transaction, "p", 1, 2**63)
print("committing", flush=True)
rt.commit(r.transaction, 1)
"""


def transactions(ws):
    return sorted(os.listdir(ws / ".jeq-runtime" / "transactions"))


def progress(ws):
    """Nodes the running commit moved aside or installed so far."""
    try:
        (tx,) = transactions(ws)
        moved = len(os.listdir(ws / ".jeq-runtime" / "transactions" / tx / "quarantine"))
    except (ValueError, FileNotFoundError):
        return 0
    installed = 0
    for i in range(REWRITES):
        try:
            installed += (ws / f"f{i:02}").read_text() == "new!"
        except FileNotFoundError:
            pass
    return moved + installed


def mid_apply(ws):
    names = transactions(ws)
    if len(names) != 1 or len(names[0]) != 64:
        return False
    return not (ws / ".jeq-runtime" / "transactions" / names[0] / "commit-complete").exists()


def killed_mid_commit(tmp_path, at):
    """A workspace of 24 files, a transaction approved and not committed, and
    a commit of 24 rewrites SIGKILLed once it moved or installed `at` nodes.
    A commit that ends before the kill lands is tried again afresh."""
    for attempt in range(20):
        base = tmp_path / f"try{attempt}"
        ws, data = base / "ws", base / "data"
        ws.mkdir(parents=True)
        for i in range(REWRITES):
            (ws / f"f{i:02}").write_text("old")
        before = files(ws)
        rt = Runtime.open(ws, data_directory=data, policy="strict")
        approved = rt.preview("jeq_write('later.txt', 'later')")
        assert approved.state == "pending_approval"
        assert rt.approve(approved.transaction, "p", 1, 2**63) == "approved"
        del rt
        child = subprocess.Popen(
            [sys.executable, "-c", CHILD, str(ws), str(data), REWRITE_ALL], stdout=subprocess.PIPE, text=True
        )
        assert child.stdout.readline() == "committing\n"
        while child.poll() is None and progress(ws) < at:
            pass
        if child.poll() is None:
            os.kill(child.pid, signal.SIGKILL)
        child.wait()
        child.stdout.close()
        # Killed mid-apply: its directory holds no completion marker yet.
        if child.returncode == -signal.SIGKILL and mid_apply(ws):
            assert files(ws) != before
            after_the_journal_tick(ws)
            return ws, data, before, approved.transaction
    pytest.fail("no kill landed inside the commit in 20 attempts")


def after_the_journal_tick(ws):
    """Returns once a node made now is born after the journal's last record:
    a move or restore within that very clock tick could not be told from a
    tree that stayed, and a real one comes later."""
    (tx,) = transactions(ws)
    written = os.stat(ws / ".jeq-runtime" / "transactions" / tx / "journal").st_mtime_ns
    probe = ws.parent / "clock-probe"
    while True:
        probe.write_bytes(b"")
        born = os.stat(probe).st_ctime_ns
        probe.unlink()
        if born > written:
            return


def tmpfs_type(path):
    """The file-system type /proc/mounts gives the mount point `path`."""
    with open("/proc/mounts") as mounts:
        for line in mounts:
            fields = line.split()
            if len(fields) > 2 and fields[1] == path:
                return fields[2]
    return None


@pytest.fixture
def elsewhere(tmp_path):
    """A directory on a tmpfs, another file system than tmp_path's: /dev/shm
    when it is one, else a tmpfs mounted for the test (as root); the test is
    skipped where neither is to be had."""
    shm = "/dev/shm"
    if tmpfs_type(shm) == "tmpfs" and os.stat(shm).st_dev != os.stat(tmp_path).st_dev:
        away = os.path.join(shm, f"jeq-moved-{os.getpid()}-{tmp_path.name}")
        os.mkdir(away)
        yield away
        shutil.rmtree(away, ignore_errors=True)
        return
    mount_point = tmp_path / "tmpfs"
    mount_point.mkdir()
    if subprocess.run(["mount", "-t", "tmpfs", "tmpfs", str(mount_point)], capture_output=True).returncode != 0:
        pytest.skip("no tmpfs on another file system than the workspace, and none may be mounted")
    try:
        yield str(mount_point)
    finally:
        subprocess.run(["umount", str(mount_point)], check=True)


def move_via_tmpfs(ws, scratch, away):
    there = os.path.join(away, "ws")
    subprocess.run(["mv", str(ws), there], check=True)
    assert not ws.exists()
    subprocess.run(["mv", there, str(ws)], check=True)


def restore_from_tar(ws, scratch, away):
    archive = scratch / "backup.tar"
    with tarfile.open(archive, "w") as tar:
        tar.add(ws, arcname="ws")
    shutil.rmtree(ws)
    with tarfile.open(archive) as tar:
        tar.extractall(ws.parent, filter="tar")


def restore_by_copy(ws, scratch, away):
    backup = scratch / "backup"
    subprocess.run(["cp", "-a", str(ws), str(backup)], check=True)
    shutil.rmtree(ws)
    subprocess.run(["cp", "-a", str(backup), str(ws)], check=True)


def restore_without_links(ws, scratch, away):
    """As a backup that keeps modes and times but not hard links does: the
    installed files and their staged names come back as separate files."""
    backup = scratch / "backup"
    keep = ["cp", "-R", "--preserve=mode,timestamps"]
    subprocess.run(keep + [str(ws), str(backup)], check=True)
    shutil.rmtree(ws)
    subprocess.run(keep + [str(backup), str(ws)], check=True)


MOVES = {
    "tmpfs and back": move_via_tmpfs,
    "tar restore": restore_from_tar,
    "cp -a restore": restore_by_copy,
    "restore without hard links": restore_without_links,
}


def moved(tmp_path, how, ws, request):
    away = request.getfixturevalue("elsewhere") if how == "tmpfs and back" else None
    scratch = tmp_path / "scratch"
    scratch.mkdir(exist_ok=True)
    MOVES[how](ws, scratch, away)


def copied_refusal(data, ws, interrupted):
    d, w = os.path.realpath(data), os.path.realpath(ws)
    return (
        f"data directory {d} serves workspace {w}; it cannot serve workspace {w}: its identity "
        f"{w}/.jeq-runtime/workspace-id is the one recorded in {d}/workspace, in another runtime directory than the "
        "recorded one: the workspace is a copy, or was moved to another file system or restored; open it with a "
        f"data directory of its own, or, if it is that workspace and nothing else uses {d}, remove {d}/workspace to "
        f"bind the data directory to it; the interrupted commit {interrupted} in {w}/.jeq-runtime/transactions is "
        "kept whole, nothing lost: the files it replaced wait in its quarantine, and whichever open then succeeds "
        "rolls it back"
    )


@pytest.mark.parametrize("at", [IN_QUARANTINE, IN_INSTALL], ids=["killed moving aside", "killed installing"])
@pytest.mark.parametrize("how", list(MOVES))
def test_a_moved_or_restored_workspace_recovers_its_interrupted_commit(tmp_path, request, how, at):
    ws, data, before, approved = killed_mid_commit(tmp_path, at)
    (interrupted,) = transactions(ws)
    moved(tmp_path, how, ws, request)
    with pytest.raises(JeqRuntimeError) as info:
        Runtime.open(ws, data_directory=data)
    assert str(info.value) == copied_refusal(data, ws, interrupted)
    assert transactions(ws) == [interrupted]

    (data / "workspace").unlink()
    rt = Runtime.open(ws, data_directory=data, policy="strict")
    assert repr(rt) == "Runtime(engine='native', startup_recovered=1)"
    assert files(ws) == before
    assert transactions(ws) == []
    assert rt.commit(approved, 1).state == "committed"
    assert files(ws) == {**before, "later.txt": "later"}
    r = rt.preview("jeq_write('f00', 'newer')")
    assert rt.approve(r.transaction, "p", 1, 2**63) == "approved"
    assert rt.commit(r.transaction, 1).state == "committed"
    assert files(ws)["f00"] == "newer"


def swap_quarantined_for_other_content(ws, tx):
    """A moved tree whose quarantined original no longer holds its bytes."""
    quarantine = ws / ".jeq-runtime" / "transactions" / tx / "quarantine"
    slot = quarantine / sorted(os.listdir(quarantine))[0]
    slot.write_text("tampered")
    return "quarantined node no longer matches its precondition"


def swap_quarantined_for_same_content(ws, tx):
    """A tree that stayed, where one quarantined original was replaced by a
    copy with its bytes, mode and times: one identity changed alone."""
    quarantine = ws / ".jeq-runtime" / "transactions" / tx / "quarantine"
    slot = quarantine / sorted(os.listdir(quarantine))[0]
    subprocess.run(["cp", "-p", str(slot), str(slot) + ".copy"], check=True)
    os.replace(str(slot) + ".copy", slot)
    return "quarantined node identity changed"


@pytest.mark.parametrize(
    "how, at, swap",
    [
        ("cp -a restore", IN_QUARANTINE, swap_quarantined_for_other_content),
        (None, IN_INSTALL, swap_quarantined_for_same_content),
    ],
    ids=["moved, quarantined original edited", "stayed, one node swapped"],
)
def test_a_node_that_does_not_match_still_refuses_and_keeps_everything(tmp_path, request, how, at, swap):
    ws, data, before, _ = killed_mid_commit(tmp_path, at)
    (tx,) = transactions(ws)
    if how is not None:
        moved(tmp_path, how, ws, request)
        (data / "workspace").unlink()
    reason = swap(ws, tx)
    with pytest.raises(JeqRuntimeError) as info:
        Runtime.open(ws, data_directory=data)
    assert "startup recovery left 1 ambiguous transaction(s): transaction " + tx in str(info.value)
    assert str(info.value).endswith(": " + reason)
    assert transactions(ws) == [tx]
    # The walk stopped at its conflict: every file is at its path or its
    # original still waits in the quarantine (slot i holds f{i}; the mark of
    # an original put back, "<slot>.back", holds none).
    quarantine = os.listdir(ws / ".jeq-runtime" / "transactions" / tx / "quarantine")
    kept = {int(slot, 16) for slot in quarantine if not slot.endswith(".back")}
    assert kept
    assert all((ws / f"f{i:02}").exists() or i in kept for i in range(REWRITES))


def test_an_installed_file_edited_in_a_moved_tree_is_the_hosts(tmp_path, request):
    ws, data, before, _ = killed_mid_commit(tmp_path, IN_INSTALL)
    (tx,) = transactions(ws)
    moved(tmp_path, "tar restore", ws, request)
    (data / "workspace").unlink()
    name = next(n for n, text in files(ws).items() if text == "new!")
    (ws / name).write_text("edit")
    rt = Runtime.open(ws, data_directory=data)
    report = rt.recover()
    assert report.conflicts == []
    assert transactions(ws) == []
    # The edit stays; every other original is back, and the one the edit
    # keeps from its path is kept aside, named by the startup report.
    assert files(ws) == {**before, name: "edit"}
    kept = ws / ".jeq-runtime" / "kept" / tx / name
    assert kept.read_text() == "old"
