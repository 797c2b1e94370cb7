"""The DevTools inspect proxy beside its floor, in one run, in alternating
batches (microseconds, median and 90th percentile):

- a Runtime.evaluate round trip of a frontend through the proxy's WebSocket,
  against the same round trip on a raw connection of its own to the browser
  (on its own session of the same page), and through the least relay of the
  same traffic (inspect_relay_floor.py, a process of its own);
- the engine's own `evaluate` while a frontend is attached, against the same
  without one.

The proxy's URL opener is the tests' stub (tests/support/stubs/xdg-open).

    PYTHONPATH=python python3 bench/inspect_bench.py
"""

import json
import os
import pathlib
import re
import socket
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from python_round_trip_bench import CHROMIUM_ARGS, MinimalWebSocket, executor, report, timed  # noqa: E402

from corvane import _native  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parent.parent
BATCHES = 20
BATCH = 50
EVALUATE = {"expression": "1", "returnByValue": True}


def proxy_ws_url(url):
    port = int(url.rsplit(":", 1)[1])
    with socket.create_connection(("127.0.0.1", port)) as sock:
        sock.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        answer = b""
        while chunk := sock.recv(65536):
            answer += chunk
    location = re.search(rb"^Location: (.*)\r$", answer, re.M).group(1).decode()
    return "ws://" + location.split("ws=", 1)[1]


def main():
    log = tempfile.NamedTemporaryFile(prefix="inspect-bench-", delete=False)
    os.environ["PATH"] = f"{ROOT / 'tests' / 'support' / 'stubs'}:{os.environ['PATH']}"
    os.environ["XDG_OPEN_STUB_LOG"] = log.name
    os.environ.setdefault("CORVANE_EXECUTABLE_PATH", _native.find_chrome_executable() or "")
    os.environ.setdefault("CORVANE_ARGS", ",".join(CHROMIUM_ARGS))
    browser = _native.NativeBrowser()
    executor(browser, {"id": "l", "action": "pause"})()
    cdp_url = json.loads(browser.execute_json('{"id": "c", "action": "cdp_url"}'))["data"]["cdpUrl"]
    inspect_url = json.loads(browser.execute_json('{"id": "i", "action": "inspect"}'))["data"]["url"]
    frontend_url = proxy_ws_url(inspect_url)

    raw = MinimalWebSocket(cdp_url)
    session = raw.page_session()
    frontend = MinimalWebSocket(frontend_url)
    relay = subprocess.Popen([sys.executable, str(ROOT / "bench" / "inspect_relay_floor.py"), cdp_url],
                             stdout=subprocess.PIPE, text=True)
    relayed = MinimalWebSocket(f"ws://127.0.0.1:{int(relay.stdout.readline())}/")
    engine = executor(browser, {"id": "e", "action": "evaluate", "script": "1"})
    for _ in range(BATCH):
        raw.call("Runtime.evaluate", EVALUATE, session)
        frontend.call("Runtime.evaluate", EVALUATE)
        relayed.call("Runtime.evaluate", EVALUATE)
        engine()

    raw_rt, proxy_rt, floor_rt, alone, attached = [], [], [], [], []
    for _ in range(BATCHES):
        raw_rt += [timed(lambda: raw.call("Runtime.evaluate", EVALUATE, session)) for _ in range(BATCH)]
        proxy_rt += [timed(lambda: frontend.call("Runtime.evaluate", EVALUATE)) for _ in range(BATCH)]
        floor_rt += [timed(lambda: relayed.call("Runtime.evaluate", EVALUATE)) for _ in range(BATCH)]
        attached += [timed(engine) for _ in range(BATCH)]
        frontend.sock.close()
        alone += [timed(engine) for _ in range(BATCH)]
        frontend = MinimalWebSocket(frontend_url)
        frontend.call("Runtime.evaluate", EVALUATE)  # attached and answering again

    print(f"load average {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    floor = report("Runtime.evaluate, raw connection", raw_rt)
    proxied = report("Runtime.evaluate, through the proxy", proxy_rt)
    least = report("Runtime.evaluate, through the least relay", floor_rt)
    without = report("engine evaluate, no frontend", alone)
    beside = report("engine evaluate, frontend attached", attached)
    print(f"proxy / raw round trip: {proxied / floor:.2f} (goal <= 1.3)")
    print(f"least relay / raw round trip: {least / floor:.2f}; proxy / least relay: {proxied / least:.2f}")
    print(f"engine with / without a frontend: {beside / without:.2f} (goal <= 1.1)")
    frontend.sock.close()
    relayed.sock.close()
    relay.wait(timeout=10)
    raw.sock.close()
    del browser
    os.unlink(log.name)


if __name__ == "__main__":
    main()
