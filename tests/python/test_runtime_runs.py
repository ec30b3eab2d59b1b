"""Opening a runtime, running and previewing programs, and the receipts and
results they hand back, against real temporary workspaces and the installed
worker."""

import os
import pathlib
import re
import shutil
import signal
import subprocess
import threading

import pytest

from jeq import (
    ExecutionBudget,
    HookDecision,
    HookScope,
    JeqExecutionError,
    JeqRecoveryError,
    JeqRuntimeError,
    JeqStaleError,
    JeqStateError,
    ReceiptDetail,
    RunMode,
    RunRequest,
    Runtime,
)

STAGES = ["bind_and_store", "commit", "diff", "execute", "policy", "snapshot", "total"]


@pytest.fixture
def rt(ws):
    return Runtime.open(ws)


def test_open_repr_and_refusals(ws, tmp_path):
    assert repr(Runtime.open(ws)) == "Runtime(engine='native', startup_recovered=0)"
    with pytest.raises(ValueError) as info:
        Runtime.open(ws, policy="Balanced")
    assert str(info.value) == 'unknown policy profile "Balanced"; expected balanced, strict, or paranoid'
    with pytest.raises(ValueError, match=r'^unknown policy profile "a\\"b\\n"'):
        Runtime.open(ws, policy='a"b\n')
    with pytest.raises(ValueError) as info:
        Runtime.open(ws, review_content_bytes=1)
    assert str(info.value) == "review_content_bytes requires a configured commit hook"
    inside = ws / "data"
    with pytest.raises(ValueError) as info:
        Runtime.open(ws, data_directory=inside)
    assert str(info.value).startswith("trusted data directory ")
    assert "must be disjoint from workspace" in str(info.value)


NUL_FORMS = [str, os.fsencode, pathlib.Path]


@pytest.mark.parametrize("form", NUL_FORMS, ids=["str", "bytes", "pathlike"])
@pytest.mark.parametrize("param", ["workspace", "data_directory", "worker_path"])
def test_a_path_with_an_embedded_nul_is_refused_before_native_work(ws, tmp_path, param, form):
    # The text before each NUL names a real place: cut there, it would be used.
    worker = shutil.which("jeq-tesk-worker") or os.environ.get("JEQ_TESK_WORKER", "jeq-tesk-worker")
    paths = {
        "workspace": str(ws) + "\0/../../etc",
        "data_directory": str(tmp_path / "dd") + "\0x",
        "worker_path": worker + "\0junk",
    }
    arguments = {"workspace": ws}
    arguments[param] = form(paths[param])
    with pytest.raises(ValueError) as info:
        Runtime.open(arguments.pop("workspace"), **arguments)
    assert str(info.value) == "embedded null byte"
    assert info.value.__notes__ == [f"while processing '{param}'"]
    assert sorted(p.name for p in tmp_path.iterdir()) == ["ws"]
    assert sorted(p.name for p in ws.iterdir()) == ["notes.txt"]


# A backslash would make each name another path: "x\.." the root, "c\d" the
# file d of the directory c beside it.
@pytest.mark.parametrize("name", ["x\\.", "x\\..", "x\\..\\y", "c\\d", "c/x\\.."])
def test_a_host_name_holding_a_backslash_is_refused(ws, name):
    (ws / "c").mkdir()
    (ws / name).write_text("x")
    rt = Runtime.open(ws)
    for _ in range(2):
        with pytest.raises(JeqRuntimeError) as info:
            rt.preview("jeq_list('c')")
        assert type(info.value) is JeqRuntimeError
        assert str(info.value) == f"unsupported host node at {name}"
    (ws / name).unlink()
    assert rt.preview("jeq_list('c')").result == []


def test_a_name_longer_than_the_host_holds_raises_inside_the_program(rt, ws):
    limit = os.pathconf(ws, "PC_NAME_MAX")
    longer, fitting = "n" * (limit + 1), "m" * limit
    r = rt.preview(f"try:\n    jeq_write('{longer}', 'x')\nexcept OSError as e:\n    r = type(e) is OSError, str(e)\nr")
    assert r.result == (True, f"[Errno 36] File name too long: '{longer}'")
    assert r.changed_paths == 0
    done = rt.run(RunRequest(f"jeq_write('{fitting}', 'x')", mode=RunMode.AUTO))
    assert done.state == "committed"
    assert (ws / fitting).read_text() == "x"


