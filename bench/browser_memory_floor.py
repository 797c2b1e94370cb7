#!/usr/bin/env python3
"""The memory the engine's browser holds at the end of the peer benchmark's
shared-browser ops, beside its floor: a bare client sending the same protocol
traffic to a browser of its own started with the engine's command line, in
the same run.

    PORT=18191 taskset -c 8-15 /usr/bin/python3 bench/browser_memory_floor.py [ROUNDS] [--targets]

Each round (3 by default) runs, one after the other and each in a browser of
its own (only one browser alive at a time, so no two share pages):
  engine    the ops of bench/peer-corvane.py that share one launched browser,
            in its order (goto, evaluate, click, fill, type, screenshot,
            click-ref, snapshot-ai-100/1000/10000, state-save-2, state-load-2,
            goto-sub-200, har-200, screencast-3s), through corvane._native
  floor     a bare asyncio client with the engine's traffic for those ops as
            far as it matters for memory: at the start, as the engine's
            launch, the browser's start-up tab (an internal page) left alone
            and a blank page created, attached, Page, Runtime and Network
            enabled and the session's auto-attach on; every navigation; the evaluations, clicks, key presses
            and screenshots; for each snapshot DOM and Accessibility enabled,
            the frame tree, the engine's cursor-interactive scan (its own page
            scripts) and Accessibility.getFullAXTree; the storage-state steps
            of bench/network_state_floor.py (navigations of both origins, the
            save's temporary target answered through Fetch); the HAR's bodies
            (Network.getResponseBody of every response); the viewport
            override and the PNG screencast of anim.html, every frame acked
  floor-no-bfcache  the same with --disable-back-forward-cache added to the
            engine's command line (what that flag is worth)
and then reads the browser's processes (the browser and its descendants):
PSS, private memory (USS, not shared with any other process on the machine,
so the steadier figure on a shared machine) and the process count, with the
count and PSS of renderers. One JSON line per browser and round, then one
line of medians with the engine's ratio to its floor. With --targets each
line also lists the browser's targets (Target.getTargets over a second
connection, opened after the memory was read).

Repetitions are fewer than the peer benchmark's (the memory at the end does
not depend on how often an op ran, only on what it left): REPS 5, WARMUP 1,
HEAVY_REPS 1, SCREENCAST_REPS 1 unless set. Pages: ../shared/bench-pages,
served on PORT (18091) by ../shared/peer-bench/serve.js.
"""

import asyncio
import base64
import importlib.util
import json
import os
import pathlib
import statistics
import sys
import time

for name, value in (("REPS", "5"), ("WARMUP", "1"), ("HEAVY_REPS", "1"), ("SCREENCAST_REPS", "1")):
    os.environ.setdefault(name, value)

import websockets  # noqa: E402

from browser_processes import browser_memory, browser_under  # noqa: E402

HERE = pathlib.Path(__file__).resolve().parent
floor_source = importlib.util.spec_from_file_location("network_state_floor", HERE / "network_state_floor.py")
floor = importlib.util.module_from_spec(floor_source)
floor_source.loader.exec_module(floor)
peer, BASE = floor.peer, floor.BASE

SNAPSHOT_JS = HERE.parent / "cli/src/native/snapshot"
CURSOR_SCAN_JS = (SNAPSHOT_JS / "cursor_scan.js").read_text()
MAY_AUTHOR_SET_JS = (SNAPSHOT_JS / "may_author_set.js").read_text()
CURSOR_CLEANUP_JS = (SNAPSHOT_JS / "cursor_cleanup.js").read_text()
CURSOR_MARKER = "data-__cv-ci"
NO_BFCACHE = "--disable-back-forward-cache"
REPS, WARMUP = peer.REPS, peer.WARMUP
HEAVY_REPS, SCREENCAST_REPS = peer.HEAVY["reps"], peer.SCREENCAST_REPS


def list_targets(argv):
    """The browser's targets (type and URL), over a connection of our own."""
    profile = next(a.split("=", 1)[1] for a in argv if a.startswith("--user-data-dir="))
    port, path = (pathlib.Path(profile) / "DevToolsActivePort").read_text().split()[:2]

    async def ask():
        async with websockets.connect(f"ws://127.0.0.1:{port}{path}", max_size=None, ping_interval=None) as ws:
            await ws.send(json.dumps({"id": 1, "method": "Target.getTargets"}))
            while True:
                message = json.loads(await ws.recv())
                if message.get("id") == 1:
                    return [f"{t['type']} {t['url'][:60]}{' (attached)' if t['attached'] else ''}"
                            for t in message["result"]["targetInfos"]]
    return asyncio.new_event_loop().run_until_complete(ask())


