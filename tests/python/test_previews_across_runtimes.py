"""Two runtimes of one workspace that preview the same request hold one
transaction: what a discard in one leaves to the other's commit, and the
preview capacity that transactions ended elsewhere give back."""

import json
import subprocess
import sys

import pytest

from jeq import HookScope, JeqStateError, Runtime

PROGRAM = "jeq_write('out.txt', 'hi')"
FAR = 2**62


def only_previewed(rt, tx):
    pass


def prepared(rt, tx):
    assert rt.prepare_commit(tx).event is None


def approved(rt, tx):
    rt.fail_hook(rt.prepare_commit(tx))
    assert rt.approve(tx, "alice", 0, FAR) == "approved"


# What A did with its preview before B discarded its own, and what A's
# commit then meets: None when it lands, else the state it names.
CASES = [
    ("only previewed", {}, only_previewed, None, None),
    ("prepared", {}, prepared, "rejected", "Rejected"),
    ("approved", {"hook_scope": HookScope.ALL_REQUESTS}, approved, "expired", "Expired"),
]


def check_commit_of_a(ws, a, tx, ended, name):
    if ended is None:
        assert a.commit(tx, 0).state == "committed"
        assert (ws / "out.txt").read_text() == "hi"
        assert a.transaction_state(tx) == "committed"
        return
    assert a.transaction_state(tx) == ended
    with pytest.raises(JeqStateError) as info:
        a.commit(tx, 0)
    assert str(info.value) == f"transaction {tx} is not reservable from {name}"
    with pytest.raises(JeqStateError) as info:
        a.approve(tx, "bob", 0, FAR)
    assert str(info.value) == f"transaction {tx} state conflict: expected PendingApproval, got {name}"
    assert not (ws / "out.txt").exists()
    # A's own preview goes with its discard; the record stays ended.
    assert a.discard_preview(tx) is True
    assert a.discard_preview(tx) is False
    assert a.transaction_state(tx) == ended


