"""Commits of every kind of change a program can make, and the changes the
host process may not make, refused before anything is written."""

import os
import shutil
import subprocess
import tempfile

import pytest
import user_support
from jeq import JeqRecoveryError, JeqRuntimeError, JeqStaleError, Runtime


def tree(root):
    """Every node below `root`, without the runtime directory: a file's
    bytes, a link's target, or the mark of a directory."""
    out = {}
    for base, dirs, files in os.walk(root):
        rel = os.path.relpath(base, root)
        if rel == ".":
            dirs[:] = [d for d in dirs if d != ".jeq-runtime"]
        for name in dirs + files:
            path = os.path.join(base, name)
            key = os.path.normpath(os.path.join(rel, name))
            if os.path.islink(path):
                out[key] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                out[key] = ("dir",)
            else:
                with open(path, "rb") as f:
                    out[key] = ("file", f.read().decode())
        dirs[:] = [d for d in dirs if not os.path.islink(os.path.join(base, d))]
    return out


KIND_CHANGES = [
    (
        "directory to file",
        {"d/x": "x", "d/sub/y": "y"},
        {},
        "jeq_remove('d', recursive=True)\njeq_write('d', 'now a file')",
        {"d": ("file", "now a file")},
    ),
    (
        "file to directory with children",
        {"x": "was a file"},
        {},
        "jeq_remove('x')\njeq_mkdir('x/y')\njeq_write('x/y/z', 'z')",
        {"x": ("dir",), "x/y": ("dir",), "x/y/z": ("file", "z")},
    ),
    (
        "links and directories trade places",
        {"d/x": "x", "m": "m"},
        {"k": "elsewhere", "l": "m"},
        "import os\nos.rename('d/x', 'x')\njeq_remove('d', recursive=True)\njeq_move('l', 'd')\n"
        "jeq_remove('k')\njeq_mkdir('k')\nos.rename('m', 'k/m')",
        {"d": ("link", "m"), "k": ("dir",), "k/m": ("file", "m"), "x": ("file", "x")},
    ),
]


@pytest.mark.parametrize("name,files,links,program,after", KIND_CHANGES, ids=[c[0] for c in KIND_CHANGES])
def test_kind_changes_commit_as_previewed(tmp_path, name, files, links, program, after):
    ws = tmp_path / "ws"
    ws.mkdir()
    for path, text in files.items():
        (ws / path).parent.mkdir(parents=True, exist_ok=True)
        (ws / path).write_text(text)
    for path, target in links.items():
        os.symlink(target, ws / path)
    rt = Runtime.open(ws, policy="strict")
    r = rt.preview(program, intent=name)
    assert r.state == "pending_approval"
    rt.approve(r.transaction, "p", 1, 2**63)
    assert rt.commit(r.transaction, 2).state == "committed"
    assert tree(ws) == after
    assert os.listdir(ws / ".jeq-runtime" / "transactions") == []
    assert repr(Runtime.open(ws)) == "Runtime(engine='native', startup_recovered=0)"


def unprivileged(function, *args):
    """Runs `function(*args)` of this module without root's privileges
    (root's would hide what permission bits deny): as root in a new process
    that switches to uid and gid 65534 first; returns what it returned, or
    None when the switch failed."""
    if os.geteuid() != 0:
        return function(*args)
    return user_support.call("test_runtime_commits", function.__name__, *args)


def rewrite_unreadable_files():
    out = {}
    for mode in (0o200, 0o000):
        ws = tempfile.mkdtemp()
        with open(os.path.join(ws, "a.txt"), "w") as f:
            f.write("a")
        with open(os.path.join(ws, "s"), "w") as f:
            f.write("secret")
        os.chmod(os.path.join(ws, "s"), mode)
        rt = Runtime.open(ws)
        r = rt.preview("jeq_write('a.txt', 'A')\njeq_write('s', 'new secret')")
        try:
            outcome = rt.commit(r.transaction, 1).state
        except JeqRuntimeError as e:
            outcome = [type(e).__name__, str(e)]
        with open(os.path.join(ws, "a.txt")) as f:
            a = f.read()
        reopened = repr(Runtime.open(ws))
        left = os.listdir(os.path.join(ws, ".jeq-runtime", "transactions"))
        out[oct(mode)] = [outcome, a, rt.transaction_state(r.transaction), reopened, left]
        os.chmod(os.path.join(ws, "s"), 0o600)
        shutil.rmtree(ws)
    return out


