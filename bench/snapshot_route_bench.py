#!/usr/bin/env python3
"""The interactive snapshot and the full outline (both computed in the page
where the walk takes the document) of the big bench pages, beside Playwright's
agent snapshot of the same pages on the same Chromium, in one run: the first
snapshot after a load, then the median of warm ones.

    PYTHONPATH=python python3 bench/snapshot_route_bench.py

Needs node, ../shared/bench-pages/gen-pages.js and playwright-core (the peer
bench's work folder, $PEER_BENCH_WORK/node_modules, ~/.cache/peer-bench by default).
Settings: SIZES ("1000 10000"), REPS (10; 5 for 10000), CHROME (/usr/bin/chromium),
BENCH_PAGES (the folder of gen-pages.js, ../shared/bench-pages), EXPORT_BUILD (the
python folder of a build whose full outline reads the browser's exported tree: its
figures are taken in the same run, as "corvane full (EXPORT_BUILD)").
"""

import functools
import http.server
import json
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
# A run for another build's figures names its python folder (see EXPORT_BUILD).
OTHER_BUILD = sys.argv[1:2] == ["--rows"]
sys.path.insert(0, os.environ["EXPORT_BUILD"] if OTHER_BUILD else str(ROOT / "python"))
from corvane import _native  # noqa: E402

CHROME = os.environ.get("CHROME", "/usr/bin/chromium")
SIZES = [int(n) for n in os.environ.get("SIZES", "1000 10000").split()]
REPS = int(os.environ.get("REPS", 10))
PAGES = pathlib.Path(os.environ.get("BENCH_PAGES", ROOT.parent / "shared/bench-pages"))
WORK = pathlib.Path(os.environ.get("PEER_BENCH_WORK", pathlib.Path.home() / ".cache/peer-bench"))
ARGS = ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"]

PLAYWRIGHT = r"""
const { chromium } = require('playwright-core');
const [chrome, base, sizes, reps] = process.argv.slice(1);
(async () => {
  const browser = await chromium.launch({ executablePath: chrome, args: JSON.parse(process.env.ARGS) });
  const page = await browser.newPage();
  for (const n of JSON.parse(sizes)) {
    await page.goto(`${base}/big-${n}.html`, { waitUntil: 'load' });
    let t = performance.now();
    await page.ariaSnapshot({ mode: 'ai', timeout: 0 });
    const first = performance.now() - t;
    const times = [];
    for (let i = 0; i < (n >= 10000 ? Math.min(+reps, 5) : +reps); i++) {
      t = performance.now();
      await page.ariaSnapshot({ mode: 'ai', timeout: 0 });
      times.push(performance.now() - t);
    }
    times.sort((a, b) => a - b);
    console.log(JSON.stringify({ peer: 'playwright', n, first_ms: first, median_ms: times[times.length >> 1] }));
  }
  await browser.close();
})();
"""


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def serve(folder):
    handler = functools.partial(QuietHandler, directory=folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def corvane(base, modes):
    browser = _native.NativeBrowser()
    count = [0]

    def run(action, **keys):
        count[0] += 1
        reply = json.loads(browser.execute_json(json.dumps({"id": str(count[0]), "action": action, **keys})))
        if not reply.get("success"):
            raise RuntimeError(f"{action}: {reply.get('error')}")
        return reply.get("data")

    run("launch", headless=True, executablePath=CHROME, args=ARGS)
    for n in SIZES:
        for label, keys in modes:
            try:
                run("navigate", url=f"{base}/big-{n}.html", waitUntil="load")
                started = time.perf_counter()
                run("snapshot", **keys)
                first = (time.perf_counter() - started) * 1000
                times = []
                for _ in range(min(REPS, 5) if n >= 10000 else REPS):
                    started = time.perf_counter()
                    run("snapshot", **keys)
                    times.append((time.perf_counter() - started) * 1000)
            except RuntimeError as e:
                print(json.dumps({"peer": f"corvane {label}", "n": n, "error": str(e)}))
                continue
            yield {"peer": f"corvane {label}", "n": n, "first_ms": first, "median_ms": statistics.median(times)}
    run("close")


def main():
    with tempfile.TemporaryDirectory() as scratch:
        pages = pathlib.Path(scratch) / "pages"
        subprocess.run(["node", str(PAGES / "gen-pages.js"), str(pages)], check=True,
                       stdout=subprocess.DEVNULL)
        server = serve(str(pages))
        base = f"http://127.0.0.1:{server.server_address[1]}"
        rows = list(corvane(base, (("interactive", {"interactive": True}), ("full", {}))))
        if os.environ.get("EXPORT_BUILD"):
            other = subprocess.run([sys.executable, __file__, "--rows", base], capture_output=True, text=True)
            if other.returncode:
                print(json.dumps({"peer": "corvane export", "error": other.stderr.strip()[-400:]}))
            rows += [json.loads(line) for line in other.stdout.splitlines() if line.startswith("{")]
        peer = subprocess.run(["node", "-e", PLAYWRIGHT, CHROME, base, json.dumps(SIZES), str(REPS)],
                              env={**os.environ, "NODE_PATH": str(WORK / "node_modules"), "ARGS": json.dumps(ARGS)},
                              capture_output=True, text=True)
        if peer.returncode:
            print(json.dumps({"peer": "playwright", "error": peer.stderr.strip()[-400:]}))
        rows += [json.loads(line) for line in peer.stdout.splitlines() if line.startswith("{")]
        server.shutdown()
    playwright = {row["n"]: row for row in rows if row["peer"] == "playwright"}
    for row in rows:
        print(json.dumps({k: round(v, 1) if isinstance(v, float) else v for k, v in row.items()}))
    for row in rows:
        if row["peer"] != "playwright" and row["n"] in playwright:
            p = playwright[row["n"]]
            print(f"{row['peer']:>20} big-{row['n']:<6} first {row['first_ms'] / p['first_ms']:.2f} x, "
                  f"warm median {row['median_ms'] / p['median_ms']:.2f} x Playwright's")


def other_build_rows(base):
    label = f"full ({os.environ['EXPORT_BUILD']})"
    for row in corvane(base, ((label, {}),)):
        print(json.dumps(row), flush=True)


if __name__ == "__main__":
    if OTHER_BUILD:
        other_build_rows(sys.argv[2])
    else:
        main()
