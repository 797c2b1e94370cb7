"""The dashboard stream beside its floor, on an animated page, in one run:

- frames a second that each dashboard client gets from the engine
  (build/release/bench/stream_host_bench), against the rate at which a raw
  protocol client that acknowledges every frame gets them from the browser
  (build/release/bench/stream_raw_bench);
- the engine's CPU time per frame against that of the raw program, which does
  the same work (receive, acknowledge, one serialisation, one loopback
  WebSocket send per client);
- the engine's peak memory during a 30-second `wait` with a dashboard client
  connected against the same wait without one.

Setups: one client; three clients; two fast clients beside one that reads a
frame a second. Clients use python3-websockets, each in a process of its own.

    python3 bench/stream_bench.py [seconds per setup, default 10] [wait seconds, default 30]

With CORVANE_STREAM_BASELINE naming another build of stream_host_bench (an
older one), that build is measured in the same run, between the raw program
and this build, and its figures are printed beside them.
"""

import asyncio
import http.server
import json
import os
import pathlib
import shutil
import socketserver
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

import websockets

ROOT = pathlib.Path(__file__).resolve().parent.parent
BUILD = ROOT / "build" / "release" / "bench"
PAGE = b"""<!doctype html><html><body style="margin:0">
<div id="box" style="position:absolute;top:100px;width:80px;height:80px;background:red"></div>
<script>
let x = 0;
function step() { x = (x + 4) % 1000; box.style.left = x + 'px'; requestAnimationFrame(step); }
requestAnimationFrame(step);
</script></body></html>"""
SETUPS = [("one client", [0]), ("three clients", [0, 0, 0]), ("two fast, one slow", [0, 0, 1.0])]


def serve_page():
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(PAGE)))
            self.end_headers()
            self.wfile.write(PAGE)

        def log_message(self, *args):
            pass

    server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, f"http://127.0.0.1:{server.server_address[1]}/"