@pytest.mark.parametrize("opts, before, ended, name", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_a_discard_in_one_runtime_and_a_commit_in_another(ws, opts, before, ended, name):
    # The runtimes' configuration is part of the id: B is opened as A.
    a = Runtime.open(ws, **opts)
    b = Runtime.open(ws, **opts)
    tx = a.preview(PROGRAM).transaction
    assert b.preview(PROGRAM).transaction == tx
    before(a, tx)
    assert b.discard_preview(tx) is True
    assert b.discard_preview(tx) is False
    check_commit_of_a(ws, a, tx, ended, name)


def test_a_discard_after_the_other_runtime_committed_answers_false(ws):
    a = Runtime.open(ws)
    b = Runtime.open(ws)
    tx = a.preview(PROGRAM).transaction
    assert b.preview(PROGRAM).transaction == tx
    assert a.commit(tx, 0).state == "committed"
    # B's preview is dropped; the commit stands.
    assert b.discard_preview(tx) is False
    assert b.discard_preview(tx) is False
    assert b.transaction_state(tx) == "committed"
    assert (ws / "out.txt").read_text() == "hi"


@pytest.mark.parametrize("a_commits_first", [False, True])
def test_a_discard_after_storing_holds_against_every_runtime(ws, a_commits_first):
    a = Runtime.open(ws)
    b = Runtime.open(ws)
    tx = a.preview(PROGRAM).transaction
    assert b.preview(PROGRAM).transaction == tx
    if a_commits_first:
        assert a.commit(tx, 0).state == "committed"
    assert b.prepare_commit(tx).event is None
    # True only when no runtime commits it afterwards; False when one did.
    assert b.discard_preview(tx) is not a_commits_first
    if a_commits_first:
        assert b.transaction_state(tx) == "committed"
        assert (ws / "out.txt").read_text() == "hi"
    else:
        check_commit_of_a(ws, a, tx, "rejected", "Rejected")
        with pytest.raises(JeqStateError) as info:
            Runtime.open(ws).commit(tx, 0)
        assert str(info.value) == f"transaction {tx} is not reservable from Rejected"


CHILD = """
import json, sys
from jeq import HookScope, JeqStateError, Runtime
hooked = sys.argv[3] == "hooked"
rt = Runtime.open(sys.argv[1], hook_scope=HookScope.ALL_REQUESTS) if hooked else Runtime.open(sys.argv[1])
tx = rt.preview(sys.argv[2]).transaction
discarded = rt.discard_preview(tx)
try:
    state = rt.transaction_state(tx)
except JeqStateError as e:
    state = str(e)
print(json.dumps([tx, discarded, state]))
"""


def discard_in_another_process(ws, program, opts):
    """Previews `program` in a new process, opened with `opts`, and discards
    it there: the id, the discard's answer and the state the process then
    sees."""
    hooked = "hooked" if opts else "plain"
    done = subprocess.run(
        [sys.executable, "-c", CHILD, str(ws), program, hooked], capture_output=True, text=True, timeout=120
    )
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


@pytest.mark.parametrize("opts, before, ended, name", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_a_discard_in_another_process(ws, opts, before, ended, name):
    a = Runtime.open(ws, **opts)
    tx = a.preview(PROGRAM).transaction
    before(a, tx)
    # Only in A's memory, the transaction is unknown to the other process
    # once it forgot its own preview.
    assert discard_in_another_process(ws, PROGRAM, opts) == [tx, True, ended or f"unknown transaction: {tx}"]
    check_commit_of_a(ws, a, tx, ended, name)


def test_a_discard_in_another_process_after_a_commit_answers_false(ws):
    a = Runtime.open(ws)
    tx = a.preview("1 + 1").transaction
    assert a.commit(tx, 0).state == "committed"
    # A run that changed nothing keeps its id once committed.
    assert discard_in_another_process(ws, "1 + 1", {}) == [tx, False, "committed"]
    assert a.transaction_state(tx) == "committed"


def fill(rt, first, count):
    """Previews `count` programs writing files first.. on `rt`; their ids."""
    return [rt.preview(f"jeq_write('f{i}.txt', 'x')").transaction for i in range(first, first + count)]


def refused_for_capacity(rt, i):
    with pytest.raises(JeqStateError) as info:
        rt.preview(f"jeq_write('f{i}.txt', 'x')")
    return str(info.value)


def test_previews_another_runtime_ended_leave_room(ws):
    a = Runtime.open(ws)
    b = Runtime.open(ws)
    ids = fill(a, 0, 64)
    assert refused_for_capacity(a, 64).startswith("process-local preview capacity exceeded: 64/64 entries, ")
    for tx in ids[:60]:
        prepared(a, tx)
    # B commits 40 and discards its own previews of 20 more (taken while
    # the workspace is as A saw it); four stay pending in A, two of them
    # stored.
    assert fill(b, 40, 20) == ids[40:60]
    for tx in ids[:40]:
        assert b.commit(tx, 0).state == "committed"
    for tx in ids[40:60]:
        assert b.discard_preview(tx) is True
    kept = ids[60:]
    prepared(a, kept[0])
    prepared(a, kept[1])

    # A's commits before its previews are dropped fail as they do after.
    before = {}
    for tx in (ids[0], ids[40]):
        with pytest.raises(JeqStateError) as info:
            a.commit(tx, 0)
        before[tx] = str(info.value)
    assert before == {
        ids[0]: f"transaction {ids[0]} is not reservable from Committed",
        ids[40]: f"transaction {ids[40]} is not reservable from Rejected",
    }

    # The 60 ended ones are dropped: room for exactly 60 more.
    fill(a, 64, 60)
    assert refused_for_capacity(a, 124).startswith("process-local preview capacity exceeded: 64/64 entries, ")
    for tx, name in ((ids[0], "Committed"), (ids[40], "Rejected")):
        with pytest.raises(JeqStateError) as info:
            a.commit(tx, 0)
        assert str(info.value) == before[tx]
        with pytest.raises(JeqStateError) as info:
            a.approve(tx, "bob", 0, FAR)
        assert str(info.value) == f"transaction {tx} state conflict: expected PendingApproval, got {name}"
        assert a.discard_preview(tx) is False
    # The pending ones stayed, and commit.
    for tx in kept:
        assert a.commit(tx, 0).state == "committed"
    assert sorted(p.name for p in ws.glob("f*.txt")) == sorted(f"f{i}.txt" for i in list(range(40)) + [60, 61, 62, 63])


def test_a_repeated_preview_replaces_one_committed_elsewhere(ws):
    # A run that changed nothing keeps its id once committed.
    a = Runtime.open(ws)
    b = Runtime.open(ws)
    tx = a.preview("1 + 1").transaction
    assert b.preview("1 + 1").transaction == tx
    assert b.commit(tx, 0).state == "committed"
    again = a.preview("1 + 1")
    assert (again.transaction, again.state) == (tx, "auto_approved")
    with pytest.raises(JeqStateError) as info:
        a.commit(tx, 0)
    assert str(info.value) == f"transaction {tx} is not reservable from Committed"
    # One still pending is not replaced.
    pending = a.preview("2 + 2").transaction
    prepared(a, pending)
    with pytest.raises(JeqStateError) as info:
        a.preview("2 + 2")
    assert str(info.value) == f"pending artifact already exists for {pending}"
