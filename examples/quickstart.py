"""Preview a sandboxed program against a workspace, read its receipt, then
commit it.

    python examples/quickstart.py [WORKSPACE]

Without WORKSPACE, a fresh temporary copy of examples/workspace/ is used.
"""

import pathlib
import shutil
import sys
import tempfile
import time

import jeq

HERE = pathlib.Path(__file__).resolve().parent


def main() -> None:
    if len(sys.argv) > 1:
        workspace = pathlib.Path(sys.argv[1])
    else:
        workspace = pathlib.Path(tempfile.mkdtemp(prefix="jeq-quickstart-")) / "workspace"
        shutil.copytree(HERE / "workspace", workspace)
    program = (HERE / "summarize.py").read_text()

    runtime = jeq.Runtime.open(workspace)
    receipt = runtime.preview(program, detail=jeq.ReceiptDetail.FULL)
    print(repr(receipt))
    print("decision:", receipt.decision)
    print("state:", receipt.state)
    print("changes:", receipt.changes)
    print("stdout:", receipt.stdout, end="")
    print("result:", receipt.result)

    committed = runtime.commit(receipt.transaction, int(time.time() * 1000))
    print(repr(committed))
    print("summary.txt on the host:", (workspace / "summary.txt").read_text(), end="")
    print("workspace:", workspace)


if __name__ == "__main__":
    main()
