#!/usr/bin/env python3
"""The page reader beside turndown, in one run: html_to_markdownish
(build/release/bench/markdownish_bench) and turndown 7.2.5 (node) convert the
same generated 2 MB documentation page; then a `read` of that page from a
server on 127.0.0.1 (another process), with the host process's peak resident
set before and after.

    PYTHONPATH=python python3 bench/read_bench.py
"""

import json
import os
import pathlib
import resource
import socket
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
BENCH = ROOT / "build" / "release" / "bench" / "markdownish_bench"


def line_of(command):
    return json.loads(subprocess.run(command, check=True, capture_output=True, text=True).stdout.strip().splitlines()[-1])


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def peak_rss_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def main():
    with tempfile.TemporaryDirectory() as folder:
        page = pathlib.Path(folder) / "page.html"
        subprocess.run([str(BENCH), "--write", str(page)], check=True)
        ours = line_of([str(BENCH), "--page", str(page)])
        theirs = line_of(["node", str(ROOT / "bench" / "turndown_bench.js"), str(page)])
        (pathlib.Path(folder) / "small.html").write_text("<p>small</p>")

        port = free_port()
        server = subprocess.Popen([sys.executable, "-m", "http.server", str(port), "--bind", "127.0.0.1",
                                   "--directory", folder], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            from corvane import _native
            browser = _native.NativeBrowser()

            def read(name):
                for _ in range(50):
                    response = json.loads(browser.execute_json(json.dumps(
                        {"id": "r", "action": "read", "url": f"http://127.0.0.1:{port}/{name}"})))
                    if response["success"]:
                        return response["data"]
                    time.sleep(0.1)  # the server is still starting
                raise SystemExit(f"read failed: {response}")

            read("small.html")
            before = peak_rss_mb()
            started = time.monotonic()
            data = read("page.html")
            took_ms = (time.monotonic() - started) * 1000
            after = peak_rss_mb()
            del browser
        finally:
            server.terminate()
            server.wait()

    body_mb = ours["bytes"] / 2**20
    print(json.dumps(ours))
    print(json.dumps(theirs))
    print(json.dumps({"side": "read", "source": data["source"], "truncated": data["truncated"],
                      "ms": round(took_ms, 1), "host_peak_rss_before_mb": round(before, 1),
                      "host_peak_rss_after_mb": round(after, 1),
                      "added_times_body": round((after - before) / body_mb, 2)}))
    print(f"throughput ratio: {ours['mb_per_s'] / theirs['mb_per_s']:.1f}x turndown; "
          f"load average {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
