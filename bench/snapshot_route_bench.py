#!/usr/bin/env python3
"""The interactive snapshot and the full outline of the big bench pages, both
computed in the page where the walk takes the document, and the full outline
read from the browser's exported tree (a selector of the root element takes
that route and gives the same text), beside Playwright's agent snapshot of
the same pages on the same Chromium, in one run: the first snapshot after a
load, then the median of warm ones. At the end of each side, with its browser
still open, the memory of the browser's processes (PSS, USS, counts, PSS by
process type) once the page's garbage is collected. The engine's side is
read so twice: after every leg, and in a browser of its own that loaded the
last page once and took both outlines' snapshots of it, as Playwright's side
did (each leg loads its page anew, and the engine's browser keeps pages left
for the back-forward cache, which Playwright's launch turns off).

    PYTHONPATH=python /usr/bin/python3 bench/snapshot_route_bench.py

Needs node, ../shared/bench-pages/gen-pages.js and playwright-core (in the peer
bench's work folder, $PEER_BENCH_WORK/node_modules, ~/.cache/peer-bench by default,
or else in the checkout's node_modules).
Settings: SIZES ("100 1000 10000"), REPS (10; 5 for 10000), CHROME (/usr/bin/chromium),
BENCH_PAGES (the folder of gen-pages.js, ../shared/bench-pages).
"""

import functools
import http.server
import json
import os
import pathlib
import statistics
import subprocess
import tempfile
import threading
import time

from browser_processes import browser_memory, browser_under, peer

ROOT = pathlib.Path(__file__).resolve().parents[1]
CHROME = peer.CHROME
SIZES = [int(n) for n in os.environ.get("SIZES", "100 1000 10000").split()]
REPS = int(os.environ.get("REPS", 10))
PAGES = pathlib.Path(os.environ.get("BENCH_PAGES", ROOT.parent / "shared/bench-pages"))
WORK = pathlib.Path(os.environ.get("PEER_BENCH_WORK", pathlib.Path.home() / ".cache/peer-bench"))
# Both sides' launch (peer-corvane.py's), with the collector callable in
# pages: each side's memory is read after a collection, so that it tells what
# the snapshots keep, not when the collector last ran.
ARGS = peer.CHROME_ARGS + ["--js-flags=--expose-gc"]

