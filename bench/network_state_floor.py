#!/usr/bin/env python3
"""The engine's page-load and storage-state ops of the peer benchmark beside
their floor: a bare client sending the same protocol traffic to a browser of
its own started with the engine's command line, interleaved in one run.

    python3 bench/network_state_floor.py [REPS] [OPS...]

OPS (all by default):
  goto                navigate to small.html; floors: bench/bare_cdp_floor.js
                      "read" (the probe, the navigation to its load event and
                      the reads of address and title after it, as the parts
                      prescribe) and "plain" (the navigation alone)
  goto-sub-200        navigate to sub-200.html (200 subresources) to the load
                      event; floor: bench/bare_cdp_floor.js "plain"
  route-continue-200  the same with a route of every address that continues
                      each request; floor: bench/bare_cdp_floor.js "route"
  filter-continue-200 the same in a browser confined to 127.0.0.1; floors:
                      the filter on every session as the engine installs it
                      (each request pauses twice: the page's own session and
                      the one the browser-level auto-attach gives it) and on
                      the page's session only
The page-load ops take turns, load by load, with the peers' own goto
(bench/peer_navigations.js: Playwright and Puppeteer, each with a browser
of its own; for the last two every request routed and continued).
  state-load-2        state_load of a two-origin file, then both origins' root
                      pages and their keys; floor: the load's traffic (cookies,
                      the page's target, a session of its own on it whose
                      interception serves the origins' roots, then per origin
                      the navigation and the one write)
  state-save-2        state_save of that session; floor: the save's traffic
                      (cookies, frame tree, the page's storage, a temporary
                      target answered with an empty page for the other origin)
                      and the file
  close-restore-2     the save inside close under a restore key (that close
                      minus a plain close of the same state); floor: the save's
                      traffic on a browser launched and filled the same way,
                      then the candidate file written, read back and promoted

Pages: ../shared/bench-pages, served by ../shared/peer-bench/serve.js.
"""

import asyncio
import base64
import contextlib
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

HERE = pathlib.Path(__file__).resolve().parent
SHARED = HERE.parents[1] / "shared"
Engine = peer.Engine

STORAGE_JS = (HERE.parent / "cli/src/native/state/origin_storage.js").read_text()
WRITES_JS = (HERE.parent / "cli/src/native/state/origin_writes.js").read_text()
EMPTY_PAGE = base64.b64encode(b"<html></html>").decode()
SERVED_PAGE = base64.b64encode(b'<html><head><link rel="icon" href="data:,"></head></html>').decode()
PORT = int(os.environ.get("PORT", 18091))
BASE = f"http://127.0.0.1:{PORT}"
ORIGINS = peer.two_origins(BASE)


def timed(fn):
    started = time.perf_counter()
    fn()
    return (time.perf_counter() - started) * 1000


def median(samples):
    return round(statistics.median(samples), 1)


def emit(line):
    print(json.dumps({**line, "load": round(os.getloadavg()[0], 1)}), flush=True)


def engine_command_line():
    """The command line of the browser this process launched."""
    return browser_under(os.getpid())[1]


