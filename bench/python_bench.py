"""Round trip of one command from Python through corvane._native, in
microseconds (median and 90th percentile over 1,000 calls): a command that
needs no browser, and session_info with a launched Chromium. Then `evaluate`
of `1+1` in a page beside the bare protocol round trip of the same
"Runtime.evaluate" on the same page, sent by a minimal WebSocket client of
this script, in alternating batches. Then the launch
command to a ready page and the close command, in milliseconds, each round
beside a bare start of Chromium with the launched browser's own command line
(spawn until its DevToolsActivePort file reads).

    PYTHONPATH=python python3 bench/python_bench.py

Given the base URL of the shared benchmark pages it runs as a peer of the
side-by-side benchmark instead and prints one JSON line per op (goto:
`navigate` to small.html, to the load event):

    PEERS="$PWD/bench/python_bench.py playwright puppeteer" ../shared/peer-bench/run-peers.sh
"""

import base64
import json
import os
import pathlib
import shutil
import signal
import socket
import struct
import statistics
import subprocess
import sys
import tempfile
import time

# The checkout's package, unless PYTHONPATH names another.
sys.path.append(str(pathlib.Path(__file__).resolve().parents[1] / "python"))
from corvane import _native  # noqa: E402

CHROMIUM_ARGS = [
    "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--host-resolver-rules=MAP * 127.0.0.1",  # every host name is loopback: nothing leaves the machine
]
ROUNDS = 1000
LAUNCH_ROUNDS = 6


def measure(browser, command):
    text = json.dumps(command)
    for _ in range(50):
        browser.execute_json(text)
    samples = []
    for _ in range(ROUNDS):
        started = time.perf_counter_ns()
        browser.execute_json(text)
        samples.append((time.perf_counter_ns() - started) / 1000)
    samples.sort()
    return statistics.median(samples), samples[int(len(samples) * 0.9)]


def report(name, figures):
    median, p90 = figures
    print(f"{name:32} median {median:9.1f} us   p90 {p90:9.1f} us")


def run(browser, command):
    reply = json.loads(browser.execute_json(json.dumps(command)))
    if not reply.get("success"):
        raise RuntimeError(f"{command['action']}: {reply.get('error')}")


class MinimalCdp:
    """A blocking DevTools WebSocket client with nothing between the caller and
    the socket: one masked text frame out, frames read until the reply's id."""

    def __init__(self, ws_url):
        rest = ws_url.split("://", 1)[1]
        host_port, path = rest.split("/", 1)
        host, port = host_port.rsplit(":", 1)
        self.sock = socket.create_connection((host, int(port)))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET /{path} HTTP/1.1\r\nHost: {host_port}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                           "Sec-WebSocket-Version: 13\r\n\r\n").encode())
        self.buffer = b""
        while b"\r\n\r\n" not in self.buffer:
            self.buffer += self.sock.recv(4096)
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise RuntimeError(f"WebSocket handshake refused: {head[:80]!r}")
        self.next_id = 0

    def _read(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise RuntimeError("connection closed")
            self.buffer += chunk
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def _frame(self):
        first, second = self._read(2)
        length = second & 0x7F
        if length == 126:
            length = struct.unpack(">H", self._read(2))[0]
        elif length == 127:
            length = struct.unpack(">Q", self._read(8))[0]
        return first & 0x0F, self._read(length)

    def command(self, method, params=None, session=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        data = json.dumps(message).encode()
        mask = os.urandom(4)
        size = len(data)
        header = bytes([0x81]) + (bytes([0x80 | size]) if size < 126 else bytes([0x80 | 126]) + struct.pack(">H", size))
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(data))
        self.sock.sendall(header + mask + masked)
        while True:
            opcode, payload = self._frame()
            if opcode == 1:
                reply = json.loads(payload)
                if reply.get("id") == self.next_id:
                    return reply

    def close(self):
        self.sock.close()


def evaluate_split(browser):
    """`evaluate 1+1` from Python beside the bare round trip of Runtime.evaluate
    on the same page of the same browser, 20 alternating batches of 100."""
    run(browser, {"action": "navigate", "url": "about:blank"})
    info = json.loads(browser.execute_json('{"action": "cdp_url"}'))["data"]
    raw = MinimalCdp(info["cdpUrl"])
    target = next(t["targetId"] for t in raw.command("Target.getTargets")["result"]["targetInfos"]
                  if t["type"] == "page" and t.get("attached"))
    session = raw.command("Target.attachToTarget", {"targetId": target, "flatten": True})["result"]["sessionId"]
    params = {"expression": "1+1", "returnByValue": True, "awaitPromise": True}
    text = json.dumps({"id": "e", "action": "evaluate", "script": "1+1"})
    engine, bare = [], []
    for _ in range(50):
        browser.execute_json(text)
        raw.command("Runtime.evaluate", params, session)
    for _ in range(20):
        for _ in range(100):
            started = time.perf_counter_ns()
            browser.execute_json(text)
            engine.append((time.perf_counter_ns() - started) / 1000)
        for _ in range(100):
            started = time.perf_counter_ns()
            raw.command("Runtime.evaluate", params, session)
            bare.append((time.perf_counter_ns() - started) / 1000)
    raw.close()
    for name, samples in (("evaluate 1+1 command", engine), ("bare Runtime.evaluate", bare)):
        samples.sort()
        report(name, (statistics.median(samples), samples[int(len(samples) * 0.9)]))
    print(f"{'evaluate / bare round trip':32} {statistics.median(engine) / statistics.median(bare):16.2f}")


def launched_command_line():
    """The argv of the Chromium this process launched (its browser process)."""
    for entry in pathlib.Path("/proc").iterdir():
        try:
            if entry.name.isdigit() and int((entry / "stat").read_text().rsplit(")", 1)[1].split()[1]) == os.getpid():
                argv = (entry / "cmdline").read_bytes().split(b"\0")[:-1]
                if any(arg.startswith(b"--remote-debugging-port") for arg in argv):
                    return [arg.decode() for arg in argv]
        except OSError:
            continue
    raise RuntimeError("no launched Chromium found")


def bare_start_ms(argv):
    profile = tempfile.mkdtemp(prefix="corvane-bench-")
    argv = [arg for arg in argv if not arg.startswith("--user-data-dir=")] + [f"--user-data-dir={profile}"]
    port_file = pathlib.Path(profile) / "DevToolsActivePort"
    started = time.perf_counter()
    child = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             start_new_session=True)
    try:
        while time.perf_counter() - started < 30:
            try:
                if "\n" in port_file.read_text():
                    return (time.perf_counter() - started) * 1000
            except OSError:
                pass
            time.sleep(0.001)
        raise RuntimeError("no DevToolsActivePort within 30 s")
    finally:
        os.killpg(child.pid, signal.SIGKILL)
        child.wait()
        shutil.rmtree(profile, ignore_errors=True)


