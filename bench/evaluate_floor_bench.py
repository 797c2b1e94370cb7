"""Evaluate from Python against the floor of its traffic, in one run on one
browser, in alternating batches (microseconds, median and 90th percentile):

- the module's `evaluate "1"` through execute_json: the liveness probe
  (Browser.getVersion), then the script and the page address read right
  behind it (two Runtime.evaluate calls, the second sent before the first is
  answered);
- a minimal blocking client sending the same three messages on its own
  session of the same page: the floor.

Beside each, the process's CPU time per command (all its threads: the
interpreter's and the engine's), which a busy machine disturbs less than the
wall clock. The last line is the ratio of the two medians.

    PYTHONPATH=python python3 bench/evaluate_floor_bench.py [BATCHES]    (default 20)
"""

import resource
import sys
import time

from corvane import _native
from python_round_trip_bench import BATCH, executor, launch_with_client, report, timed


def floor_traffic(raw, session):
    script = {"expression": "1", "returnByValue": True, "awaitPromise": True}
    address = {"expression": "location.href", "returnByValue": True, "awaitPromise": True}

    def run():
        raw.call("Browser.getVersion")
        raw.call_all([("Runtime.evaluate", script, session), ("Runtime.evaluate", address, session)])
    return run


def cpu_seconds():
    used = resource.getrusage(resource.RUSAGE_SELF)
    return used.ru_utime + used.ru_stime


def main():
    batches = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    browser = _native.NativeBrowser()
    raw = launch_with_client(browser)
    if raw is None:
        return 1
    runs = {
        "module": executor(browser, {"id": "e", "action": "evaluate", "script": "1"}),
        "floor": floor_traffic(raw, raw.page_session()),
    }
    time.sleep(2)  # a fresh browser answers slowly for a second or two
    samples = {name: [] for name in runs}
    cpu = dict.fromkeys(runs, 0.0)
    for _ in range(50):
        for run in runs.values():
            run()
    for _ in range(batches):
        for name, run in runs.items():
            started = cpu_seconds()
            samples[name] += [timed(run) for _ in range(BATCH)]
            cpu[name] += cpu_seconds() - started
    module = report('evaluate "1" through the module', samples["module"])
    floor = report("the same three messages, minimal client", samples["floor"])
    for name in runs:
        print(f"{name:8} CPU per command {cpu[name] / (batches * BATCH) * 1e6:9.1f} us")
    print(f"ratio module / floor: {module / floor:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
