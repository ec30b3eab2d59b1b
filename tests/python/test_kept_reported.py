"""Every original that cannot go back to its path is kept under
`.jeq-runtime/kept/<transaction>/<path>` and reaches the host: through
`Runtime.last_recovery` after the recovery an open or a commit ran, through
`JeqStaleError.kept_aside` (and its text) after a take-back, and, for a node
a process moved there and was killed before it said so, through the report
of the pass that settles its transaction."""

import os

import pytest

from commit_support import acting_during
from jeq import JeqRecoveryError, JeqRuntimeError, JeqStaleError, Runtime

PROGRAM = "jeq_write('a.txt', 'new a')\njeq_write('b.txt', 'new b')\n"


def text(path):
    if not os.path.isfile(path) or os.path.islink(path):
        return None
    with open(path) as f:
        return f.read()


def place(ws, tx, path, number=0):
    suffix = f".{number}" if number else ""
    return os.path.realpath(os.path.join(ws, ".jeq-runtime", "kept", tx, path + suffix))


def listed(kept_aside):
    return sorted((tx, path, os.path.realpath(at)) for tx, path, at in kept_aside)


def unsettled(ws):
    return os.listdir(ws / ".jeq-runtime" / "transactions")


def old_workspace(ws):
    ws.mkdir()
    (ws / "a.txt").write_text("old a")
    (ws / "b.txt").write_text("old b")


def killed_with_a_quarantined(hooks, ws):
    """PROGRAM's commit killed once it moved the original of `a.txt` (its
    first operation) into its quarantine; the host then saves a new
    `a.txt`. Returns the transaction's id."""
    assert hooks.commit_killed_at(str(ws), PROGRAM, "OperationApplied(0)") == 0
    (tx,) = unsettled(ws)
    assert not os.path.lexists(ws / "a.txt")
    (ws.parent / "saved.tmp").write_text("the host's save")
    os.replace(ws.parent / "saved.tmp", ws / "a.txt")
    return tx


def approved(rt, code):
    r = rt.preview(code)
    if r.state == "pending_approval":
        assert rt.approve(r.transaction, "p", 1, 2**63) == "approved"
    return r.transaction


def check_rolled_back(rt, ws, tx):
    assert rt.transaction_state(tx) == "failed"
    assert unsettled(ws) == []
    assert text(ws / "a.txt") == "the host's save"
    assert text(ws / "b.txt") == "old b"
    assert text(place(ws, tx, "a.txt")) == "old a"


def test_an_original_the_open_keeps_is_read_from_last_recovery(tmp_path, hooks):
    ws = tmp_path / "ws"
    old_workspace(ws)
    tx = killed_with_a_quarantined(hooks, ws)
    rt = Runtime.open(ws)
    assert listed(rt.last_recovery.kept_aside) == [(tx, "a.txt", place(ws, tx, "a.txt"))]
    check_rolled_back(rt, ws, tx)
    # Reported by the pass that settled it; later passes have nothing to say.
    assert rt.recover().kept_aside == []
    assert rt.last_recovery.kept_aside == []


def test_an_original_a_commits_settlement_keeps_is_read_from_last_recovery(tmp_path, hooks):
    ws = tmp_path / "ws"
    old_workspace(ws)
    rt = Runtime.open(ws)
    assert rt.last_recovery.kept_aside == []
    other = approved(rt, "jeq_write('other.txt', 'other')\n")
    tx = killed_with_a_quarantined(hooks, ws)
    assert rt.commit(other, 1).state == "committed"
    report = rt.last_recovery
    assert listed(report.kept_aside) == [(tx, "a.txt", place(ws, tx, "a.txt"))]
    assert report.rolled_back == 1
    check_rolled_back(rt, ws, tx)
    assert text(ws / "other.txt") == "other"


# A node a process moved to its kept place and never reported (killed right
# after the move, or its flush failed): the places under kept/<tx> that
# name a path of the commit are reported when the transaction settles, a
# numbered place mapped back to its path; what names no path is not.
TAKEN = {
    "its place free": ({}, "a.txt"),
    "its place taken by an earlier keep": ({"a.txt": "an earlier keep"}, "a.txt.1"),
    "a numbered place whose stripped name is no path": ({"c.txt.1": "not the commit's"}, "a.txt"),
}


