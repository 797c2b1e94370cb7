#!/usr/bin/env python3
"""A later snapshot of one document, unchanged and after a small change (one
new button, so one element the walk has no backend id for), beside the
first snapshot after the load: medians of REPS (default 10) in
milliseconds, per page and option set. To compare two builds, run it from
each one's checkout in turns (the engine is the checkout's own build).

    PYTHONPATH=python taskset -c 2-7 /usr/bin/python3 bench/snapshot_later_bench.py [PAGE_URL ...]

Without pages: big-1000 and big-10000 of ../shared/bench-pages/gen-pages.js,
written to a scratch folder and served on 127.0.0.1.
"""

import json
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

from snapshot_route_bench import PAGES, peer, serve

REPS = int(os.environ.get("REPS", 10))
ADD = ("(() => { const b = document.createElement('button'); b.textContent = 'Added ' + performance.now();"
       " (document.querySelector('p') || document.body).append(' ', b); return true; })()")


def timed(engine, keys):
    started = time.perf_counter()
    engine.run("snapshot", **keys)
    return (time.perf_counter() - started) * 1000


def measure(engine, url, keys):
    engine.run("navigate", url=url, waitUntil="load")
    first = timed(engine, keys)
    unchanged = [timed(engine, keys) for _ in range(REPS)]
    changed = []
    for _ in range(REPS):
        engine.run("evaluate", script=ADD)
        changed.append(timed(engine, keys))
    return {"first_ms": first, "unchanged_ms": statistics.median(unchanged), "changed_ms": statistics.median(changed)}


def main():
    urls = sys.argv[1:]
    with tempfile.TemporaryDirectory() as scratch:
        if not urls:
            pages = pathlib.Path(scratch) / "pages"
            subprocess.run(["node", str(PAGES / "gen-pages.js"), str(pages)], check=True, stdout=subprocess.DEVNULL)
            server = serve(str(pages))
            urls = [f"http://127.0.0.1:{server.server_address[1]}/big-{n}.html" for n in (1000, 10000)]
        engine = peer.Engine()
        engine.launch()
        for url in urls:
            for label, keys in (("interactive", {"interactive": True}), ("full", {})):
                row = {"page": url.rsplit("/", 1)[-1], "mode": label, **measure(engine, url, keys)}
                print(json.dumps({k: round(v, 1) if isinstance(v, float) else v for k, v in row.items()}), flush=True)
        engine.close()


if __name__ == "__main__":
    main()
