#!/usr/bin/env python3
"""The interactive snapshot and the full outline on pages the in-page walk
accepts (big-1000) and on pages it declines (sub-200, a small page with a
frame and a table, and big-1000 with a table first or last: the walk stops
at once, or only at the end), and on big-1000 with a block it cannot model
first or last (a formula: the walk takes the page and reads that block's
subtree from the browser), warm, median of REPS (default 10), in
milliseconds, beside the export's own (the snapshot scoped to the root
element): on a declined page the difference is the walk's cost.

    PYTHONPATH=python python3 bench/snapshot_decline_bench.py PAGES_DIR

PAGES_DIR holds the output of ../shared/bench-pages/gen-pages.js.
"""

import json
import os
import pathlib
import statistics
import sys
import time

from corvane import _native
from snapshot_route_bench import serve as serve_folder

REPS = int(os.environ.get("REPS", 10))
DECLINED = ("<!doctype html><title>Declined</title><h1>Orders</h1><iframe srcdoc='<button>In frame</button>'>"
            "</iframe><table><tr><th>Item</th><th>Qty</th></tr><tr><td><a href='#a'>Apples</a></td><td>3</td></tr>"
            "</table><button>Order</button><input aria-label='Note'>")
TABLE = "<table><tr><td>Declined here</td></tr></table>"
FORMULA = "<p>Grafted <math><mfrac><mi>a</mi><mi>b</mi></mfrac></math> here</p>"


def serve(folder):
    (folder / "declined.html").write_text(DECLINED)
    big = (folder / "big-1000.html").read_text()
    (folder / "big-1000-table-first.html").write_text(big.replace("<body>", "<body>" + TABLE, 1))
    (folder / "big-1000-table-last.html").write_text(big.replace("</body>", TABLE + "</body>", 1))
    (folder / "big-1000-formula-first.html").write_text(big.replace("<body>", "<body>" + FORMULA, 1))
    (folder / "big-1000-formula-last.html").write_text(big.replace("</body>", FORMULA + "</body>", 1))
    return f"http://127.0.0.1:{serve_folder(str(folder)).server_port}"


def run(browser, command):
    answer = json.loads(browser.execute_json(json.dumps(command)))
    if not answer.get("success"):
        raise RuntimeError(f"{command['action']} failed: {answer.get('error')}")
    return answer["data"]


def main():
    base = serve(pathlib.Path(sys.argv[1]))
    browser = _native.NativeBrowser()
    pages = ("big-1000.html", "sub-200.html", "declined.html", "big-1000-table-first.html",
             "big-1000-table-last.html", "big-1000-formula-first.html", "big-1000-formula-last.html")
    for page in pages:
        run(browser, {"action": "navigate", "url": f"{base}/{page}", "_timeoutMs": 60000})
        for label, keys in (("interactive snapshot", {"interactive": True}), ("full outline", {}),
                            ("export, interactive", {"interactive": True, "selector": "html"}),
                            ("export, full", {"selector": "html"})):
            run(browser, {"action": "snapshot", **keys})
            samples = []
            for _ in range(REPS):
                started = time.perf_counter()
                run(browser, {"action": "snapshot", **keys, "_timeoutMs": 60000})
                samples.append((time.perf_counter() - started) * 1000)
            print(f"{page:26} {label:20} median {statistics.median(samples):8.1f} ms")
    return 0


if __name__ == "__main__":
    sys.exit(main())
