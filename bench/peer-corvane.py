#!/usr/bin/env python3
"""The engine as a peer of the side-by-side benchmark: the same ops on the same
pages and Chromium as the other peers, one JSON line per op.

    PEERS="$PWD/bench/peer-corvane.py playwright puppeteer" ./run-peers.sh   # in the peer bench folder
    PYTHONPATH=python python3 bench/peer-corvane.py http://127.0.0.1:18080  # on its own

An op is one small function registered with @op("name"), which emits its lines
with bench(). As with the other peers, the ops share one launched browser and
run in their order; an op that starts browsers of its own says launches=True.
An op of the table that no function covers yet is reported with an "error" line
saying so.
Settings (as the other peers): REPS, WARMUP, LAUNCH_REPS, HEAVY_REPS, SCREENCAST_REPS, CHROME;
OPS (names, blank- or comma-separated) runs only those ops.
"""

import json
import os
import pathlib
import resource
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "python"))
from corvane import _native  # noqa: E402

CHROME = os.environ.get("CHROME", "/usr/bin/chromium")
CHROME_ARGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               "--host-resolver-rules=MAP * 127.0.0.1"]  # every host name is loopback
WARMUP = int(os.environ.get("WARMUP", 3))
REPS = int(os.environ.get("REPS", 30))
LAUNCH_REPS = int(os.environ.get("LAUNCH_REPS", 5))
HEAVY = {"warm": 1, "reps": int(os.environ.get("HEAVY_REPS", 5))}
SCREENCAST_REPS = int(os.environ.get("SCREENCAST_REPS", 3))
SIZES = [100, 1000, 10000]
ONLY = set(os.environ["OPS"].replace(",", " ").split()) if os.environ.get("OPS") else None
PEER = {"peer": "corvane", "version": getattr(_native, "__corvane_version__", "?")}

# Every op of the peer table, in the table's order.
TABLE_OPS = (["launch", "close", "goto", "evaluate", "click", "fill", "type", "screenshot", "click-ref"]
             + [f"snapshot{kind}-{n}" for n in SIZES for kind in ("", "-ai")]
             + ["goto-sub-200", "route-continue-200", "har-200", "screencast-3s"])


REPORTED = set()  # the ops that have a line


def emit(line):
    REPORTED.add(line.get("op"))
    print(json.dumps({**PEER, **line}), flush=True)


