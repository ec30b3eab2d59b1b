"""The quick start as a new user runs it, and the README's copy of its output."""

import pathlib
import re
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]


def mask(text):
    text = re.sub(r"[0-9a-f]{64}", "<id>", text)
    return re.sub(r"workspace: .*", "workspace: <path>", text)


def test_quickstart_previews_commits_and_shows_its_work():
    out = subprocess.run(
        [sys.executable, str(ROOT / "examples" / "quickstart.py")], capture_output=True, text=True, check=True,
        timeout=120,
    ).stdout
    assert "decision: auto_approved" in out
    assert "changes: [('summary.txt', 'create')]" in out
    assert "state='committed'" in out
    workspace = pathlib.Path(re.search(r"workspace: (.*)", out).group(1))
    summary = (workspace / "summary.txt").read_text()
    assert f"summary.txt on the host: {summary}" in out
    readme = (ROOT / "README.md").read_text()
    block = re.search(r"<!-- quickstart output -->\n```\n(.*?)```", readme, re.S).group(1)
    assert mask(block) == mask(out)
