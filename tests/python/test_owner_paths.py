"""The paths a runtime reaches its own places by: a trusted data directory's
path is one only its user or root can change, and root proves the workspace
its own on the handle it then makes everything beneath."""

import grp
import os
import pwd
import re
import stat
import subprocess
import sys

import pytest

import jeq
import user_support
from jeq import Runtime

OTHER = user_support.OTHER_UID

needs_root = pytest.mark.skipif(
    os.geteuid() != 0, reason="needs root to make nodes another user owns and to run a process as that user"
)


def commits(rt, name, text):
    r = rt.preview(f"jeq_write('{name}', '{text}')")
    return rt.commit(r.transaction, 1).state


def listing(path):
    """Every name below `path`, by relative path."""
    out = set()
    for base, dirs, names in os.walk(path):
        out.update(os.path.relpath(os.path.join(base, n), path) for n in dirs + names)
    return out


def root_group_is_roots_alone():
    if grp.getgrgid(0).gr_mem:
        return False
    return all(p.pw_gid != 0 or p.pw_uid == 0 for p in pwd.getpwall())


# The place the data directory's parent is made in, under a root-owned
# directory `top` every case starts from: (name, how `top/p` is made, what
# the open does, what its refusal says of the node). The data directory is
# `top/p/data`.
def wide(mode, group=0, owner=0):
    def make(top):
        path = os.path.join(top, "p")
        os.mkdir(path)
        os.chown(path, owner, group)
        os.chmod(path, mode)
        return path, path

    return make


def wide_grandparent(top):
    grand = os.path.join(top, "g")
    os.mkdir(grand)
    os.chmod(grand, 0o777)
    path = os.path.join(grand, "p")
    os.mkdir(path, 0o755)
    return path, grand


def link_in_sticky(owner):
    """A sticky 1777 directory holding a link owned by `owner` to a root
    directory; the path goes through the link."""

    def make(top):
        sticky = os.path.join(top, "sticky")
        os.mkdir(sticky)
        os.chmod(sticky, 0o1777)
        target = os.path.join(top, "target")
        os.mkdir(target, 0o755)
        link = os.path.join(sticky, "p")
        os.symlink(target, link)
        os.lchown(link, owner, owner)
        return link, link

    return make


PATHS = [
    ("0777 parent without the sticky bit", wide(0o777), "refused", "mode 0777 lets every user write it"),
    ("0775 parent of another group", wide(0o775, group=OTHER), "refused", f"group {OTHER} "),
    ("0770 parent of another group", wide(0o770, group=OTHER), "refused", f"group {OTHER} "),
    ("0777 grandparent", wide_grandparent, "refused", "mode 0777 lets every user write it"),
    ("parent another user owns", wide(0o755, owner=OTHER), "refused", f"owned by uid {OTHER} (nobody)"),
    ("link another user owns", link_in_sticky(OTHER), "refused", f"symbolic link owned by uid {OTHER} (nobody)"),
    ("sticky 1777 parent", wide(0o1777), "opens", None),
    ("sticky 1777 parent of another group", wide(0o1775, group=OTHER), "opens", None),
    ("0755 parent", wide(0o755), "opens", None),
    ("root's link in a sticky directory", link_in_sticky(0), "opens", None),
    ("0775 parent of root's own group", wide(0o775, group=0), "opens", None),
]


@needs_root
@pytest.mark.parametrize("name,make,outcome,said", PATHS, ids=[p[0] for p in PATHS])
def test_a_trusted_data_directory_path_only_its_user_or_root_can_change(shared_dir, name, make, outcome, said):
    """A data directory whose path another user could change (a directory
    on it they may write without the sticky bit, or own, or a link they
    own) is refused before anything is made on it, naming the node, what
    lets them change it and what to do; a path only root can change opens
    and commits."""
    if "root's own group" in name and not root_group_is_roots_alone():
        pytest.skip("root's group has other members here")
    ws = os.path.join(shared_dir, "ws")
    os.mkdir(ws)
    parent, node = make(shared_dir)
    data = os.path.join(parent, "data")
    before = listing(shared_dir)
    if outcome == "opens":
        assert commits(Runtime.open(ws, data_directory=data), "a", "1") == "committed"
        assert os.path.isdir(os.path.join(parent, "data", "blobs"))
        return
    with pytest.raises(jeq.JeqRuntimeError) as info:
        Runtime.open(ws, data_directory=data)
    text = str(info.value)
    assert f" at {node}: " in text, text
    assert said in text, text
    assert "choose a data directory" in text, text
    assert listing(shared_dir) == before