@pytest.mark.parametrize("by", ["open", "recover"])
@pytest.mark.parametrize("name", list(TAKEN))
def test_an_original_moved_aside_by_a_killed_process_is_reported_when_its_commit_settles(tmp_path, hooks, name, by):
    before, moved_to = TAKEN[name]
    ws = tmp_path / "ws"
    old_workspace(ws)
    rt = Runtime.open(ws) if by == "recover" else None
    tx = killed_with_a_quarantined(hooks, ws)
    quarantine = ws / ".jeq-runtime" / "transactions" / tx / "quarantine"
    (slot,) = os.listdir(quarantine)
    kept = ws / ".jeq-runtime" / "kept" / tx
    os.makedirs(kept, mode=0o700)
    for path, content in before.items():
        (kept / path).write_text(content)
    os.rename(quarantine / slot, kept / moved_to)
    (kept / "stray").write_text("no path of the commit")

    report = rt.recover() if by == "recover" else (rt := Runtime.open(ws)).last_recovery
    assert report.conflicts == []
    want = [(tx, "a.txt", os.path.realpath(kept / p)) for p in ("a.txt", "a.txt.1") if os.path.exists(kept / p)]
    assert listed(report.kept_aside) == want
    assert text(kept / moved_to) == "old a"
    assert rt.transaction_state(tx) == "failed"
    assert unsettled(ws) == []
    assert text(ws / "a.txt") == "the host's save"
    assert rt.recover().kept_aside == []


def test_a_take_back_names_what_it_kept_in_its_stale_error(tmp_path):
    """An editor saves over a file the commit rewrote, once it is installed:
    the commit takes back what it wrote, and the original of that file,
    which cannot go back under the host's save, is named by the error."""
    for trial in range(10):
        ws = tmp_path / f"ws{trial}"
        ws.mkdir()
        for i in range(8):
            (ws / f"f{i}").write_text("old")
        (ws / "notes.txt").write_text("old notes")
        rt = Runtime.open(ws)
        tx = approved(rt, "for i in range(8):\n    jeq_write(f'f{i}', 'new')\njeq_write('notes.txt', 'new notes')\n")
        (tmp_path / "notes.swp").write_text("the editor's notes")

        def commit():
            try:
                return rt.commit(tx, 1).state
            except JeqStaleError as e:
                return e

        outcome, acted = acting_during(
            lambda: text(ws / "notes.txt") == "new notes",
            lambda: os.replace(tmp_path / "notes.swp", ws / "notes.txt"),
            commit,
        )
        if acted and isinstance(outcome, JeqStaleError):
            break
    else:
        pytest.skip("the editor's save never landed before the commit ended")
    at = place(ws, tx, "notes.txt")
    assert listed(outcome.kept_aside) == [(tx, "notes.txt", at)]
    assert f"notes.txt of transaction {tx} kept aside at" in str(outcome)
    assert text(at) == "old notes"
    assert text(ws / "notes.txt") == "the editor's notes"
    assert rt.transaction_state(tx) == "failed"
    assert unsettled(ws) == []


def test_a_stale_error_without_kept_originals_lists_none():
    assert JeqStaleError("made elsewhere").kept_aside == ()


def test_an_inbox_consumer_taking_the_created_file_never_asks_for_recovery(tmp_path):
    """A consumer unlinks the file the commit creates as soon as it shows:
    the commit is committed, or stale with everything taken back; never a
    recovery error over a transaction already settled."""
    outcomes = set()
    for trial in range(40):
        ws = tmp_path / f"ws{trial}"
        (ws / "inbox").mkdir(parents=True)
        (ws / "top.txt").write_text("old top")
        rt = Runtime.open(ws)
        tx = approved(rt, "jeq_write('top.txt', 'new top')\njeq_write('inbox/job.txt', 'a job')\n")

        def commit():
            try:
                return rt.commit(tx, 1).state
            except JeqStaleError:
                return "stale"
            except JeqRecoveryError as e:
                return f"recovery error: {e}"

        outcome, _ = acting_during(
            lambda: os.path.lexists(ws / "inbox" / "job.txt"), lambda: os.unlink(ws / "inbox" / "job.txt"), commit
        )
        outcomes.add(outcome)
        assert outcome in ("committed", "stale"), (trial, outcome)
        assert unsettled(ws) == [], trial
        state = rt.transaction_state(tx)
        assert state == ("committed" if outcome == "committed" else "failed"), (trial, state)
        assert text(ws / "top.txt") == ("new top" if outcome == "committed" else "old top"), trial
        try:
            Runtime.open(ws)
        except JeqRuntimeError as e:
            pytest.fail(f"trial {trial}: the open after it fails: {e}")


def test_a_stale_error_carries_each_kept_original_as_data_and_in_its_text(hooks, tmp_path):
    rt = Runtime.open(tmp_path)
    with pytest.raises(JeqStaleError) as info:
        hooks.fail_with(rt, 2, "stale_kept")
    tx = "0" * 64
    at = f"/ws/.jeq-runtime/kept/{tx}"
    assert info.value.kept_aside == [(tx, "a", f"{at}/a"), (tx, "d/b", f"{at}/d/b")]
    assert str(info.value) == (
        "transaction dependencies are stale (1 conflict(s)); "
        f"a of transaction {tx} kept aside at {at}/a; d/b of transaction {tx} kept aside at {at}/d/b"
    )
    with pytest.raises(JeqStaleError) as none:
        hooks.fail_with(rt, 2, "stale")
    assert none.value.kept_aside == []
