"""Round trip of one command from Python through corvane._native, in
microseconds (median and 90th percentile over 1,000 calls): a command that
needs no browser, and session_info with a launched Chromium. Then the launch
command to a ready page and the close command, in milliseconds, each round
beside a bare start of Chromium with the launched browser's own command line
(spawn until its DevToolsActivePort file reads).

    PYTHONPATH=python python3 bench/python_bench.py

Given the base URL of the shared benchmark pages it runs as a peer of the
side-by-side benchmark instead and prints one JSON line per op (goto:
`navigate` to small.html, to the load event):

    PEERS="$PWD/bench/python_bench.py playwright puppeteer" ../shared/peer-bench/run-peers.sh
"""

import json
import os
import pathlib
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

# The checkout's package, unless PYTHONPATH names another.
sys.path.append(str(pathlib.Path(__file__).resolve().parents[1] / "python"))
from corvane import _native  # noqa: E402

CHROMIUM_ARGS = [
    "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--host-resolver-rules=MAP * 127.0.0.1",  # every host name is loopback: nothing leaves the machine
]
ROUNDS = 1000
LAUNCH_ROUNDS = 6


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


def run(browser, command):
    reply = json.loads(browser.execute_json(json.dumps(command)))
    if not reply.get("success"):
        raise RuntimeError(f"{command['action']}: {reply.get('error')}")


def launched_command_line():
    """The argv of the Chromium this process launched (its browser process)."""
    for entry in pathlib.Path("/proc").iterdir():
        try:
            if entry.name.isdigit() and int((entry / "stat").read_text().rsplit(")", 1)[1].split()[1]) == os.getpid():
                argv = (entry / "cmdline").read_bytes().split(b"\0")[:-1]
                if any(arg.startswith(b"--remote-debugging-port") for arg in argv):
                    return [arg.decode() for arg in argv]
        except OSError:
            continue
    raise RuntimeError("no launched Chromium found")


def bare_start_ms(argv):
    profile = tempfile.mkdtemp(prefix="corvane-bench-")
    argv = [arg for arg in argv if not arg.startswith("--user-data-dir=")] + [f"--user-data-dir={profile}"]
    port_file = pathlib.Path(profile) / "DevToolsActivePort"
    started = time.perf_counter()
    child = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             start_new_session=True)
    try:
        while time.perf_counter() - started < 30:
            try:
                if "\n" in port_file.read_text():
                    return (time.perf_counter() - started) * 1000
            except OSError:
                pass
            time.sleep(0.001)
        raise RuntimeError("no DevToolsActivePort within 30 s")
    finally:
        os.killpg(child.pid, signal.SIGKILL)
        child.wait()
        shutil.rmtree(profile, ignore_errors=True)


def timed_ms(fn):
    started = time.perf_counter()
    fn()
    return (time.perf_counter() - started) * 1000


def launch_split():
    browser = _native.NativeBrowser()
    launch = {"id": "l", "action": "launch", "headless": True, "args": CHROMIUM_ARGS,
              "executablePath": os.environ["CORVANE_EXECUTABLE_PATH"]}
    close = {"id": "c", "action": "close"}
    run(browser, launch)
    argv = launched_command_line()
    run(browser, close)
    rounds = {"bare Chromium start": [], "launch command": [], "close command": []}
    for _ in range(LAUNCH_ROUNDS):
        rounds["bare Chromium start"].append(bare_start_ms(argv))
        rounds["launch command"].append(timed_ms(lambda: run(browser, launch)))
        rounds["close command"].append(timed_ms(lambda: run(browser, close)))
    for name, values in rounds.items():
        print(f"{name:32} median {statistics.median(values):9.1f} ms   max {max(values):9.1f} ms")
    ratio = statistics.median(rounds["launch command"]) / statistics.median(rounds["bare Chromium start"])
    print(f"{'launch / bare start':32} {ratio:16.2f}")
def peer(base):
    """The ops of the side-by-side benchmark, timed as its peers time them."""
    warmup = int(os.environ.get("WARMUP", 3))
    reps = int(os.environ.get("REPS", 30))
    os.environ["CORVANE_EXECUTABLE_PATH"] = os.environ.get("CHROME", "/usr/bin/chromium")
    os.environ["CORVANE_ARGS"] = ",".join(CHROMIUM_ARGS)
    browser = _native.NativeBrowser()
    meta = {"peer": "corvane", "version": _native.__corvane_version__}
    launched = json.loads(browser.execute_json('{"action": "launch", "headless": true}'))
    if not launched.get("success"):
        print(json.dumps(dict(meta, op="goto", error=launched.get("error"))))
        return 1
    text = json.dumps({"action": "navigate", "url": f"{base}/small.html", "waitUntil": "load"})
    samples = []
    for i in range(warmup + reps):
        started = time.perf_counter_ns()
        response = json.loads(browser.execute_json(text))
        elapsed = (time.perf_counter_ns() - started) / 1e6
        if not response.get("success"):
            print(json.dumps(dict(meta, op="goto", error=response.get("error"))))
            return 1
        if i >= warmup:
            samples.append(elapsed)
    samples.sort()
    rank = max(0, -(-len(samples) * 9 // 10) - 1)
    print(json.dumps(dict(meta, op="goto", n=len(samples), median_ms=round(statistics.median(samples), 2),
                          p90_ms=round(samples[rank], 2), min_ms=round(samples[0], 2),
                          max_ms=round(samples[-1], 2))))
    browser.execute_json('{"action": "close"}')
    return 0


def main():
    if len(sys.argv) > 1:
        return peer(sys.argv[1].rstrip("/"))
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
    run(browser, {"id": "c", "action": "close"})
    launch_split()
    return 0


if __name__ == "__main__":
    sys.exit(main())
