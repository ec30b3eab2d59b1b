"""A commit killed right after its completion marker became durable, before
it recorded itself committed and removed its directory, and a host that
then changes a file the commit wrote: the next open settles the commit as
committed, keeps the host's change, removes the replaced originals, leaves
nothing under `transactions`, and reports the paths that differ from what
the commit left."""

import os
import stat

import pytest

from jeq import Runtime

PROGRAM = "jeq_write('a.txt', 'new a')\njeq_write('b.txt', 'new b')\njeq_write('c.txt', 'new c')\n"


def append(ws):
    with open(ws / "a.txt", "a") as f:
        f.write(" and the host's line")
    return {"a.txt": ("file", "new a and the host's line")}


def save(ws):
    (ws.parent / "saved.tmp").write_text("the host's save")
    os.replace(ws.parent / "saved.tmp", ws / "a.txt")
    return {"a.txt": ("file", "the host's save")}


def unlink(ws):
    os.unlink(ws / "a.txt")
    return {"a.txt": None}


def rename(ws):
    os.rename(ws / "a.txt", ws / "renamed.txt")
    return {"a.txt": None, "renamed.txt": ("file", "new a")}


def chmod(ws):
    mode = stat.S_IMODE(os.lstat(ws / "a.txt").st_mode)
    os.chmod(ws / "a.txt", 0o600 if mode != 0o600 else 0o640)
    return {"a.txt": ("file", "new a")}


HOST = {"append": append, "save": save, "unlink": unlink, "rename": rename, "chmod": chmod}


def node(path):
    if os.path.islink(path):
        return ("link", os.readlink(path))
    if os.path.isfile(path):
        with open(path) as f:
            return ("file", f.read())
    return ("dir",) if os.path.isdir(path) else None


def killed_after_completion(hooks, ws):
    """The workspace with the commit of PROGRAM killed right after its
    completion marker; returns the transaction's id."""
    ws.mkdir()
    (ws / "a.txt").write_text("old a")
    (ws / "b.txt").write_text("old b")
    assert hooks.commit_killed_at(str(ws), PROGRAM, "CommitMarkerSynced") == 0
    (tx,) = os.listdir(ws / ".jeq-runtime" / "transactions")
    assert os.path.exists(ws / ".jeq-runtime" / "transactions" / tx / "commit-complete")
    return tx


@pytest.mark.parametrize("action", [None, *HOST])
def test_a_host_change_after_a_completed_commit_never_refuses_the_open(tmp_path, hooks, action):
    ws = tmp_path / "ws"
    tx = killed_after_completion(hooks, ws)
    before_mode = stat.S_IMODE(os.lstat(ws / "a.txt").st_mode)
    host = HOST[action](ws) if action else {}

    rt = Runtime.open(ws)
    assert rt.transaction_state(tx) == "committed"
    assert os.listdir(ws / ".jeq-runtime" / "transactions") == []
    # The replaced originals went with the directory; nothing was kept.
    assert not os.path.exists(ws / ".jeq-runtime" / "kept")
    report = rt.last_recovery
    assert (report.finalized_commits, report.rolled_back, report.conflicts, report.kept_aside) == (1, 0, [], [])
    want = {"a.txt": ("file", "new a"), "b.txt": ("file", "new b"), "c.txt": ("file", "new c"), **host}
    for path, left in want.items():
        assert node(ws / path) == left, path
    if action == "chmod":
        assert stat.S_IMODE(os.lstat(ws / "a.txt").st_mode) != before_mode
    changed = {path for t, path in report.changed_after_commit if t == tx}
    assert all(t == tx for t, _ in report.changed_after_commit)
    if action is None:
        assert changed == set()
    else:
        # The file the host changed, and at most the directory whose
        # listing a removal or rename changed; never a file it left alone.
        assert "a.txt" in changed
        assert changed <= {"a.txt", "."}, changed
    del rt
    again = Runtime.open(ws)
    assert repr(again) == "Runtime(engine='native', startup_recovered=0)"
    assert again.last_recovery.changed_after_commit == []
