"""Which workspace a data directory serves: a copy of a workspace is another
workspace, and the data directory inside a workspace serves it whatever
became of its identity, interrupted commits included."""

import os
import subprocess

import pytest

from jeq import JeqRuntimeError, Runtime
from tree_support import files

REWRITES = 15
REWRITE_ALL = f"for i in range({REWRITES}):\n    jeq_write(f'f{{i:02}}', 'new')\n"
# With 15 rewrites, operations 0 to 14 move the originals aside and 15 to 29
# put the new files in place: killed after the 15th, every original is away.
KILL_POINTS = [None, "OperationApplied(14)", "OperationApplied(22)"]


def originals(root):
    for i in range(REWRITES):
        (root / f"f{i:02}").write_text("old")
    return files(root)


def commits(rt, name, text="x"):
    r = rt.preview(f"jeq_write('{name}', '{text}')")
    return rt.commit(r.transaction, 1).state


def refusal(data, served, workspace, why, interrupted=()):
    d, w, v = (os.path.realpath(p) for p in (data, served, workspace))
    text = (
        f"data directory {d} serves workspace {w}; it cannot serve workspace {v}: "
        + why.format(id=f"{v}/.jeq-runtime/workspace-id", record=f"{d}/workspace")
        + f"; open it with a data directory of its own, or, if it is that workspace and nothing else uses {d}, "
        f"remove {d}/workspace to bind the data directory to it"
    )
    if interrupted:
        (name,) = interrupted
        text += (
            f"; the interrupted commit {name} in {v}/.jeq-runtime/transactions is left unrecovered until the "
            "workspace opens with the data directory that began it"
        )
    return text


COPY = (
    "its identity {id} is the one recorded in {record}, in another runtime directory than the recorded one: "
    "the workspace is a copy, or was moved to another file system or restored"
)
MISSING = "its identity file {id} is missing, so it cannot be matched with the one recorded in {record}"


@pytest.mark.parametrize("how", [["cp", "-a"], ["cp", "-al"]])
def test_a_copy_of_a_workspace_is_refused_the_originals_data_directory(tmp_path, how):
    """The copy carries the original's identity file, hard-linked or not, but
    not its runtime directory: the original's data directory refuses it,
    naming both, and each goes on committing on its own data directory; the
    original moved within its file system is still the one served."""
    ws, copy, data = tmp_path / "ws", tmp_path / "ws2", tmp_path / "data"
    ws.mkdir()
    rt = Runtime.open(ws, data_directory=data)
    assert commits(rt, "a.txt") == "committed"
    subprocess.run(how + [str(ws), str(copy)], check=True)
    with pytest.raises(JeqRuntimeError) as info:
        Runtime.open(copy, data_directory=data)
    assert str(info.value) == refusal(data, ws, copy, COPY)

    own = Runtime.open(copy, data_directory=tmp_path / "data2")
    assert commits(own, "b.txt") == "committed"
    assert commits(rt, "c.txt") == "committed"
    assert files(ws) == {"a.txt": "x", "c.txt": "x"}
    assert files(copy) == {"a.txt": "x", "b.txt": "x"}
    del rt
    moved = tmp_path / "moved"
    ws.rename(moved)
    assert commits(Runtime.open(moved, data_directory=data), "d.txt") == "committed"
    assert files(moved) == {"a.txt": "x", "c.txt": "x", "d.txt": "x"}


def test_a_copy_of_a_workspace_opens_and_commits_with_its_own_data_directory(tmp_path):
    """With the data directory inside it, a copy is served by its copy of the
    data directory; that directory, given by its path to the original, is
    then the copy's and refuses the original."""
    ws, copy = tmp_path / "ws", tmp_path / "ws2"
    ws.mkdir()
    rt = Runtime.open(ws)
    assert commits(rt, "a.txt") == "committed"
    subprocess.run(["cp", "-a", str(ws), str(copy)], check=True)
    copied = Runtime.open(copy)
    assert commits(copied, "b.txt") == "committed"
    assert commits(rt, "c.txt") == "committed"
    assert files(ws) == {"a.txt": "x", "c.txt": "x"}
    assert files(copy) == {"a.txt": "x", "b.txt": "x"}
    del rt
    with pytest.raises(JeqRuntimeError) as info:
        Runtime.open(ws, data_directory=copy / ".jeq-runtime" / "data")
    assert str(info.value) == refusal(copy / ".jeq-runtime" / "data", copy, ws, COPY)


