"""A host that acts on the workspace while a commit runs (a watcher, an
editor's save, an in-place rewrite, a rename or removal of a file the
program changes, `rm -rf` or a move of a directory the commit writes in),
and commits killed at such moments: the commit ends committed, or stale
with its changes taken back; the next open succeeds; every file the host
did not touch is at its path, old or new as the transaction ended; the
host's nodes stay as the host left them; every original that cannot go
back is kept under `.jeq-runtime/kept/<transaction>/<path>`; and nothing is
left unsettled under `.jeq-runtime/transactions`."""

import ctypes
import os
import random
import signal
import threading
import time

import pytest

from commit_support import committing_child
from jeq import JeqRuntimeError, JeqStaleError, Runtime

# A host thread gives up waiting for its moment after this long, so that a
# commit that never shows it cannot hang the test.
WAIT = 20.0


def node(path):
    """What stands at `path`, links never followed: ("file", text),
    ("link", target), ("dir", sorted names), or None."""
    path = str(path)
    if os.path.islink(path):
        return ("link", os.readlink(path))
    if os.path.isdir(path):
        return ("dir", sorted(os.listdir(path)))
    if os.path.isfile(path):
        with open(path) as f:
            return ("file", f.read())
    return None


def kept(ws, tx, path):
    """The texts kept aside for workspace path `path` of transaction `tx`:
    at its kept place, and at the numbered places beside it."""
    base = os.path.join(ws, ".jeq-runtime", "kept", tx, path)
    out = []
    for place in [base] + [f"{base}.{k}" for k in range(1, 10)]:
        if os.path.isfile(place) and not os.path.islink(place):
            with open(place) as f:
                out.append(f.read())
    return out


def unsettled(ws):
    return sorted(os.listdir(os.path.join(ws, ".jeq-runtime", "transactions")))


def approved(rt, code):
    r = rt.preview(code)
    if r.state == "pending_approval":
        assert rt.approve(r.transaction, "p", 1, 2**63) == "approved"
    else:
        assert r.state == "auto_approved", r.state
    return r.transaction


def commit_outcome(rt, tx):
    """"committed", "stale", or the error the commit raised otherwise."""
    try:
        return rt.commit(tx, 1).state
    except JeqStaleError:
        return "stale"
    except JeqRuntimeError as e:
        return f"{type(e).__name__}: {e}"


def check_settled(ws, tx, committed, untouched, host, kept_aside, trial):
    """A fresh open succeeds and finds the transaction settled: `untouched`
    maps workspace paths to their (old, new) nodes, `host` maps host paths
    to the node the host left there, `kept_aside` maps workspace paths to
    the original's text that must wait at its kept place when the
    transaction did not commit."""
    try:
        rt = Runtime.open(ws)
    except JeqRuntimeError as e:
        refused = f"trial {trial}: the open after it fails: {e}"
    else:
        refused = None
    if refused:
        pytest.fail(refused)
    state = rt.transaction_state(tx)
    if committed is None:
        committed = state == "committed"
    assert state in (("committed",) if committed else ("failed", "stale")), (trial, state)
    assert unsettled(ws) == [], trial
    for path, (old, new) in untouched.items():
        assert node(os.path.join(ws, path)) == (new if committed else old), (trial, state, path)
    for path, want in host.items():
        assert node(path) == want, (trial, state, path)
    if not committed:
        for path, text in kept_aside.items():
            assert text in kept(ws, tx, path), (trial, state, path, kept(ws, tx, path))
    return rt, committed


class Host:
    """A thread acting as the host during one call: it waits until `moment()`
    holds, then runs `act()` once, which returns whether it changed
    anything. It stops waiting when the call has returned."""

    def __init__(self, moment, act):
        self.moment, self.act = moment, act
        self.acted = False
        self.finished = threading.Event()

    def run(self):
        deadline = time.monotonic() + WAIT
        while not self.finished.is_set() and time.monotonic() < deadline:
            try:
                if self.moment():
                    self.acted = self.act()
                    return
            except FileNotFoundError:
                pass

    def during(self, call):
        thread = threading.Thread(target=self.run, daemon=True)
        thread.start()
        try:
            return call()
        finally:
            self.finished.set()
            thread.join(WAIT)
            assert not thread.is_alive()