def timed_ms(fn):
    started = time.perf_counter()
    fn()
    return (time.perf_counter() - started) * 1000


def launch_split():
    browser = _native.NativeBrowser()
    launch = {"id": "l", "action": "launch", "headless": True, "args": CHROMIUM_ARGS,
              "executablePath": os.environ["CORVANE_EXECUTABLE_PATH"]}
    close = {"id": "c", "action": "close"}
    run(browser, launch)
    argv = launched_command_line()
    run(browser, close)
    rounds = {"bare Chromium start": [], "launch command": [], "close command": []}
    for _ in range(LAUNCH_ROUNDS):
        rounds["bare Chromium start"].append(bare_start_ms(argv))
        rounds["launch command"].append(timed_ms(lambda: run(browser, launch)))
        rounds["close command"].append(timed_ms(lambda: run(browser, close)))
    for name, values in rounds.items():
        print(f"{name:32} median {statistics.median(values):9.1f} ms   max {max(values):9.1f} ms")
    ratio = statistics.median(rounds["launch command"]) / statistics.median(rounds["bare Chromium start"])
    print(f"{'launch / bare start':32} {ratio:16.2f}")
def peer(base):
    """The ops of the side-by-side benchmark, timed as its peers time them."""
    warmup = int(os.environ.get("WARMUP", 3))
    reps = int(os.environ.get("REPS", 30))
    os.environ["CORVANE_EXECUTABLE_PATH"] = os.environ.get("CHROME", "/usr/bin/chromium")
    os.environ["CORVANE_ARGS"] = ",".join(CHROMIUM_ARGS)
    browser = _native.NativeBrowser()
    meta = {"peer": "corvane", "version": _native.__corvane_version__}
    launched = json.loads(browser.execute_json('{"action": "launch", "headless": true}'))
    if not launched.get("success"):
        print(json.dumps(dict(meta, op="goto", error=launched.get("error"))))
        return 1
    text = json.dumps({"action": "navigate", "url": f"{base}/small.html", "waitUntil": "load"})
    samples = []
    for i in range(warmup + reps):
        started = time.perf_counter_ns()
        response = json.loads(browser.execute_json(text))
        elapsed = (time.perf_counter_ns() - started) / 1e6
        if not response.get("success"):
            print(json.dumps(dict(meta, op="goto", error=response.get("error"))))
            return 1
        if i >= warmup:
            samples.append(elapsed)
    samples.sort()
    rank = max(0, -(-len(samples) * 9 // 10) - 1)
    print(json.dumps(dict(meta, op="goto", n=len(samples), median_ms=round(statistics.median(samples), 2),
                          p90_ms=round(samples[rank], 2), min_ms=round(samples[0], 2),
                          max_ms=round(samples[-1], 2))))
    browser.execute_json('{"action": "close"}')
    return 0


def main():
    if len(sys.argv) > 1:
        return peer(sys.argv[1].rstrip("/"))
    browser = _native.NativeBrowser()
    report("session_info, no browser", measure(browser, {"id": "b", "action": "session_info"}))
    # The first page command launches the browser from these.
    os.environ.setdefault("CORVANE_EXECUTABLE_PATH", _native.find_chrome_executable() or "")
    os.environ.setdefault("CORVANE_ARGS", ",".join(CHROMIUM_ARGS))
    launched = json.loads(browser.execute_json('{"id": "launch", "action": "pause"}'))
    if not launched.get("success"):
        print(f"launch failed: {launched.get('error')}", file=sys.stderr)
        return 1
    report("session_info, with Chromium", measure(browser, {"id": "b", "action": "session_info"}))
    evaluate_split(browser)
    run(browser, {"id": "c", "action": "close"})
    launch_split()
    return 0


if __name__ == "__main__":
    sys.exit(main())
