"""A discarded preview stays discarded: no runtime of the workspace commits it
afterwards, and no commit racing the discard lands once the discard answered
True."""

import threading

import pytest

from jeq import HookDecision, HookScope, JeqRuntimeError, JeqStateError, Runtime

PROGRAM = "jeq_write('out.txt', 'hi')"
FAR = 2**62


def stored_by_prepare(ws):
    rt = Runtime.open(ws)
    r = rt.preview(PROGRAM)
    assert rt.prepare_commit(r.transaction).event is None
    return rt, r.transaction


def stored_by_refused_hooked_commit(ws):
    rt = Runtime.open(ws, hook_scope=HookScope.ALL_REQUESTS)
    r = rt.preview(PROGRAM)
    with pytest.raises(JeqRuntimeError) as info:
        rt.commit(r.transaction, 0)
    assert "must decide request event" in str(info.value)
    return rt, r.transaction


def approved_after_failed_hook(ws):
    rt = Runtime.open(ws, hook_scope=HookScope.ALL_REQUESTS)
    r = rt.preview(PROGRAM)
    rt.fail_hook(rt.prepare_commit(r.transaction))
    assert rt.approve(r.transaction, "alice", 0, FAR) == "approved"
    return rt, r.transaction


def attempts(runtime, hooked, tx):
    """Every way left to commit `tx`, each a callable."""
    return [
        lambda: runtime.commit(tx, 0),
        lambda: runtime.approve(tx, "bob", 0, FAR),
        lambda: runtime.resolve_commit(runtime.prepare_commit(tx), HookDecision.follow_policy(), 0),
        lambda: hooked.commit(tx, 0),
        lambda: hooked.resolve_commit(hooked.prepare_commit(tx), HookDecision.follow_policy(), 0),
    ]


@pytest.mark.parametrize(
    "stored, ended, name",
    [
        (stored_by_prepare, "rejected", "Rejected"),
        (stored_by_refused_hooked_commit, "rejected", "Rejected"),
        (approved_after_failed_hook, "expired", "Expired"),
    ],
)
def test_a_discarded_stored_transaction_is_committed_by_no_runtime(ws, stored, ended, name):
    rt, tx = stored(ws)
    # A hooked runtime prepared it before the discard and resolves after it.
    hooked = Runtime.open(ws, hook_scope=HookScope.ALL_REQUESTS)
    earlier = hooked.prepare_commit(tx)
    assert rt.discard_preview(tx) is True
    assert rt.discard_preview(tx) is False
    with pytest.raises(JeqRuntimeError) as info:
        hooked.resolve_commit(earlier, HookDecision.approve("ok"), 0)
    assert f"to {name}" in str(info.value)

    reopened = Runtime.open(ws)
    for runtime in (rt, hooked, reopened):
        assert runtime.transaction_state(tx) == ended
        assert runtime.discard_preview(tx) is False
        for attempt in attempts(runtime, hooked, tx):
            with pytest.raises(JeqRuntimeError) as info:
                attempt()
            assert name in str(info.value)
        assert runtime.transaction_state(tx) == ended
    assert not (ws / "out.txt").exists()


@pytest.mark.parametrize(
    "stored, ended, name",
    [
        (stored_by_prepare, "rejected", "Rejected"),
        (stored_by_refused_hooked_commit, "rejected", "Rejected"),
        (approved_after_failed_hook, "expired", "Expired"),
    ],
)
def test_a_repeated_preview_after_a_discard(ws, stored, ended, name):
    rt, tx = stored(ws)
    assert rt.discard_preview(tx) is True
    # The same request on the unchanged workspace, by a runtime configured
    # alike, is the same transaction: previewed again it is auto-approved,
    # yet nothing commits it.
    hooked = stored is not stored_by_prepare
    reopened = Runtime.open(ws, hook_scope=HookScope.ALL_REQUESTS) if hooked else Runtime.open(ws)
    for runtime in (rt, reopened):
        again = runtime.preview(PROGRAM)
        assert (again.transaction, again.state) == (tx, "auto_approved")
        assert runtime.transaction_state(tx) == ended
        with pytest.raises(JeqStateError) as info:
            runtime.commit(tx, 0)
        assert str(info.value) == f"transaction {tx} is not reservable from {name}"
        with pytest.raises(JeqStateError) as info:
            runtime.approve(tx, "bob", 0, FAR)
        assert str(info.value) == f"transaction {tx} state conflict: expected PendingApproval, got {name}"
        # Its discard forgets the repeat; the record stays as it was.
        assert runtime.discard_preview(tx) is True
        assert runtime.discard_preview(tx) is False
        assert runtime.transaction_state(tx) == ended
    assert not (ws / "out.txt").exists()
    # Another intent is another transaction.
    plain = Runtime.open(ws)
    other = plain.preview(PROGRAM, intent="again")
    assert other.transaction != tx
    assert plain.commit(other.transaction, 0).state == "committed"
    assert (ws / "out.txt").read_text() == "hi"


def test_another_runtimes_discard_leaves_a_stored_transaction_committable(ws):
    rt, tx = stored_by_prepare(ws)
    other = Runtime.open(ws)
    assert other.discard_preview(tx) is False
    assert other.transaction_state(tx) == "auto_approved"
    assert other.commit(tx, 0).state == "committed"
    assert (ws / "out.txt").read_text() == "hi"
    # The entry the first runtime kept goes; the commit stands.
    assert rt.discard_preview(tx) is False
    assert rt.transaction_state(tx) == "committed"


def race(rt, tx, before_commit):
    """Commits and discards `tx` from two threads at once; both outcomes."""
    start = threading.Barrier(2, timeout=30)
    out = {}

    def commit():
        start.wait()
        before_commit()
        try:
            out["commit"] = rt.commit(tx, 0).state
        except JeqRuntimeError as e:
            out["commit"] = e

    def discard():
        start.wait()
        out["discard"] = rt.discard_preview(tx)

    threads = [threading.Thread(target=commit), threading.Thread(target=discard)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=60)
        assert not t.is_alive(), "a commit racing a discard hung"
    return out["commit"], out["discard"]


@pytest.mark.parametrize("stored", [False, True], ids=["in-memory", "stored"])
def test_a_commit_and_a_discard_of_one_preview_never_both_succeed(ws, stored):
    rt = Runtime.open(ws)
    for i in range(100):
        r = rt.preview(f"jeq_write('f{i}.txt', 'x')")
        if stored:
            rt.prepare_commit(r.transaction)
        # A short spin moves the commit's start across the discard's window.
        committed, discarded = race(rt, r.transaction, lambda: sum(range(i % 7 * 200)))
        landed = (ws / f"f{i}.txt").exists()
        if discarded:
            assert isinstance(committed, JeqStateError), f"round {i}: discarded, yet {committed!r}"
            assert not landed
            if stored:
                assert "not reservable from Rejected" in str(committed)
                assert rt.transaction_state(r.transaction) == "rejected"
            else:
                assert str(committed) == f"unknown transaction: {r.transaction}"
        else:
            assert committed == "committed", f"round {i}: kept, yet {committed!r}"
            assert landed
            assert rt.transaction_state(r.transaction) == "committed"
        assert rt.discard_preview(r.transaction) is False