@pytest.mark.parametrize("killed_at", KILL_POINTS)
@pytest.mark.parametrize("loss", ["deleted", "damaged"])
def test_a_lost_identity_never_locks_a_workspace_out_of_its_own_data(tmp_path, hooks, killed_at, loss):
    """The default data directory: with the identity file deleted or
    damaged, and a commit of 15 rewrites killed before, mid-way or not at
    all, the open succeeds and recovery puts back every original."""
    ws = tmp_path / "ws"
    ws.mkdir()
    before = originals(ws)
    Runtime.open(ws)
    if killed_at:
        assert hooks.commit_killed_at(str(ws), REWRITE_ALL, killed_at) == 0
        assert files(ws) != before
    identity = ws / ".jeq-runtime" / "workspace-id"
    identity.unlink()
    if loss == "damaged":
        identity.write_bytes(b"JEQWSID1")
    rt = Runtime.open(ws)
    assert repr(rt) == f"Runtime(engine='native', startup_recovered={1 if killed_at else 0})"
    assert files(ws) == before
    assert os.listdir(ws / ".jeq-runtime" / "transactions") == []
    assert identity.stat().st_size == 40
    assert commits(rt, "f00", "newer") == "committed"
    assert files(ws) == {**before, "f00": "newer"}


def test_an_identity_lost_beside_an_explicit_data_directory_is_named_with_what_it_leaves(tmp_path, hooks):
    """An explicit data directory and a workspace whose identity file is gone
    disagree: the refusal says the file is missing, names the record and the
    interrupted commit it leaves, and says how to proceed; done so, the next
    open recovers every original."""
    ws, data = tmp_path / "ws", tmp_path / "data"
    ws.mkdir()
    before = originals(ws)
    Runtime.open(ws, data_directory=data)
    assert hooks.commit_killed_at(str(ws), REWRITE_ALL, "OperationApplied(14)", str(data)) == 0
    (interrupted,) = os.listdir(ws / ".jeq-runtime" / "transactions")
    (ws / ".jeq-runtime" / "workspace-id").unlink()
    with pytest.raises(JeqRuntimeError) as info:
        Runtime.open(ws, data_directory=data)
    assert str(info.value) == refusal(data, ws, ws, MISSING, [interrupted])
    assert files(ws) == {}

    (data / "workspace").unlink()
    rt = Runtime.open(ws, data_directory=data)
    assert repr(rt) == "Runtime(engine='native', startup_recovered=1)"
    assert files(ws) == before


def test_reservation_locks_are_the_owners_alone(tmp_path, hooks):
    """A commit killed holding its reservation leaves its lock file: no other
    user may open it, whatever the umask, or they could hold it for ever."""
    ws = tmp_path / "ws"
    ws.mkdir()
    (ws / "x").write_text("old")
    Runtime.open(ws)
    before = os.umask(0)
    try:
        assert hooks.commit_killed_at(str(ws), "jeq_write('x', 'new')", "CommitStatePersisted") == 0
    finally:
        os.umask(before)
    (lock,) = os.listdir(ws / ".jeq-runtime" / "data" / "reservations")
    assert oct(os.stat(ws / ".jeq-runtime" / "data" / "reservations" / lock).st_mode & 0o7777) == "0o600"


@pytest.mark.parametrize(
    "where, taken, aside",
    [
        (("workspace-id",), [], "workspace-id.displaced"),
        (("data", "workspace"), [], "workspace.displaced"),
        (("workspace-id",), ["workspace-id.displaced"], "workspace-id.displaced.1"),
        (("data", "workspace"), ["workspace.displaced", "workspace.displaced.1"], "workspace.displaced.2"),
    ],
)
def test_a_directory_at_the_identity_or_the_record_is_kept_aside_and_recovery_runs(
    tmp_path, hooks, where, taken, aside
):
    """The default data directory, beside a commit of 15 rewrites killed
    mid-way: a directory holding the host's files at the identity's or the
    record's name is moved aside to the next free "<name>.displaced" name,
    whole, and the open recovers every original."""
    ws = tmp_path / "ws"
    ws.mkdir()
    before = originals(ws)
    Runtime.open(ws)
    assert hooks.commit_killed_at(str(ws), REWRITE_ALL, "OperationApplied(22)") == 0
    assert files(ws) != before
    node = ws.joinpath(".jeq-runtime", *where)
    node.unlink()
    (node / "held").mkdir(parents=True)
    (node / "held" / "file").write_text("the host's")
    for name in taken:
        (node.parent / name).write_text(name)

    rt = Runtime.open(ws)
    assert repr(rt) == "Runtime(engine='native', startup_recovered=1)"
    assert files(ws) == before
    assert os.listdir(ws / ".jeq-runtime" / "transactions") == []
    assert (node.parent / aside / "held" / "file").read_text() == "the host's"
    for name in taken:
        assert (node.parent / name).read_text() == name
    assert node.is_file()
    assert commits(rt, "f00", "newer") == "committed"
    assert files(ws) == {**before, "f00": "newer"}
    assert repr(Runtime.open(ws)) == "Runtime(engine='native', startup_recovered=0)"