class BareBrowser:
    """A browser started with the engine's command line on a profile of its own,
    opening `page` (none: the browser's own start-up tab)."""

    def __init__(self, argv, page="about:blank"):
        self.profile = tempfile.mkdtemp()
        keep = [a for a in argv[1:] if not a.startswith(("--user-data-dir", "--remote-debugging")) and a != "about:blank"]
        self.process = subprocess.Popen([argv[0], f"--user-data-dir={self.profile}", "--remote-debugging-port=0", *keep,
                                         *([page] if page else [])], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        port_file = pathlib.Path(self.profile) / "DevToolsActivePort"
        for _ in range(400):
            lines = port_file.read_text().split() if port_file.exists() else []
            if len(lines) >= 2:
                self.url = f"ws://127.0.0.1:{lines[0]}{lines[1]}"
                return
            time.sleep(0.025)
        raise RuntimeError("the bare browser did not start")

    def close(self):
        self.process.terminate()
        self.process.wait()
        shutil.rmtree(self.profile, ignore_errors=True)


class BareClient:
    """One WebSocket to a bare browser, on the browser's first page: replies by id, events to handlers."""

    def __init__(self, browser):
        self.browser = browser
        self.loop = asyncio.new_event_loop()
        self.session = self.run(self._open())

    def run(self, coroutine):
        return self.loop.run_until_complete(coroutine)

    async def _open(self):
        self.ws = await websockets.connect(self.browser.url, max_size=None, ping_interval=None)
        self.next, self.waiting, self.handlers = 0, {}, []
        self.reader = asyncio.get_running_loop().create_task(self._read())
        targets = (await self.send("Target.getTargets"))["targetInfos"]
        target = next(t["targetId"] for t in targets if t["type"] == "page")
        session = (await self.send("Target.attachToTarget", {"targetId": target, "flatten": True}))["sessionId"]
        for domain in ("Page.enable", "Runtime.enable", "Network.enable"):
            await self.send(domain, session=session)
        return session

    async def _read(self):
        async for text in self.ws:
            message = json.loads(text)
            if "id" in message:
                settle = self.waiting.pop(message["id"], None)
                if settle and not settle.done():
                    settle.set_result(message)
            else:
                for handler in list(self.handlers):
                    handler(message)

    def post(self, method, params=None, session=None):
        self.next += 1
        message = {"id": self.next, "method": method, **({"params": params} if params is not None else {}),
                   **({"sessionId": session} if session else {})}
        reply = self.loop.create_future()
        self.waiting[self.next] = reply
        asyncio.ensure_future(self.ws.send(json.dumps(message)))
        return reply

    async def send(self, method, params=None, session=None):
        reply = await self.post(method, params, session)
        if "error" in reply:
            raise RuntimeError(f"{method}: {reply['error']}")
        return reply.get("result", {})

    def event(self, method, session):
        arrived = self.loop.create_future()

        def handler(message):
            if message.get("method") == method and message.get("sessionId") == session and not arrived.done():
                arrived.set_result(message)
                self.handlers.remove(handler)
        self.handlers.append(handler)
        return arrived

    async def evaluate(self, expression, session=None):
        reply = await self.send("Runtime.evaluate", {"expression": expression, "returnByValue": True},
                                session or self.session)
        return reply.get("result", {}).get("value")

    async def navigate(self, url, session=None):
        session = session or self.session
        loaded = self.event("Page.loadEventFired", session)
        await self.send("Page.navigate", {"url": url}, session)
        await asyncio.wait_for(loaded, 10)

    async def fill(self):
        # one localStorage key on each origin (127.0.0.1 left open) and one cookie
        for origin in reversed(ORIGINS):
            await self.navigate(f"{origin}/small.html")
            await self.evaluate(f'localStorage.setItem("bench-key", "value of {origin}")')
        await self.send("Network.setCookies", {"cookies": [{"name": "sid", "value": "v1", "url": BASE}]}, self.session)

    async def save(self, path, promote):
        cookies = (await self.send("Network.getAllCookies", session=self.session))["cookies"]
        await self.send("Page.getFrameTree", session=self.session)
        own = await self.evaluate(STORAGE_JS)
        records = [own]
        target = (await self.send("Target.createTarget", {"url": "about:blank"}))["targetId"]
        temporary = (await self.send("Target.attachToTarget", {"targetId": target, "flatten": True}))["sessionId"]
        await asyncio.gather(self.send("Page.enable", session=temporary), self.send("Runtime.enable", session=temporary),
                             self.send("Fetch.enable", {"patterns": [{"urlPattern": "*"}]}, temporary))

        def fulfil(message):
            if message.get("method") == "Fetch.requestPaused" and message.get("sessionId") == temporary:
                self.post("Fetch.fulfillRequest", {"requestId": message["params"]["requestId"], "responseCode": 200,
                          "responseHeaders": [{"name": "Content-Type", "value": "text/html"}], "body": EMPTY_PAGE},
                          temporary)
        self.handlers.append(fulfil)
        for origin in ORIGINS:
            if origin != own["origin"]:
                await self.navigate(f"{origin}/", temporary)
                records.append(await self.evaluate(STORAGE_JS, temporary))
        self.handlers.remove(fulfil)
        await self.send("Target.closeTarget", {"targetId": target})
        text = json.dumps({"cookies": cookies, "origins": records}, indent=2).encode()
        written = path + ".tmp" if promote else path
        descriptor = os.open(written, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        os.write(descriptor, text)
        os.close(descriptor)
        if promote:
            json.loads(pathlib.Path(written).read_bytes())
            if os.path.exists(path):
                os.replace(path, path + ".previous")
            os.replace(written, path)

    async def load(self, path):
        state = json.loads(pathlib.Path(path).read_bytes())
        await self.send("Network.setCookies", {"cookies": state["cookies"]}, self.session)
        target = (await self.send("Target.getTargetInfo", session=self.session))["targetInfo"]["targetId"]
        own = (await self.send("Target.attachToTarget", {"targetId": target, "flatten": True}))["sessionId"]
        roots = [record["origin"].rstrip("/") + "/" for record in state["origins"]]
        await self.send("Fetch.enable", {"patterns": [{"urlPattern": root, "resourceType": "Document",
                                                       "requestStage": "Request"} for root in roots]}, own)

        def serve(message):
            if message.get("method") == "Fetch.requestPaused" and message.get("sessionId") == own:
                self.post("Fetch.fulfillRequest", {"requestId": message["params"]["requestId"], "responseCode": 200,
                          "responseHeaders": [{"name": "Content-Type", "value": "text/html"}], "body": SERVED_PAGE},
                          own)
        self.handlers.append(serve)
        for record, root in zip(state["origins"], roots):
            await self.send("Page.navigate", {"url": root}, self.session)
            pairs = {area: [[e["name"], e["value"]] for e in record.get(area, [])]
                     for area in ("localStorage", "sessionStorage")}
            await self.evaluate(f"({WRITES_JS})({json.dumps(record['origin'])}, {json.dumps(pairs['localStorage'])}, "
                                f"{json.dumps(pairs['sessionStorage'])})")
        self.handlers.remove(serve)
        await self.send("Target.detachFromTarget", {"sessionId": own})

    async def clear(self):
        await self.send("Network.clearBrowserCookies", session=self.session)
        for origin in ORIGINS:
            await self.navigate(f"{origin}/small.html")
            await self.evaluate("localStorage.clear()")

    async def visit_roots(self):
        for origin in ORIGINS:
            await self.navigate(f"{origin}/")
            if await self.evaluate('localStorage.getItem("bench-key")') != f"value of {origin}":
                raise RuntimeError(f"{origin}: key not restored")

    def close(self):
        self.run(self.ws.close())
        self.reader.cancel()
        self.run(asyncio.sleep(0))
        self.loop.close()
        self.browser.close()


class Navigator:
    """A node script that answers each line "nav URL" with the navigation's milliseconds."""

    def __init__(self, argv, browser=None):
        self.browser = browser
        self.process = subprocess.Popen(["node", "--no-warnings", *argv], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        if self.process.stdout.readline().strip() != "ready":
            raise RuntimeError(f"{' '.join(argv)} did not start")

    def navigate(self, url):
        self.process.stdin.write(f"nav {url}\n")
        self.process.stdin.flush()
        return float(self.process.stdout.readline())

    def close(self):
        self.process.stdin.close()
        self.process.wait()
        if self.browser:
            self.browser.close()


def node_floor(argv, mode):
    """bench/bare_cdp_floor.js in a mode, on a bare browser of its own."""
    browser = BareBrowser(argv)
    return Navigator([str(HERE / "bare_cdp_floor.js"), browser.url, mode], browser)


def peer_navigations(name, route):
    """A peer's own goto (bench/peer_navigations.js) on its own browser."""
    return Navigator([str(HERE / "peer_navigations.js"), peer.CHROME, name, *(["route"] if route else [])])


PEERS = ("playwright", "puppeteer")


def page_loads(name, page, reps, launch, modes, commands=(), route=False):
    """The engine's navigations to `page` taking turns with the floors' and the peers'. Each
    round starts with the next side: a load right after another side's is slower (that
    browser is still busy), so a fixed order would favour the first side. The engine runs
    `commands` (action, keys) after its launch; with `route` the peers route and continue
    every request."""
    engine = Engine()
    engine.run("launch", headless=True, executablePath=peer.CHROME, args=peer.CHROME_ARGS, **launch)
    for action, keys in commands:
        engine.run(action, **keys)
    navigators = {f"floor_{mode}": node_floor(engine_command_line(), mode) for mode in modes}
    navigators.update({who: peer_navigations(who, route) for who in PEERS})
    url = f"{BASE}/{page}"
    sides = [("engine", lambda: timed(lambda: engine.run("navigate", url=url, waitUntil="load")))]
    sides += [(side, lambda navigator=navigator: navigator.navigate(url)) for side, navigator in navigators.items()]
    samples = {side: [] for side, _ in sides}
    try:
        for i in range(3 + reps):  # the browser answers slowly for its first loads
            first = i % len(sides)
            for side, navigate in sides[first:] + sides[:first]:
                took = navigate()
                if i >= 3:
                    samples[side].append(took)
        if page == "sub-200.html" and not engine.run("evaluate", script="window.subResourcesOk()")["result"]:
            raise RuntimeError(f"{name}: a subresource did not arrive")
    finally:
        for navigator in navigators.values():
            navigator.close()
        engine.close()
    engine_ms = statistics.median(samples["engine"])
    line = {"op": name, "reps": reps, "engine_ms": median(samples["engine"])}
    for side, _ in sides[1:]:
        line[f"{side}_ms"] = median(samples[side])
        line[f"ratio_{side}"] = round(engine_ms / statistics.median(samples[side]), 3)
    emit(line)


def state_ops(reps, names, folder):
    engine = Engine()
    engine.launch()
    bare = BareClient(BareBrowser(engine_command_line()))
    try:
        peer.fill_state(engine, BASE)
        bare.run(bare.fill())
        path, bare_path = os.path.join(folder, "state.json"), os.path.join(folder, "bare-state.json")
        if "state-save-2" in names:
            engine_ms, floor_ms = [], []
            for i in range(3 + reps):
                took = timed(lambda: engine.run("state_save", path=path))
                took_floor = timed(lambda: bare.run(bare.save(bare_path, promote=False)))
                if i >= 3:
                    engine_ms.append(took)
                    floor_ms.append(took_floor)
            emit({"op": "state-save-2", "reps": reps, "engine_ms": median(engine_ms), "floor_ms": median(floor_ms),
                  "ratio": round(statistics.median(engine_ms) / statistics.median(floor_ms), 3)})
        if "state-load-2" in names:
            engine.run("state_save", path=path)
            bare.run(bare.save(bare_path, promote=False))

            async def bare_load():
                await bare.load(bare_path)
                await bare.visit_roots()
            engine_ms, floor_ms = [], []
            for i in range(3 + reps):
                peer.clear_state(engine, BASE)
                took = timed(lambda: peer.load_state(engine, BASE, path))
                bare.run(bare.clear())
                took_floor = timed(lambda: bare.run(bare_load()))
                if i >= 3:
                    engine_ms.append(took)
                    floor_ms.append(took_floor)
            emit({"op": "state-load-2", "reps": reps, "engine_ms": median(engine_ms), "floor_ms": median(floor_ms),
                  "ratio": round(statistics.median(engine_ms) / statistics.median(floor_ms), 3)})
    finally:
        bare.close()
        engine.close()


def close_restore(reps, folder):
    # Each round: a keyed and a plain engine launched and filled, each closed
    # (timed); a bare browser launched and filled, its save timed.
    home = os.environ.get("HOME")
    os.environ["HOME"] = folder  # the sessions directory is the run's own
    keyed, plain = Engine({"restore_key": "bench", "autosave_interval_ms": 0}), Engine()
    keyed_ms, plain_ms, floor_ms = [], [], []
    try:
        for i in range(1 + reps):
            keyed.launch()
            peer.fill_state(keyed, BASE)
            argv = engine_command_line()
            took_keyed = timed(keyed.close)
            plain.launch()
            peer.fill_state(plain, BASE)
            took_plain = timed(plain.close)
            bare = BareClient(BareBrowser(argv))
            try:
                bare.run(bare.fill())
                took_floor = timed(lambda: bare.run(bare.save(os.path.join(folder, "bare.json"), promote=True)))
            finally:
                bare.close()
            if i >= 1:
                keyed_ms.append(took_keyed)
                plain_ms.append(took_plain)
                floor_ms.append(took_floor)
    finally:
        if home is None:
            os.environ.pop("HOME", None)
        else:
            os.environ["HOME"] = home
    save_ms = statistics.median(keyed_ms) - statistics.median(plain_ms)
    emit({"op": "close-restore-2", "reps": reps, "close_restore_ms": median(keyed_ms), "close_ms": median(plain_ms),
          "engine_save_ms": round(save_ms, 1), "floor_ms": median(floor_ms),
          "ratio": round(save_ms / statistics.median(floor_ms), 3)})


@contextlib.contextmanager
def serving_pages():
    """The bench pages, served on BASE while the block runs; yields their folder."""
    folder = tempfile.mkdtemp()
    subprocess.run(["node", str(SHARED / "bench-pages/gen-pages.js"), os.path.join(folder, "pages")],
                   check=True, stdout=subprocess.DEVNULL)
    server = subprocess.Popen(["node", str(SHARED / "peer-bench/serve.js"), os.path.join(folder, "pages"), str(PORT)],
                              stdout=subprocess.DEVNULL)
    try:
        for _ in range(50):
            try:
                subprocess.run(["curl", "-fs", "-o", "/dev/null", f"{BASE}/small.html"], check=True)
                break
            except subprocess.CalledProcessError:
                time.sleep(0.1)
        yield folder
    finally:
        server.terminate()
        server.wait()
        shutil.rmtree(folder, ignore_errors=True)


def main():
    reps = int(sys.argv[1]) if len(sys.argv) > 1 else 15
    names = sys.argv[2:] or ["goto", "goto-sub-200", "route-continue-200", "filter-continue-200", "state-save-2",
                             "state-load-2", "close-restore-2"]
    with serving_pages() as folder:
        if "goto" in names:
            page_loads("goto", "small.html", reps, {}, ["read", "plain"])
        if "goto-sub-200" in names:
            page_loads("goto-sub-200", "sub-200.html", reps, {}, ["plain"])
        if "route-continue-200" in names:
            page_loads("route-continue-200", "sub-200.html", reps, {}, ["route"], [("route", {"url": "*"})], route=True)
        if "filter-continue-200" in names:
            page_loads("filter-continue-200", "sub-200.html", reps, {"allowedDomains": ["127.0.0.1"]},
                       ["filter-every-session", "filter"], route=True)
        if {"state-save-2", "state-load-2"} & set(names):
            state_ops(reps, names, folder)
        if "close-restore-2" in names:
            close_restore(max(3, reps // 3), folder)
    return 0


if __name__ == "__main__":
    sys.exit(main())