# Each run is {url, reps, still}: `still`, where given, is a script whose
# promise the page is waited for after its load; one line per page with the first snapshot's time
# and the warm ones'; with `hold` set, a {"held": true} line once the last
# page is done, and the browser closes at the end of standard input.
PLAYWRIGHT = r"""
const { chromium } = require('playwright-core');
const [chrome, runs, hold] = process.argv.slice(1);
const timed = async fn => { const t = performance.now(); await fn(); return performance.now() - t; };
(async () => {
  const browser = await chromium.launch({ executablePath: chrome, args: JSON.parse(process.env.ARGS) });
  const page = await browser.newPage();
  const snapshot = () => page.ariaSnapshot({ mode: 'ai', timeout: 0 });
  for (const { url, reps, still } of JSON.parse(runs)) {
    try {
      await page.goto(url, { waitUntil: 'load' });
      if (still) await page.evaluate(still);
      const first_ms = await timed(snapshot);
      const warm_ms = [];
      for (let i = 0; i < reps; i++) warm_ms.push(await timed(snapshot));
      console.log(JSON.stringify({ url, first_ms, warm_ms }));
    } catch (e) {
      console.log(JSON.stringify({ url, error: String(e).split('\n')[0] }));
    }
  }
  if (hold) {
    await page.evaluate(() => gc());
    console.log(JSON.stringify({ held: true }));
    await new Promise(resolve => process.stdin.on('end', resolve).resume());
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


def playwright(runs, held=None):
    """Playwright's agent snapshot of each run's page: {url, first_ms, median_ms}
    or {url, error} per page, a last {error} when node failed. `held(pid)` is
    called with the pid of Playwright's browser while it is still open after
    the last page."""
    modules = os.pathsep.join(str(at / "node_modules") for at in (WORK, ROOT))
    process = subprocess.Popen(["node", "-e", PLAYWRIGHT, CHROME, json.dumps(runs), "1" if held else ""],
                               env={**os.environ, "NODE_PATH": modules, "ARGS": json.dumps(ARGS)},
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    rows = []
    for line in process.stdout:
        if not line.startswith("{"):
            continue
        row = json.loads(line)
        if row.get("held"):
            held(browser_under(process.pid)[0])
            process.stdin.close()
        elif "warm_ms" in row:
            rows.append({"url": row["url"], "first_ms": row["first_ms"],
                         "median_ms": statistics.median(row["warm_ms"])})
        else:
            rows.append(row)
    errors = process.stderr.read()
    if process.wait():
        rows.append({"error": errors.strip()[-400:]})
    return rows


def snapshots(engine, keys, reps):
    """The snapshot under `keys` on the page shown: the first one's text and
    time, then the median time of `reps` warm ones."""
    started = time.perf_counter()
    text = engine.run("snapshot", **keys)["snapshot"]
    first = (time.perf_counter() - started) * 1000
    times = []
    for _ in range(reps):
        started = time.perf_counter()
        engine.run("snapshot", **keys)
        times.append((time.perf_counter() - started) * 1000)
    return text, first, statistics.median(times)


def launched():
    engine = peer.Engine()
    engine.run("launch", headless=True, executablePath=CHROME, args=ARGS)
    return engine


def engine_memory(engine):
    """The memory of the browser this process launched, after a collection."""
    engine.run("evaluate", script="gc()")
    return browser_memory(browser_under(os.getpid())[0])


def reps_for(n):
    return min(REPS, 5) if n >= 10000 else REPS


def corvane(base):
    engine = launched()
    rows = []
    for n in SIZES:
        for label, keys in (("interactive", {"interactive": True}), ("full", {}),
                            ("full exported", {"selector": "html"})):
            try:
                engine.run("navigate", url=f"{base}/big-{n}.html", waitUntil="load")
                _, first, median = snapshots(engine, keys, reps_for(n))
            except RuntimeError as e:
                rows.append({"peer": f"corvane {label}", "n": n, "error": str(e)})
                continue
            rows.append({"peer": f"corvane {label}", "n": n, "first_ms": first, "median_ms": median})
    memory = engine_memory(engine)
    engine.close()
    return rows, memory


def corvane_memory(url, reps):
    """The memory of a browser of its own after one load of `url` and `reps`
    snapshots of it in each outline."""
    engine = launched()
    try:
        engine.run("navigate", url=url, waitUntil="load")
        for keys in ({"interactive": True}, {}):
            for _ in range(reps + 1):
                engine.run("snapshot", **keys)
        return engine_memory(engine)
    finally:
        engine.close()


def main():
    with tempfile.TemporaryDirectory() as scratch:
        pages = pathlib.Path(scratch) / "pages"
        subprocess.run(["node", str(PAGES / "gen-pages.js"), str(pages)], check=True,
                       stdout=subprocess.DEVNULL)
        server = serve(str(pages))
        base = f"http://127.0.0.1:{server.server_address[1]}"
        rows, after_every_leg = corvane(base)
        memory = {"corvane": corvane_memory(f"{base}/big-{SIZES[-1]}.html", reps_for(SIZES[-1])),
                  "corvane after every leg": after_every_leg}
        sizes = {f"{base}/big-{n}.html": n for n in SIZES}
        answers = playwright([{"url": url, "reps": reps_for(n)} for url, n in sizes.items()],
                             held=lambda pid: memory.update(playwright=browser_memory(pid)))
        rows += [{"peer": "playwright", "n": sizes.get(row.get("url")), **row} for row in answers]
        server.shutdown()
    playwright_rows = {row["n"]: row for row in rows if row["peer"] == "playwright" and "median_ms" in row}
    for row in rows:
        print(json.dumps({k: round(v, 1) if isinstance(v, float) else v for k, v in row.items() if k != "url"}))
    for row in rows:
        if row["peer"] != "playwright" and "median_ms" in row and row["n"] in playwright_rows:
            p = playwright_rows[row["n"]]
            print(f"{row['peer']:>20} big-{row['n']:<6} first {row['first_ms'] / p['first_ms']:.2f} x, "
                  f"warm median {row['median_ms'] / p['median_ms']:.2f} x Playwright's")
    for side, line in memory.items():
        print(json.dumps({"browser_memory": side, **line}))
    if "playwright" in memory:
        for side in ("corvane", "corvane after every leg"):
            print(f"browser PSS after the snapshots: {side} {memory[side]['pss_mb']} MB, "
                  f"Playwright {memory['playwright']['pss_mb']} MB "
                  f"({memory[side]['pss_mb'] / memory['playwright']['pss_mb']:.2f} x)")


if __name__ == "__main__":
    main()
