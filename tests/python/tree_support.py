"""What a workspace holds, as the tests compare it."""

import os


def files(root):
    """The regular files right below `root` (the runtime directory left out), by name, with their text."""
    out = {}
    for name in sorted(os.listdir(root)):
        path = os.path.join(root, name)
        if name != ".jeq-runtime" and os.path.isfile(path) and not os.path.islink(path):
            with open(path) as f:
                out[name] = f.read()
    return out