class FloorClient(floor.BareClient):
    """The bare client of network_state_floor.py with the engine's traffic for the other shared-browser ops."""

    async def _open(self):
        # as the engine's launch: the start-up tab (an internal page) is left
        # alone, a blank page of its own attached and prepared
        self.ws = await websockets.connect(self.browser.url, max_size=None, ping_interval=None)
        self.next, self.waiting, self.handlers = 0, {}, []
        self.reader = asyncio.get_running_loop().create_task(self._read())
        await asyncio.gather(self.send("Target.setDiscoverTargets", {"discover": True}), self.send("Target.getTargets"))
        target = (await self.send("Target.createTarget", {"url": "about:blank"}))["targetId"]
        session = (await self.send("Target.attachToTarget", {"targetId": target, "flatten": True}))["sessionId"]
        for domain in ("Page.enable", "Runtime.enable", "Network.enable"):
            await self.send(domain, session=session)
        await self.send("Target.setAutoAttach", {"autoAttach": True, "waitForDebuggerOnStart": True, "flatten": True},
                        session)
        return session

    def times(self, n, fn):
        for _ in range(n):
            self.run(fn())

    async def click(self, selector):
        box = await self.evaluate(f"(() => {{ const r = document.querySelector({json.dumps(selector)})"
                                  ".getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()")
        for kind in ("mouseMoved", "mousePressed", "mouseReleased"):
            await self.send("Input.dispatchMouseEvent", {"type": kind, "x": box[0], "y": box[1], "button": "left",
                                                         "clickCount": 1}, self.session)

    async def fill_text(self, text):
        await self.evaluate("document.querySelector('#username').value = ''")
        await self.evaluate("document.querySelector('#username').focus()")
        await self.send("Input.insertText", {"text": text}, self.session)

    async def type_text(self, text):
        await self.evaluate("document.querySelector('#username').value = ''")
        await self.evaluate("document.querySelector('#username').focus()")
        for char in text:
            await self.send("Input.dispatchKeyEvent", {"type": "keyDown", "text": char}, self.session)
            await self.send("Input.dispatchKeyEvent", {"type": "keyUp"}, self.session)

    async def snapshot(self):
        # the capture's reads, as the engine sends them: enables, frame tree,
        # the marks' query and the scan, the tree, the marked nodes, the clean-up
        token = f"t{self.next}"
        call = lambda js: f"({js})({json.dumps(CURSOR_MARKER)},{json.dumps(token)})"  # noqa: E731
        await asyncio.gather(self.send("DOM.enable", session=self.session),
                             self.send("Accessibility.enable", session=self.session))
        _, root, records, tree = await asyncio.gather(
            self.send("Page.getFrameTree", session=self.session),
            self.send("DOM.getDocument", {"depth": 0}, self.session),
            self.evaluate(f"({CURSOR_SCAN_JS})({json.dumps(CURSOR_MARKER)},{json.dumps(token)},({MAY_AUTHOR_SET_JS}))"),
            self.send("Accessibility.getFullAXTree", session=self.session))
        if records:
            marked = await self.send("DOM.querySelectorAll", {"nodeId": root["root"]["nodeId"],
                                                              "selector": f'[{CURSOR_MARKER}^="{token}:"]'},
                                     self.session)
            await asyncio.gather(*[self.send("DOM.describeNode", {"nodeId": node}, self.session)
                                   for node in marked["nodeIds"]])
        await self.evaluate(call(CURSOR_CLEANUP_JS))
        return len(tree["nodes"])

    async def har(self, url):
        finished = []

        def note(message):
            if message.get("method") == "Network.loadingFinished" and message.get("sessionId") == self.session:
                finished.append(message["params"]["requestId"])
        self.handlers.append(note)
        await self.send("Network.enable", {"maxTotalBufferSize": 100_000_000, "maxResourceBufferSize": 10_000_000},
                        self.session)  # as har_start does
        await self.navigate(url)
        self.handlers.remove(note)
        bodies = await asyncio.gather(*[self.post("Network.getResponseBody", {"requestId": r}, self.session)
                                        for r in finished])
        return sum(len(b.get("result", {}).get("body", "")) for b in bodies)

    async def screencast(self, seconds):
        def ack(message):
            if message.get("method") == "Page.screencastFrame" and message.get("sessionId") == self.session:
                self.post("Page.screencastFrameAck", {"sessionId": message["params"]["sessionId"]}, self.session)
        self.handlers.append(ack)
        await self.send("Page.startScreencast", {"everyNthFrame": 1, "format": "png"}, self.session)
        await asyncio.sleep(seconds)
        await self.send("Page.stopScreencast", session=self.session)
        self.handlers.remove(ack)