def text_is(path, text):
    def moment():
        with open(path) as f:
            return f.read() == text

    return moment


def exists(path):
    return lambda: os.path.lexists(path)


# 1. A file the commit creates or rewrites, replaced or written into by the
# host once the commit installed it: the host's node stays; the rewritten
# file's original is kept aside; `top.txt`, which the host never touches,
# ends old or new.
def watcher_renames_over_job(ws, out):
    (out / "job.tmp").write_text("the watcher's job")
    return exists(ws / "inbox" / "job.txt"), lambda: os.replace(out / "job.tmp", ws / "inbox" / "job.txt") or True


def editor_saves_over_notes(ws, out):
    (out / "notes.swp").write_text("the editor's notes")
    return text_is(ws / "notes.txt", "new notes"), lambda: os.replace(out / "notes.swp", ws / "notes.txt") or True


def host_rewrites_notes_in_place(ws, out):
    def act():
        with open(ws / "notes.txt", "w") as f:
            f.write("the editor's notes")
        return True

    return text_is(ws / "notes.txt", "new notes"), act


INSTALLED_REPLACED = {
    "watcher renames its file over a created file": ("inbox/job.txt", "the watcher's job", watcher_renames_over_job),
    "editor saves over a rewritten file": ("notes.txt", "the editor's notes", editor_saves_over_notes),
    "host rewrites a rewritten file in place": ("notes.txt", "the editor's notes", host_rewrites_notes_in_place),
}
INSTALLED_TRIALS = 6


@pytest.mark.parametrize("name", list(INSTALLED_REPLACED))
def test_a_host_node_over_an_installed_file_is_kept(tmp_path, name):
    taken, host_text, host = INSTALLED_REPLACED[name]
    old_new = {
        "top.txt": (("file", "old top"), ("file", "new top")),
        "notes.txt": (("file", "old notes"), ("file", "new notes")),
        "inbox/job.txt": (None, ("file", "the program's job")),
    }
    acted = 0
    for trial in range(INSTALLED_TRIALS):
        ws, out = tmp_path / f"ws{trial}", tmp_path / f"out{trial}"
        (ws / "inbox").mkdir(parents=True)
        out.mkdir()
        (ws / "top.txt").write_text("old top")
        (ws / "notes.txt").write_text("old notes")
        rt = Runtime.open(ws)
        tx = approved(
            rt,
            "jeq_write('top.txt', 'new top')\njeq_write('notes.txt', 'new notes')\n"
            "jeq_write('inbox/job.txt', \"the program's job\")\n",
        )
        h = Host(*host(ws, out))
        outcome = h.during(lambda: commit_outcome(rt, tx))
        acted += h.acted
        assert outcome in ("committed", "stale"), (trial, outcome)
        untouched = {p: v for p, v in old_new.items() if not (h.acted and p == taken)}
        host_nodes = {ws / taken: ("file", host_text)} if h.acted else {}
        originals = {"notes.txt": "old notes"} if h.acted and taken == "notes.txt" else {}
        check_settled(ws, tx, outcome == "committed", untouched, host_nodes, originals, trial)
    assert acted, "the host never found its moment"


# 2. A directory the commit creates (`nd/sub/x.txt`), moved away as it
# appears and replaced by the host's own node.
def replaced_by_empty_directory(ws, out):
    os.rename(ws / "nd", out / "nd")
    os.mkdir(ws / "nd")
    return {ws / "nd": ("dir", [])}


def replaced_by_link(ws, out):
    os.rename(ws / "nd", out / "nd")
    os.symlink("top.txt", ws / "nd")
    return {ws / "nd": ("link", "top.txt")}


def renamed_to_archived(ws, out):
    os.rename(ws / "nd", ws / "archived")
    os.mkdir(ws / "nd")
    return {ws / "nd": ("dir", [])}


CREATED_DIRECTORY_MOVED = {
    "moved out, an empty directory in its place": replaced_by_empty_directory,
    "moved out, a link in its place": replaced_by_link,
    "renamed to archived, a new one in its place": renamed_to_archived,
}
CREATED_TRIALS = 6


