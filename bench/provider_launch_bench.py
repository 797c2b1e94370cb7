"""Launch and close through a cloud provider beside a local launch and close,
interleaved in one run: the Browserbase fake (tests/support/cloud_fakes.py,
whose create starts a local Chromium) and the test provider plugin
(tests/support/stubs/provider_plugin.py, which does the same). Prints each
path's median with its ratio to the local median, and the load average
before and after.

    PYTHONPATH=python /usr/bin/python3 bench/provider_launch_bench.py [rounds]
"""

import json
import os
import pathlib
import statistics
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "support"))
from cloud_fakes import CHROMIUM, CHROMIUM_ARGS, CloudFake  # noqa: E402

PLUGIN = ROOT / "tests" / "support" / "stubs" / "provider_plugin.py"


def load():
    return " ".join(pathlib.Path("/proc/loadavg").read_text().split()[:3])


def timed(browser, command):
    started = time.perf_counter()
    launched = json.loads(browser.execute_json(json.dumps(command)))
    closed = json.loads(browser.execute_json(json.dumps({"action": "close"})))
    elapsed = time.perf_counter() - started
    if not launched["success"] or not closed["success"]:
        raise SystemExit(f"failed: {launched} {closed}")
    return elapsed


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 15
    scratch = tempfile.mkdtemp(prefix="corvane-bench-")
    from corvane import _native

    fake = CloudFake("browserbase")
    os.environ["BROWSERBASE_API_KEY"] = fake.api_key
    os.environ["CORVANE_BROWSERBASE_BASE_URL"] = fake.url
    os.environ["CORVANE_ARGS"] = ",".join(CHROMIUM_ARGS)  # the plugin's Chromium flags
    plugin = {"name": "BenchCloud", "command": sys.executable,
              "args": [str(PLUGIN), os.path.join(scratch, "plugin.log")], "capabilities": ["browser.provider"]}
    paths = {
        "local": {"action": "launch", "headless": True, "executablePath": CHROMIUM, "args": CHROMIUM_ARGS},
        "browserbase": {"action": "launch", "provider": "browserbase"},
        "plugin": {"action": "launch", "provider": "BenchCloud", "plugins": [plugin]},
    }
    times = {name: [] for name in paths}
    before = load()
    browser = _native.NativeBrowser()
    try:
        for name, command in paths.items():  # warm-up, not counted
            timed(browser, command)
        for _ in range(rounds):
            for name, command in paths.items():
                times[name].append(timed(browser, command))
    finally:
        del browser
        fake.close()
    local = statistics.median(times["local"])
    print(f"rounds {rounds}; load average before {before}, after {load()}")
    for name, samples in times.items():
        median = statistics.median(samples)
        print(f"{name:12} median {median * 1000:8.1f} ms  ratio to local {median / local:5.2f}  "
              f"(min {min(samples) * 1000:.1f} ms, max {max(samples) * 1000:.1f} ms)")


if __name__ == "__main__":
    main()
