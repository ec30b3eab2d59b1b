"""Commits that change the kind of nodes over directories holding the host's
own symbolic links, cut off while they stage and killed at random moments:
every open afterwards succeeds, and the tree is the old one or the new one,
whole."""

import os
import random
import time

import pytest

from commit_support import committing_child
from jeq import Runtime


def tree(root):
    """Every node below `root` but the runtime directory: a file's bytes, a
    link's target, or a directory's mark; links are never followed."""
    out = {}
    for base, dirs, names in os.walk(root):
        rel = os.path.relpath(base, root)
        if rel == ".":
            dirs[:] = [d for d in dirs if d != ".jeq-runtime"]
        for name in dirs + names:
            path = os.path.join(base, name)
            key = os.path.normpath(os.path.join(rel, name))
            if os.path.islink(path):
                out[key] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                out[key] = ("dir", os.stat(path).st_mode & 0o7777)
            else:
                with open(path, "rb") as f:
                    out[key] = ("file", f.read())
    return out


def host_tree(ws, links):
    """Two directories each holding the same `links` links (to the same
    targets), a link to a directory, a plain file and a link to a file."""
    ws.mkdir()
    (ws / "tgt").write_text("target")
    for d in ("d1", "d2"):
        (ws / d).mkdir()
        for i in range(links):
            os.symlink(f"../tgt{i}", ws / d / f"ln{i}")
    (ws / "d1" / "f").write_text("only in d1")
    os.symlink("d1", ws / "lk")
    os.symlink("tgt", ws / "lf")
    (ws / "fl").write_text("a file")


# The kind changes, each over the host's links: a directory holding links
# replaced by a moved directory holding equal ones, and a file, a directory
# and a link each turned into another kind.
SCENARIOS = {
    "directory to moved directory": "jeq_remove('d2', recursive=True)\nos.rename('d1', 'd2')",
    "file to directory": "jeq_remove('fl')\nos.rename('d1', 'fl')",
    "directory to file": "jeq_remove('d2', recursive=True)\njeq_write('d2', 'now a file')",
    "link to file": "jeq_remove('lf')\njeq_write('lf', 'now a file')",
    "file to link": "jeq_remove('fl')\nos.rename('lf', 'fl')",
    "directory to link": "jeq_remove('d2', recursive=True)\nos.rename('lk', 'd2')",
    "directory and file trade places": "os.rename('d2', 't')\nos.rename('fl', 'd2')\nos.rename('t', 'fl')",
}


def program(body):
    return "import os\n" + body + "\n"


@pytest.mark.parametrize("name", list(SCENARIOS))
def test_a_commit_cut_off_while_staging_over_host_links_opens_clean(tmp_path, hooks, name):
    """The commit is cut off before it staged each of its names in turn:
    the stage holds what it had staged, the journal its header, the
    quarantine nothing, the tree is the old one. The open settles it as
    never started: the tree stays, the record is failed."""
    cut = 0
    while True:
        ws = tmp_path / f"ws{cut}"
        host_tree(ws, 3)
        before = tree(ws)
        assert hooks.commit_killed_at(str(ws), program(SCENARIOS[name]), "StageSynced") == 0
        transactions = ws / ".jeq-runtime" / "transactions"
        (transaction,) = os.listdir(transactions)
        stage = transactions / transaction / "stage"
        staged = staging_order(os.listdir(stage))
        assert staged, "the commit stages nothing"
        for entry in staged[cut:]:
            remove_staged(stage / entry)
        rt = Runtime.open(ws)
        assert repr(rt) == "Runtime(engine='native', startup_recovered=1)"
        assert tree(ws) == before
        assert rt.transaction_state(transaction) == "failed"
        assert os.listdir(transactions) == []
        if cut == len(staged):
            break
        cut += 1


def staging_order(names):
    """The stage's names in the order a commit makes them: the directories it
    creates (by operation), then each installed node's content and, for a
    link, the link (by slot)."""
    dirs = sorted(n for n in names if n.endswith(".dir"))
    slots = sorted((n for n in names if not n.endswith(".dir")), key=lambda n: (n[:8], n.endswith(".link")))
    return dirs + slots


def remove_staged(path):
    if path.is_dir() and not path.is_symlink():
        os.chmod(path, 0o700)
        for child in os.listdir(path):
            os.unlink(path / child)
        os.rmdir(path)
    else:
        os.unlink(path)


# Enough links that staging them (each flushed) takes a good share of the
# commit, where the random kills may land.
KILLED_LINKS = 12

@pytest.mark.parametrize("name", list(SCENARIOS))
def test_kind_changes_killed_at_random_moments_recover_whole(tmp_path, name):
    """A child commits and is SIGKILLed after a random delay within the
    time an uninterrupted commit of the same change takes (a little past
    it, too): every open afterwards succeeds and finds the old tree or the
    new one, and the store agrees with the tree."""
    code = program(SCENARIOS[name])
    ws = tmp_path / "whole"
    host_tree(ws, KILLED_LINKS)
    before = tree(ws)
    child, transaction = committing_child(ws, code)
    started = time.monotonic()
    assert child.stdout.readline().strip() == "committed"
    took = time.monotonic() - started
    assert child.wait() == 0
    after = tree(ws)
    assert after != before

    rng = random.Random(name)
    for kill in range(6):
        ws = tmp_path / f"killed{kill}"
        host_tree(ws, KILLED_LINKS)
        child, transaction = committing_child(ws, code)
        delay = rng.uniform(0, took * 1.2)
        time.sleep(delay)
        child.kill()
        child.wait()
        rt = Runtime.open(ws)
        now = tree(ws)
        assert now in (before, after), f"kill {kill} after {delay:.4f}s left a mixed tree"
        state = rt.transaction_state(transaction)
        assert (state == "committed") == (now == after), (kill, delay, state)
        assert os.listdir(ws / ".jeq-runtime" / "transactions") == []
        del rt
        assert repr(Runtime.open(ws)) == "Runtime(engine='native', startup_recovered=0)"