def test_rewriting_a_file_the_process_cannot_read_is_refused_before_committing():
    out = unprivileged(rewrite_unreadable_files)
    if out is None:
        pytest.skip("cannot switch to uid 65534 here")
    for mode in ("0o200", "0o0"):
        outcome, a, state, reopened, left = out[mode]
        assert outcome == [
            "JeqRuntimeError",
            f"cannot commit file s with mode {mode}: the commit needs owner read access to verify it",
        ]
        assert (a, state, left) == ("a", "auto_approved", [])
        assert reopened == "Runtime(engine='native', startup_recovered=0)"


def test_a_data_directory_serves_the_one_workspace_it_was_first_opened_for(tmp_path):
    """Two workspaces given one data directory: the second is refused, naming
    both, so no recovery of one settles the other's commits; the first,
    reached through a link, is the same workspace and commits."""
    first, second, data = tmp_path / "first", tmp_path / "second", tmp_path / "data"
    first.mkdir()
    second.mkdir()
    rt = Runtime.open(first, data_directory=data)
    with pytest.raises(JeqRuntimeError) as info:
        Runtime.open(second, data_directory=data)
    d, other = os.path.realpath(data), os.path.realpath(second)
    assert str(info.value) == (
        f"data directory {d} serves workspace {os.path.realpath(first)}; it cannot serve workspace {other}: "
        f"its identity {other}/.jeq-runtime/workspace-id is another than the one recorded in {d}/workspace; "
        f"open it with a data directory of its own, or, if it is that workspace and nothing else uses {d}, "
        f"remove {d}/workspace to bind the data directory to it"
    )
    alias = tmp_path / "alias"
    alias.symlink_to(first)
    again = Runtime.open(alias, data_directory=data)
    for runtime, name in ((rt, "a.txt"), (again, "b.txt")):
        r = runtime.preview(f"jeq_write('{name}', 'x')")
        assert runtime.commit(r.transaction, 1).state == "committed"
    assert tree(first) == {"a.txt": ("file", "x"), "b.txt": ("file", "x")}
    assert tree(second) == {}


def swap_file_for_directory(path):
    path.unlink()
    path.mkdir()


def swap_directory_for_file(path):
    path.rmdir()
    path.write_text("x")


# Calls that fail on what the host holds, and the host change that would
# make them go otherwise: (name, setup in box, call, caught, change).
FAILED_CALLS = [
    ("os.listdir of a missing directory", None, "os.listdir('box/a')", "FileNotFoundError",
     lambda box: (box / "a").mkdir()),
    ("Path.iterdir of a file", "file", "list(Path('box/f').iterdir())", "NotADirectoryError",
     lambda box: swap_file_for_directory(box / "f")),
    ("os.remove of a directory", "dir", "os.remove('box/d')", "IsADirectoryError",
     lambda box: swap_directory_for_file(box / "d")),
    ("jeq_move of a missing source", None, "jeq_move('box/m', 'out/n')", "FileNotFoundError",
     lambda box: (box / "m").write_text("x")),
    ("os.mkdir below a missing parent", None, "os.mkdir('box/p/c')", "FileNotFoundError",
     lambda box: (box / "p").mkdir()),
]


@pytest.mark.parametrize("changed", [False, True], ids=["host unchanged", "host changed"])
@pytest.mark.parametrize("name,setup,call,caught,change", FAILED_CALLS, ids=[c[0] for c in FAILED_CALLS])
def test_a_failed_call_is_a_dependency_of_its_decision(tmp_path, name, setup, call, caught, change, changed):
    """The program catches the failure and writes its decision in another
    directory; a host that made the call go otherwise makes it stale."""
    ws = tmp_path / "ws"
    box = ws / "box"
    box.mkdir(parents=True)
    (ws / "out").mkdir()
    if setup == "file":
        (box / "f").write_text("f")
    elif setup == "dir":
        (box / "d").mkdir()
    rt = Runtime.open(ws, policy="strict")
    program = (f"import os\nfrom pathlib import Path\ntry:\n    {call}\n    decision = 'went through'\n"
               f"except {caught}:\n    decision = '{caught}'\njeq_write('out/decision', decision)")
    r = rt.preview(program, intent=name)
    rt.approve(r.transaction, "p", 1, 2**63)
    if changed:
        change(box)
        with pytest.raises(JeqStaleError) as info:
            rt.commit(r.transaction, 2)
        assert str(info.value) == "transaction dependencies are stale (1 conflict(s))"
        assert rt.transaction_state(r.transaction) == "stale"
        assert not (ws / "out" / "decision").exists()
    else:
        assert rt.commit(r.transaction, 2).state == "committed"
        assert (ws / "out" / "decision").read_text() == caught
    assert os.listdir(ws / ".jeq-runtime" / "transactions") == []


