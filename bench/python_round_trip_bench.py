"""Round trip of one command from Python through corvane._native, in
microseconds (median and 90th percentile), in alternating batches:

- session_info without a browser, and with a launched Chromium: the engine
  alone (dispatcher, post-processing, the binding), no protocol round trip;
- cdp_url with the launched Chromium: one protocol round trip (the liveness
  probe, Browser.getVersion) plus the engine;
- the same Browser.getVersion round trip over a minimal blocking WebSocket
  client written here, on the same browser: the raw round trip;
- evaluate "1" on the active page (its script and the page address read
  behind it, one round trip), beside the raw client's Runtime.evaluate of "1"
  on its own session of the same page.

    PYTHONPATH=python python3 bench/python_round_trip_bench.py
"""

import base64
import json
import os
import socket
import statistics
import struct
import sys
import time
from urllib.parse import urlparse

from corvane import _native

CHROMIUM_ARGS = [
    "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--host-resolver-rules=MAP * 127.0.0.1",  # every host name is loopback: nothing leaves the machine
]
BATCHES = 20
BATCH = 50


class MinimalWebSocket:
    """One blocking client connection: masked text frames out, unmasked in."""

    def __init__(self, url):
        parsed = urlparse(url)
        self.sock = socket.create_connection((parsed.hostname, parsed.port))
        key = base64.b64encode(os.urandom(16)).decode()
        request = (f"GET {parsed.path} HTTP/1.1\r\nHost: {parsed.netloc}\r\nUpgrade: websocket\r\n"
                   f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n")
        self.sock.sendall(request.encode())
        self.pending = b""
        while b"\r\n\r\n" not in self.pending:
            self.pending += self.sock.recv(4096)
        head, self.pending = self.pending.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            raise RuntimeError(f"handshake refused: {head[:80]!r}")
        self.next_id = 0

    def _exactly(self, size):
        while len(self.pending) < size:
            self.pending += self.sock.recv(65536)
        out, self.pending = self.pending[:size], self.pending[size:]
        return out

    def _send(self, text):
        payload = text.encode()
        mask = os.urandom(4)
        size = len(payload)
        if size < 126:
            header = struct.pack("!BB", 0x81, 0x80 | size)
        elif size < 65536:
            header = struct.pack("!BBH", 0x81, 0x80 | 126, size)
        else:
            header = struct.pack("!BBQ", 0x81, 0x80 | 127, size)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(header + mask + masked)

    def _receive(self):
        first, second = self._exactly(2)
        size = second & 0x7F
        if size == 126:
            size = struct.unpack("!H", self._exactly(2))[0]
        elif size == 127:
            size = struct.unpack("!Q", self._exactly(8))[0]
        return first & 0x0F, self._exactly(size)

    def call(self, method, params=None, session=None):
        return self.call_all([(method, params, session)])[0]

    def call_all(self, calls):
        """Sends every (method, params, session) call before reading the
        replies; their payloads, in the order of the calls."""
        first = self.next_id + 1
        for method, params, session in calls:
            self.next_id += 1
            command = {"id": self.next_id, "method": method}
            if params is not None:
                command["params"] = params
            if session is not None:
                command["sessionId"] = session
            self._send(json.dumps(command))
        replies = {}
        while len(replies) < len(calls):
            opcode, payload = self._receive()
            if opcode == 1 and first <= (answered := json.loads(payload).get("id", 0)) <= self.next_id:
                replies[answered] = payload
        return [replies[first + i] for i in range(len(calls))]

    def page_session(self):
        """A session of its own on the browser's first page."""
        targets = json.loads(self.call("Target.getTargets"))["result"]["targetInfos"]
        page = next(t for t in targets if t["type"] == "page")
        attached = self.call("Target.attachToTarget", {"targetId": page["targetId"], "flatten": True})
        return json.loads(attached)["result"]["sessionId"]


def timed(fn):
    started = time.perf_counter_ns()
    fn()
    return (time.perf_counter_ns() - started) / 1000


def figures(samples):
    ordered = sorted(samples)
    return statistics.median(ordered), ordered[int(len(ordered) * 0.9)]


def report(name, samples):
    median, p90 = figures(samples)
    print(f"{name:40} median {median:9.1f} us   p90 {p90:9.1f} us")
    return median


def executor(browser, command):
    text = json.dumps(command)

    def run():
        response = json.loads(browser.execute_json(text))
        if not response.get("success"):
            raise RuntimeError(f"{command['action']} failed: {response.get('error')}")
    return run


def launch_with_client(browser):
    """Launches the engine's browser and connects a minimal client to it;
    None when the launch fails (said on standard error)."""
    # The first page command launches the browser from these.
    os.environ.setdefault("CORVANE_EXECUTABLE_PATH", _native.find_chrome_executable() or "")
    os.environ.setdefault("CORVANE_ARGS", ",".join(CHROMIUM_ARGS))
    launched = json.loads(browser.execute_json('{"id": "launch", "action": "pause"}'))
    if not launched.get("success"):
        print(f"launch failed: {launched.get('error')}", file=sys.stderr)
        return None
    url = json.loads(browser.execute_json('{"id": "u", "action": "cdp_url"}'))["data"]["cdpUrl"]
    return MinimalWebSocket(url)


def main():
    browser = _native.NativeBrowser()
    bare = executor(browser, {"id": "b", "action": "session_info"})
    for _ in range(50):
        bare()
    report("session_info, no browser", [timed(bare) for _ in range(BATCHES * BATCH)])

    raw = launch_with_client(browser)
    if raw is None:
        return 1
    info = executor(browser, {"id": "b", "action": "session_info"})
    probe = executor(browser, {"id": "b", "action": "cdp_url"})
    session = raw.page_session()
    evaluate = executor(browser, {"id": "e", "action": "evaluate", "script": "1"})
    one = {"expression": "1", "returnByValue": True}
    runs = {
        "engine": info,
        "probe": probe,
        "raw": lambda: raw.call("Browser.getVersion"),
        "evaluate": evaluate,
        "raw evaluate": lambda: raw.call("Runtime.evaluate", one, session),
    }
    samples = {name: [] for name in runs}
    for _ in range(50):
        for run in runs.values():
            run()
    for _ in range(BATCHES):
        for name, run in runs.items():
            samples[name] += [timed(run) for _ in range(BATCH)]
    engine = report("session_info, with Chromium (engine only)", samples["engine"])
    probe_median = report("cdp_url (one round trip + engine)", samples["probe"])
    raw_median = report("raw round trip, minimal client", samples["raw"])
    evaluate_median = report('evaluate "1" (one round trip + engine)', samples["evaluate"])
    raw_evaluate = report("raw Runtime.evaluate, minimal client", samples["raw evaluate"])
    print(f"engine-only overhead per command: {engine:.1f} us; "
          f"cdp_url beyond the raw round trip: {probe_median - raw_median:.1f} us; "
          f"evaluate beyond the raw evaluate: {evaluate_median - raw_evaluate:.1f} us")
    print(f"ratio cdp_url / raw round trip: {probe_median / raw_median:.2f}")
    print(f"ratio evaluate / raw Runtime.evaluate: {evaluate_median / raw_evaluate:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
