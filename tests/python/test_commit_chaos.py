"""A random driver of commits, crashes and a busy host. Each trial builds a
workspace from its seed, commits in a child process a program that rewrites,
creates and deletes files, makes a new directory with files and changes a
directory's mode, and SIGKILLs the child at a random moment (or lets it
end); sometimes a recovering open in a second child is killed too; all the
while a host thread acts at random moments (a save by rename over, an
append, a removal, a rename, a mode change, a directory moved out of the
workspace, a file, directory or link swapped for another kind). A fresh open
afterwards must succeed and find: every node the host did not touch old or
new as the transaction ended; the host's nodes as it left them; every
original of a file the host took over kept aside; every node under
`.jeq-runtime/kept` named through the API (the reports of the opens, of the
commit and of its `JeqStaleError`, which the children send back); nothing
left unsettled.

JEQ_CHAOS_TRIALS sets the number of trials and JEQ_CHAOS_SEED the first
trial's seed. A soak, from the checkout with the package installed:

    JEQ_CHAOS_TRIALS=5000 JEQ_CHAOS_SEED=$RANDOM$RANDOM .venv/bin/python -m pytest -q tests/python/test_commit_chaos.py

A failing run counts the failures by check, lists the first ones (trial
seed, check, path, what was expected and found) and keeps the failing
trials' trees (`--basetemp=DIR` keeps them past later pytest runs); -s
prints every trial's line and failures. JEQ_CHAOS_SEED=<seed>
JEQ_CHAOS_TRIALS=1 runs a trial again: the same workspace, program and host
actions, the kills and actions at the same fractions of the commit's span
(the interleaving with the commit is the machine's).

A sequence the driver found is also shown on its own, every time, below it."""

import json
import os
import random
import shutil
import signal
import subprocess
import sys
import threading
import time
from collections import Counter

import pytest

from jeq import JeqRuntimeError, Runtime

TRIALS = int(os.environ.get("JEQ_CHAOS_TRIALS", "40"))
FIRST_SEED = int(os.environ.get("JEQ_CHAOS_SEED", "7100"))
# The failures listed in full when a run fails; all are counted.
SHOWN = 40
# A child that runs this long uninterrupted is taken to hang.
HANG = 120
OWNER_MARKER = ".jeq-runtime-owner"
# The modes a run gives the files and directories it makes, and the ones
# the workspace's files start with.
RUN_FILE, RUN_DIR, OLD_FILE = 0o644, 0o755, 0o644
# States a recovery leaves no transaction in. A commit killed before it wrote
# its plan leaves its transaction approved or reserved with nothing on disk
# (the tree is the old one), and a later commit of it starts from there.
UNSETTLED_STATES = ("revalidating", "committing", "recovery_required")

CHILD_PRELUDE = r"""
import json, sys
from jeq import ExecutionBudget, JeqRuntimeError, JeqStaleError, Runtime

def say(**fields):
    print(json.dumps(fields), flush=True)

def kept(report):
    return [list(k) for k in report.kept_aside] if report is not None else []

def recovered(report):
    return report is not None and report.finalized_commits + report.rolled_back > 0
"""

COMMITTING_CHILD = CHILD_PRELUDE + r"""
ws, code = sys.argv[1], sys.stdin.read()
rt = Runtime.open(ws, policy="strict")
say(step="open", kept=kept(rt.last_recovery))
# A loaded machine may start the worker slowly: the run's own time is not
# what the trial is about.
r = rt.preview(code, budget=ExecutionBudget(max_duration_ms=60000))
assert r.state == "pending_approval", r.state
rt.approve(r.transaction, "p", 1, 2**63)
say(step="go", tx=r.transaction)
try:
    say(step="commit", outcome=rt.commit(r.transaction, 2).state, kept=kept(rt.last_recovery))
except JeqStaleError as e:
    say(step="commit", outcome="stale", text=str(e), kept=[list(k) for k in e.kept_aside] + kept(rt.last_recovery))
except JeqRuntimeError as e:
    say(step="commit", outcome=type(e).__name__, text=str(e), kept=kept(rt.last_recovery))
"""

