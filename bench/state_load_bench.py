#!/usr/bin/env python3
"""Loading a storage-state file of 4 and of 100 origins (two localStorage
entries each) into the engine's browser ("state_load" from about:blank)
beside Playwright's load of the same file (`browser.newContext({storageState})`
and one page) on the same Chromium, in one run: the median and the range of
REPS loads each. Every host name maps to 127.0.0.1, where one server answers
every origin (Playwright's load asks each origin's root of it); after the
engine's last load of each file a save checks that every entry arrived.

    PYTHONPATH=python /usr/bin/python3 bench/state_load_bench.py

Needs node and playwright-core in node_modules (scripts/setup.sh).
Settings: COUNTS ("4 100"), REPS (5), CHROME (/usr/bin/chromium).
"""

import json
import os
import pathlib
import statistics
import subprocess
import tempfile
import time

from bench_page import serve_pages
from corvane import _native

ROOT = pathlib.Path(__file__).resolve().parents[1]
CHROME = os.environ.get("CHROME", "/usr/bin/chromium")
COUNTS = [int(n) for n in os.environ.get("COUNTS", "4 100").split()]
REPS = int(os.environ.get("REPS", 5))
ARGS = ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
        "--disable-component-update", "--disable-sync", "--host-resolver-rules=MAP * 127.0.0.1"]

PLAYWRIGHT = r"""
const { loadPlaywright } = require(process.env.SUPPORT);
const { chromium } = loadPlaywright();
const [chrome, files, reps] = process.argv.slice(1);
(async () => {
  const browser = await chromium.launch({ executablePath: chrome, args: JSON.parse(process.env.ARGS) });
  for (const file of JSON.parse(files)) {
    const ms = [];
    for (let i = 0; i < Number(reps); i++) {
      const t = performance.now();
      const context = await browser.newContext({ storageState: file });
      await context.newPage();
      ms.push(performance.now() - t);
      await context.close();
    }
    console.log(JSON.stringify({ file, ms }));
  }
  await browser.close();
})().catch((e) => { console.error(e); process.exit(1); });
"""


def document(port, count):
    origins = [{"origin": f"http://o{i}.test:{port}",
                "localStorage": [{"name": "k", "value": str(i)}, {"name": "token", "value": "x" * 64}]}
               for i in range(count)]
    return {"cookies": [], "origins": origins}


def run(browser, command):
    answer = json.loads(browser.execute_json(json.dumps(command)))
    if not answer["success"]:
        raise SystemExit(f"{command['action']} failed: {answer}")
    return answer["data"]


def engine(files, folder):
    browser = _native.NativeBrowser()
    run(browser, {"action": "launch", "headless": True, "executablePath": CHROME, "args": ARGS})
    figures = {}
    for count, path in files.items():
        ms = []
        for _ in range(REPS):
            run(browser, {"action": "navigate", "url": "about:blank"})
            started = time.perf_counter()
            answer = run(browser, {"action": "state_load", "path": str(path)})
            ms.append((time.perf_counter() - started) * 1000)
            if answer.get("skipped"):
                raise SystemExit(f"skipped: {answer['skipped']}")
        saved = folder / f"saved-{count}.json"
        run(browser, {"action": "state_save", "path": str(saved)})
        arrived = sum(len(o["localStorage"]) for o in json.loads(saved.read_text())["origins"])
        if arrived != 2 * count:
            raise SystemExit(f"{count} origins: {arrived} of {2 * count} entries saved back")
        figures[count] = ms
    run(browser, {"action": "close"})
    return figures


def playwright(files):
    env = dict(os.environ, ARGS=json.dumps(ARGS), SUPPORT=str(ROOT / "tests/support/playwright_core.js"))
    done = subprocess.run(["node", "-e", PLAYWRIGHT, CHROME, json.dumps([str(p) for p in files.values()]),
                           str(REPS)], cwd=ROOT, env=env, capture_output=True, text=True, timeout=600)
    if done.returncode:
        raise SystemExit(done.stderr)
    by_file = {line["file"]: line["ms"] for line in map(json.loads, done.stdout.splitlines())}
    return {count: by_file[str(path)] for count, path in files.items()}


def shown(ms):
    return f"median {statistics.median(ms):7.1f} ms  ({min(ms):.1f}-{max(ms):.1f})"


def main():
    # An icon of its own: no page asks for /favicon.ico.
    server = serve_pages({}, '<link rel="icon" href="data:,"><title>origin</title>')
    with tempfile.TemporaryDirectory() as folder:
        folder = pathlib.Path(folder)
        files = {}
        for count in COUNTS:
            files[count] = folder / f"origins-{count}.json"
            files[count].write_text(json.dumps(document(server.server_address[1], count)))
        ours = engine(files, folder)
        theirs = playwright(files)
    server.shutdown()
    for count in COUNTS:
        print(f"{count:4d} origins  engine     {shown(ours[count])}")
        print(f"{count:4d} origins  Playwright {shown(theirs[count])}")


if __name__ == "__main__":
    main()
