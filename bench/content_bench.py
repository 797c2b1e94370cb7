#!/usr/bin/env python3
"""The `content` command beside Playwright's page.content() and a bare
DevTools client sending the command's own traffic (bench/content_floor.js) on
the same large pages and Chromium, then `read` of the active tab and `read`
by address. Each
folder given is served on 127.0.0.1; each page is named relative to it.

    PYTHONPATH=python NODE_PATH=~/.cache/peer-bench/node_modules \\
        python3 bench/content_bench.py /usr/share/doc/python3.11/html contents.html [DIR PAGE ...]

Settings: REPS (5), CHROME (/usr/bin/chromium).
"""

import json
import os
import pathlib
import socket
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
CHROME = os.environ.get("CHROME", "/usr/bin/chromium")
REPS = int(os.environ.get("REPS", 5))
CHROME_ARGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync"]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def median(times):
    s = sorted(times)
    return round(s[len(s) // 2], 1)


def timed(fn):
    times = []
    for run in range(REPS + 1):
        started = time.perf_counter()
        fn()
        if run:
            times.append((time.perf_counter() - started) * 1000)
    return median(times)


def bench_page(folder, name):
    port = free_port()
    server = subprocess.Popen([sys.executable, "-m", "http.server", str(port), "--bind", "127.0.0.1",
                               "--directory", folder], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    url = f"http://127.0.0.1:{port}/{name}"
    try:
        from corvane import _native
        browser = _native.NativeBrowser()

        def run(action, **keys):
            reply = json.loads(browser.execute_json(json.dumps({"id": "c", "action": action, **keys})))
            if not reply["success"]:
                raise SystemExit(f"{action} failed: {reply['error']}")
            return reply["data"]

        run("launch", headless=True, executablePath=CHROME, args=CHROME_ARGS)
        for _ in range(50):
            try:
                run("navigate", url=url)
                break
            except SystemExit:
                time.sleep(0.1)  # the server is still starting
        size = len(run("content")["html"].encode())
        ours = {"side": "corvane", "page": name, "bytes": size, "content_ms": timed(lambda: run("content")),
                "read_active_ms": timed(lambda: run("read")), "read_url_ms": timed(lambda: run("read", url=url))}
        run("close")
        del browser
        peer = subprocess.run(["node", str(ROOT / "bench" / "content_peer.js"), url, str(REPS)], check=True,
                              capture_output=True, text=True, env={**os.environ, "CHROME": CHROME})
        theirs = json.loads(peer.stdout.strip().splitlines()[-1])
        bare = subprocess.run(["node", str(ROOT / "bench" / "content_floor.js"), url, str(REPS)], check=True,
                              capture_output=True, text=True, env={**os.environ, "CHROME": CHROME,
                                                                   "NODE_PATH": str(ROOT / "node_modules")})
        floor = json.loads(bare.stdout.strip().splitlines()[-1])
    finally:
        server.terminate()
        server.wait()
    for side in (ours, theirs, floor):
        print(json.dumps(side))
    if "median_ms" in theirs and "median_ms" in floor:
        print(f"{name}: content {ours['content_ms']} ms, peer {theirs['median_ms']} ms "
              f"(ratio {ours['content_ms'] / theirs['median_ms']:.2f}), bare client {floor['median_ms']} ms "
              f"(ratio {ours['content_ms'] / floor['median_ms']:.2f}); load average {os.getloadavg()[0]:.1f}")


def main():
    args = sys.argv[1:]
    if not args or len(args) % 2:
        raise SystemExit(__doc__)
    for folder, name in zip(args[::2], args[1::2]):
        bench_page(folder, name)


if __name__ == "__main__":
    main()