def test_a_worker_of_another_version_is_an_execution_error(ws, tmp_path, monkeypatch):
    fake = tmp_path / "fake-worker"
    fake.write_text("#!/bin/sh\necho 0.0.21\n")
    fake.chmod(0o755)
    monkeypatch.setenv("JEQ_TESK_WORKER", str(fake))
    with pytest.raises(JeqExecutionError):
        Runtime.open(ws)


def test_default_hook_identity_is_the_digest_of_the_default_name(ws):
    rt = Runtime.open(ws, hook_scope=HookScope.ALL_REQUESTS)
    r = rt.preview("1")
    event = rt.prepare_commit(r.transaction).event
    expected = subprocess.run(
        ["b3sum", "--no-names"],
        input=b"jeq\0" + (7).to_bytes(8, "little") + b"hook-v1" + (15).to_bytes(8, "little") + b"jeq.python-hook",
        capture_output=True,
        check=True,
    ).stdout.decode().strip()
    assert event.hook_id == expected


def test_argument_errors_of_run_and_preview(rt):
    with pytest.raises(TypeError):
        rt.run("1")
    for bad in (b"1", "\ud800", 5):
        with pytest.raises(TypeError) as info:
            rt.preview(bad)
        assert str(info.value) == "preview() requires a RunRequest or source-code str"
    with pytest.raises(TypeError) as info:
        rt.preview(RunRequest("1"), intent="x")
    assert str(info.value) == "intent, detail, and budget are only valid when preview() receives source code"
    rt.preview(RunRequest("1"), intent=None, detail=None, budget=None)
    with pytest.raises(TypeError) as info:
        rt.preview(5, detail=1)
    assert info.value.__notes__ == ["while processing 'detail'"]


def test_program_longer_than_its_budget(rt):
    with pytest.raises(JeqExecutionError) as info:
        rt.preview("#" * 1048577)
    assert str(info.value) == (
        "execution budget failure: program bytes limit exceeded: 1048577 > 1048576"
    )


def test_a_write_previewed_then_committed_by_auto(rt, ws):
    r = rt.preview("jeq_write('a.txt', 'hi')")
    assert (r.state, r.decision, r.changed_paths, r.changes) == ("auto_approved", "auto_approved", 1, [])
    assert r.deny_reason is None and r.commit_operations is None and r.verified_paths is None
    assert not r.cleanup_pending and not r.committed
    assert list(r.timings_ns()) == STAGES
    assert r.timings_ns()["total"] == r.total_ns
    assert r.result is r.result
    assert repr(r) == (
        f"Receipt(transaction='{r.transaction}', state='auto_approved', decision='auto_approved', changed_paths=1)"
    )
    assert not (ws / "a.txt").exists()
    # The same program and intent is the same transaction: each run below says why it runs.
    full = rt.preview("jeq_write('a.txt', 'hi')", intent="full", detail=ReceiptDetail.FULL)
    assert full.changes == [("a.txt", "create")]
    previewed = rt.preview(RunRequest("jeq_write('a.txt', 'hi')", intent="preview", mode=RunMode.AUTO))
    assert previewed.state == "auto_approved"
    done = rt.run(RunRequest("jeq_write('a.txt', 'hi')", intent="auto", mode=RunMode.AUTO))
    assert (done.state, done.committed, done.commit_operations) == ("committed", True, 1)
    assert (ws / "a.txt").read_text() == "hi"


def test_strict_sends_a_write_to_review(ws):
    r = Runtime.open(ws, policy="strict").preview("jeq_write('a.txt', 'hi')")
    assert (r.state, r.decision, r.risk_flags) == ("pending_approval", "pending_approval", ["mutation"])


def test_reading_a_protected_file_is_denied(ws, rt):
    (ws / ".env").write_text("SECRET=1\n")
    r = rt.preview("try:\n    jeq_read('.env')\nexcept PermissionError:\n    pass\n")
    assert (r.state, r.decision, r.deny_reason) == ("denied", "denied", "protected_access_attempt")


def test_results_arrive_as_plain_objects(rt):
    value = rt.preview("[1, (2, 'x'), {'k': b'v'}, None, 2**100, -0.0]").result
    assert value == [1, (2, "x"), {"k": b"v"}, None, 2**100, -0.0]
    exc = rt.preview("ValueError('bad')").result
    assert type(exc) is ValueError and exc.args == ("bad",)


