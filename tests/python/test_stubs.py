"""The shipped stubs against the module they describe, and mypy over them."""

import ast
import inspect
import os
import pathlib
import subprocess
import sys

import pytest

import jeq
import jeq._native as native

STUB = pathlib.Path(jeq.__file__).with_name("_native.pyi")
HERE = pathlib.Path(__file__).parent / "typing"


def stub_tree():
    return ast.parse(STUB.read_text())


def test_stub_and_marker_are_installed():
    assert STUB.is_file()
    assert STUB.with_name("py.typed").is_file()


def test_stub_all_is_the_modules():
    for node in stub_tree().body:
        if isinstance(node, ast.Assign) and getattr(node.targets[0], "id", None) == "__all__":
            assert ast.literal_eval(node.value) == native.__all__
            return
    pytest.fail("the stub declares no __all__")


def runtime_parameters(obj):
    return [(p.name, p.kind) for p in inspect.signature(obj).parameters.values() if p.name not in ("self", "cls")]


KINDS = {
    "posonlyargs": inspect.Parameter.POSITIONAL_ONLY,
    "args": inspect.Parameter.POSITIONAL_OR_KEYWORD,
    "kwonlyargs": inspect.Parameter.KEYWORD_ONLY,
}


def stub_parameters(fn):
    out = []
    for field, kind in KINDS.items():
        for a in getattr(fn.args, field):
            if a.arg not in ("self", "cls"):
                out.append((a.arg, kind))
    order = {inspect.Parameter.POSITIONAL_ONLY: 0, inspect.Parameter.POSITIONAL_OR_KEYWORD: 1,
             inspect.Parameter.KEYWORD_ONLY: 2}
    return sorted(out, key=lambda p: order[p[1]])


def test_stub_members_and_parameters_match_the_module():
    for node in stub_tree().body:
        if isinstance(node, ast.ClassDef) and node.name in native.__all__:
            cls = getattr(native, node.name)
            for member in node.body:
                if isinstance(member, ast.FunctionDef):
                    if member.name.startswith("__"):
                        continue
                    assert hasattr(cls, member.name), f"{node.name}.{member.name}"
                    if any(getattr(d, "id", None) == "property" for d in member.decorator_list):
                        assert inspect.isdatadescriptor(vars(cls)[member.name]), f"{node.name}.{member.name}"
                    else:
                        assert runtime_parameters(getattr(cls, member.name)) == stub_parameters(member), (
                            f"{node.name}.{member.name}"
                        )
                elif isinstance(member, ast.AnnAssign):
                    name = member.target.id
                    if not name.startswith("__"):
                        assert hasattr(cls, name), f"{node.name}.{name}"
            declared = {m.name for m in node.body if isinstance(m, ast.FunctionDef)} | {
                m.target.id for m in node.body if isinstance(m, ast.AnnAssign)
            }
            public = {n for n in vars(cls) if not n.startswith("_")}
            assert public <= declared, f"{node.name} lacks {sorted(public - declared)}"
            if "__new__" in declared:
                new = next(m for m in node.body if isinstance(m, ast.FunctionDef) and m.name == "__new__")
                assert runtime_parameters(cls) == stub_parameters(new), node.name
        elif isinstance(node, ast.FunctionDef):
            assert runtime_parameters(getattr(native, node.name)) == stub_parameters(node)


def mypy(*files):
    return subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--show-error-codes", *map(str, files)],
        capture_output=True, text=True, cwd=HERE, env={**os.environ, "MYPYPATH": ""},
    )


def test_mypy_strict_passes_on_the_stub_and_a_typed_sample():
    pytest.importorskip("mypy")
    stub = mypy("-m", "jeq", "-m", "jeq._native")
    assert stub.returncode == 0, stub.stdout + stub.stderr
    sample = mypy(HERE / "sample_ok.py")
    assert sample.returncode == 0, sample.stdout + sample.stderr


def test_mypy_flags_each_marked_line():
    pytest.importorskip("mypy")
    sample = HERE / "sample_bad.py"
    marked = {i for i, line in enumerate(sample.read_text().splitlines(), 1) if "# E:" in line}
    result = mypy(sample)
    flagged = {int(line.split(":")[1]) for line in result.stdout.splitlines() if line.startswith("sample_bad.py:")}
    assert flagged == marked, result.stdout
