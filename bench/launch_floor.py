#!/usr/bin/env python3
"""The launch op of the peer benchmark beside its floor: a bare client that
starts Chromium with the engine's own command line (read from the engine's
browser) and sends the launch's protocol traffic to a ready page (discovery,
the start-up tab attached and probed, its domains, the start pages listed,
the downloads' reports turned on),
taking turns with the engine round by round.

    python3 bench/launch_floor.py [ROUNDS]

Prints one JSON line: the medians of the engine's launch (the peer script's
timing), the floor's ready page and its port file, and the ratio.
"""

import asyncio
import json
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import websockets

from browser_processes import browser_under, peer


class Client:
    """One WebSocket to the browser: commands answered by id."""

    async def open(self, url):
        self.ws = await websockets.connect(url, max_size=None, ping_interval=None)
        self.next, self.waiting = 0, {}
        self.reader = asyncio.get_running_loop().create_task(self._read())

    async def _read(self):
        async for text in self.ws:
            message = json.loads(text)
            if "id" in message:
                self.waiting.pop(message["id"]).set_result(message)

    def post(self, method, params=None, session=None):
        self.next += 1
        reply = asyncio.get_running_loop().create_future()
        self.waiting[self.next] = reply
        message = {"id": self.next, "method": method, "params": params or {}, **({"sessionId": session} if session else {})}
        asyncio.ensure_future(self.ws.send(json.dumps(message)))
        return reply

    async def close(self):
        await self.ws.close()
        self.reader.cancel()


async def ready_page(url):
    client = Client()
    await client.open(url)
    _, listed = await asyncio.gather(client.post("Target.setDiscoverTargets", {"discover": True}),
                                     client.post("Target.getTargets"))
    pages = [t for t in listed["result"]["targetInfos"] if t["type"] == "page" and not t["url"].startswith("chrome")]
    if pages:
        target = pages[0]["targetId"]
    else:
        target = (await client.post("Target.createTarget", {"url": "about:blank"}))["result"]["targetId"]
    session = (await client.post("Target.attachToTarget", {"targetId": target, "flatten": True}))["result"]["sessionId"]
    await client.post("Runtime.evaluate", {"expression": "1", "returnByValue": True}, session)
    for method in ("Page.enable", "Runtime.enable", "Network.enable"):
        await client.post(method, None, session)
    await asyncio.gather(client.post("WebMCP.enable", None, session),
                         client.post("Target.setAutoAttach", {"autoAttach": True, "waitForDebuggerOnStart": True,
                                                              "flatten": True}, session))
    client.post("Runtime.runIfWaitingForDebugger", None, session)
    await client.post("Target.getTargets")
    await client.post("Browser.setDownloadBehavior", {"behavior": "default", "eventsEnabled": True})
    await client.close()


def floor_launch(argv):
    """Milliseconds to the port file and to the ready page."""
    profile = tempfile.mkdtemp()
    keep = [a for a in argv[1:] if not a.startswith(("--user-data-dir", "--remote-debugging"))]
    started = time.perf_counter()
    process = subprocess.Popen([argv[0], f"--user-data-dir={profile}", "--remote-debugging-port=0", *keep],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    port_file = pathlib.Path(profile) / "DevToolsActivePort"
    try:
        while True:
            lines = port_file.read_text().split() if port_file.exists() else []
            if len(lines) >= 2:
                break
            time.sleep(0.005)
        announced = time.perf_counter()
        asyncio.run(ready_page(f"ws://127.0.0.1:{lines[0]}{lines[1]}"))
        return (announced - started) * 1000, (time.perf_counter() - started) * 1000
    finally:
        process.terminate()
        process.wait()
        shutil.rmtree(profile, ignore_errors=True)


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 8
    engine = peer.Engine()
    engine.launch()
    argv = browser_under(os.getpid())[1]
    engine.close()
    engine_ms, floor_ms, port_ms = [], [], []
    for i in range(1 + rounds):
        started = time.perf_counter()
        engine.launch()
        took = (time.perf_counter() - started) * 1000
        engine.close()
        announced, ready = floor_launch(argv)
        if i >= 1:
            engine_ms.append(took)
            floor_ms.append(ready)
            port_ms.append(announced)
    print(json.dumps({"op": "launch", "rounds": rounds, "engine_ms": round(statistics.median(engine_ms), 1),
                      "floor_ms": round(statistics.median(floor_ms), 1),
                      "floor_port_file_ms": round(statistics.median(port_ms), 1),
                      "ratio": round(statistics.median(engine_ms) / statistics.median(floor_ms), 3),
                      "load": round(os.getloadavg()[0], 1)}), flush=True)


if __name__ == "__main__":
    main()
