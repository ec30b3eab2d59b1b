import os
import shutil
import tempfile

import pytest


@pytest.fixture
def ws(tmp_path):
    """A fresh workspace holding one small file."""
    root = tmp_path / "ws"
    root.mkdir()
    (root / "notes.txt").write_text("hello\n")
    return root


@pytest.fixture
def hooks():
    """The test extension, or a skip where it is not built."""
    from testhooks_support import hooks

    return hooks


@pytest.fixture
def shared_dir():
    """A directory another user can reach (pytest's own is the owner's)."""
    d = tempfile.mkdtemp(prefix="jeq-shared-")
    os.chmod(d, 0o755)
    try:
        yield d
    finally:
        shutil.rmtree(d, ignore_errors=True)