def test_tracebacks_travel_in_the_message(rt):
    with pytest.raises(JeqExecutionError) as info:
        rt.preview("def f():\n    raise ValueError('bad')\nf()\n")
    text = str(info.value)
    assert text.startswith(
        'Tesk Runtime failure: Traceback (most recent call last):\n  File "<jeq>", line 3, in <module>\n    f()\n'
    )
    assert "  File \"<jeq>\", line 2, in f\n    raise ValueError('bad')\n" in text
    assert text.endswith("\nValueError: bad")
    with pytest.raises(JeqExecutionError) as info:
        rt.preview("x = (")
    assert str(info.value).startswith("Tesk Runtime failure: ")
    with pytest.raises(JeqExecutionError) as info:
        rt.preview("def f():\n    f()\nf()\n")
    assert "  [Previous line repeated " in str(info.value)
    assert str(info.value).endswith("RecursionError: maximum recursion depth exceeded")


@pytest.mark.parametrize(
    "program, frames, error",
    [
        # The frames of the function called in the handler are kept.
        (
            "def f(e):\n    return e.nope\ntry:\n    int('x')\nexcept ValueError as e:\n    f(e)\n    print('no')\n",
            ["line 6, in <module>\n    f(e)\n", "line 2, in f\n    return e.nope\n"],
            "AttributeError: 'ValueError' object has no attribute 'nope'",
        ),
        ("s = [1]\n[x := 1 for x in s]\n", [], "SyntaxError: assignment expression cannot rebind comprehension "
         "iteration variable 'x'"),
        ("x = !ls\n", [], "NotImplementedError: The tesk syntax parser does not yet support IPython escape commands"),
    ],
)
def test_faults_of_the_program_reach_the_host_as_its_errors(rt, program, frames, error):
    with pytest.raises(JeqExecutionError) as info:
        rt.preview(program)
    text = str(info.value)
    assert text.endswith("\n" + error)
    positions = [text.find(frame) for frame in frames]
    assert -1 not in positions and positions == sorted(positions), text


FRAME_LINE = re.compile(r'^  File "<jeq>", line (\d+), in (\S+)$', re.M)


@pytest.mark.parametrize(
    "program, frames, error",
    [
        # The frame that called the builtin running the failing method is kept.
        (
            "class C:\n    def __str__(self):\n        raise ValueError('bad')\n"
            "def show(o):\n    return str(o)\nshow(C())\n",
            [("<module>", 6), ("show", 5), ("__str__", 3)],
            "ValueError: bad",
        ),
        # A wrong count of arguments is reported at the call, in the calling frames.
        (
            "def two(a, b):\n    return a + b\ndef g():\n    return two(1)\ng()\n",
            [("<module>", 5), ("g", 4)],
            "TypeError: two() missing 1 required positional argument: 'b'",
        ),
    ],
)
def test_tracebacks_name_every_frame_cpython_names(rt, program, frames, error):
    with pytest.raises(JeqExecutionError) as info:
        rt.preview(program)
    text = str(info.value)
    assert text.endswith("\n" + error)
    assert [(name, int(line)) for line, name in FRAME_LINE.findall(text)] == frames, text


def test_transaction_ids_are_parsed_before_native_work(rt):
    r = rt.preview("1")
    for text, message in [
        ("a" * 63, "digest must be 64 hexadecimal bytes, got 63"),
        ("a" * 10 + "g" + "a" * 53, "digest contains non-hexadecimal byte at index 10"),
        ("a" * 62 + "é", "digest contains non-hexadecimal byte at index 62"),
    ]:
        with pytest.raises(ValueError) as info:
            rt.transaction_state(text)
        assert str(info.value) == message
    assert rt.transaction_state(r.transaction.upper()) == "auto_approved"
    with pytest.raises(OverflowError):
        rt.commit(r.transaction, -1)
    with pytest.raises(TypeError):
        rt.commit(r.transaction.encode(), 0)
    with pytest.raises(TypeError) as info:
        rt.approve(r.transaction, 5, 0, 1)
    assert info.value.__notes__ == ["while processing 'principal'"]


def test_preview_state_discard_and_recover(rt):
    r = rt.preview("1")
    assert rt.transaction_state(r.transaction) == "auto_approved"
    assert rt.discard_preview(r.transaction) is True
    assert rt.discard_preview(r.transaction) is False
    with pytest.raises(JeqStateError) as info:
        rt.transaction_state(r.transaction)
    assert str(info.value) == f"unknown transaction: {r.transaction}"
    report = rt.recover()
    assert (report.finalized_commits, report.rolled_back, report.cleaned, report.orphaned) == (0, 0, 0, 0)
    assert report.conflicts == []