def caught(call, error):
    return (f"import os\ntry:\n    {call}\n    decision = 'went through'\n"
            f"except {error}:\n    decision = '{error}'\njeq_write('out/decision', decision)")


def make_file(path):
    return lambda ws: (ws / path).write_text("host")


def dir_to_file(path):
    def change(ws):
        shutil.rmtree(ws / path)
        (ws / path).write_text("host")
    return change


WRITE_SUMMARY = "jeq_write('reports/summary.json', '{}')"
TEMPORARY = "jeq_write('a/tmp', 't')\nimport os\nos.remove('a/tmp')\njeq_write('out/done', 'd')"

# What a program depended on and what it did not: (name, program, host
# change, whether the commit lands). The workspace holds reports/old.json,
# a/keep, d/inner, f and an empty out/.
NAME_DEPENDENCIES = [
    ("a new file, host unchanged", WRITE_SUMMARY, lambda ws: None, True),
    ("a new file, host writes a sibling", WRITE_SUMMARY, make_file("reports/other.json"), True),
    ("a new file, host removes a sibling", WRITE_SUMMARY, lambda ws: (ws / "reports" / "old.json").unlink(), True),
    ("a new file, host makes the same name", WRITE_SUMMARY, make_file("reports/summary.json"), False),
    ("a new file, host turns its parent into a file", WRITE_SUMMARY, dir_to_file("reports"), False),
    ("a new file in a listed directory, host writes a sibling",
     "import os\nos.listdir('reports')\n" + WRITE_SUMMARY, make_file("reports/other.json"), False),
    ("a temporary file, host adds a sibling", TEMPORARY, make_file("a/x"), True),
    ("a temporary file, host turns its parent into a file", TEMPORARY, dir_to_file("a"), False),
    ("open(d, 'w') of a directory, host adds a file inside", caught("open('d', 'w')", "IsADirectoryError"),
     make_file("d/x"), True),
    ("open(d, 'w') of a directory, host turns it into a file", caught("open('d', 'w')", "IsADirectoryError"),
     dir_to_file("d"), False),
    ("os.remove of a directory, host adds a file inside", caught("os.remove('d')", "IsADirectoryError"),
     make_file("d/x"), True),
    ("os.mkdir of an existing directory, host adds a file inside", caught("os.mkdir('d')", "FileExistsError"),
     make_file("d/x"), True),
    ("os.mkdir of an existing directory, host turns it into a file", caught("os.mkdir('d')", "FileExistsError"),
     dir_to_file("d"), False),
    ("os.rmdir of a directory not empty, host adds another file", caught("os.rmdir('d')", "OSError"),
     make_file("d/y"), True),
    ("os.rmdir of a directory not empty, host empties it", caught("os.rmdir('d')", "OSError"),
     lambda ws: (ws / "d" / "inner").unlink(), False),
    ("os.listdir of a file, host rewrites it", caught("os.listdir('f')", "NotADirectoryError"),
     lambda ws: (ws / "f").write_text("rewritten by the host"), True),
    ("os.listdir of a file, host makes it a directory", caught("os.listdir('f')", "NotADirectoryError"),
     lambda ws: swap_file_for_directory(ws / "f"), False),
    ("os.rmdir of a file, host rewrites it", caught("os.rmdir('f')", "NotADirectoryError"),
     lambda ws: (ws / "f").write_text("rewritten by the host"), True),
    ("os.remove of a missing file, host adds a sibling", caught("os.remove('a/m')", "FileNotFoundError"),
     make_file("a/x"), True),
    ("os.remove of a missing file, host makes it", caught("os.remove('a/m')", "FileNotFoundError"),
     make_file("a/m"), False),
]


