"""Odd entries under the transactions directory, each beside a commit killed
half-way through its rewrites: the open recovers the commit all the same,
names what it cannot use by its escaped name and directory, and deletes a
retired tree of any depth."""

import os
import pathlib
import shutil
import socket
import tempfile

import pytest

from jeq import JeqRecoveryError, Runtime
from tree_support import files

REWRITES = 15
REWRITE_ALL = f"for i in range({REWRITES}):\n    jeq_write(f'f{{i:02}}', 'new')\n"
# Operations 0 to 14 move the originals aside, 15 to 29 put the new files
# in place: killed after the 23rd, every original is away and some new
# files are in place.
KILLED_AT = "OperationApplied(22)"
STRAY = (
    ".jeq-runtime/transactions/{} is not a transaction directory; "
    "recovery leaves it untouched until it is moved elsewhere"
)


def interrupted(tmp_path, hooks):
    """A workspace whose commit of 15 rewrites was killed half-way, and the
    files it held before."""
    ws = tmp_path / "ws"
    ws.mkdir()
    for i in range(REWRITES):
        (ws / f"f{i:02}").write_text("old")
    before = files(ws)
    assert hooks.commit_killed_at(str(ws), REWRITE_ALL, KILLED_AT) == 0
    transactions = ws / ".jeq-runtime" / "transactions"
    (transaction,) = os.listdir(transactions)
    assert files(ws) != before
    return ws, transactions, transaction, before


def make_socket(directory, name):
    here = os.getcwd()
    os.chdir(directory)  # a socket's path is bound by its short relative name
    try:
        s = socket.socket(socket.AF_UNIX)
        s.bind(name)
        s.close()
    finally:
        os.chdir(here)


# Entries that are no directory: left as they are, whatever their name.
NON_DIRECTORIES = [
    ("non-UTF-8 file", b"stray-\xff\xfe.txt", lambda path: open(path, "wb").close()),
    ("FIFO", b"pipe", os.mkfifo),
    ("socket", b"sock", lambda path: make_socket(os.path.dirname(path), os.path.basename(path))),
    ("temporary file", b"plan.tmp", lambda path: open(path, "wb").close()),
    ("non-UTF-8 link", b"\xc3(", lambda path: os.symlink(b"/nowhere", path)),
]


@pytest.mark.parametrize("name,entry,make", NON_DIRECTORIES, ids=[c[0] for c in NON_DIRECTORIES])
def test_an_entry_that_is_no_directory_stays_and_the_commit_beside_it_recovers(tmp_path, hooks, name, entry, make):
    ws, transactions, transaction, before = interrupted(tmp_path, hooks)
    path = os.path.join(os.fsencode(transactions), entry)
    make(path)
    rt = Runtime.open(ws)
    assert files(ws) == before
    assert rt.transaction_state(transaction) == "failed"
    assert os.listdir(os.fsencode(transactions)) == [entry]
    assert rt.recover().conflicts == []


# Names that are no UTF-8 (a lone continuation byte, a cut sequence, an
# invalid lead byte), and the escaped names texts give them.
NON_UTF8_DIRECTORIES = [
    (b"notes-\xff\xc3(-\xe2\x82", r"notes-\xff\xc3(-\xe2\x82"),
    (b"\x80" + b"ab" * 32 + b".retired", r"\x80" + "ab" * 32 + ".retired"),
]


@pytest.mark.parametrize("entry,escaped", NON_UTF8_DIRECTORIES, ids=["stray", "retired"])
def test_a_non_utf8_directory_is_named_escaped_and_the_commit_beside_it_recovers(tmp_path, hooks, entry, escaped):
    """The directory is a conflict naming it by its escaped name, with what it
    holds left alone; the interrupted commit beside it is recovered in the
    same open, and once the stray directory is moved away the open succeeds."""
    ws, transactions, transaction, before = interrupted(tmp_path, hooks)
    stray = os.path.join(os.fsencode(transactions), entry)
    os.mkdir(stray)
    with open(os.path.join(stray, b"keep"), "w") as f:
        f.write("mine")
    reason = STRAY.format(escaped)
    with pytest.raises(JeqRecoveryError) as info:
        Runtime.open(ws)
    assert str(info.value) == f"startup recovery left 1 ambiguous transaction(s): {reason}"
    assert files(ws) == before
    assert os.listdir(stray) == [b"keep"]
    os.rename(stray, tmp_path / "moved")
    rt = Runtime.open(ws)
    assert repr(rt) == "Runtime(engine='native', startup_recovered=0)"
    assert rt.transaction_state(transaction) == "failed"
    assert (tmp_path / "moved" / "keep").read_text() == "mine"


@pytest.fixture
def memory_tmp(tmp_path):
    """A directory in memory where the machine has one: making and removing
    30,000 directories one below the other costs a disk-backed file system
    seconds, and the test is about descriptors, not disks."""
    if not os.path.isdir("/dev/shm") or not os.access("/dev/shm", os.W_OK):
        yield tmp_path
        return
    path = tempfile.mkdtemp(dir="/dev/shm")
    try:
        yield pathlib.Path(path)
    finally:
        shutil.rmtree(path, ignore_errors=True)


def test_a_retired_tree_deeper_than_the_descriptor_table_is_deleted(memory_tmp, hooks):
    """A retired directory holding a 30,000-deep tree (with a link and a file
    at the bottom) beside an interrupted commit: the open deletes it whole
    and recovers the commit."""
    tmp_path = memory_tmp
    ws, transactions, transaction, before = interrupted(tmp_path, hooks)
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "keep").write_text("keep")
    retired = transactions / ("ab" * 32 + ".retired")
    retired.mkdir()
    fd = os.open(retired, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for _ in range(30_000):
            os.mkdir("d", dir_fd=fd)
            below = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = below
        os.symlink(outside, "out", dir_fd=fd)
        os.close(os.open("f", os.O_WRONLY | os.O_CREAT, dir_fd=fd))
    finally:
        os.close(fd)
    rt = Runtime.open(ws)
    assert files(ws) == before
    assert rt.transaction_state(transaction) == "failed"
    assert os.listdir(transactions) == []
    assert (outside / "keep").read_text() == "keep"