def test_approval_and_a_stale_commit(ws):
    rt = Runtime.open(ws, policy="strict")
    r = rt.preview("jeq_write('out.txt', jeq_read('notes.txt'))")
    assert r.state == "pending_approval"
    with pytest.raises(JeqStateError) as info:
        rt.approve(r.transaction, "p", 5, 5)
    assert str(info.value) == "approval expiry 5 must follow issuance 5"
    assert rt.approve(r.transaction, "p", 1, 2**63) == "approved"
    with pytest.raises(JeqStateError) as info:
        rt.approve(r.transaction, "p", 1, 2**63)
    assert str(info.value) == (
        f"transaction {r.transaction} state conflict: expected PendingApproval, got Approved"
    )
    (ws / "notes.txt").write_text("changed\n")
    with pytest.raises(JeqStaleError) as info:
        rt.commit(r.transaction, 2)
    assert str(info.value) == "transaction dependencies are stale (1 conflict(s))"
    assert rt.transaction_state(r.transaction) == "stale"


def test_a_missing_commit_marker_is_an_ambiguous_recovery(ws):
    rt = Runtime.open(ws)
    done = rt.run(RunRequest("jeq_write('a.txt', 'x')", mode=RunMode.AUTO))
    marker = ws / ".jeq-runtime" / "transactions" / done.transaction
    marker.mkdir(parents=True, exist_ok=True)
    for child in marker.iterdir():
        if child.is_dir():
            import shutil

            shutil.rmtree(child)
        else:
            child.unlink()
    report = rt.recover()
    assert report.conflicts == [
        (done.transaction, None, "store says committed but durable commit marker is missing")
    ]
    with pytest.raises(JeqRecoveryError) as info:
        Runtime.open(ws)
    assert str(info.value) == (
        "startup recovery left 1 ambiguous transaction(s): transaction "
        f"{done.transaction}: store says committed but durable commit marker is missing"
    )


def test_hooks_thresholds_and_feedback(ws):
    rt = Runtime.open(ws, hook_scope=HookScope.ALL_REQUESTS)
    r = rt.preview("jeq_write('a.txt', 'hi')")
    prep = rt.prepare_commit(r.transaction)
    event = prep.event
    assert prep.event is not prep.event
    assert event.schema_version == 1 and event.intent is None and event.intent_digest is None
    assert event.policy_profile == "balanced" and event.state == "auto_approved"
    assert list(event.policy_thresholds.items()) == [
        ("delete_ratio_minimum_paths", 100),
        ("deny_changed_bytes", 1073741824),
        ("deny_delete_ratio_bps", 7500),
        ("deny_deleted_paths", 10000),
        ("deny_touched_paths", 50000),
        ("escalate_changed_bytes", 67108864),
        ("escalate_touched_paths", 500),
    ]
    assert [(c.path, c.kind) for c in event.canonical_diff] == [("a.txt", "create")]
    with pytest.raises(Exception) as info:
        rt.resolve_commit(prep, HookDecision.review("x" * 16385), 0)
    assert str(info.value) == "hook feedback uses 16385 bytes, exceeding the 16384-byte limit"
    resolution = rt.resolve_commit(prep, HookDecision.approve("y" * 16384), 0)
    assert resolution.receipt is resolution.receipt
    assert resolution.receipt.state == "committed"
    record = resolution.hook
    assert (record.verdict, record.principal) == ("approve", record.hook_id)
    assert (ws / "a.txt").read_text() == "hi"
    with pytest.raises(Exception) as info:
        rt.resolve_commit(prep, HookDecision.follow_policy(), 0)
    assert str(info.value) == (
        f"transaction {r.transaction} changed from prepared state AutoApproved to Committed"
    )
    with pytest.raises(TypeError) as info:
        rt.resolve_commit(event, HookDecision.follow_policy(), 0)
    assert "CommitPreparation" in str(info.value)


