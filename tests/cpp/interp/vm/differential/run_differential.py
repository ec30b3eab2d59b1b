#!/usr/bin/env python3
"""Runs a table of programs through `tesk-dev run` and through CPython 3.12
and compares the last line each prints.

Each program prints "ok " and the repr of its last expression, or the line
"error <Type>: <message>". A row that differs from CPython on purpose holds
its own expected line; a row that needs a language feature other work brings
is skipped, naming it, while the interpreter answers "not built yet" for it.

Table format: rows start with a line "### <title>"; optional directive lines
follow: "needs: <feature>", "expect: <line>" (instead of CPython's answer),
"args: <tesk-dev options>"; then the program. Lines starting with "#" before
the first row are comments.

With --frames the compared line also names the traceback's frames, outermost
first, each as "<function>:<line>", so that a table checks where an
uncaught error is reported, not only what it is.

Without a CPython 3.12 the rows that have no expected line of their own are
skipped with the reason; the exit code is then 77 when nothing was compared.
"""
import argparse
import glob
import os
import re
import shlex
import subprocess
import sys

SKIPPED = 77

# Runs a program as a module and prints the line tesk-dev prints.
CPYTHON_DRIVER = r'''
import ast, sys, traceback
FRAMES = len(sys.argv) > 1
src = sys.stdin.read()
tree = ast.parse(src)
last = None
if tree.body and isinstance(tree.body[-1], ast.Expr):
    last = ast.Expression(tree.body.pop().value)
env = {"__name__": "__main__"}
try:
    exec(compile(tree, "p.py", "exec"), env)
    value = eval(compile(last, "p.py", "eval"), env) if last is not None else None
    line = "ok " + repr(value)
except BaseException as e:
    text = str(e)
    line = "error " + type(e).__name__ + (": " + text if text else "")
    if FRAMES:
        tb = [f"{f.name}:{f.lineno}" for f in traceback.extract_tb(e.__traceback__) if f.filename == "p.py"]
        line = "frames " + " ".join(tb) + " | " + line
sys.stdout.write(line + "\n")
'''


class Row:
    def __init__(self, title):
        self.title = title
        self.needs = None
        self.expect = None
        self.args = []
        self.lines = []

    @property
    def source(self):
        return "\n".join(self.lines).rstrip("\n") + "\n"


def parse_table(path):
    rows = []
    row = None
    in_header = False
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = raw.rstrip("\n")
            if line.startswith("### "):
                row = Row(line[4:].strip())
                rows.append(row)
                in_header = True
                continue
            if row is None:
                continue
            if in_header:
                key, sep, value = line.partition(": ")
                if sep and key in ("needs", "expect", "args"):
                    if key == "needs":
                        row.needs = value
                    elif key == "expect":
                        row.expect = value
                    else:
                        row.args = shlex.split(value)
                    continue
                in_header = False
            row.lines.append(line)
    return rows


def find_cpython312():
    candidates = []
    if os.environ.get("JEQ_CPYTHON"):
        candidates.append(os.environ["JEQ_CPYTHON"])
    candidates += ["python3.12", sys.executable]
    candidates += sorted(glob.glob(os.path.expanduser("~/.pyenv/versions/3.12*/bin/python3")))
    candidates += ["/usr/bin/python3.12", "/usr/local/bin/python3.12"]
    for c in candidates:
        try:
            out = subprocess.run([c, "-c", "import sys; print(sys.version_info[:2])"], capture_output=True,
                                 text=True, timeout=30)
        except (OSError, subprocess.TimeoutExpired):
            continue
        if out.returncode == 0 and out.stdout.strip() == "(3, 12)":
            return c
    return None


def last_line(text):
    lines = [l for l in text.splitlines() if l.strip()]
    return lines[-1] if lines else ""


FRAME_LINE = re.compile(r'^  File "[^"]*", line (\d+)(?:, in (.*))?$')


def with_frames(output):
    """The last line of tesk-dev's output preceded by the frames it printed."""
    frames = []
    for line in output.splitlines():
        m = FRAME_LINE.match(line)
        if m:
            frames.append(f"{m.group(2) or '<module>'}:{m.group(1)}")
    return "frames " + " ".join(frames) + " | " + last_line(output)


def run_tesk(tesk_dev, row, workdir):
    path = os.path.join(workdir, "program.py")
    with open(path, "w", encoding="utf-8") as f:
        f.write(row.source)
    out = subprocess.run([tesk_dev, "run", path] + row.args, capture_output=True, timeout=600)
    return out.stdout.decode("utf-8", "backslashreplace"), out.returncode


def run_cpython(python, row, frames):
    out = subprocess.run([python, "-c", CPYTHON_DRIVER] + (["frames"] if frames else []),
                         input=row.source.encode("utf-8"), capture_output=True, timeout=600)
    return last_line(out.stdout.decode("utf-8", "backslashreplace")) or "no output: " + out.stderr.decode()[-200:]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--tesk-dev", required=True)
    p.add_argument("--table", required=True)
    p.add_argument("--workdir", default=None)
    p.add_argument("--frames", action="store_true")
    a = p.parse_args()
    workdir = a.workdir or os.path.dirname(os.path.abspath(a.tesk_dev))
    rows = parse_table(a.table)
    python = find_cpython312()
    if python is None:
        print("CPython 3.12 not found: rows without an expected line of their own are skipped")
    failures = compared = skipped = 0
    for row in rows:
        if row.expect is None and python is None:
            skipped += 1
            continue
        output, _ = run_tesk(a.tesk_dev, row, workdir)
        got = with_frames(output) if a.frames else last_line(output)
        if row.needs and "not built yet" in output:
            print(f"skip  {row.title}: waits for {row.needs}")
            skipped += 1
            continue
        want = row.expect if row.expect is not None else run_cpython(python, row, a.frames)
        compared += 1
        if got != want:
            failures += 1
            print(f"FAIL  {row.title}\n  program:\n    " + row.source.rstrip().replace("\n", "\n    ") +
                  f"\n  tesk-dev: {got}\n  expected: {want}" + ("" if row.expect else " (CPython 3.12)"))
        else:
            print(f"ok    {row.title}")
    print(f"{compared} compared, {failures} failed, {skipped} skipped")
    if failures:
        return 1
    return SKIPPED if compared == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
