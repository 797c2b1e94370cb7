"""What an automatic state save costs once a session has seen many origins:
16 origins get a localStorage key each, then one more is changed and the
browser is closed (the close saves under the restore key). Timed side by
side in one run: without automatic save (no restore key: the close alone),
with no earlier save (every origin is read through the temporary target)
and after a periodic save (only the origins that can have changed are read,
the rest kept from the file). Loopback only; HOME is a temporary folder.

    PYTHONPATH=python python3 bench/autosave_bench.py [origins]
"""

import json
import os
import sys
import tempfile
import time

from bench_page import CHROMIUM_ARGS, run, serve_pages

CHROMIUM = "/usr/bin/chromium"
# Every origin's host name is loopback.
ORIGIN_ARGS = CHROMIUM_ARGS + ["--host-resolver-rules=MAP * 127.0.0.1"]


def saved_origins(path):
    """How many origins the state file at `path` holds (0 while there is none)."""
    try:
        with open(path) as file:
            return len(json.load(file)["origins"])
    except (OSError, ValueError, KeyError):
        return 0


def one_round(native, port, origins, saving, earlier_save):
    options = {"restore_key": "bench", "autosave_interval_ms": 500 if earlier_save else 0} if saving else {}
    browser = native.NativeBrowser(json.dumps(options))
    run(browser, {"action": "launch", "headless": True, "executablePath": CHROMIUM, "args": ORIGIN_ARGS})
    for i in range(origins):
        run(browser, {"action": "navigate", "url": f"http://o{i}.test:{port}/"})
        run(browser, {"action": "storage_set", "key": "k", "value": str(i)})
    if earlier_save:
        saved = os.path.join(os.environ["HOME"], ".corvane", "sessions", "bench-default.json")
        deadline = time.monotonic() + 120
        while saved_origins(saved) < origins and time.monotonic() < deadline:
            time.sleep(0.2)
    run(browser, {"action": "navigate", "url": f"http://changed.test:{port}/"})
    run(browser, {"action": "storage_set", "key": "k", "value": "changed"})
    started = time.monotonic()
    closed = run(browser, {"action": "close"})
    took = time.monotonic() - started
    assert closed["saveStatus"] == ("saved" if saving else "not_configured"), closed
    del browser
    return took


def main():
    origins = int(sys.argv[1]) if len(sys.argv) > 1 else 16
    from corvane import _native as native
    server = serve_pages({"/": "<title>p</title>"})
    port = server.server_address[1]
    rounds = [(False, False, "without automatic save"), (True, False, "with its save, no earlier save"),
              (True, True, "with its save, after a periodic save")]
    for saving, earlier_save, label in rounds:
        with tempfile.TemporaryDirectory() as home:
            os.environ["HOME"] = home
            took = one_round(native, port, origins, saving, earlier_save)
            print(f"close, {origins} origins seen, {label}: {took:.2f} s; load average {os.getloadavg()[0]:.1f}")
    server.shutdown()


if __name__ == "__main__":
    main()