RECOVERING_CHILD = CHILD_PRELUDE + r"""
rt = Runtime.open(sys.argv[1])
say(step="recover", kept=kept(rt.last_recovery), recovered=recovered(rt.last_recovery))
"""


class Child:
    """A child process whose JSON lines a reader thread collects once the
    parent has read what it waits for, so that the parent can kill it at
    any moment."""

    def __init__(self, script, args, stdin=""):
        self.proc = subprocess.Popen(
            [sys.executable, "-c", script, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True
        )
        self.proc.stdin.write(stdin)
        self.proc.stdin.close()
        self.lines, self.hung = [], False
        self.reader = threading.Thread(target=self._read, daemon=True)

    def _read(self):
        for line in self.proc.stdout:
            try:
                self.lines.append(json.loads(line))
            except ValueError:
                pass  # the last line of a killed child

    def read_until(self, step=None):
        """Reads lines until one of `step` (none: reads nothing), then
        leaves the rest to the reader thread."""
        while step is not None:
            line = self.proc.stdout.readline()
            if not line:
                break
            self.lines.append(json.loads(line))
            if self.lines[-1].get("step") == step:
                break
        self.reader.start()
        return self.said(step) if step is not None else None

    def run_for(self, seconds):
        """Waits until it ends or `seconds` passed (None: until it ends, or
        hangs), then SIGKILLs it; returns whether it was killed."""
        try:
            self.proc.wait(timeout=HANG if seconds is None else seconds)
            killed = False
        except subprocess.TimeoutExpired:
            os.kill(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
            killed = True
            self.hung = seconds is None
        self.reader.join()
        self.proc.stdout.close()
        return killed

    def said(self, step):
        return next((line for line in self.lines if line.get("step") == step), None)


# The workspace and program of a trial, and the model of the tree before and
# after: a path maps to ("file", text, mode), ("dir", mode) or ("link",
# target).
def plan_trial(rng, seed):
    old, new, code = {}, {}, []
    for d in ("a", "b"):
        old[d] = ("dir", RUN_DIR)
        for i in range(rng.randint(5, 10)):
            old[f"{d}/f{i}"] = None
    for i in range(rng.randint(3, 6)):
        old[f"t{i}"] = None
    for path in [p for p, n in old.items() if n is None]:
        old[path] = ("file", f"old {path} {seed}\n", OLD_FILE)
    old["m"] = ("dir", 0o700)
    new.update(old)
    files = sorted(p for p, n in old.items() if n[0] == "file")
    drop_b = rng.random() < 0.2
    for path in files:
        if drop_b and path.startswith("b/"):
            continue
        pick = rng.random()
        if pick < 0.5:
            new[path] = ("file", f"new {path} {seed}\n", OLD_FILE)
            code.append(f"jeq_write({path!r}, {new[path][1]!r})")
        elif pick < 0.65:
            del new[path]
            code.append(f"jeq_remove({path!r})")
    for i in range(rng.randint(1, 4)):
        path = f"{rng.choice(['a', 'b', ''])}/c{i}".lstrip("/")
        if drop_b and path.startswith("b/"):
            continue
        new[path] = ("file", f"created {path} {seed}\n", RUN_FILE)
        code.append(f"jeq_write({path!r}, {new[path][1]!r})")
    if drop_b:
        for path in [p for p in new if p == "b" or p.startswith("b/")]:
            del new[path]
        code.append("jeq_remove('b', recursive=True)")
    code.append("jeq_mkdir('n/s')")
    new["n"], new["n/s"] = ("dir", RUN_DIR), ("dir", RUN_DIR)
    for path in ["n/x0", "n/x1", "n/s/y"][: rng.randint(1, 3)]:
        new[path] = ("file", f"created {path} {seed}\n", RUN_FILE)
        code.append(f"jeq_write({path!r}, {new[path][1]!r})")
    # A directory made again takes the run's mode: the commit changes only
    # the mode of `m`.
    code += ["jeq_remove('m', recursive=True)", "jeq_mkdir('m')"]
    new["m"] = ("dir", RUN_DIR)
    return old, new, "\n".join(code) + "\n"


def make_tree(ws, old):
    ws.mkdir()
    for path, n in sorted(old.items()):
        if n[0] == "dir":
            os.mkdir(ws / path)
            os.chmod(ws / path, n[1])
        else:
            (ws / path).write_text(n[1])
            os.chmod(ws / path, n[2])


def node(path):
    """What stands at `path`, links never followed."""
    try:
        st = os.lstat(path)
    except FileNotFoundError:
        return None
    if os.path.islink(path):
        return ("link", os.readlink(path))
    if os.path.isdir(path):
        return ("dir", st.st_mode & 0o7777)
    with open(path, errors="replace") as f:
        return ("file", f.read(), st.st_mode & 0o7777)


def text_of(n):
    return n[1] if n is not None and n[0] == "file" else None


def under(path, top):
    return path == top or path.startswith(top + "/")


# The host. Each action acts on one workspace path (no action's path lies
# under another's) and returns the paths it touched and the checks of what
# it left, each a function of the settled trial giving failure texts.
class Acted:
    def __init__(self, touched, checks=()):
        self.touched, self.checks = set(touched), list(checks)


def read_fd(fd):
    out = b""
    while chunk := os.pread(fd, 65536, len(out)):
        out += chunk
    return out.decode(errors="replace")


def take_file(ws, path):
    """Opens the file at `path` before the host removes or replaces it, so
    that afterwards the host knows which node went: (fd, text) or None."""
    try:
        fd = os.open(ws / path, os.O_RDONLY | os.O_NOFOLLOW)
    except OSError:
        return None
    try:
        return fd, read_fd(fd)
    except OSError:
        os.close(fd)
        return None


def gone(taken):
    """The text of the node `take_file` opened when the host's own step
    unlinked it (its last name is gone), else None: unknown."""
    if taken is None:
        return None
    fd, text = taken
    try:
        return text if os.fstat(fd).st_nlink == 0 else None
    finally:
        os.close(fd)


def host_left(path, want):
    """The host's node stands at its path as the host left it; a file may be
    kept aside instead where it took an original's place in the commit's
    quarantine."""

    def check(t):
        found = t.node(path)
        if found == want or (want is not None and want[0] == "file" and want[1] in t.kept_texts(path)):
            return []
        return [("host node", path, f"the host left {want}, found {found}")]

    return check


def original_kept_if_displaced(path, displaced):
    """The host took the path over from the commit's own file: unless the
    transaction committed, the original cannot go back and is kept."""

    def check(t):
        original, own = text_of(t.old.get(path)), text_of(t.new.get(path))
        if t.committed or original is None or displaced is None or displaced != own or own == original:
            return []
        if original in t.kept_texts(path):
            return []
        return [("original kept", path, f"the original {original!r} is neither back nor kept: {t.kept_texts(path)}")]

    return check


def emptied(path, displaced):
    """What stands at a path once the host removed the node `displaced`
    (its text) from it: nothing where it was the original; nothing, once
    committed, where it was the commit's own, else the original back or
    kept aside."""

    def check(t):
        found, original = t.node(path), t.old.get(path)
        if displaced is None or displaced not in (text_of(original), text_of(t.new.get(path))):
            return []
        if displaced == text_of(original) or t.committed or original is None:
            want = [None]
        else:
            want = [original] + ([None] if text_of(original) in t.kept_texts(path) else [])
        return [] if found in want else [("host removal", path, f"expected one of {want}, found {found}")]

    return check


def save(host, k, path):
    tmp = host.out / f"save{k}"
    text = f"host save {k} {host.seed}\n"
    tmp.write_text(text)
    os.chmod(tmp, 0o644)
    taken = take_file(host.ws, path)
    try:
        os.replace(tmp, host.ws / path)
    except OSError:
        gone(taken)
        return None
    displaced = gone(taken)
    return Acted([path], [host_left(path, ("file", text, 0o644)), original_kept_if_displaced(path, displaced)])


def append(host, k, path):
    try:
        fd = os.open(host.ws / path, os.O_RDWR | os.O_APPEND | os.O_NOFOLLOW)
    except OSError:
        return None
    try:
        os.write(fd, f"host line {k} {host.seed}\n".encode())
        text, st = read_fd(fd), os.fstat(fd)
        there = os.lstat(host.ws / path)
    except OSError:
        return Acted([path])
    finally:
        os.close(fd)
    if (there.st_dev, there.st_ino) != (st.st_dev, st.st_ino):
        return Acted([path])  # moved away around the write: where it went is unknown
    displaced = text.split("host line", 1)[0]
    want = ("file", text, st.st_mode & 0o7777)
    return Acted([path], [host_left(path, want), original_kept_if_displaced(path, displaced)])


def chmod(host, k, path):
    mode = host.rng.choice([0o600, 0o755, 0o640])
    try:
        fd = os.open(host.ws / path, os.O_RDONLY | os.O_NOFOLLOW)
    except OSError:
        return None
    try:
        os.fchmod(fd, mode)
        text, st = read_fd(fd), os.fstat(fd)
        there = os.lstat(host.ws / path)
    except OSError:
        return Acted([path])
    finally:
        os.close(fd)
    if (there.st_dev, there.st_ino) != (st.st_dev, st.st_ino):
        return Acted([path])
    return Acted([path], [host_left(path, ("file", text, mode)), original_kept_if_displaced(path, text)])


def remove(host, k, path):
    taken = take_file(host.ws, path)
    try:
        os.unlink(host.ws / path)
    except OSError:
        gone(taken)
        return None
    return Acted([path], [emptied(path, gone(taken))])


def rename(host, k, path):
    to = f"{path}.host{k}"
    taken = take_file(host.ws, path)
    try:
        os.rename(host.ws / path, host.ws / to)
    except OSError:
        gone(taken)
        return None
    if taken is None:
        return Acted([path, to])
    fd, text = taken
    moved = os.fstat(fd)
    os.close(fd)
    there = os.lstat(host.ws / to)
    if (there.st_dev, there.st_ino) != (moved.st_dev, moved.st_ino):
        return Acted([path, to])
    want = ("file", text, moved.st_mode & 0o7777)
    return Acted([path, to], [host_left(to, want), emptied(path, text)])


def file_to(kind):
    """A file swapped for a directory or a link of the host's."""

    def act(host, k, path):
        taken = take_file(host.ws, path)
        try:
            os.unlink(host.ws / path)
        except OSError:
            gone(taken)
            return None
        displaced = gone(taken)
        try:
            want = put_node(host, k, path, kind)
        except OSError:
            return Acted([path])
        return Acted([path], [host_left(path, want), original_kept_if_displaced(path, displaced)])

    return act


def put_node(host, k, path, kind):
    target = host.ws / path
    if kind == "dir":
        os.mkdir(target)
        os.chmod(target, 0o755)
        return ("dir", 0o755)
    if kind == "link":
        os.symlink(f"host-link-{k}", target)
        return ("link", f"host-link-{k}")
    fd = os.open(target, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o644)
    text = f"host file {k} {host.seed}\n"
    os.write(fd, text.encode())
    os.fchmod(fd, 0o644)
    os.close(fd)
    return ("file", text, 0o644)


def directory_moved(kind, inside=False):
    """A directory moved out of the workspace (or renamed inside it), and in
    its place nothing, a new empty directory, a file or a link of the
    host's."""

    def act(host, k, path):
        to = f"{path}.host{k}"
        moved = host.ws / to if inside else host.out / f"moved{k}-{path.replace('/', '-')}"
        try:
            os.rename(host.ws / path, moved)
        except OSError:
            return None
        checks = [moved_tree(path, moved)]
        try:
            if kind is not None:
                want = put_node(host, k, path, kind)
                checks.append(host_left(path, want))
                if kind == "dir":
                    checks.append(stays_empty(path))
            else:
                checks.append(host_left(path, None))
        except OSError:
            pass
        return Acted([path, to] if inside else [path], checks)

    return act


def stays_empty(path):
    def check(t):
        try:
            names = sorted(os.listdir(t.ws / path))
        except OSError:
            return []  # another check names what stands there
        return [("host node", path, f"the host's new directory holds {names}")] if names else []

    return check


def moved_tree(path, moved):
    """The directory the host moved out keeps every file the commit leaves
    alone; every other original in it is there or, unless the transaction
    committed, kept aside; and no marker of jeq's is left in it."""

    def check(t):
        out = []
        for x, n in sorted(t.old.items()):
            if not x.startswith(path + "/") or n[0] != "file":
                continue
            found = node(moved / x[len(path) + 1 :])
            if t.new.get(x) == n and found != n:
                out.append(("moved tree", x, f"a file the commit leaves alone: expected {n}, found {found}"))
            elif t.new.get(x) != n and not t.committed and found != n and n[1] not in t.kept_texts(x):
                out.append(("original kept", x, f"the original is neither in the moved tree ({found}) nor kept"))
        # A commit killed before it took its directory back cannot reach it
        # once it is out of the workspace: its marker may stay there (inside
        # the workspace a check of every node looks for it).
        reachable = not t.commit_killed and not under(str(moved), str(t.ws))
        for base, dirs, names in os.walk(moved) if reachable else ():
            if OWNER_MARKER in names + dirs:
                out.append(("owner marker", path, f"{OWNER_MARKER} left in the moved tree at {base}"))
        return out

    return check


FILE_ACTIONS = {
    "save": save,
    "append": append,
    "chmod": chmod,
    "remove": remove,
    "rename": rename,
    "file to directory": file_to("dir"),
    "file to link": file_to("link"),
}
DIRECTORY_ACTIONS = {
    "moved out": directory_moved(None),
    "moved out, a new one made": directory_moved("dir"),
    "renamed": directory_moved(None, inside=True),
    "renamed, a new one made": directory_moved("dir", inside=True),
    "directory to file": directory_moved("file"),
    "directory to link": directory_moved("link"),
}


class Host(threading.Thread):
    """Runs the trial's actions, each at its delay (seconds) from `t0`."""

    def __init__(self, trial, actions):
        super().__init__(daemon=True)
        self.ws, self.out, self.seed, self.rng = trial.ws, trial.out, trial.seed, random.Random(trial.seed * 7 + 1)
        self.actions, self.done = actions, []

    def run(self):
        for k, (at, kind, path) in enumerate(self.actions):
            time.sleep(max(0.0, self.t0 + at - time.monotonic()))
            act = FILE_ACTIONS.get(kind) or DIRECTORY_ACTIONS[kind]
            try:
                acted = act(self, k, path)
            except OSError:
                # A step failed after an earlier one changed something: what
                # stands there is the host's, unknown.
                acted = Acted([path, f"{path}.host{k}"])
            if acted is not None:
                self.done.append((kind, path, acted))


def plan_host(rng, old, new):
    """Up to four actions on paths none of which lies under another, each at
    a fraction of the span the host acts in: spread over it, or in a burst,
    where a later action may land while the commit takes back what an
    earlier one made it fail on."""
    files = sorted(p for p, n in {**old, **new}.items() if n[0] == "file")
    dirs = ["a", "b", "m", "n", "n/s"]
    low, high = 0, 1
    if rng.random() < 0.4:
        low = rng.uniform(0, 0.9)
        high = low + 0.1
    chosen, actions = [], []
    for _ in range(rng.choice([0, 1, 2, 2, 3, 4])):
        if rng.random() < 0.7:
            kind, path = rng.choice(sorted(FILE_ACTIONS)), rng.choice(files)
        else:
            kind, path = rng.choice(sorted(DIRECTORY_ACTIONS)), rng.choice(dirs)
        if any(under(path, c) or under(c, path) for c in chosen):
            continue
        chosen.append(path)
        actions.append((rng.uniform(low, high), kind, path))
    return sorted(actions)


class Pace:
    """How long an uninterrupted commit of a trial's program takes here, from
    its approval, and a recovering open: the median of the latest ones seen.
    The kills and the host's actions fall at fractions of these spans."""

    def __init__(self, commit, recover):
        self.commits, self.recoveries = [commit], [recover]

    @staticmethod
    def median(samples):
        return sorted(samples[-9:])[len(samples[-9:]) // 2]

    def commit(self):
        return self.median(self.commits)

    def recover(self):
        return self.median(self.recoveries)


class Trial:
    """One trial, drawn from its seed: the workspace, the program, when the
    committing child and the recovering one are killed (a fraction of their
    span, or never), and the host's actions."""

    def __init__(self, root, seed):
        self.seed, self.rng = seed, random.Random(seed)
        self.ws, self.out = root / "ws", root / "out"
        self.old, self.new, self.code = plan_trial(self.rng, seed)
        self.failures = []
        # Half the kills land near the end, where the commit completes and
        # retires its directory.
        self.kill_at = None
        if self.rng.random() < 0.85:
            self.kill_at = self.rng.uniform(0, 1.3) if self.rng.random() < 0.5 else self.rng.uniform(0.6, 1.05)
        self.recover_kill = None
        if self.rng.random() < 0.5:
            self.recover_kill = self.rng.uniform(0, 1.3) if self.rng.random() < 0.7 else "none"
        self.actions = plan_host(self.rng, self.old, self.new)
        self.named = set()
        self.committed, self.state, self.kept_count = False, "unknown (the open refused)", 0
        self.commit_killed = self.unreported = False

    def fail(self, check, path, text):
        self.failures.append((check, f"seed {self.seed}: {check}: {path}: {text}"))

    def node(self, path):
        return node(self.ws / path)

    def kept_texts(self, path):
        base = self.ws / ".jeq-runtime" / "kept" / self.tx / path
        places = [base] + [base.with_name(f"{base.name}.{i}") for i in range(1, 10)]
        return [n[1] for n in map(node, places) if n is not None and n[0] == "file"]

    def name_kept(self, entries, step):
        for tx, path, place in entries:
            real = os.path.realpath(place)
            expected = os.path.realpath(self.ws / ".jeq-runtime" / "kept" / tx / path)
            if real != expected and not (real.startswith(expected + ".") and real[len(expected) + 1 :].isdigit()):
                self.fail("kept named", path, f"{step} names it kept at {place}, not at its place under kept/{tx}")
            self.named.add(real)

    def run(self, pace):
        commit, recover = pace.commit(), pace.recover()
        make_tree(self.ws, self.old)
        self.out.mkdir()
        child = Child(COMMITTING_CHILD, [str(self.ws)], self.code)
        go = child.read_until("go")
        if go is None:
            child.run_for(None)
            self.fail("child", "-", f"the committing child did not begin: {child.lines}")
            return self.failures
        self.name_kept(child.said("open")["kept"], "the child's open")
        self.tx = go["tx"]
        window = commit * 1.4 + (recover if self.recover_kill else 0)
        host = Host(self, [(at * window, kind, path) for at, kind, path in self.actions])
        host.t0 = time.monotonic()
        host.start()
        ended = self.commit_until_killed(child, commit, pace)
        if self.recover_kill is not None:
            self.recover_until_killed(recover, pace)
        host.join()
        self.settle_and_check(ended, host.done)
        self.tell(ended, host.done, commit, recover)
        return self.failures

    def commit_until_killed(self, child, commit, pace):
        began = time.monotonic()
        self.commit_killed = child.run_for(None if self.kill_at is None else self.kill_at * commit)
        ended = child.said("commit")
        if child.hung:
            self.fail("child", "-", f"the committing child did not end in {HANG}s")
        if not self.commit_killed and ended and ended["outcome"] == "committed":
            pace.commits.append(time.monotonic() - began)
        # A child killed after it settled the transaction but before it told
        # what it kept leaves nothing for a later recovery to name; a later
        # recovery of the transaction names all it finds kept.
        self.unreported = self.commit_killed and ended is None
        if ended is not None:
            self.name_kept(ended["kept"], f"the commit ({ended['outcome']})")
            self.check_commit_outcome(ended)
        return ended

    def recover_until_killed(self, recover, pace):
        began = time.monotonic()
        child = Child(RECOVERING_CHILD, [str(self.ws)])
        child.read_until()
        killed = child.run_for(None if self.recover_kill == "none" else self.recover_kill * recover)
        if child.hung:
            self.fail("child", "-", f"the recovering child did not end in {HANG}s")
        if not killed:
            pace.recoveries.append(time.monotonic() - began)
        report = child.said("recover")
        if report is not None and report["recovered"]:
            self.unreported = False
        self.unreported = self.unreported or (killed and report is None)
        if report is not None:
            self.name_kept(report["kept"], "a recovering open")

    def tell(self, ended, done, commit, recover):
        """One line a trial, what befell it, and its failures (shown when
        the test fails, or with -s)."""
        acted = ", ".join(f"{kind} {path}" for kind, path, _ in done) or "nothing"
        outcome = ended["outcome"] if ended else f"killed at {self.kill_at:.2f} of {commit:.3f}s"
        if self.recover_kill is not None:
            outcome += ", a recovering open"
            if self.recover_kill != "none":
                outcome += f" killed at {self.recover_kill:.2f} of {recover:.3f}s"
        print(
            f"seed {self.seed}: {outcome}, ended {self.state}, {self.kept_count} kept;"
            f" the host: {acted}; {len(self.failures)} failures"
        )
        for _, text in self.failures:
            print("  " + text)

    def check_commit_outcome(self, ended):
        outcome = ended["outcome"]
        if outcome in ("committed", "stale"):
            return
        left = (self.ws / ".jeq-runtime" / "transactions" / self.tx).exists()
        if outcome != "JeqRecoveryError" or not left:
            text = f"the commit raised {outcome} ({ended.get('text')}); its directory left: {left}"
            self.fail("commit outcome", "-", text)

    def settle_and_check(self, ended, done):
        try:
            rt = Runtime.open(self.ws)
        except JeqRuntimeError as e:
            self.fail("fresh open", "-", f"refused: {type(e).__name__}: {e}")
            return
        report = rt.last_recovery
        if report is not None and report.finalized_commits + report.rolled_back > 0:
            self.unreported = False
        if report is not None:
            self.name_kept(report.kept_aside, "the fresh open")
            if report.conflicts:
                self.fail("fresh open", "-", f"reports conflicts {report.conflicts}")
        state = self.state = rt.transaction_state(self.tx)
        del rt
        self.committed = state == "committed"
        if state in UNSETTLED_STATES:
            self.fail("settled", self.tx, f"the transaction is left {state}")
        said = ended["outcome"] if ended is not None else None
        if said in ("committed", "stale") and (said == "committed") != self.committed:
            self.fail("receipt", self.tx, f"the commit said {said}, the store says {state}")
        left = sorted(os.listdir(self.ws / ".jeq-runtime" / "transactions"))
        if left:
            self.fail("settled", "transactions", f"left under .jeq-runtime/transactions: {left}")
        touched = set().union(*(acted.touched for _, _, acted in done))
        self.check_untouched(touched, state)
        for kind, path, acted in done:
            for check in acted.checks:
                for name, where, text in check(self):
                    self.fail(name, where, f"after the host's {kind} ({state}): {text}")
        self.check_kept_named()

    def check_untouched(self, touched, state):
        want_tree = self.new if self.committed else self.old
        for path in sorted(set(self.old) | set(self.new)):
            if any(under(path, t) for t in touched):
                continue
            want, found = want_tree.get(path), self.node(path)
            # A directory stays where it holds a node the host put below it.
            holds_host_node = any(t.startswith(path + "/") and os.path.lexists(self.ws / t) for t in touched)
            if found != want and not (want is None and found is not None and found[0] == "dir" and holds_host_node):
                self.fail("untouched", path, f"{state}: expected {want}, found {found}")
        for base, dirs, names in os.walk(self.ws):
            rel = os.path.relpath(base, self.ws)
            if rel == ".":
                dirs.remove(".jeq-runtime")
            for name in dirs + names:
                path = os.path.normpath(os.path.join(rel, name))
                if name == OWNER_MARKER:
                    self.fail("owner marker", path, f"{state}: jeq's marker is left in the workspace")
                elif path not in self.old and path not in self.new and not any(under(path, t) for t in touched):
                    self.fail("untouched", path, f"{state}: a node no one made: {node(self.ws / path)}")

    def check_kept_named(self):
        kept = self.ws / ".jeq-runtime" / "kept"
        leaves = []
        for base, dirs, names in os.walk(kept):
            # A kept node is a file, a link or a directory (with what it
            # holds); the directories above it only lead to its place.
            paths = [os.path.join(base, n) for n in dirs]
            leaves += [os.path.join(base, n) for n in names]
            leaves += [p for p in paths if os.path.islink(p) or not os.listdir(p)]
        self.kept_count = len(leaves)
        if self.unreported:
            return
        for name in leaves:
            place = os.path.realpath(name)
            named = any(place == n or place.startswith(n + "/") for n in self.named)
            if not named:
                self.fail("kept named", os.path.relpath(place, os.path.realpath(kept)), "kept but named nowhere")


@pytest.fixture(scope="module")
def pace(tmp_path_factory):
    """The first measure of the spans: one commit and one open, uninterrupted."""
    root = tmp_path_factory.mktemp("pace")
    trial = Trial(root, FIRST_SEED)
    make_tree(trial.ws, trial.old)
    child = Child(COMMITTING_CHILD, [str(trial.ws)], trial.code)
    assert child.read_until("go") is not None, child.lines
    start = time.monotonic()
    child.run_for(None)
    commit_time = time.monotonic() - start
    assert child.said("commit")["outcome"] == "committed", child.lines
    start = time.monotonic()
    recovering = Child(RECOVERING_CHILD, [str(trial.ws)])
    recovering.read_until()
    recovering.run_for(None)
    return Pace(commit_time, time.monotonic() - start)


def test_random_commits_kills_and_host_actions_settle(tmp_path, pace):
    failures = []
    for seed in range(FIRST_SEED, FIRST_SEED + TRIALS):
        root = tmp_path / str(seed)
        root.mkdir()
        found = Trial(root, seed).run(pace)
        failures += found
        if not found:
            shutil.rmtree(root, ignore_errors=True)
    if failures:
        counts = Counter(check for check, _ in failures)
        shown = "\n".join(text for _, text in failures[:SHOWN])
        pytest.fail(
            f"{len(failures)} failures in {TRIALS} trials, by check: {dict(counts)}\n"
            f"(a failing trial's tree stays under {tmp_path})\n{shown}"
        )


# What the driver found once and a plain sequence shows every time: a commit
# killed with originals in its quarantine, a recovery killed once it had put
# some of them back, and the host renaming one of those.
REWRITTEN = 30


def quarantined(ws, tx):
    """The originals still in the transaction's quarantine; the mark an undo
    leaves of one it put back ("<slot>.back") is none."""
    try:
        names = os.listdir(ws / ".jeq-runtime" / "transactions" / tx / "quarantine")
        return sum(1 for n in names if not n.endswith(".back"))
    except FileNotFoundError:
        return -1


def test_a_host_rename_of_an_original_a_killed_recovery_put_back_is_the_hosts(tmp_path):
    for attempt in range(10):
        ws = tmp_path / f"ws{attempt}"
        ws.mkdir()
        for i in range(REWRITTEN):
            (ws / f"f{i:02}").write_text("old")
        code = f"for i in range({REWRITTEN}):\n    jeq_write(f'f{{i:02}}', 'new')\n"
        child = Child(COMMITTING_CHILD, [str(ws)], code)
        tx = child.read_until("go")["tx"]
        while child.proc.poll() is None and quarantined(ws, tx) < REWRITTEN // 3:
            pass
        if child.run_for(0):
            held = quarantined(ws, tx)
            recovering = Child(RECOVERING_CHILD, [str(ws)])
            recovering.read_until()
            while recovering.proc.poll() is None and quarantined(ws, tx) > held // 2:
                pass
            recovering.run_for(0)
            back = [f"f{i:02}" for i in range(REWRITTEN) if text_of(node(ws / f"f{i:02}")) == "old"]
            if 0 < quarantined(ws, tx) < held and back:
                break
    else:
        pytest.fail("no recovery was killed after it put some originals back, in 10 attempts")
    os.rename(ws / back[0], ws / f"{back[0]}.host")
    try:
        rt, refused = Runtime.open(ws), None
    except JeqRuntimeError as e:
        refused = f"the open after the host renamed {back[0]} (put back by the killed recovery) refuses: {e}"
    if refused:
        pytest.fail(refused)
    assert rt.transaction_state(tx) == "failed"
    assert os.listdir(ws / ".jeq-runtime" / "transactions") == []
    # The renamed original is the host's, at its new name; every other
    # original is back.
    assert text_of(node(ws / f"{back[0]}.host")) == "old"
    for i in range(REWRITTEN):
        name = f"f{i:02}"
        assert text_of(node(ws / name)) == (None if name == back[0] else "old"), name
