"""Create, launch, close and drop a NativeBrowser over and over (1,000 cycles
by default) against the local Chromium, then count what is left over: live
Chromium processes and guards started by this process, descriptors, threads
and folders in a private TMPDIR. Prints the time per cycle.

    PYTHONPATH=python python3 bench/lifecycle_bench.py [cycles]
"""

import json
import os
import pathlib
import statistics
import sys
import tempfile
import time

CHROMIUM_ARGS = [
    "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
]


def children():
    """Live (not zombie) child processes of this process."""
    me, found = os.getpid(), []
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            fields = (entry / "stat").read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == me and fields[0] != "Z":
            found.append(int(entry.name))
    return found


def counts():
    return {
        "children": len(children()),
        "descriptors": len(os.listdir("/proc/self/fd")),
        "threads": len(os.listdir("/proc/self/task")),
    }


def settle(expected, seconds=10):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and counts() != expected:
        time.sleep(0.05)
    return counts()


def main():
    cycles = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
    scratch = tempfile.mkdtemp(prefix="corvane-bench-")
    os.environ["TMPDIR"] = scratch
    from corvane import _native

    executable = _native.find_chrome_executable() or "/usr/bin/chromium"
    launch = json.dumps({"action": "launch", "headless": True, "executablePath": executable, "args": CHROMIUM_ARGS})
    close = json.dumps({"action": "close"})

    # One cycle first, so lazily made things (pools, caches) are counted as the baseline.
    browser = _native.NativeBrowser()
    browser.execute_json(close)
    del browser
    before = counts()

    samples, failures = [], 0
    for _ in range(cycles):
        started = time.perf_counter()
        browser = _native.NativeBrowser()
        if not json.loads(browser.execute_json(launch)).get("success"):
            failures += 1
        browser.execute_json(close)
        del browser
        samples.append(time.perf_counter() - started)

    after = settle(before)
    left = sorted(p.name for p in pathlib.Path(scratch).iterdir())
    samples.sort()
    print(f"cycles {cycles}, failed launches {failures}")
    print(f"cycle: median {statistics.median(samples) * 1000:.0f} ms, "
          f"p90 {samples[int(len(samples) * 0.9)] * 1000:.0f} ms, total {sum(samples):.0f} s")
    print(f"before {before}")
    print(f"after  {after}")
    print(f"folders left in TMPDIR: {len(left)} {left[:5]}")
    if not left:
        os.rmdir(scratch)
    return 0 if after == before and not left and not failures else 1


if __name__ == "__main__":
    sys.exit(main())
