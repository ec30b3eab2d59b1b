"""A host that rotates a directory while commits write into it (renames it
out of the workspace and makes a new empty one, as a log rotation does):
no commit leaves a file of its own outside the workspace, every committed
file is where its receipt says, and the workspace always opens again."""

import os
import random
import threading
import time

from jeq import JeqRecoveryError, JeqRuntimeError, JeqStaleError, Runtime

COMMITS = 90


class Rotator:
    """A thread that, once per commit and at a random moment within it,
    renames `ws/d` to `outside/d_<k>` and makes a new empty `ws/d`. The
    rename and the mkdir happen under `lock`, so the main thread can look at
    the tree between two rotations."""

    def __init__(self, ws, outside, spread):
        self.ws, self.outside, self.spread = ws, outside, spread
        self.lock = threading.Lock()
        self.go = threading.Event()
        self.done = threading.Event()
        self.stop = False
        self.rotations = 0
        self.rng = random.Random(0x5EED)
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def loop(self):
        while True:
            self.go.wait()
            self.go.clear()
            if self.stop:
                return
            deadline = time.perf_counter() + self.rng.uniform(0, self.spread)
            while time.perf_counter() < deadline:
                pass
            with self.lock:
                os.rename(self.ws / "d", self.outside / f"d_{self.rotations}")
                os.mkdir(self.ws / "d")
                self.rotations += 1
            self.done.set()

    def rotate_during(self, call):
        self.done.clear()
        self.go.set()
        try:
            return call()
        finally:
            self.done.wait()

    def close(self):
        self.stop = True
        self.go.set()
        self.thread.join()


def commit_time(ws):
    """How long one commit of the test's shape takes on this machine."""
    rt = Runtime.open(ws)
    times = []
    for i in range(5):
        r = rt.preview(f"jeq_write('d/probe_{i}.txt', 'p')\njeq_write('top.txt', 'probe {i}')")
        start = time.perf_counter()
        rt.commit(r.transaction, 1)
        times.append(time.perf_counter() - start)
        os.unlink(ws / "d" / f"probe_{i}.txt")
    return sorted(times)[len(times) // 2]


def where(name, ws, outside):
    """Every place a file of this name is found: in the workspace's `d` or
    in one of the rotated directories."""
    found = []
    if (ws / "d" / name).exists():
        found.append("d")
    for rotated in sorted(os.listdir(outside)):
        if (outside / rotated / name).exists():
            found.append(rotated)
    return found


def test_commits_beside_a_rotated_parent_never_write_outside(tmp_path):
    ws = tmp_path / "ws"
    outside = tmp_path / "outside"
    ws.mkdir()
    outside.mkdir()
    (ws / "d").mkdir()
    (ws / "top.txt").write_text("start")
    spread = commit_time(ws) * 1.5
    rt = Runtime.open(ws)
    rotator = Rotator(ws, outside, spread)
    outcomes, transactions = {}, {}
    last_top = "probe 4"
    try:
        for i in range(COMMITS):
            with rotator.lock:
                r = rt.preview(f"jeq_write('d/new_{i}.txt', 'n{i}')\njeq_write('top.txt', 'top {i}')")
            before = rotator.rotations

            def commit():
                try:
                    return rt.commit(r.transaction, 1).state
                except (JeqStaleError, JeqRecoveryError, JeqRuntimeError) as e:
                    return type(e).__name__ + ": " + str(e)

            outcome = rotator.rotate_during(commit)
            outcomes[i] = outcome
            transactions[i] = r.transaction
            name = f"new_{i}.txt"
            found = where(name, ws, outside)
            if outcome == "committed":
                # In the workspace when it committed: in `d` still, or in the
                # directory that was `d` until the host's rename after it.
                assert found in (["d"], [f"d_{before}"]), (i, found)
                place = ws / "d" if found == ["d"] else outside / found[0]
                assert (place / name).read_text() == f"n{i}"
                last_top = f"top {i}"
            else:
                assert outcome.startswith("JeqStaleError: "), (i, outcome)
                assert found == [], (i, outcome, found)
            assert (ws / "top.txt").read_text() == last_top, (i, outcome)
            assert os.listdir(ws / ".jeq-runtime" / "transactions") == [], (i, outcome)
    finally:
        rotator.close()

    committed = [i for i, o in outcomes.items() if o == "committed"]
    assert committed, outcomes
    # Every rotated directory holds only files of commits that succeeded.
    for rotated in os.listdir(outside):
        for name in os.listdir(outside / rotated):
            assert int(name[len("new_") : -len(".txt")]) in committed, (rotated, name)
    # A commit that found its parent moved took back what it wrote and
    # failed; one that found it moved before its first change is stale.
    for i, outcome in outcomes.items():
        state = str(rt.transaction_state(transactions[i]))
        assert state in (("committed",) if outcome == "committed" else ("failed", "stale")), (i, outcome, state)
    assert rt.recover().conflicts == []
    assert repr(Runtime.open(ws)) == "Runtime(engine='native', startup_recovered=0)"
