#!/usr/bin/env python3
"""`getbytext` (subaction "text") on the generated big pages, in milliseconds
(median of interleaved runs), beside the browser's own rendered text of the
page (`evaluate` of `document.body.innerText.length`) through the same
engine. The text search reads the whole document once, so it should grow
with the page as the browser's own reading does: the 10,000 page about as
many times the 1,000 page for both.

    node ../shared/bench-pages/gen-pages.js /tmp/pages
    PYTHONPATH=python taskset -c 2-5 python3 bench/text_locator_bench.py /tmp/pages

Settings: REPS (9).
"""

import functools
import http.server
import json
import os
import pathlib
import statistics
import sys
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "python"))

from bench_page import CHROMIUM_ARGS  # noqa: E402
from corvane import _native  # noqa: E402

REPS = int(os.environ.get("REPS", "9"))
PAGES = ("big-1000.html", "big-10000.html")


def run(browser, command):
    reply = json.loads(browser.execute_json(json.dumps(command)))
    if not reply["success"]:
        raise RuntimeError(reply["error"])
    return reply["data"]


def timed(browser, command):
    start = time.perf_counter()
    run(browser, command)
    return (time.perf_counter() - start) * 1000


def main(folder):
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=folder)
    handler.log_message = lambda *args: None
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    browser = _native.NativeBrowser()
    run(browser, {"action": "launch", "headless": True, "executablePath": "/usr/bin/chromium", "args": CHROMIUM_ARGS})
    medians = {}
    try:
        for page in PAGES:
            run(browser, {"action": "navigate", "url": f"http://127.0.0.1:{server.server_port}/{page}"})
            last = run(browser, {"action": "evaluate", "script": "[...document.querySelectorAll('p')].pop().innerText"})
            search = {"action": "getbytext", "text": last["result"], "subaction": "text"}
            floor = {"action": "evaluate", "script": "document.body.innerText.length"}
            times = {"getbytext": [], "innerText": []}
            for _ in range(REPS):
                times["getbytext"].append(timed(browser, search))
                times["innerText"].append(timed(browser, floor))
            medians[page] = {name: statistics.median(values) for name, values in times.items()}
            m = medians[page]
            print(f"{page}: getbytext {m['getbytext']:.1f} ms, innerText {m['innerText']:.1f} ms, "
                  f"ratio {m['getbytext'] / m['innerText']:.2f}")
        small, big = (medians[page] for page in PAGES)
        print(f"growth 1,000 -> 10,000: getbytext {big['getbytext'] / small['getbytext']:.1f}x, "
              f"innerText {big['innerText'] / small['innerText']:.1f}x")
    finally:
        run(browser, {"action": "close"})
        server.shutdown()


if __name__ == "__main__":
    main(sys.argv[1])