def floor_ops(client, folder):
    """The shared-browser ops of peer-corvane.py, in its order, with the repetitions it would use."""
    n = WARMUP + REPS
    small = f"{BASE}/small.html"
    client.times(n, lambda: client.navigate(small))                                  # goto
    client.run(client.navigate(small))                                              # evaluate
    client.times(n, lambda: client.evaluate("1+1"))
    client.run(client.navigate(small))                                              # click
    client.times(n, lambda: client.click("#login"))
    client.run(client.navigate(small))                                              # fill, type
    client.times(n, lambda: client.fill_text(peer.TEXT20))
    client.times(n, lambda: client.type_text(peer.TEXT20))
    client.times(n, lambda: client.send("Page.captureScreenshot", {"format": "png"}, client.session))  # screenshot
    client.run(client.navigate(small))                                              # click-ref
    client.run(client.snapshot())
    client.times(n, lambda: client.click("#login"))
    for size in peer.SIZES:                                                         # snapshot-ai-N
        client.run(client.navigate(f"{BASE}/big-{size}.html"))
        client.times(1 + HEAVY_REPS if size >= 10000 else n, client.snapshot)
    client.run(client.fill())                                                 # state-save-2
    path = os.path.join(folder, "bare-state.json")
    client.times(n, lambda: client.save(path, promote=False))

    async def load():                                                               # state-load-2
        await client.clear()
        await client.load(path)
        await client.visit_roots()
    client.times(n, load)
    client.times(n, lambda: client.navigate(f"{BASE}/sub-200.html"))               # goto-sub-200
    client.times(n, lambda: client.har(f"{BASE}/sub-200.html"))                    # har-200
    client.run(client.send("Emulation.setDeviceMetricsOverride", {"width": 1280, "height": 720,  # screencast-3s
                                                                  "deviceScaleFactor": 0, "mobile": False},
                           client.session))
    client.run(client.navigate(f"{BASE}/anim.html"))
    for _ in range(2 * (1 + SCREENCAST_REPS)):  # the .webm and the .mp4 recordings
        client.run(client.screencast(3))


def run_engine(show_targets):
    lines = []
    peer.emit = lines.append  # the ops' own timing lines are not this benchmark's
    engine = peer.Engine()
    engine.launch()
    pid, argv = browser_under(os.getpid())
    try:
        for names, fn, launches in peer.OPS:
            if not launches:
                peer.run_op(names, fn, engine, BASE)
        line = {"browser": "engine", **browser_memory(pid)}
        if show_targets:
            line["targets"] = list_targets(argv)
        errors = [f"{e['op']}: {e['error']}" for e in lines if "error" in e and "no snapshot" not in e["error"]]
        if errors:
            line["op_errors"] = errors
    finally:
        engine.close()
    return argv, line


def run_floor(name, argv, show_targets, folder):
    browser = floor.BareBrowser(argv, page=None)
    client = FloorClient(browser)
    try:
        floor_ops(client, folder)
        line = {"browser": name, **browser_memory(browser.process.pid)}
        if show_targets:
            line["targets"] = list_targets(browser.process.args)
    finally:
        client.close()
    return line


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    show_targets = "--targets" in sys.argv
    rounds = int(args[0]) if args else 3
    results = {}
    with floor.serving_pages() as folder:
        for i in range(rounds):
            started = time.perf_counter()
            argv, engine_line = run_engine(show_targets)
            lines = [engine_line, run_floor("floor", argv, show_targets, folder),
                     run_floor("floor-no-bfcache", argv + [NO_BFCACHE], show_targets, folder)]
            for line in lines:
                results.setdefault(line["browser"], []).append(line)
                floor.emit({"round": i + 1, **line})
            floor.emit({"round": i + 1, "round_s": round(time.perf_counter() - started, 1)})
    summary = {"op": "browser-memory", "rounds": rounds, "reps": REPS}
    for name, lines in results.items():
        for key in ("pss_mb", "uss_mb", "procs"):
            summary[f"{name}_{key}"] = statistics.median(line[key] for line in lines)
    for key in ("pss_mb", "uss_mb", "procs"):
        summary[f"ratio_{key}"] = round(summary[f"engine_{key}"] / summary[f"floor_{key}"], 3)
    floor.emit(summary)
    return 0


if __name__ == "__main__":
    sys.exit(main())
