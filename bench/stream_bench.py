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
Each side has a browser of its own, started alike, and both show the page
throughout. Every round measures each setup on both sides, one after the
other, the side that goes first alternating; a program is started for each
measurement. Frames, CPU time and each client's frames are counted over one
window that opens once every client of the setup is connected, so neither a
client's start nor its close is in the figures (a client that stops reading
can take its close handshake's whole time-out to end).

    python3 bench/stream_bench.py [seconds per setup, default 10] [wait seconds, default 30] [rounds, default 2]

With CORVANE_STREAM_BASELINE naming another build of stream_host_bench (an
older one), that build is measured in the same rounds and its figures are
printed beside them.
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
# Between the last client's connection and the window: the screencast is running.
SETTLE_S = 1.0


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


def start_chromium(profile, url):
    process = subprocess.Popen(
        ["/usr/bin/chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--remote-debugging-port=0", "--remote-debugging-address=127.0.0.1", f"--user-data-dir={profile}",
         "--window-size=1280,720", url],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    active = pathlib.Path(profile) / "DevToolsActivePort"
    for _ in range(200):
        if active.exists() and len(active.read_text().split("\n")) >= 2:
            port, path = active.read_text().split("\n")[:2]
            return process, int(port), f"ws://127.0.0.1:{port}{path}"
        time.sleep(0.05)
    process.kill()
    raise RuntimeError("chromium did not start")


def page_ws(devtools_port):
    with urllib.request.urlopen(f"http://127.0.0.1:{devtools_port}/json/list") as answer:
        return next(t["webSocketDebuggerUrl"] for t in json.load(answer) if t["type"] == "page")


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


async def client(port, pause):
    """One dashboard client: says "ready" once connected, reads frames
    (pausing `pause` seconds after each) until the window given on standard
    input ("window T0 T1", monotonic seconds) has passed, then prints how many
    frames arrived in it and ends without a close handshake."""
    window = []
    threading.Thread(target=lambda: window.extend(map(float, sys.stdin.readline().split()[1:3])),
                     daemon=True).start()
    async with websockets.connect(f"ws://127.0.0.1:{port}/", max_size=None) as ws:
        print("ready", flush=True)
        arrivals = []
        while len(window) < 2 or time.monotonic() < window[1]:
            try:
                message = await asyncio.wait_for(ws.recv(), timeout=0.1)
            except asyncio.TimeoutError:
                continue
            if message.startswith('{"data"'):
                arrivals.append(time.monotonic())
                if pause:
                    await asyncio.sleep(pause)
        print(sum(window[0] <= t < window[1] for t in arrivals), flush=True)
        os._exit(0)


def open_clients(port, pauses):
    """Clients in processes of their own, so a slow reader holds up no other
    client's reading; returns once every one is connected."""
    readers = [subprocess.Popen([sys.executable, __file__, "client", str(port), str(pause)],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True) for pause in pauses]
    for reader in readers:
        if reader.stdout.readline().strip() != "ready":
            raise RuntimeError("a dashboard client did not connect")
    return readers


def close_window(readers, began, ended):
    """Each client's frames in the window from `began` to `ended`."""
    for reader in readers:
        reader.stdin.write(f"window {began} {ended}\n")
        reader.stdin.flush()
    return [int(reader.communicate()[0]) for reader in readers]


def measure(program, pauses, seconds):
    readers = open_clients(program.port, pauses)
    time.sleep(SETTLE_S)
    before = program.stats()
    began = time.monotonic()
    time.sleep(seconds)
    after = program.stats()
    counts = close_window(readers, began, began + seconds)
    return {"clients": counts, "frames": after["frames"] - before["frames"], "cpu_ms": after["cpu_ms"] - before["cpu_ms"],
            "seconds": seconds}


def summed(runs):
    """The runs of one side and setup taken together."""
    seconds = sum(r["seconds"] for r in runs)
    frames = sum(r["frames"] for r in runs)
    return {"client_fps": [sum(c) / seconds for c in zip(*(r["clients"] for r in runs))],
            "source_fps": frames / seconds,
            "cpu_per_frame_ms": sum(r["cpu_ms"] for r in runs) / frames if frames else float("nan")}


def peak_during_wait(page_url, browser_ws, wait_s, with_client, host_bin):
    host = Program([host_bin, page_url], dict(os.environ, CORVANE_CDP=browser_ws))
    try:
        readers = open_clients(host.port, [0]) if with_client else []
        host.ask(f"wait {wait_s * 1000}")
        peak = host.stats()["peak_kb"]
        close_window(readers, 0, 0)
        return peak
    finally:
        host.stop()


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 10
    wait_s = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 2
    print(f"load average before: {os.getloadavg()}", flush=True)
    server, page_url = serve_page()
    profiles = [tempfile.mkdtemp(prefix="corvane-stream-bench-") for _ in range(2)]
    browsers = [start_chromium(profile, page_url) for profile in profiles]
    try:
        (_, raw_port, _), (_, _, engine_ws) = browsers
        time.sleep(1)
        raw_page = page_ws(raw_port)
        sides = [("raw", lambda: Program([str(BUILD / "stream_raw_bench"), raw_page]))]
        hosts = [("engine", str(BUILD / "stream_host_bench"))]
        if os.environ.get("CORVANE_STREAM_BASELINE"):
            hosts.insert(0, ("baseline", os.environ["CORVANE_STREAM_BASELINE"]))
        for kind, host_bin in hosts:
            sides.append((kind, lambda host_bin=host_bin: Program([host_bin, page_url],
                                                                  dict(os.environ, CORVANE_CDP=engine_ws))))
        runs = {}
        for round_index in range(rounds):
            order = sides if round_index % 2 == 0 else sides[::-1]
            for name, pauses in SETUPS:
                for kind, start in order:
                    program = start()
                    try:
                        run = measure(program, pauses, seconds)
                    finally:
                        program.stop()
                    runs.setdefault((kind, name), []).append(run)
                    print(f"  round {round_index + 1}, {name}, {kind}: {run['frames'] / seconds:5.1f} fps from the"
                          f" browser, {run['cpu_ms'] / max(1, run['frames']):.3f} ms per frame, clients "
                          + ", ".join(f"{c / seconds:5.1f}" for c in run["clients"]), flush=True)
            print(f"  load after round {round_index + 1}: {os.getloadavg()}", flush=True)

        for name, pauses in SETUPS:
            raw_r = summed(runs[("raw", name)])
            print(f"{name}:")
            print(f"  raw client (acks every frame): {raw_r['source_fps']:6.1f} fps; raw program's clients "
                  + ", ".join(f"{f:5.1f}" for f in raw_r["client_fps"]))
            for kind, _ in hosts:
                eng = summed(runs[(kind, name)])
                fast = [fps for fps, pause in zip(eng["client_fps"], pauses) if not pause]
                print(f"  {kind} clients: " + ", ".join(f"{f:5.1f}" for f in eng["client_fps"])
                      + f" fps (browser gave it {eng['source_fps']:.1f}); fast/raw min "
                      f"{min(fast) / raw_r['source_fps']:.2f}")
                print(f"  {kind} cpu per frame: {eng['cpu_per_frame_ms']:.3f} ms, raw {raw_r['cpu_per_frame_ms']:.3f} ms,"
                      f" ratio {eng['cpu_per_frame_ms'] / raw_r['cpu_per_frame_ms']:.2f}")

        for kind, host_bin in hosts:
            without = peak_during_wait(page_url, engine_ws, wait_s, False, host_bin)
            with_client = peak_during_wait(page_url, engine_ws, wait_s, True, host_bin)
            print(f"{kind} peak memory during a {wait_s}s wait: without a client {without} kB, with one"
                  f" {with_client} kB, ratio {with_client / without:.2f}")
    finally:
        for process, _, _ in browsers:
            process.kill()
            process.wait()
        for profile in profiles:
            shutil.rmtree(profile, ignore_errors=True)
        server.shutdown()
    print(f"load average after: {os.getloadavg()}")


if __name__ == "__main__":
    if sys.argv[1:2] == ["client"]:
        asyncio.run(client(int(sys.argv[2]), float(sys.argv[3])))
    else:
        main()
