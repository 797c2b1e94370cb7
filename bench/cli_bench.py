"""The corvane program beside the module, in one run: a command start to exit
(`get title` on an open page) against the module's own execute_json round
trip of it, and a `snapshot -i` of the shared big-1000 page (written by
../shared/bench-pages/gen-pages.js, or BENCH_PAGES) through each, the two
timed in turn; and the idle host's resident memory, threads and descriptors
over 1,000 commands. For the program's own start: `/bin/true` and
`corvane --version` (no host) started the same way.

    PYTHONPATH=python python3 bench/cli_bench.py [REPS [SNAPSHOT_REPS]]    (default 50, 30)
"""

import json
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

from bench_page import CHROMIUM_ARGS, run, serve_pages
from corvane import _native

ROOT = pathlib.Path(__file__).resolve().parents[1]
PROGRAM = ROOT / "python/corvane/corvane"


SHARED_PAGES = pathlib.Path(os.environ.get("BENCH_PAGES", ROOT.parent / "shared/bench-pages"))


def shared_page(name):
    """One page of the shared generator's output."""
    with tempfile.TemporaryDirectory() as scratch:
        subprocess.run(["node", str(SHARED_PAGES / "gen-pages.js"), scratch], check=True, stdout=subprocess.DEVNULL)
        return (pathlib.Path(scratch) / name).read_text()


def timed(action, reps):
    samples = []
    for _ in range(reps):
        start = time.perf_counter()
        action()
        samples.append((time.perf_counter() - start) * 1000)
    return statistics.median(samples)


def paired(first, second, reps):
    """Medians of two actions timed in turn, so a drift of the machine's load
    falls on both alike."""
    samples = ([], [])
    for _ in range(reps):
        for action, into in ((first, samples[0]), (second, samples[1])):
            start = time.perf_counter()
            action()
            into.append((time.perf_counter() - start) * 1000)
    return statistics.median(samples[0]), statistics.median(samples[1])


def status_of(pid):
    fields = dict(line.split(":", 1) for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines())
    return {"rss_mb": int(fields["VmRSS"].split()[0]) / 1024, "threads": int(fields["Threads"]),
            "fds": len(os.listdir(f"/proc/{pid}/fd"))}


def main():
    reps = int(sys.argv[1]) if len(sys.argv) > 1 else 50
    snap_reps = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    pages = {"/title": "<!doctype html><title>Bench title</title><p>x</p>", "/big-1000": shared_page("big-1000.html")}
    server = serve_pages(pages)
    url = f"http://127.0.0.1:{server.server_address[1]}"
    work = tempfile.mkdtemp(prefix="cli-bench-")
    env = {**os.environ, "CORVANE_SOCKET_DIR": f"{work}/run", "CORVANE_EXECUTABLE_PATH": "/usr/bin/chromium",
           "CORVANE_ARGS": ",".join(CHROMIUM_ARGS)}

    def cli(*words):
        done = subprocess.run([str(PROGRAM), *words], env=env, capture_output=True, text=True)
        if done.returncode != 0:
            raise RuntimeError(done.stderr)
        return done.stdout

    browser = _native.NativeBrowser()
    run(browser, {"action": "launch", "headless": True, "executablePath": "/usr/bin/chromium", "args": CHROMIUM_ARGS})
    run(browser, {"action": "navigate", "url": url + "/title"})
    cli("open", url + "/title")
    time.sleep(2)  # fresh browsers answer slowly for a second or two
    module_title, cli_title = paired(lambda: run(browser, {"action": "title"}), lambda: cli("get", "title"), reps)
    true_start = timed(lambda: subprocess.run(["/bin/true"], env=env, capture_output=True), reps)
    program_start = timed(lambda: cli("--version"), reps)

    run(browser, {"action": "navigate", "url": url + "/big-1000"})
    cli("open", url + "/big-1000")
    module_snapshot, cli_snapshot = paired(lambda: run(browser, {"action": "snapshot", "interactive": True}),
                                           lambda: cli("snapshot", "-i"), snap_reps)

    host = int(pathlib.Path(f"{work}/run/default.pid").read_text())
    cli("open", url + "/title")
    before = status_of(host)
    for _ in range(1000):
        cli("get", "title")
    after = status_of(host)
    time.sleep(1)
    idle = status_of(host)
    cli("close")
    run(browser, {"action": "close"})
    server.shutdown()
    print(json.dumps({
        "get_title_ms": {"module": round(module_title, 2), "cli": round(cli_title, 2),
                         "cli_minus_module": round(cli_title - module_title, 2)},
        "start_ms": {"true": round(true_start, 2), "program_version": round(program_start, 2)},
        "snapshot_i_big1000_ms": {"module": round(module_snapshot, 1), "cli": round(cli_snapshot, 1),
                                  "ratio": round(cli_snapshot / module_snapshot, 3)},
        "host_over_1000_commands": {"before": before, "after": after, "idle": idle},
    }, indent=2))


if __name__ == "__main__":
    main()
