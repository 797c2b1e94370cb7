#!/usr/bin/env python3
"""The screenshot op of the peer benchmark beside its floor: a bare client on a
browser of its own started with the engine's command line sends what the
engine sends for a viewport PNG to a file (the liveness probe, the capture
with the address read written behind it, the file written whole through a
temporary sibling), taking turns with the engine shot by shot on small.html.

    python3 bench/screenshot_floor.py [REPS]

Pages: ../shared/bench-pages, served by ../shared/peer-bench/serve.js on PORT
(18091).
"""

import asyncio
import base64
import json
import os
import statistics
import sys
import tempfile
import time

from network_state_floor import BASE, BareBrowser, BareClient, Engine, engine_command_line, peer, serving_pages


async def bare_shot(bare, path):
    probe = bare.post("Browser.getVersion")
    await probe
    shot = bare.post("Page.captureScreenshot", {"format": "png", "fromSurface": True}, bare.session)
    address = bare.post("Runtime.evaluate", {"expression": "location.href", "returnByValue": True}, bare.session)
    data = base64.b64decode((await shot)["result"]["data"])
    await address
    partial = path + ".partial"
    descriptor = os.open(partial, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    os.write(descriptor, data)
    os.fsync(descriptor)
    os.close(descriptor)
    os.replace(partial, path)


def main():
    reps = int(sys.argv[1]) if len(sys.argv) > 1 else 30
    with serving_pages(), tempfile.TemporaryDirectory() as folder:
        engine = Engine()
        engine.launch()
        bare = BareClient(BareBrowser(engine_command_line()))
        try:
            engine.run("navigate", url=f"{BASE}/small.html")
            bare.run(bare.navigate(f"{BASE}/small.html"))
            path, bare_path = os.path.join(folder, "shot.png"), os.path.join(folder, "bare.png")
            engine_ms, floor_ms = [], []
            for i in range(peer.WARMUP + reps):
                started = time.perf_counter()
                engine.run("screenshot", path=path)
                took = (time.perf_counter() - started) * 1000
                started = time.perf_counter()
                bare.run(bare_shot(bare, bare_path))
                took_floor = (time.perf_counter() - started) * 1000
                if i >= peer.WARMUP:
                    engine_ms.append(took)
                    floor_ms.append(took_floor)
            print(json.dumps({"op": "screenshot", "reps": reps, "engine_ms": round(statistics.median(engine_ms), 1),
                              "floor_ms": round(statistics.median(floor_ms), 1),
                              "ratio": round(statistics.median(engine_ms) / statistics.median(floor_ms), 3),
                              "bytes": os.path.getsize(path), "floor_bytes": os.path.getsize(bare_path),
                              "load": round(os.getloadavg()[0], 1)}), flush=True)
        finally:
            bare.close()
            engine.close()


if __name__ == "__main__":
    main()
