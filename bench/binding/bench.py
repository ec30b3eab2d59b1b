"""The binding's costs against side-by-side baselines: medians of
interleaved runs, each run its own intent and then discard_preview.

    JEQ_TESTHOOKS_DIR=build/bench/tests/python/testhooks .venv/bin/python bench/binding/bench.py
"""

import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.environ["JEQ_TESTHOOKS_DIR"])
import _jeq_testhooks as hooks  # noqa: E402

import jeq  # noqa: E402

ROUNDS = int(os.environ.get("ROUNDS", "41"))
BLOCK = int(os.environ.get("BLOCK", "5"))


def workspace():
    root = pathlib.Path(tempfile.mkdtemp(prefix="jeq-bench-")) / "ws"
    root.mkdir()
    for i in range(10):
        (root / f"file{i}.txt").write_text(f"file {i}\n" * 20)
    return root


def spawn():
    start = time.perf_counter_ns()
    subprocess.run([sys.executable, "-c", "pass"], check=True)
    return time.perf_counter_ns() - start


class Runs:
    def __init__(self, runtime):
        self.runtime = runtime
        self.count = 0
        self.receipts = []

    def __call__(self):
        self.count += 1
        request = jeq.RunRequest("1 + 1", intent=f"run {self.count}")
        start = time.perf_counter_ns()
        receipt = self.runtime.run(request)
        wall = time.perf_counter_ns() - start
        self.runtime.discard_preview(receipt.transaction)
        self.receipts.append(receipt)
        return wall


def interleaved(*fns):
    # Each round calls each function BLOCK times in a row: a host calls its
    # runs one after another, and a run measured right after a process start
    # would mostly measure the caches that start evicted.
    samples = [[] for _ in fns]
    for _ in range(ROUNDS):
        for s, fn in zip(samples, fns):
            for _ in range(BLOCK):
                s.append(fn())
    return [statistics.median(s) for s in samples]


def stage_medians(receipts):
    names = list(receipts[0].timings_ns())
    return {n: statistics.median(r.timings_ns()[n] for r in receipts) for n in names}


def report(name, ratio, target, met):
    print(f"{name:<34} {ratio:10.2f}x   target {target:<8} {'met' if met else 'MISSED'}")


def main():
    in_process = Runs(hooks.open_in_process(workspace()))
    pooled = Runs(jeq.Runtime.open(workspace()))
    for warm in (in_process, pooled):
        for _ in range(3):
            warm()
    spawn_ns, local_ns, pooled_ns = interleaved(spawn, in_process, pooled)
    local_total = statistics.median(r.total_ns for r in in_process.receipts)

    held = hooks.int_list(100000)

    def convert():
        start = time.perf_counter_ns()
        hooks.convert_held(held)
        return time.perf_counter_ns() - start

    def baseline():
        start = time.perf_counter_ns()
        list(range(100000))
        return time.perf_counter_ns() - start

    convert_ns, baseline_ns = interleaved(convert, baseline)

    print(f"medians of {ROUNDS} interleaved rounds (ns): subprocess {spawn_ns:.0f}, in-process run {local_ns:.0f}, "
          f"pooled run {pooled_ns:.0f}, in-process total_ns {local_total:.0f}")
    missed = []
    checks = [
        ("subprocess / in-process run", spawn_ns / local_ns, ">= 300", spawn_ns / local_ns >= 300),
        ("subprocess / pooled-worker run", spawn_ns / pooled_ns, ">= 100", spawn_ns / pooled_ns >= 100),
        ("in-process wall / total_ns", local_ns / local_total, "<= 1.1", local_ns / local_total <= 1.1),
        ("100000-int list / list(range)", convert_ns / baseline_ns, "<= 3", convert_ns / baseline_ns <= 3),
    ]
    for name, ratio, target, met in checks:
        report(name, ratio, target, met)
        if not met:
            missed.append(name)
    for label, runs in (("in-process", in_process), ("pooled", pooled)):
        stages = stage_medians(runs.receipts)
        print(f"{label} stage medians (ns): " + ", ".join(f"{k} {v:.0f}" for k, v in stages.items()))
    if missed:
        stages = stage_medians(in_process.receipts)
        slowest = max((k for k in stages if k != "total"), key=stages.get)
        print(f"missed: {', '.join(missed)}; of an in-process run's total, {slowest} takes the most "
              f"({stages[slowest]:.0f} of {stages['total']:.0f} ns); the rest of the wall time is the "
              "binding's conversion of the request and the receipt.")


if __name__ == "__main__":
    main()
