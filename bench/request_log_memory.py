#!/usr/bin/env python3
"""The engine's resident memory as its request log fills: a page on 127.0.0.1
makes N fetches (10,000 by default) with tracking on; printed are the host
process's resident set before and after, and the log's size.

    PYTHONPATH=python python3 bench/request_log_memory.py [N]
"""

import http.server
import os
import pathlib
import sys
import threading
import time

from bench_page import CHROMIUM_ARGS, run
from corvane import _native


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):  # noqa: N802
        body = b"<title>log</title>" if self.path == "/" else b"{}"
        self.send_response(200)
        self.send_header("Content-Type", "text/html" if self.path == "/" else "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def resident_mb():
    for line in pathlib.Path(f"/proc/{os.getpid()}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024
    return 0.0


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 10_000
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = f"http://127.0.0.1:{server.server_address[1]}"

    browser = _native.NativeBrowser()
    run(browser, {"action": "launch", "headless": True, "executablePath": "/usr/bin/chromium", "args": CHROMIUM_ARGS})
    run(browser, {"action": "navigate", "url": f"{base}/"})
    run(browser, {"action": "requests"})
    run(browser, {"action": "requests", "clear": True})
    before = resident_mb()
    # Batches of 500 commands apart, so that each drain finds its events
    # still in the broadcast (4,096 at most).
    script = """(async (from, to) => { for (let i = from; i < to; i += 50)
        await Promise.all(Array.from({length: Math.min(50, to - i)}, (_, j) => fetch('/r?i=' + (i + j))));
        return to; })(%d, %d)"""
    for start in range(0, count, 500):
        run(browser, {"action": "evaluate", "script": script % (start, min(start + 500, count))})
    # Measured before the whole log is listed (its answer would count too).
    last = {"action": "requests", "filter": f"/r?i={count - 1}", "status": "200"}
    deadline = time.monotonic() + 60
    while not run(browser, last)["requests"] and time.monotonic() < deadline:
        time.sleep(0.2)
    after = resident_mb()
    tracked = len(run(browser, {"action": "requests", "filter": "/r?i="})["requests"])
    print(f"tracked requests: {tracked}")
    print(f"host resident set: {before:.1f} MB before, {after:.1f} MB after ({after - before:+.1f} MB, "
          f"{(after - before) * 1024 / max(tracked, 1):.2f} kB a request)")
    run(browser, {"action": "close"})
    server.shutdown()
    return 0


if __name__ == "__main__":
    sys.exit(main())
