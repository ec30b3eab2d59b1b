"""A transaction directory left unsettled under a retired name, with one
`.retired` suffix or more (removals cut off at the wrong moment leave
more), holds back a later commit as the same directory under its own name
does: the commit is refused, naming the transaction, and changes nothing."""

import os

import pytest

from jeq import JeqRecoveryError, Runtime


@pytest.mark.parametrize("suffixes", [0, 1, 2, 3])
def test_a_leftover_retired_any_number_of_times_refuses_a_later_commit(tmp_path, hooks, suffixes):
    ws = tmp_path / "ws"
    ws.mkdir()
    (ws / "a.txt").write_text("old a")
    rt = Runtime.open(ws)
    later = rt.preview("jeq_write('b.txt', 'b')")
    if later.state == "pending_approval":
        rt.approve(later.transaction, "p", 1, 2**63)
    assert hooks.commit_killed_at(str(ws), "jeq_write('a.txt', 'killed')", "OperationApplied(0)") == 0
    transactions = ws / ".jeq-runtime" / "transactions"
    (killed,) = os.listdir(transactions)
    # Its plan lost, recovery cannot settle it: the original waits in its
    # quarantine, and nothing tells which paths it touched.
    os.unlink(transactions / killed / "plan")
    left = transactions / (killed + ".retired" * suffixes)
    os.rename(transactions / killed, left)

    with pytest.raises(JeqRecoveryError) as refused:
        rt.commit(later.transaction, 1)
    assert str(refused.value) == (
        f"transaction {killed} recovery conflict: transaction directory has no durable plan; "
        f"transaction {later.transaction} is not committed: what recovery must settle first cannot be read"
    )
    assert not os.path.exists(ws / "b.txt")
    assert os.listdir(transactions) == [left.name]
    assert rt.transaction_state(later.transaction) == "failed"
