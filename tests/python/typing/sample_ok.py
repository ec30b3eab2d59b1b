import time

import jeq


def review(workspace: str) -> str:
    runtime = jeq.Runtime.open(workspace, policy="strict", hook_scope=jeq.HookScope.ALL_REQUESTS)
    receipt = runtime.preview("1 + 1", detail=jeq.ReceiptDetail.FULL, budget=jeq.ExecutionBudget(max_duration_ms=500))
    preparation = runtime.prepare_commit(receipt.transaction)
    event = preparation.event
    if event is not None and event.touched_paths > 10:
        runtime.fail_hook(preparation)
        return runtime.transaction_state(receipt.transaction)
    resolution = runtime.resolve_commit(preparation, jeq.HookDecision.approve("fine"), int(time.time() * 1000))
    for path, kind in resolution.receipt.changes:
        print(path, kind.upper())
    timings: dict[str, int] = resolution.receipt.timings_ns()
    print(sum(timings.values()))
    return resolution.receipt.state