@pytest.mark.parametrize("name,program,change,lands", NAME_DEPENDENCIES, ids=[c[0] for c in NAME_DEPENDENCIES])
def test_a_commit_depends_only_on_what_its_program_looked_at(tmp_path, name, program, change, lands):
    """A new name depends on being absent and on its parent being a
    directory, a call refused for a node's kind on that kind, one refused
    for a directory not empty on its holding entries: host changes beside
    them leave the commit to land, and every change the program did look
    at still makes it stale."""
    ws = tmp_path / "ws"
    build(ws, {"reports/old.json": "{}", "a/keep": "k", "d/inner": "i", "f": "f", "out": None}, {})
    rt = Runtime.open(ws, policy="strict")
    r = rt.preview(program, intent=name)
    assert rt.approve(r.transaction, "p", 1, 2**63) == "approved"
    change(ws)
    host = tree(ws)
    if lands:
        assert rt.commit(r.transaction, 2).state == "committed"
        after = tree(ws)
        written = {k for k in set(host) | set(after) if host.get(k) != after.get(k)}
        expected = {WRITE_SUMMARY: {"reports/summary.json"}, TEMPORARY: {"out/done"}}.get(program, {"out/decision"})
        assert written == expected
    else:
        with pytest.raises(JeqStaleError) as info:
            rt.commit(r.transaction, 2)
        assert str(info.value) == "transaction dependencies are stale (1 conflict(s))"
        assert rt.transaction_state(r.transaction) == "stale"
        assert tree(ws) == host
    assert os.listdir(ws / ".jeq-runtime" / "transactions") == []


def build(ws, files, links):
    for path, text in files.items():
        (ws / path).parent.mkdir(parents=True, exist_ok=True)
        if text is None:
            (ws / path).mkdir(exist_ok=True)
        else:
            (ws / path).write_text(text)
    for path, target in links.items():
        (ws / path).parent.mkdir(parents=True, exist_ok=True)
        os.symlink(target, ws / path)


def approved(rt, program):
    r = rt.preview(program)
    assert r.state == "pending_approval"
    assert rt.approve(r.transaction, "p", 1, 2**63) == "approved"
    return r.transaction


def expect_refused_before_reservation(ws, rt, transaction, text):
    """The commit is refused with `text` and leaves everything as it was:
    the workspace, the record (still approved: nothing was reserved) and
    the runtime directory; the workspace opens with nothing to recover."""
    before = tree(ws)
    with pytest.raises(JeqRuntimeError) as info:
        rt.commit(transaction, 2)
    assert type(info.value) is JeqRuntimeError
    assert str(info.value) == text
    assert tree(ws) == before
    assert rt.transaction_state(transaction) == "approved"
    assert os.listdir(ws / ".jeq-runtime" / "transactions") == []
    assert repr(Runtime.open(ws)) == "Runtime(engine='native', startup_recovered=0)"


LINK_MOVES = [
    ("an absolute link into a directory", {}, {"abs": "/etc"}, "abs", "d/config", True),
    ("the same with two slashes", {}, {"abs": "//etc"}, "abs", "d/config", True),
    ("a dangling link beside a link up", {}, {"e/esc": "top/../secret", "d/top": ".."}, "e/esc", "d/esc", True),
    ("a link down through a link up", {"x": "x"}, {"e/ok": "top/x", "d/top": ".."}, "e/ok", "d/ok", False),
]


@pytest.mark.parametrize("name,files,links,source,target,refused", LINK_MOVES, ids=[m[0] for m in LINK_MOVES])
def test_a_moved_link_commits_only_where_it_leads_inside(tmp_path, name, files, links, source, target, refused):
    ws = tmp_path / "ws"
    ws.mkdir()
    (tmp_path / "secret").write_text("beside the workspace")
    build(ws, {"d": None, **files}, links)
    rt = Runtime.open(ws, policy="strict")
    transaction = approved(rt, f"import os\nos.rename({source!r}, {target!r})")
    if refused:
        expect_refused_before_reservation(
            ws, rt, transaction, f"cannot commit symbolic link {target}: its target leads out of the workspace"
        )
    else:
        assert rt.commit(transaction, 2).state == "committed"
        assert os.readlink(ws / target) == links[source]
        assert (ws / target).read_text() == files["x"]