@pytest.mark.parametrize("name", list(CREATED_DIRECTORY_MOVED))
def test_a_created_directory_moved_as_it_appears_leaves_the_host_node(tmp_path, name):
    acted = 0
    for trial in range(CREATED_TRIALS):
        ws, out = tmp_path / f"ws{trial}", tmp_path / f"out{trial}"
        ws.mkdir()
        out.mkdir()
        (ws / "top.txt").write_text("old top")
        rt = Runtime.open(ws)
        tx = approved(
            rt,
            "import os\nos.makedirs('nd/sub')\njeq_write('nd/sub/x.txt', 'x')\njeq_write('top.txt', 'new top')\n",
        )
        left = {}

        def act():
            left.update(CREATED_DIRECTORY_MOVED[name](ws, out))
            return True

        h = Host(exists(ws / "nd"), act)
        outcome = h.during(lambda: commit_outcome(rt, tx))
        acted += h.acted
        assert outcome in ("committed", "stale"), (trial, outcome)
        untouched = {"top.txt": (("file", "old top"), ("file", "new top"))}
        if not h.acted:
            untouched["nd/sub/x.txt"] = (None, ("file", "x"))
        check_settled(ws, tx, outcome == "committed", untouched, left, {}, trial)
        # The moved directory, with what the commit had made in it, is the
        # host's: it stays where the host put it.
        if h.acted:
            assert os.path.isdir(ws / "archived" if "archived" in name else out / "nd"), trial
    assert acted, "the host never found its moment"


# 3. A file the program removes, rewrites or renames, renamed, deleted or
# moved out by the host once the commit's quarantine holds its first node.
Z_PROGRAMS = {
    "removes": "jeq_remove('z')\n",
    "rewrites": "jeq_write('z', 'new z')\n",
    "renames": "import os\nos.rename('z', 'zz')\n",
}


def z_renamed(ws, out):
    os.rename(ws / "z", ws / "z.host")
    return {ws / "z": None, ws / "z.host": ("file", "old z")}


def z_deleted(ws, out):
    os.unlink(ws / "z")
    return {ws / "z": None}


def z_moved_out(ws, out):
    os.rename(ws / "z", out / "z")
    return {ws / "z": None, out / "z": ("file", "old z")}


Z_HOST = {"renamed by the host": z_renamed, "deleted by the host": z_deleted, "moved out by the host": z_moved_out}
REWRITTEN = 40


@pytest.mark.parametrize("host", list(Z_HOST))
@pytest.mark.parametrize("program", list(Z_PROGRAMS))
def test_a_changed_file_the_host_took_first_fails_the_commit_stale(tmp_path, program, host):
    for attempt in range(5):
        ws, out = tmp_path / f"ws{attempt}", tmp_path / f"out{attempt}"
        ws.mkdir()
        out.mkdir()
        for i in range(REWRITTEN):
            (ws / f"f{i:02}").write_text("old")
        (ws / "top.txt").write_text("old top")
        (ws / "z").write_text("old z")
        rt = Runtime.open(ws)
        tx = approved(
            rt,
            f"for i in range({REWRITTEN}):\n    jeq_write(f'f{{i:02}}', 'new')\njeq_write('top.txt', 'new top')\n"
            + Z_PROGRAMS[program],
        )
        quarantine = ws / ".jeq-runtime" / "transactions" / tx / "quarantine"
        left = {}

        def act():
            left.update(Z_HOST[host](ws, out))
            return True

        h = Host(lambda: len(os.listdir(quarantine)) > 0, act)
        outcome = h.during(lambda: commit_outcome(rt, tx))
        if h.acted:
            break
        # The commit reached `z` before the host did: a plain commit.
        assert outcome == "committed", (attempt, outcome)
    else:
        pytest.fail("the host never took z before the commit reached it")
    # The host took `z` before the commit reached it: the commit cannot
    # have changed it, so it takes back what it did.
    assert outcome == "stale", outcome
    untouched = {f"f{i:02}": (("file", "old"), ("file", "new")) for i in range(REWRITTEN)}
    untouched["top.txt"] = (("file", "old top"), ("file", "new top"))
    untouched["zz"] = (None, None)
    check_settled(ws, tx, False, untouched, left, {}, attempt)


# 4. `rm -rf d` at a random moment of a commit that writes in `d` and in the
# workspace's root.
IN_D, NEW_IN_D, ROOT = 14, 4, 10
RM_TRIALS = 16