def test_hook_approval_window_and_expiry_edge(ws):
    rt = Runtime.open(ws, policy="strict", hook_id="h")
    r = rt.preview("jeq_write('a.txt', 'hi')")
    prep = rt.prepare_commit(r.transaction)
    with pytest.raises(Exception) as info:
        rt.resolve_commit(prep, HookDecision.approve("ok"), 2**64 - 300000)
    assert str(info.value) == f"hook approval window is invalid for transaction {r.transaction}"
    # The window is checked before anything moves, so the same preparation still resolves.
    resolution = rt.resolve_commit(prep, HookDecision.approve("ok"), 2**64 - 300001)
    assert resolution.receipt.state == "committed"
    assert (ws / "a.txt").read_text() == "hi"
    with pytest.raises(Exception) as info:
        rt.resolve_commit(prep, HookDecision.approve("ok"), 0)
    assert str(info.value) == (
        f"transaction {r.transaction} changed from prepared state PendingApproval to Committed"
    )


def test_no_hook_follow_policy_commits_and_approve_is_refused(ws):
    rt = Runtime.open(ws)
    r = rt.preview("jeq_write('a.txt', 'hi')")
    prep = rt.prepare_commit(r.transaction)
    assert prep.event is None
    with pytest.raises(Exception) as info:
        rt.resolve_commit(prep, HookDecision.approve("x"), 0)
    assert str(info.value) == f"transaction {r.transaction} did not request a hook decision"
    resolution = rt.resolve_commit(prep, HookDecision.follow_policy(), 0)
    assert resolution.hook is None and resolution.receipt.state == "committed"


def test_fail_hook_demotes_and_reject_rejects(ws):
    rt = Runtime.open(ws, hook_scope=HookScope.ALL_REQUESTS)
    r = rt.preview("jeq_write('a.txt', 'hi')")
    prep = rt.prepare_commit(r.transaction)
    assert rt.fail_hook(prep) is None
    assert rt.transaction_state(r.transaction) == "pending_approval"
    with pytest.raises(Exception) as info:
        rt.commit(r.transaction, 0)
    assert "must decide request event" in str(info.value)
    second = rt.prepare_commit(r.transaction)
    assert rt.resolve_commit(second, HookDecision.reject("no"), 0).receipt.state == "rejected"
    assert rt.transaction_state(r.transaction) == "rejected"


def test_another_thread_runs_while_a_program_runs(rt):
    ticks = []
    stop = threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(1)
            stop.wait(0.001)

    t = threading.Thread(target=tick)
    t.start()
    try:
        rt.preview("n = 0\nwhile n < 3000000:\n    n += 1\nn\n")
    finally:
        stop.set()
        t.join()
    assert len(ticks) > 1


def test_dropping_the_runtime_during_a_run_still_yields_the_receipt(ws):
    rt = Runtime.open(ws)
    out = {}

    def work(runtime):
        out["r"] = runtime.preview("n = 0\nwhile n < 100000:\n    n += 1\nn\n")

    t = threading.Thread(target=work, args=(rt,))
    t.start()
    del rt
    t.join()
    assert out["r"].result == 100000


def live_workers():
    """The process ids of this process's live worker children."""
    me = os.getpid()
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                state, ppid = f.read().rsplit(")", 1)[1].split()[:2]
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")
        except OSError:
            continue
        if int(ppid) == me and state != "Z" and argv[1:2] == [b"subprocess"]:
            pids.append(int(entry))
    return pids


def test_a_run_right_after_every_idle_worker_is_killed_succeeds(ws):
    rt = Runtime.open(ws)
    # Runs at once leave several idle workers.
    warm = []
    threads = [threading.Thread(target=lambda k=k: warm.append(rt.preview(f"{k}").result)) for k in range(3)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert sorted(warm) == [0, 1, 2]
    for i in range(10):
        killed = live_workers()
        assert killed, i
        for pid in killed:
            os.kill(pid, signal.SIGKILL)
        assert rt.run(RunRequest(f"{i} + 10")).result == i + 10


def test_failing_calls_leave_reference_counts_unchanged(ws):
    import sys

    rt = Runtime.open(ws)
    code = "x" * 10 + "\ud800"
    before = sys.getrefcount(code)
    for _ in range(20):
        with pytest.raises(TypeError):
            rt.preview(code)
        with pytest.raises(UnicodeEncodeError):
            RunRequest(code)
    assert sys.getrefcount(code) == before


def test_a_receipt_in_a_cycle_is_collected(rt):
    import gc
    import weakref

    receipt = rt.preview("[1]")
    holder = receipt.result
    holder.append(receipt)  # result -> receipt -> result
    marker = type("Marker", (), {})()
    holder.append(marker)
    watch = weakref.ref(marker)
    del receipt, holder, marker
    gc.collect()
    assert watch() is None