def chattr(flag, path):
    try:
        return subprocess.run(["chattr", flag, str(path)], capture_output=True).returncode == 0
    except OSError:
        return False


def test_an_immutable_file_is_refused_before_the_reservation(tmp_path):
    ws = tmp_path / "ws"
    ws.mkdir()
    (ws / "a.txt").write_text("a")
    (ws / "s").write_text("s")
    if not chattr("+i", ws / "s"):
        pytest.skip("chattr +i is not possible here")
    try:
        rt = Runtime.open(ws, policy="strict")
        transaction = approved(rt, "jeq_write('a.txt', 'A')\njeq_write('s', 'S')")
        expect_refused_before_reservation(
            ws, rt, transaction, "cannot commit file s: s is marked immutable, so the commit cannot move it aside"
        )
    finally:
        chattr("-i", ws / "s")


def commit_into_a_sticky_directory(ws):
    """Commits a rewrite of another user's file in a sticky directory."""
    rt = Runtime.open(ws, policy="strict")
    transaction = approved(rt, "jeq_write('shared/f', 'mine')")
    try:
        outcome = rt.commit(transaction, 2).state
    except JeqRuntimeError as e:
        outcome = [type(e).__name__, str(e)]
    left = os.listdir(os.path.join(ws, ".jeq-runtime", "transactions"))
    return [outcome, rt.transaction_state(transaction), left, repr(Runtime.open(ws))]


def test_a_sticky_directory_binds_root_without_cap_fowner(tmp_path):
    if os.geteuid() != 0:
        pytest.skip("only root makes nodes of two owners")
    ws = tmp_path / "ws"
    ws.mkdir()
    (ws / "shared").mkdir()
    (ws / "shared" / "f").write_text("theirs")
    os.chown(ws / "shared" / "f", 65534, 65534)
    os.chown(ws / "shared", 65534, 65534)
    os.chmod(ws / "shared", 0o1777)
    before = tree(ws)
    # A new process whose effective and permitted capabilities lack
    # CAP_FOWNER (root keeps its uid and its other capabilities).
    out = user_support.call(
        "test_runtime_commits", "commit_into_a_sticky_directory", str(ws), drop=user_support.DROP_FOWNER
    )
    if out is None:
        pytest.skip("cannot drop CAP_FOWNER here")
    assert out == [
        [
            "JeqRuntimeError",
            "cannot commit file shared/f: the sticky directory shared lets only its owner or the owner of shared/f "
            "move it",
        ],
        "approved",
        [],
        "Runtime(engine='native', startup_recovered=0)",
    ]
    assert tree(ws) == before


def test_recovery_names_what_stands_where_a_commit_wrote(tmp_path):
    """A FIFO where a commit's completion marker belongs is named, never
    opened; a directory under the transactions directory that no commit made
    is named by its own name and left as it is."""
    ws = tmp_path / "ws"
    ws.mkdir()
    rt = Runtime.open(ws)
    r = rt.preview("jeq_write('a.txt', 'x')")
    assert rt.commit(r.transaction, 1).state == "committed"
    transactions = ws / ".jeq-runtime" / "transactions"
    left = transactions / r.transaction
    left.mkdir()
    os.mkfifo(left / "commit-complete")
    marker = (
        f"open commit-complete marker at .jeq-runtime/transactions/{r.transaction}/commit-complete: "
        "it is a FIFO, not a regular file"
    )
    for attempt in (rt.recover, lambda: Runtime.open(ws)):
        with pytest.raises(JeqRuntimeError) as info:
            attempt()
        assert (type(info.value).__name__, str(info.value)) == ("JeqRuntimeError", marker)
    assert os.listdir(left) == ["commit-complete"]
    shutil.rmtree(left)

    (transactions / "notes").mkdir()
    (transactions / "notes" / "todo.txt").write_text("mine")
    reason = (
        ".jeq-runtime/transactions/notes is not a transaction directory; "
        "recovery leaves it untouched until it is moved elsewhere"
    )
    assert rt.recover().conflicts == [("0" * 64, None, reason)]
    with pytest.raises(JeqRecoveryError) as info:
        Runtime.open(ws)
    assert str(info.value) == f"startup recovery left 1 ambiguous transaction(s): {reason}"
    assert (transactions / "notes" / "todo.txt").read_text() == "mine"
    assert tree(ws) == {"a.txt": ("file", "x")}