def commit_in_d_code():
    return (
        f"for i in range({IN_D}):\n    jeq_write(f'd/o{{i:02}}.txt', 'new')\n"
        f"for i in range({NEW_IN_D}):\n    jeq_write(f'd/n{{i:02}}.txt', 'created')\n"
        f"for i in range({ROOT}):\n    jeq_write(f'r{{i:02}}.txt', 'new')\n"
    )


def workspace_with_d(ws):
    (ws / "d").mkdir(parents=True)
    for i in range(IN_D):
        (ws / "d" / f"o{i:02}.txt").write_text("old")
    for i in range(ROOT):
        (ws / f"r{i:02}.txt").write_text("old")


def rm_rf(d, deleted_originals):
    """Removes `d` as `rm -rf` does, again until it is gone; notes each name
    whose original (text "old") the host itself unlinked."""
    for _ in range(100):
        if not os.path.lexists(d):
            return True
        for base, dirs, names in os.walk(d, topdown=False):
            for name in names:
                path = os.path.join(base, name)
                try:
                    fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW)
                except OSError:
                    fd = None
                try:
                    text = os.read(fd, 64) if fd is not None else None
                    os.unlink(path)
                    if fd is not None and os.fstat(fd).st_nlink == 0 and text == b"old":
                        deleted_originals.add(os.path.relpath(path, os.path.dirname(d)))
                except OSError:
                    pass
                finally:
                    if fd is not None:
                        os.close(fd)
            for name in dirs:
                try:
                    os.rmdir(os.path.join(base, name))
                except OSError:
                    pass
        try:
            os.rmdir(d)
        except OSError:
            pass
    return not os.path.lexists(d)


def commit_seconds(make, code):
    """How long one uninterrupted commit of `code` takes here."""
    times = []
    for i in range(3):
        ws = make(i)
        rt = Runtime.open(ws)
        tx = approved(rt, code)
        start = time.perf_counter()
        assert rt.commit(tx, 1).state == "committed"
        times.append(time.perf_counter() - start)
    return sorted(times)[1]


def test_rm_rf_of_a_directory_the_commit_writes_in_keeps_every_original(tmp_path):
    code = commit_in_d_code()

    def make(name):
        ws = tmp_path / f"ws{name}"
        workspace_with_d(ws)
        return ws

    took = commit_seconds(lambda i: make(f"probe{i}"), code)
    rng = random.Random(0x4D5F)
    for trial in range(RM_TRIALS):
        ws = make(trial)
        rt = Runtime.open(ws)
        tx = approved(rt, code)
        delay = rng.uniform(0, took)
        start = time.perf_counter()
        deleted = set()
        h = Host(lambda: time.perf_counter() - start >= delay, lambda: rm_rf(ws / "d", deleted))
        outcome = h.during(lambda: commit_outcome(rt, tx))
        assert outcome in ("committed", "stale"), (trial, f"{delay:.4f}s", outcome)
        untouched = {f"r{i:02}.txt": (("file", "old"), ("file", "new")) for i in range(ROOT)}
        host_nodes = {ws / "d": None} if h.acted else {}
        # What the host did not delete itself waits at its kept place.
        originals = {
            f"d/o{i:02}.txt": "old"
            for i in range(IN_D)
            if h.acted and f"d/o{i:02}.txt" not in deleted and outcome != "committed"
        }
        check_settled(ws, tx, outcome == "committed", untouched, host_nodes, originals, trial)


# 5. A host save (a new file renamed over the path) of a file the commit had
# quarantined or installed when it was killed.
REWRITES = 24
REWRITE_ALL = f"for i in range({REWRITES}):\n    jeq_write(f'f{{i:02}}', 'new')\njeq_write('top.txt', 'new top')\n"


def moved_or_installed(ws, tx):
    """Originals the running commit moved into its quarantine, and new files
    it installed, so far."""
    try:
        moved = len(os.listdir(ws / ".jeq-runtime" / "transactions" / tx / "quarantine"))
    except FileNotFoundError:
        return 0
    installed = 0
    for i in range(REWRITES):
        try:
            installed += (ws / f"f{i:02}").read_text() == "new"
        except FileNotFoundError:
            pass
    return moved + installed


