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