@needs_root
def test_a_data_directory_whose_parent_is_opened_later_is_refused_and_keeps_its_records(shared_dir):
    """A data directory in use whose parent becomes writable by others is
    refused (another user could rename it away, taking the pending
    transaction with it) until the parent is shut again; its records are
    untouched meanwhile."""
    ws, parent = os.path.join(shared_dir, "ws"), os.path.join(shared_dir, "p")
    os.mkdir(ws)
    os.mkdir(parent, 0o755)
    data = os.path.join(parent, "data")
    rt = Runtime.open(ws, data_directory=data, policy="strict")
    r = rt.preview("jeq_write('later', 'x')")
    assert r.state == "pending_approval"
    del rt
    os.chmod(parent, 0o777)
    records = {n: open(os.path.join(data, n), "rb").read() for n in ("transactions.jeq", "transactions.lock")}
    with pytest.raises(jeq.JeqRuntimeError, match=f"verify trusted data directory parent at {re.escape(parent)}: "):
        Runtime.open(ws, data_directory=data)
    assert {n: open(os.path.join(data, n), "rb").read() for n in records} == records
    os.chmod(parent, 0o755)
    rt = Runtime.open(ws, data_directory=data, policy="strict")
    assert rt.transaction_state(r.transaction) == "pending_approval"


# Another user who owns the workspace's parent swaps a directory of theirs
# in for root's workspace and back, as fast as it can, until told to stop.
SWAP = """
ws, aside, theirs, stop = {ws!r}, {aside!r}, {theirs!r}, {stop!r}
swaps = 0
while swaps < 1000000 and not os.path.exists(stop):
    os.rename(ws, aside)
    os.rename(theirs, ws)
    os.rename(ws, theirs)
    os.rename(aside, ws)
    swaps += 1
print(swaps)
"""


def roots_nodes_below(path):
    return sorted(
        os.path.relpath(os.path.join(base, n), path)
        for base, dirs, names in os.walk(path)
        for n in dirs + names
        if os.lstat(os.path.join(base, n)).st_uid == 0
    )


@needs_root
@pytest.mark.parametrize("form", ["default", "trusted"])
def test_root_makes_nothing_in_a_workspace_swapped_in_while_it_opens(shared_dir, form):
    """Root opens its own workspace again and again while the user who owns
    the workspace's parent swaps a directory of theirs in and out at its
    name. Every open either works on root's workspace or is refused; the
    swapped-in directory never gets a node of root's."""
    parent = os.path.join(shared_dir, "parent")
    os.mkdir(parent, 0o755)
    ws, aside, theirs = (os.path.join(parent, n) for n in ("ws", "ws.root", "theirs"))
    os.mkdir(ws, 0o755)
    os.mkdir(theirs, 0o777)
    os.chown(theirs, OTHER, OTHER)
    os.chown(parent, OTHER, OTHER)
    data = os.path.join(shared_dir, "data") if form == "trusted" else None
    stop = os.path.join(shared_dir, "stop")
    swapper = subprocess.Popen(
        [sys.executable, "-c", user_support.python_source(SWAP.format(ws=ws, aside=aside, theirs=theirs, stop=stop))],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    opened = refused = 0
    try:
        for _ in range(300):
            try:
                Runtime.open(ws, data_directory=data) if data else Runtime.open(ws)
                opened += 1
            except (jeq.JeqRuntimeError, ValueError):
                refused += 1
    finally:
        open(stop, "w").close()
        out, errors = swapper.communicate(timeout=120)
    assert swapper.returncode == 0, errors
    assert int(out) > 0
    # Root's workspace and the other user's directory, wherever the last
    # swap left them.
    by_owner = {os.lstat(os.path.join(parent, n)).st_uid: os.path.join(parent, n) for n in os.listdir(parent)}
    assert set(by_owner) == {0, OTHER}, os.listdir(parent)
    assert roots_nodes_below(by_owner[OTHER]) == []
    assert os.lstat(by_owner[OTHER]).st_uid == OTHER
    assert opened + refused == 300


def test_the_parents_made_for_a_data_directory_only_its_user_may_change(tmp_path):
    """At umask 0 the missing parents of a trusted data directory are made
    0755, not writable by others, so the open that made them accepts the
    path it made; the data directory itself is 0700."""
    ws = tmp_path / "ws"
    ws.mkdir()
    data = tmp_path / "made" / "for" / "data"
    before = os.umask(0)
    try:
        assert commits(Runtime.open(ws, data_directory=data), "a", "1") == "committed"
    finally:
        os.umask(before)
    modes = {p.name: stat.S_IMODE(os.lstat(p).st_mode) for p in (data.parent.parent, data.parent, data)}
    assert modes == {"made": 0o755, "for": 0o755, "data": 0o700}