def stats(times):
    s = sorted(times)
    n = len(s)
    median = s[n // 2] if n % 2 else (s[n // 2 - 1] + s[n // 2]) / 2
    nearest = s[max(0, -(-9 * n // 10) - 1)]  # nearest rank, p90
    return {"n": n, "median_ms": round(median, 2), "p90_ms": round(nearest, 2), "min_ms": round(s[0], 2),
            "max_ms": round(s[-1], 2)}


class Engine:
    """One NativeBrowser and its commands; a command that fails raises with the engine's text."""

    def __init__(self, options=None):
        self.browser = _native.NativeBrowser(json.dumps(options)) if options else _native.NativeBrowser()
        self.count = 0

    def run(self, action, **keys):
        self.count += 1
        reply = json.loads(self.browser.execute_json(json.dumps({"id": str(self.count), "action": action, **keys})))
        if not reply.get("success"):
            raise RuntimeError(f"{action}: {reply.get('error')}")
        return reply.get("data")

    def launch(self):
        return self.run("launch", headless=True, executablePath=CHROME, args=CHROME_ARGS)

    def close(self):
        return self.run("close")


OPS = []  # (the table ops a function reports, the function, whether it launches its own browsers)


def op(*names, launches=False):
    def register(fn):
        OPS.append((names, fn, launches))
        return fn
    return register


def bench(name, fn, warm=WARMUP, reps=REPS, before=None, after=None, check=None, reports=False):
    """Times `fn` `reps` times after `warm` untimed calls; `before` and `after`
    run untimed around each call; `check` runs once at the end and is reported
    as `ok`. Emits one line: figures or the error. With `reports`, `fn` returns
    extra fields for the line (the last run's)."""
    if ONLY is not None and name not in ONLY:
        return
    times = []
    extra = {}
    try:
        for i in range(warm + reps):
            if before:
                before()
            started = time.perf_counter()
            returned = fn()
            elapsed = (time.perf_counter() - started) * 1000
            if after:
                after()
            if i >= warm:
                times.append(elapsed)
                if reports:
                    extra = returned
        if check:
            extra = {**extra, "ok": bool(check())}
        emit({"op": name, **stats(times), **extra})
    except Exception as e:  # the op could not run: say why, as the format asks
        emit({"op": name, "error": str(e).split("\n")[0]})


@op("launch", "close", launches=True)
def launch_and_close(engine, base):
    # launch to a ready page (fresh temporary profile each time); the close of
    # each launched browser is timed on its own as "close".
    bench("launch", engine.launch, warm=1, reps=LAUNCH_REPS, after=engine.close)
    bench("close", engine.close, warm=1, reps=LAUNCH_REPS, before=engine.launch)


@op("goto")
def goto(engine, base):
    # navigate to small.html, to the load event, in one launched browser
    bench("goto", lambda: engine.run("navigate", url=f"{base}/small.html"))


@op("evaluate")
def evaluate_in_page(engine, base):
    # `1+1` in small.html, answered with its value.
    engine.run("navigate", url=f"{base}/small.html", waitUntil="load")

    def one():
        if engine.run("evaluate", script="1+1")["result"] != 2:
            raise RuntimeError("evaluate: 1+1 was not 2")
    bench("evaluate", one)


def counted(engine, name, selector):
    """Times clicks on the "Log in" button of small.html, which counts every click."""
    bench(name, lambda: engine.run("click", selector=selector))
    if engine.run("evaluate", script="window.clicks")["result"] != WARMUP + REPS:
        emit({"op": name, "error": "the page did not count every click"})


@op("click")
def click_login(engine, base):
    # The "Log in" button of small.html by CSS selector.
    engine.run("navigate", url=f"{base}/small.html", waitUntil="load")
    counted(engine, "click", "#login")


TEXT20 = "agent-bench-20chars!"  # the peers' 20 characters


@op("fill", "type")
def enter_text(engine, base):
    # 20 characters into the user-name field of small.html, emptied before each
    # call: fill sets the value, type sends the characters one by one.
    engine.run("navigate", url=f"{base}/small.html", waitUntil="load")
    clear = lambda: engine.run("evaluate", script="document.querySelector('#username').value = ''")  # noqa: E731

    def entered(action, **keys):
        def one():
            engine.run(action, selector="#username", **keys)
        return one

    def check():
        value = engine.run("evaluate", script="document.querySelector('#username').value")["result"]
        if value != TEXT20:
            raise RuntimeError(f"the field holds {value!r}")
    bench("fill", entered("fill", value=TEXT20), before=clear, after=check)
    bench("type", entered("type", text=TEXT20), before=clear, after=check)


@op("screenshot")
def screenshot(engine, base):
    # A viewport PNG of small.html as the text ops left it (as in the peers'
    # runs), written to a file (the same file each time).
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "shot.png")

        def shoot():
            if engine.run("screenshot", path=path)["path"] != path:
                raise RuntimeError("screenshot: the file is not where it was asked for")
        bench("screenshot", shoot)


@op("click-ref")
def click_by_reference(engine, base):
    # The same button by the reference of a snapshot taken once before (untimed).
    engine.run("navigate", url=f"{base}/small.html", waitUntil="load")
    snapshot = engine.run("snapshot", interactive=True)["snapshot"]
    ref = next(line.split("[ref=")[1].split("]")[0] for line in snapshot.splitlines()
               if 'button "Log in"' in line)
    counted(engine, "click-ref", "@" + ref)


@op(*[f"snapshot{kind}-{n}" for n in SIZES for kind in ("", "-ai")])
def snapshot_ai(engine, base):
    # The agent snapshot with references of each big page, after one load,
    # with its size as the other peers give it (bytes and lines of the text).
    # The snapshot command always gives references: it has no snapshot-N form.
    for n in SIZES:
        engine.run("navigate", url=f"{base}/big-{n}.html")

        def one():
            text = engine.run("snapshot")["snapshot"]
            return {"bytes": len(text.encode()), "lines": text.count("\n") + 1}
        emit({"op": f"snapshot-{n}", "error": "no snapshot without references"})
        bench(f"snapshot-ai-{n}", one, reports=True, **(HEAVY if n >= 10000 else {}))


@op("close-restore-2", launches=True)
def close_with_restore_save(engine, base):
    # close-restore-2: the close of a browser whose session has a restore key,
    # holding one cookie and a localStorage key on two origins; the close saves
    # them first (candidate, read-back, rotation, promotion). The save's own
    # cost is that median minus the plain close's (both emitted).
    home = os.environ.get("HOME")
    with tempfile.TemporaryDirectory() as folder:
        os.environ["HOME"] = folder  # the sessions directory is the run's own
        keyed = Engine({"restore_key": "bench", "autosave_interval_ms": 0})

        def launch_with_state():
            keyed.launch()
            fill_state(keyed, base)

        def close():
            if keyed.close().get("saveStatus") != "saved":
                raise RuntimeError("close: the state was not saved")
        try:
            bench("close-restore-2", close, warm=1, reps=LAUNCH_REPS, before=launch_with_state)
        finally:
            del keyed
            if home is None:
                os.environ.pop("HOME", None)
            else:
                os.environ["HOME"] = home


def two_origins(base):
    """127.0.0.1 and localhost on the base's port."""
    return [base, base.replace("127.0.0.1", "localhost")]


def fill_state(engine, base):
    # one localStorage key on each origin (127.0.0.1 left open) and one cookie
    for origin in reversed(two_origins(base)):
        engine.run("navigate", url=f"{origin}/small.html")
        engine.run("storage_set", key="bench-key", value=f"value of {origin}")
    engine.run("cookies_set", name="sid", value="v1", url=base)


def clear_state(engine, base):
    engine.run("cookies_clear")
    for origin in two_origins(base):
        engine.run("navigate", url=f"{origin}/small.html")
        engine.run("storage_clear")


def load_state(engine, base, path):
    # the file loaded, then both origins' root pages, each checked for its key
    engine.run("state_load", path=path)
    for origin in two_origins(base):
        engine.run("navigate", url=f"{origin}/")
        if engine.run("storage_get", key="bench-key")["value"] != f"value of {origin}":
            raise RuntimeError(f"{origin}: key not restored")


@op("state-save-2", "state-load-2")
def storage_state(engine, base):
    # state-save-2: the state to a file, with one cookie and a localStorage key
    # on two origins (127.0.0.1 open in the page, localhost visited before);
    # state-load-2: that file into the browser with its cookies and both keys
    # cleared (untimed), then both origins' root pages, each checked for its key.
    fill_state(engine, base)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "state.json")

        def save():
            if engine.run("state_save", path=path)["path"] != path:
                raise RuntimeError("state_save: the file is not where it was asked for")
        bench("state-save-2", save)
        with open(path) as f:
            saved = json.load(f)
        if len(saved["origins"]) != 2 or len(saved["cookies"]) != 1:
            emit({"op": "state-save-2", "error": "the file does not hold both origins and the cookie"})

        bench("state-load-2", lambda: load_state(engine, base, path), before=lambda: clear_state(engine, base))


def sub_200(engine, base):
    """The navigation to sub-200.html (200 subresources) and its check that every one arrived."""
    def load():
        engine.run("navigate", url=f"{base}/sub-200.html", waitUntil="load")
    return load, lambda: engine.run("evaluate", script="window.subResourcesOk()")["result"]


@op("goto-sub-200")
def goto_sub_200(engine, base):
    # sub-200.html to the load event, without interception.
    load, check = sub_200(engine, base)
    bench("goto-sub-200", load, check=check)


@op("route-continue-200")
def route_continue_200(engine, base):
    # The same with every request routed and continued, as the other peers'
    # route that continues: a route of every address with neither a response
    # nor an abort; removed after the op, since routes outlive a close.
    engine.run("route", url="*")
    try:
        load, check = sub_200(engine, base)
        bench("route-continue-200", load, check=check)
    finally:
        engine.run("unroute")


@op("filter-continue-200", launches=True)
def filter_continue_200(engine, base):
    # The same in a browser confined to 127.0.0.1: every request of every
    # target is paused and continued. The browser answers slowly for its
    # first seconds, so a few loads before the timing begins. An engine of
    # its own: the session keeps its domain filter across a close.
    confined = Engine()
    confined.run("launch", headless=True, executablePath=CHROME, args=CHROME_ARGS, allowedDomains=["127.0.0.1"])
    try:
        load, check = sub_200(confined, base)
        for _ in range(3):
            load()
        bench("filter-continue-200", load, check=check)
    finally:
        confined.close()


@op("har-200")
def har_200(engine, base):
    # A HAR of sub-200.html with every body embedded: har_start (content "all"),
    # the page to its load event, har_stop (which writes the file); bytes: the file.
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "sub-200.har")

        def one():
            engine.run("har_start", content="all")
            engine.run("navigate", url=f"{base}/sub-200.html", waitUntil="load")
            if engine.run("har_stop", path=path)["requestCount"] < 201:
                raise RuntimeError("har-200: the file lacks requests of the page")
            return {"bytes": os.path.getsize(path)}
        bench("har-200", one, reports=True)


@op("screencast-3s")
def screencast(engine, base):
    # anim.html (it repaints every frame) at 1280x720 recorded for 3 s, start to
    # finished file, as .webm (VP8; the op Puppeteer runs) and .mp4 (H.264).
    # fps: screencast frames the browser delivered per second of recording
    # (capturedFrames without the initial picture); video_frames: frames in
    # the file.
    engine.run("viewport", width=1280, height=720)
    engine.run("navigate", url=f"{base}/anim.html", waitUntil="load")
    with tempfile.TemporaryDirectory() as folder:
        for name, extension in (("screencast-3s", "webm"), ("screencast-3s-mp4", "mp4")):
            video = os.path.join(folder, f"anim.{extension}")

            def record():
                engine.run("recording_start", path=video)
                started = time.perf_counter()
                time.sleep(3)
                seconds = time.perf_counter() - started
                stopped = engine.run("recording_stop")
                probed = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets",
                                         "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", video],
                                        capture_output=True, text=True, check=True).stdout
                return {"fps": round((stopped["capturedFrames"] - 1) / seconds, 1),
                        "video_frames": int(probed.strip()), "bytes": os.path.getsize(video)}
            bench(name, record, warm=1, reps=SCREENCAST_REPS, reports=True)


