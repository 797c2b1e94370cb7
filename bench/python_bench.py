"""Round trip of one command from Python through corvane._native, in
microseconds (median and 90th percentile over 1,000 calls): a command that
needs no browser, and session_info with a launched Chromium.

    PYTHONPATH=python python3 bench/python_bench.py
"""

import json
import os
import statistics
import sys
import time

from corvane import _native

CHROMIUM_ARGS = [
    "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
]
ROUNDS = 1000


def measure(browser, command):
    text = json.dumps(command)
    for _ in range(50):
        browser.execute_json(text)
    samples = []
    for _ in range(ROUNDS):
        started = time.perf_counter_ns()
        browser.execute_json(text)
        samples.append((time.perf_counter_ns() - started) / 1000)
    samples.sort()
    return statistics.median(samples), samples[int(len(samples) * 0.9)]


def report(name, figures):
    median, p90 = figures
    print(f"{name:32} median {median:9.1f} us   p90 {p90:9.1f} us")


def main():
    browser = _native.NativeBrowser()
    report("session_info, no browser", measure(browser, {"id": "b", "action": "session_info"}))
    # The first page command launches the browser from these.
    os.environ.setdefault("CORVANE_EXECUTABLE_PATH", _native.find_chrome_executable() or "")
    os.environ.setdefault("CORVANE_ARGS", ",".join(CHROMIUM_ARGS))
    launched = json.loads(browser.execute_json('{"id": "launch", "action": "pause"}'))
    if not launched.get("success"):
        print(f"launch failed: {launched.get('error')}", file=sys.stderr)
        return 1
    report("session_info, with Chromium", measure(browser, {"id": "b", "action": "session_info"}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
