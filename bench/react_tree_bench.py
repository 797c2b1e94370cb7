"""`react_tree` on the React test page with 1,000 and 5,000 list items, in
milliseconds (median of interleaved runs), beside a raw `Runtime.evaluate`
of the same page script on a second DevTools connection to the same page.
The command should stay within 1.2 times the raw evaluation at 5,000
components, and grow linearly: the 5,000 run about 5 times the 1,000 run.

    PYTHONPATH=python python3 bench/react_tree_bench.py
"""

import json
import os
import pathlib
import statistics
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "python"))

from bench_page import CHROMIUM_ARGS  # noqa: E402
from corvane import _native  # noqa: E402
from raw_cdp import RawCdp  # noqa: E402
from react_fixtures import ReactServer  # noqa: E402

CHROMIUM = "/usr/bin/chromium"
REPS = int(os.environ.get("REACT_BENCH_REPS", "15"))
SIZES = (1000, 5000)
SCRIPTS = ROOT / "cli" / "src" / "native" / "react"


def tree_script():
    """The command's page script with its helpers spliced in, as the engine sends it."""
    text = (SCRIPTS / "tree.js").read_text()
    text = text.replace("{{PICK_RI}}", (SCRIPTS / "pick_renderer.js").read_text(), 1)
    return text.replace("{{OPERATIONS}}", (SCRIPTS / "operations.js").read_text(), 1)


def run(browser, command):
    reply = json.loads(browser.execute_json(json.dumps(command)))
    if not reply.get("success"):
        sys.exit(f"{command['action']} failed: {reply.get('error')}")
    return reply["data"]


def timed(call):
    start = time.perf_counter()
    value = call()
    return (time.perf_counter() - start) * 1000, value


def main():
    script = tree_script()
    browser = _native.NativeBrowser()
    with tempfile.TemporaryDirectory() as scratch:
        server = ReactServer(scratch)
        try:
            run(browser, {"action": "launch", "headless": True, "executablePath": CHROMIUM, "args": CHROMIUM_ARGS,
                          "enable": ["react-devtools"]})
            raw = RawCdp(run(browser, {"action": "cdp_url"})["cdpUrl"], seconds=60)
            medians = {}
            for size in SIZES:
                run(browser, {"action": "navigate", "url": server.url(f"/app?items={size}")})
                run(browser, {"action": "wait", "selector": "#counter", "timeout": 20000})
                session = raw.attach_page(server.url("/app"))
                command = json.dumps({"action": "react_tree"})
                params = {"expression": script, "returnByValue": True, "awaitPromise": True}
                engine, direct = [], []
                nodes = 0
                for rep in range(REPS + 1):
                    engine_ms, reply = timed(lambda: json.loads(browser.execute_json(command)))
                    raw_ms, result = timed(lambda: raw.send("Runtime.evaluate", params, session))
                    if not reply.get("success"):
                        sys.exit(f"react_tree failed: {reply.get('error')}")
                    nodes = len(json.loads(result["result"]["value"]))
                    if rep:  # the first pair warms both paths
                        engine.append(engine_ms)
                        direct.append(raw_ms)
                raw.send("Target.detachFromTarget", {"sessionId": session})
                medians[size] = (statistics.median(engine), statistics.median(direct))
                print(f"react_tree items={size} nodes={nodes}: engine {medians[size][0]:.1f} ms, "
                      f"raw evaluate {medians[size][1]:.1f} ms, ratio {medians[size][0] / medians[size][1]:.2f}")
            raw.close()
            small, large = medians[SIZES[0]][0], medians[SIZES[-1]][0]
            print(f"growth {SIZES[-1]} / {SIZES[0]} items: {large / small:.2f}x (linear: {SIZES[-1] / SIZES[0]:.0f}x)")
            print(f"load average {os.getloadavg()[0]:.1f}")
        finally:
            run(browser, {"action": "close"})
            server.close()


if __name__ == "__main__":
    main()