def descendants(pid):
    children = {}
    for entry in pathlib.Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                stat = (entry / "stat").read_text()
            except OSError:
                continue
            children.setdefault(int(stat.rsplit(")", 1)[1].split()[1]), []).append(int(entry.name))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def proc_kb(pid, name, key):
    try:
        for line in pathlib.Path(f"/proc/{pid}/{name}").read_text().splitlines():
            if line.startswith(key + ":"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def is_guard(pid):
    try:
        return os.path.basename(os.readlink(f"/proc/{pid}/exe")) == "corvane-reaper"
    except OSError:
        return False


def memory():
    """The browser's processes as the other peers count theirs (the host's
    descendants), the engine's guards (corvane-reaper, a browser's and the
    session files') counted apart; the memory sums take every descendant."""
    pids = descendants(os.getpid())
    guards = [p for p in pids if is_guard(p)]
    total = lambda name, key: round(sum(proc_kb(p, name, key) for p in pids) / 1024)  # noqa: E731
    emit({"op": "memory", "host_peak_rss_mb": round(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024),
          "browser_procs": len(pids) - len(guards), "guard_procs": len(guards),
          "browser_peak_rss_sum_mb": total("status", "VmHWM"),
          "browser_rss_mb": total("status", "VmRSS"), "browser_pss_mb": total("smaps_rollup", "Pss")})


def run_op(names, fn, engine, base):
    """Runs one op function; a failure outside its timing (its page did not
    load) is reported on the lines of its ops that have none, and the run goes on."""
    if ONLY is not None and not ONLY & set(names):
        return
    try:
        fn(engine, base)
    except Exception as e:
        for name in names:
            if name not in REPORTED:
                emit({"op": name, "error": str(e).split("\n")[0]})


def main():
    base = sys.argv[1] if len(sys.argv) > 1 else "http://127.0.0.1:18080"
    engine = Engine()
    for names, fn, launches in OPS:
        if launches:
            run_op(names, fn, engine, base)
    # The other ops share one browser, in the order the other peers run them.
    engine.launch()
    try:
        for names, fn, launches in OPS:
            if not launches:
                run_op(names, fn, engine, base)
        memory()
    finally:
        engine.close()
    covered = {name for names, _, _ in OPS for name in names}
    for name in TABLE_OPS:
        if name not in covered and (ONLY is None or name in ONLY):
            emit({"op": name, "error": "not available in corvane yet"})
    return 0


if __name__ == "__main__":
    sys.exit(main())
