"""A commit that an earlier one left for recovery is settled before a later
commit changes anything; what recovery cannot settle keeps every later
commit of the paths it touched from going on, naming it, while commits
elsewhere go on."""

import os

import pytest
from testhooks_support import hooks

from jeq import JeqRecoveryError, Runtime


def files(root):
    out = {}
    for base, dirs, names in os.walk(root):
        dirs[:] = [d for d in dirs if d != ".jeq-runtime"]
        for name in names:
            path = os.path.join(base, name)
            with open(path) as f:
                out[os.path.relpath(path, root)] = f.read()
    return out


def test_a_commit_left_for_recovery_is_settled_first(tmp_path):
    ws = tmp_path / "ws"
    (ws / "a").mkdir(parents=True)
    (ws / "a" / "x").write_text("old")
    rt = Runtime.open(ws)
    assert hooks.commit_killed_at(str(ws), "jeq_write('a/x', 'killed')", "OperationApplied(1)") == 0
    assert files(ws) == {"a/x": "killed"}
    # A later commit of another path finds the killed one first and rolls
    # it back before it writes.
    r = rt.preview("jeq_write('b.txt', 'b')")
    assert rt.commit(r.transaction, 1).state == "committed"
    assert files(ws) == {"a/x": "old", "b.txt": "b"}
    assert os.listdir(ws / ".jeq-runtime" / "transactions") == []


def test_an_unsettled_commit_holds_back_later_commits_of_its_paths(tmp_path):
    ws = tmp_path / "ws"
    (ws / "a").mkdir(parents=True)
    (ws / "a" / "x").write_text("old")
    (ws / "b").mkdir()
    rt = Runtime.open(ws)
    assert hooks.commit_killed_at(str(ws), "jeq_write('a/x', 'killed')", "DoneSynced(0)") == 0
    (killed,) = os.listdir(ws / ".jeq-runtime" / "transactions")
    # The original the killed commit moved into its quarantine, which only
    # the commit reaches, was swapped for a copy: its rollback cannot prove
    # it the original and keeps it where it is.
    slot = ws / ".jeq-runtime" / "transactions" / killed / "quarantine" / "00000000"
    held = tmp_path / "held"
    os.rename(slot, held)
    slot.write_text("old")
    reason = "quarantined node identity changed"

    cases = [
        ("jeq_write('a/x', 'mine')", "a/x"),
        ("jeq_mkdir('a/sub')", None),
        ("jeq_write('b/y', 'elsewhere')", None),
    ]
    for program, refused_at in cases:
        r = rt.preview(program)
        if r.state == "pending_approval":
            rt.approve(r.transaction, "p", 1, 2**63)
        before = files(ws)
        if refused_at is None:
            assert rt.commit(r.transaction, 1).state == "committed", program
            continue
        with pytest.raises(JeqRecoveryError) as info:
            rt.commit(r.transaction, 1)
        assert str(info.value) == (
            f"transaction {killed} recovery conflict: {reason}; transaction {r.transaction} is not committed: "
            f"it changes {refused_at} beside what recovery must settle first"
        )
        assert str(rt.transaction_state(r.transaction)) == "failed"
        assert files(ws) == before
    assert files(ws) == {"b/y": "elsewhere"}
    assert os.listdir(ws / "a") == ["sub"]

    # Once the original is back in its slot, the killed commit is settled
    # and its old file is back.
    os.replace(held, slot)
    assert rt.recover().conflicts == []
    assert files(ws) == {"a/x": "old", "b/y": "elsewhere"}
    r = rt.preview("jeq_write('a/x', 'mine')")
    assert rt.commit(r.transaction, 1).state == "committed"
    assert repr(Runtime.open(ws)) == "Runtime(engine='native', startup_recovered=0)"