def start_chromium(profile):
    process = subprocess.Popen(
        ["/usr/bin/chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--remote-debugging-port=0", "--remote-debugging-address=127.0.0.1", f"--user-data-dir={profile}",
         "--window-size=1280,720", "about:blank"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    active = pathlib.Path(profile) / "DevToolsActivePort"
    for _ in range(200):
        if active.exists() and len(active.read_text().split("\n")) >= 2:
            port, path = active.read_text().split("\n")[:2]
            return process, int(port), f"ws://127.0.0.1:{port}{path}"
        time.sleep(0.05)
    process.kill()
    raise RuntimeError("chromium did not start")


class Program:
    """A bench program that prints "PORT n" and answers lines on stdin."""

    def __init__(self, argv, env=None):
        self.process = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
        line = self.process.stdout.readline()
        if not line.startswith("PORT "):
            raise RuntimeError(f"{argv[0]} did not start: {line!r}")
        self.port = int(line.split()[1])

    def ask(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        return self.process.stdout.readline().strip()

    def stats(self):
        return json.loads(self.ask("stats"))

    def stop(self):
        try:
            self.process.stdin.write("quit\n")
            self.process.stdin.flush()
            self.process.wait(timeout=15)
        except Exception:
            self.process.kill()
            self.process.wait()


async def client(port, pause, seconds):
    """The frames one dashboard client reads in `seconds`, pausing `pause`
    seconds after each."""
    async with websockets.connect(f"ws://127.0.0.1:{port}/", max_size=None) as ws:
        end = time.monotonic() + seconds
        frames = 0
        while time.monotonic() < end:
            try:
                message = await asyncio.wait_for(ws.recv(), timeout=max(0.01, end - time.monotonic()))
            except asyncio.TimeoutError:
                break
            if message.startswith('{"data"'):
                frames += 1
                if pause:
                    await asyncio.sleep(pause)
        return frames


def run_clients(port, pauses, seconds):
    """Each client in a process of its own, so a slow reader holds up no
    other client's reading."""
    readers = [subprocess.Popen([sys.executable, __file__, "client", str(port), str(pause), str(seconds)],
                                stdout=subprocess.PIPE, text=True) for pause in pauses]
    return [int(reader.communicate()[0]) for reader in readers]


def measure(program, pauses, seconds):
    before = program.stats()
    began = time.monotonic()
    counts = run_clients(program.port, pauses, seconds)
    elapsed = time.monotonic() - began
    after = program.stats()
    frames = after["frames"] - before["frames"]
    cpu = after["cpu_ms"] - before["cpu_ms"]
    return {"client_fps": [c / elapsed for c in counts], "source_fps": frames / elapsed,
            "cpu_per_frame_ms": cpu / frames if frames else float("nan")}


def measure_setups(program, kind, seconds, results):
    try:
        time.sleep(1)
        for name, pauses in SETUPS:
            results[(kind, name)] = measure(program, pauses, seconds)
    finally:
        program.stop()


def new_page(port, url):
    request = urllib.request.Request(f"http://127.0.0.1:{port}/json/new?{url}", method="PUT")
    with urllib.request.urlopen(request) as answer:
        return json.load(answer)


def peak_during_wait(page_url, browser_ws, wait_s, with_client, host_bin):
    env = dict(os.environ, CORVANE_CDP=browser_ws)
    host = Program([host_bin, page_url], env)
    try:
        thread = None
        if with_client:
            thread = threading.Thread(target=run_clients, args=(host.port, [0], wait_s + 2))
            thread.start()
            time.sleep(1)
        host.ask(f"wait {wait_s * 1000}")
        peak = host.stats()["peak_kb"]
        if thread:
            thread.join()
        return peak
    finally:
        host.stop()


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 10
    wait_s = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    print(f"load average before: {os.getloadavg()}")
    server, page_url = serve_page()
    profile = tempfile.mkdtemp(prefix="corvane-stream-bench-")
    chromium, devtools_port, browser_ws = start_chromium(profile)
    try:
        results = {}
        target = new_page(devtools_port, page_url)
        time.sleep(1)
        measure_setups(Program([str(BUILD / "stream_raw_bench"), target["webSocketDebuggerUrl"]]), "raw", seconds,
                       results)
        urllib.request.urlopen(f"http://127.0.0.1:{devtools_port}/json/close/{target['id']}").read()
        env = dict(os.environ, CORVANE_CDP=browser_ws)
        hosts = [("engine", str(BUILD / "stream_host_bench"))]
        if os.environ.get("CORVANE_STREAM_BASELINE"):
            hosts.insert(0, ("baseline", os.environ["CORVANE_STREAM_BASELINE"]))
        for kind, host_bin in hosts:
            measure_setups(Program([host_bin, page_url], env), kind, seconds, results)
            print(f"  measured {kind}; load {os.getloadavg()}", flush=True)

        for name, pauses in SETUPS:
            raw_r = results[("raw", name)]
            print(f"{name}:")
            print(f"  raw client (acks every frame): {raw_r['source_fps']:6.1f} fps; raw program's clients "
                  + ", ".join(f"{f:5.1f}" for f in raw_r["client_fps"]))
            for kind, _ in hosts:
                eng = results[(kind, name)]
                fast = [fps for fps, pause in zip(eng["client_fps"], pauses) if not pause]
                print(f"  {kind} clients: " + ", ".join(f"{f:5.1f}" for f in eng["client_fps"])
                      + f" fps (browser gave it {eng['source_fps']:.1f}); fast/raw min "
                      f"{min(fast) / raw_r['source_fps']:.2f}")
                print(f"  {kind} cpu per frame: {eng['cpu_per_frame_ms']:.3f} ms, raw {raw_r['cpu_per_frame_ms']:.3f} ms,"
                      f" ratio {eng['cpu_per_frame_ms'] / raw_r['cpu_per_frame_ms']:.2f}")

        for kind, host_bin in hosts:
            without = peak_during_wait(page_url, browser_ws, wait_s, False, host_bin)
            with_client = peak_during_wait(page_url, browser_ws, wait_s, True, host_bin)
            print(f"{kind} peak memory during a {wait_s}s wait: without a client {without} kB, with one"
                  f" {with_client} kB, ratio {with_client / without:.2f}")
    finally:
        chromium.kill()
        chromium.wait()
        shutil.rmtree(profile, ignore_errors=True)
        server.shutdown()
    print(f"load average after: {os.getloadavg()}")


if __name__ == "__main__":
    if sys.argv[1:2] == ["client"]:
        print(asyncio.run(client(int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]))))
    else:
        main()