def killed_at(ws, code, progress, at):
    """A child commits `code` in `ws` and is SIGKILLed once `progress(ws,
    tx)` reached `at`; a commit that ends first is tried again afresh by
    the caller (returns None)."""
    child, tx = committing_child(ws, code)
    deadline = time.monotonic() + WAIT
    while child.poll() is None and progress(ws, tx) < at and time.monotonic() < deadline:
        pass
    if child.poll() is None:
        os.kill(child.pid, signal.SIGKILL)
    child.wait()
    child.stdout.close()
    directory = ws / ".jeq-runtime" / "transactions" / tx
    # A commit that ended before the kill (its directory removed already)
    # or had written its completion marker is no kill mid-commit.
    if child.returncode != -signal.SIGKILL or not directory.exists() or (directory / "commit-complete").exists():
        return None
    return tx


def save(ws, path, text):
    tmp = ws.parent / "saved.tmp"
    tmp.write_text(text)
    os.replace(tmp, ws / path)


def next_to_install(ws):
    """The first file whose original is in the quarantine and whose new
    node is not installed yet: the one a kill may cut off mid-install."""
    return next((f"f{i:02}" for i in range(REWRITES) if not (ws / f"f{i:02}").exists()), None)


# The commit moves the originals into its quarantine, then installs the new
# files: f02 is quarantined once six nodes moved, installed once six were.
SAVED = {
    "over a quarantined file": (REWRITES // 4, lambda ws: "f02"),
    "over an installed file": (REWRITES + 1 + REWRITES // 4, lambda ws: "f02"),
    "over the file being installed": (REWRITES + 1 + REWRITES // 2, next_to_install),
}


@pytest.mark.parametrize("by", ["open", "recover"])
@pytest.mark.parametrize("when", list(SAVED))
def test_a_host_save_after_a_killed_commit_is_kept_and_the_original_set_aside(tmp_path, when, by):
    at, pick = SAVED[when]
    for attempt in range(10):
        ws = tmp_path / f"ws{attempt}"
        ws.mkdir()
        for i in range(REWRITES):
            (ws / f"f{i:02}").write_text("old")
        (ws / "top.txt").write_text("old top")
        rt = Runtime.open(ws) if by == "recover" else None
        tx = killed_at(ws, REWRITE_ALL, moved_or_installed, at)
        saved = pick(ws) if tx is not None else None
        if saved is not None:
            break
    else:
        pytest.fail("no kill landed where the host saves in 10 attempts")
    save(ws, saved, "the host's save")
    untouched = {f"f{i:02}": (("file", "old"), ("file", "new")) for i in range(REWRITES) if f"f{i:02}" != saved}
    untouched["top.txt"] = (("file", "old top"), ("file", "new top"))
    if by == "recover":
        report = rt.recover()
        assert report.conflicts == []
        place = os.path.realpath(os.path.join(ws, ".jeq-runtime", "kept", tx, saved))
        assert [(t, p, os.path.realpath(h)) for t, p, h in report.kept_aside] == [(tx, saved, place)]
    check_settled(ws, tx, False, untouched, {ws / saved: ("file", "the host's save")}, {saved: "old"}, 0)


# 6. A commit killed while the host moves the directory it writes in out of
# the workspace (a rename out and a new empty one, or an exchange with an
# empty directory): the originals not in the moved directory are kept aside.
IN_DIR = 16


def rename_out(ws, out):
    os.rename(ws / "d", out / "d")
    os.mkdir(ws / "d")


def exchange(ws, out):
    (out / "d").mkdir()
    libc = ctypes.CDLL(None, use_errno=True)
    at_fdcwd, rename_exchange = -100, 2
    if libc.renameat2(at_fdcwd, bytes(out / "d"), at_fdcwd, bytes(ws / "d"), rename_exchange) != 0:
        errno = ctypes.get_errno()
        pytest.skip(f"renameat2 with RENAME_EXCHANGE: {os.strerror(errno)}")


def quarantined_or_installed(ws, tx):
    try:
        moved = len(os.listdir(ws / ".jeq-runtime" / "transactions" / tx / "quarantine"))
    except FileNotFoundError:
        return 0
    installed = 0
    for i in range(IN_DIR):
        try:
            installed += (ws / "d" / f"f{i:02}").read_text() == "new"
        except FileNotFoundError:
            pass
    return moved + installed


PARENT_MOVES = {"renamed out, a new one made": rename_out, "exchanged with an empty directory": exchange}
KILLED_AT = {"moving aside": IN_DIR // 2, "installing": IN_DIR + 1 + IN_DIR // 2}


@pytest.mark.parametrize("at", list(KILLED_AT))
@pytest.mark.parametrize("move", list(PARENT_MOVES))
def test_a_commit_killed_while_its_parent_moves_out_recovers(tmp_path, move, at):
    code = f"for i in range({IN_DIR}):\n    jeq_write(f'd/f{{i:02}}', 'new')\njeq_write('top.txt', 'new top')\n"
    for attempt in range(10):
        ws, out = tmp_path / f"ws{attempt}", tmp_path / f"out{attempt}"
        (ws / "d").mkdir(parents=True)
        out.mkdir()
        for i in range(IN_DIR):
            (ws / "d" / f"f{i:02}").write_text("old")
        (ws / "top.txt").write_text("old top")
        tx = killed_at(ws, code, quarantined_or_installed, KILLED_AT[at])
        if tx is not None:
            break
    else:
        pytest.fail("no kill landed inside the commit in 10 attempts")
    PARENT_MOVES[move](ws, out)
    moved = {f"f{i:02}": node(out / "d" / f"f{i:02}") for i in range(IN_DIR)}
    untouched = {"top.txt": (("file", "old top"), ("file", "new top"))}
    host_nodes = {ws / "d": ("dir", []), **{out / "d" / name: n for name, n in moved.items()}}
    originals = {f"d/{name}": "old" for name, n in moved.items() if n != ("file", "old")}
    check_settled(ws, tx, False, untouched, host_nodes, originals, 0)


PARENT_KILL_TRIALS = 6


@pytest.mark.parametrize("move", list(PARENT_MOVES))
def test_a_commit_killed_at_random_after_its_parent_moved_out_recovers(tmp_path, move):
    """The host moves `d` out once the commit moved a random number of nodes
    aside or installed them; the commit, which may be taking itself back by
    then, is SIGKILLed a random moment later."""
    code = f"for i in range({IN_DIR}):\n    jeq_write(f'd/f{{i:02}}', 'new')\njeq_write('top.txt', 'new top')\n"
    rng = random.Random(move)
    moved_at_all = 0
    for trial in range(PARENT_KILL_TRIALS):
        ws, out = tmp_path / f"ws{trial}", tmp_path / f"out{trial}"
        (ws / "d").mkdir(parents=True)
        out.mkdir()
        for i in range(IN_DIR):
            (ws / "d" / f"f{i:02}").write_text("old")
        (ws / "top.txt").write_text("old top")
        child, tx = committing_child(ws, code)
        at = rng.randint(1, 2 * IN_DIR)
        deadline = time.monotonic() + WAIT
        while child.poll() is None and quarantined_or_installed(ws, tx) < at and time.monotonic() < deadline:
            pass
        if child.poll() is None:
            PARENT_MOVES[move](ws, out)
            moved_at_all += 1
            time.sleep(rng.uniform(0, 0.02))
            os.kill(child.pid, signal.SIGKILL)
        child.wait()
        child.stdout.close()
        if not (out / "d").exists():
            continue
        # Each original is where the host moved it, or kept aside.
        untouched = {"top.txt": (("file", "old top"), ("file", "new top"))}
        rt, committed = check_settled(ws, tx, None, untouched, {ws / "d": ("dir", [])}, {}, trial)
        if not committed:
            for i in range(IN_DIR):
                name = f"f{i:02}"
                found = [node(out / "d" / name)] + [("file", t) for t in kept(ws, tx, f"d/{name}")]
                assert ("file", "old") in found, (trial, name, found)
    assert moved_at_all, "no commit lasted until the host moved its parent"


# 7. The host moves `d` away while the commit writes in it and appends a
# line to the commit's new `d/f` and rewritten `d/g`: the host's lines are
# never lost, and `g`'s original is kept aside.
LATER = 24
HOST_LINE_TRIALS = 6


def test_a_host_line_in_a_commit_file_under_a_moved_parent_is_kept(tmp_path):
    code = (
        "jeq_write('d/f', 'commit f\\n')\njeq_write('d/g', 'new g\\n')\n"
        f"for i in range({LATER}):\n    jeq_write(f'e/h{{i:02}}', 'new')\n"
        "jeq_write('top.txt', 'new top')\n"
    )
    acted = 0
    for trial in range(HOST_LINE_TRIALS):
        ws, out = tmp_path / f"ws{trial}", tmp_path / f"out{trial}"
        (ws / "d").mkdir(parents=True)
        (ws / "e").mkdir()
        out.mkdir()
        (ws / "d" / "g").write_text("old g\n")
        for i in range(LATER):
            (ws / "e" / f"h{i:02}").write_text("old")
        (ws / "top.txt").write_text("old top")
        rt = Runtime.open(ws)
        tx = approved(rt, code)

        def moment():
            return os.path.exists(ws / "d" / "f") and text_is(ws / "d" / "g", "new g\n")()

        def act():
            os.rename(ws / "d", out / "d")
            os.mkdir(ws / "d")
            for name in ("f", "g"):
                with open(out / "d" / name, "a") as f:
                    f.write("host line\n")
            return True

        h = Host(moment, act)
        outcome = h.during(lambda: commit_outcome(rt, tx))
        acted += h.acted
        assert outcome in ("committed", "stale"), (trial, outcome)
        untouched = {f"e/h{i:02}": (("file", "old"), ("file", "new")) for i in range(LATER)}
        untouched["top.txt"] = (("file", "old top"), ("file", "new top"))
        host_nodes = {ws / "d": ("dir", [])} if h.acted else {}
        _, committed = check_settled(ws, tx, outcome == "committed", untouched, host_nodes, {}, trial)
        if h.acted and not committed:
            # The host's line is never lost. Where the take-back had already
            # removed the commit's unchanged file when the host appended,
            # the append made a file of its own (and `g`'s original may have
            # gone back first, the line then after it).
            f, g = node(out / "d" / "f"), node(out / "d" / "g")
            assert f in (("file", "commit f\nhost line\n"), ("file", "host line\n")), (trial, f)
            assert g in (("file", "new g\nhost line\n"), ("file", "host line\n"), ("file", "old g\nhost line\n")), (
                trial,
                g,
            )
            if g != ("file", "old g\nhost line\n"):
                assert "old g\n" in kept(ws, tx, "d/g"), (trial, g, kept(ws, tx, "d/g"))
    assert acted, "the host never found its moment"


# 8. A committed transaction's directory retired twice, as two kills
# while it is deleted leave it (or more often), over the intact committed
# tree.
def remains_empty(d, ws):
    d.mkdir()


def remains_with_quarantine(d, ws):
    (d / "stage").mkdir(parents=True)
    (d / "quarantine").mkdir()
    (d / "quarantine" / "00000000").write_text("old")
    os.link(ws / "f00", d / "stage" / "00000001")


REMAINS = {"emptied": remains_empty, "quarantine and stage left": remains_with_quarantine}


@pytest.mark.parametrize("by", ["open", "recover"])
@pytest.mark.parametrize("suffixes", [2, 3])
@pytest.mark.parametrize("remains", list(REMAINS))
def test_a_transaction_directory_retired_more_than_once_is_finished(tmp_path, remains, suffixes, by):
    ws = tmp_path / "ws"
    ws.mkdir()
    for i in range(3):
        (ws / f"f{i:02}").write_text("old")
    rt = Runtime.open(ws)
    tx = approved(rt, "for i in range(3):\n    jeq_write(f'f{i:02}', 'new')\n")
    assert rt.commit(tx, 1).state == "committed"
    leftover = ws / ".jeq-runtime" / "transactions" / (tx + ".retired" * suffixes)
    REMAINS[remains](leftover, ws)
    os.chmod(leftover, 0o700)
    if by == "recover":
        report = rt.recover()
        assert report.conflicts == []
        assert report.kept_aside == []
    else:
        del rt
    new = {f"f{i:02}": (("file", "new"), ("file", "new")) for i in range(3)}
    check_settled(ws, tx, True, new, {}, {}, 0)
    assert repr(Runtime.open(ws)) == "Runtime(engine='native', startup_recovered=0)"
    assert sorted(os.listdir(ws)) == [".jeq-runtime", "f00", "f01", "f02"]
