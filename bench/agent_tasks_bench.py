"""The six agent tasks of ../shared/agent-tasks (README.md there) and the
stale-reference case, each run as an agent runs it: one `corvane` command at
a time, plain output only, references picked out of `snapshot -i` by role and
name, and no `wait` after a click that navigates. Two loopback servers of the
bench's own: D, Debian's python3.11-doc HTML, and A, the tasks' app.

    T1  D's index, the Global Module Index, `json`, the json.dumps signature
    T2  D's search page: "asyncio", the third result, its title
    T3  A: log in, the settings dialog (select, checkbox, an upload by a
        relative path from the app's folder), Save, "#status" and a table
        cell, the confirm dialog answered
    T4  a screenshot and an annotated one (valid PNG files)
    T5  state save, close, launch with that state, the login kept
    T6  a recording of a scroll through feed.html (a WebM file with frames)
    S   frag-a.html: a click to frag-b.html (and to frag-b.html#x), then the
        old "same name" reference refused as unknown, b's link not clicked

The tasks run in that order in one session, REPS times; T4 and T5 work on
T3's page and login. Each task's values are checked against the pages' own
files (the server's log names the page a click opened). The dashboard's
dialog sends its "close" event with the next animation frame, so T3 waits
for "Saved:" before it reads the status. Per task the table gives the runs
that passed, the wall time (median and range), the commands and the bytes of
standard output and error the agent read (medians); the status is 1 when any
run of any task failed. The host, its browser, the socket directory, HOME
and TMPDIR are all in a temporary folder, removed at the end.

    PYTHONPATH=python /usr/bin/python3 bench/agent_tasks_bench.py

Settings: REPS (3), CHROME (/usr/bin/chromium), DOCS
(/usr/share/doc/python3.11/html), KEEP (1: keep the temporary folder).
"""

import contextlib
import functools
import html
import http.server
import json
import os
import pathlib
import re
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import zlib

from bench_page import CHROMIUM_ARGS

ROOT = pathlib.Path(__file__).resolve().parents[1]
PROGRAM = ROOT / "python/corvane/corvane"
APP = next(folder / "shared/agent-tasks/app" for folder in ROOT.parents
           if (folder / "shared/agent-tasks/app").is_dir())
DOCS = pathlib.Path(os.environ.get("DOCS", "/usr/share/doc/python3.11/html"))
CHROME = os.environ.get("CHROME", "/usr/bin/chromium")
REPS = int(os.environ.get("REPS", 3))
EMAIL = "ada@example.com"


class Server:
    """A loopback server of one folder that notes the path of every document
    a tab navigates to (the page's own fetches left out; nothing is cached,
    so a page the search fetched still reaches the log when a click opens it)."""

    def __init__(self, folder):
        self.paths = []
        paths = self.paths

        class Handler(http.server.SimpleHTTPRequestHandler):
            def log_request(self, code="-", size="-"):
                if self.headers.get("Sec-Fetch-Dest") == "document":
                    paths.append(urllib.parse.urlsplit(self.path).path)

            def end_headers(self):
                self.send_header("Cache-Control", "no-store")
                super().end_headers()

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Handler, directory=folder))
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def pages_since(self, mark):
        return self.paths[mark:]


class CommandFailed(Exception):
    pass


class Agent:
    """The program run as an agent runs it, each command counted with the
    bytes of its output, from the start of the first to the end of the last."""

    def __init__(self, work):
        self.work = work
        self.env = {**os.environ, "CORVANE_SOCKET_DIR": str(work / "run"), "HOME": str(work / "home"),
                    "TMPDIR": str(work / "tmp"), "XDG_CONFIG_HOME": str(work / "home/.config"),
                    "XDG_CACHE_HOME": str(work / "home/.cache"), "CORVANE_EXECUTABLE_PATH": CHROME,
                    "CORVANE_ARGS": ",".join(CHROMIUM_ARGS)}
        self.env.pop("CORVANE_SESSION", None)
        for folder in ("home", "tmp"):
            (work / folder).mkdir()
        self.begin()

    def begin(self):
        self.commands = self.bytes_read = 0
        self.first = self.last = None

    def wall_ms(self):
        return (self.last - self.first) * 1000 if self.commands else 0.0

    def run(self, *words, cwd=None, may_fail=False):
        """(status, stdout, stderr) of one command; a failure raises unless the
        agent expects it."""
        start = time.perf_counter()
        try:
            done = subprocess.run([str(PROGRAM), *words], cwd=cwd or self.work, env=self.env, capture_output=True,
                                  timeout=120)
        finally:
            self.last = time.perf_counter()
            self.first = self.first or start
            self.commands += 1
        self.bytes_read += len(done.stdout) + len(done.stderr)
        out, err = done.stdout.decode(), done.stderr.decode()
        if done.returncode != 0 and not may_fail:
            raise CommandFailed(f"`corvane {' '.join(words)}` exited {done.returncode}: {err.strip()}")
        return done.returncode, out, err

    def out(self, *words, cwd=None):
        return self.run(*words, cwd=cwd)[1].strip()

    def host_pid(self):
        try:
            return int((self.work / "run/default.pid").read_text())
        except (OSError, ValueError):
            return None


LINE = re.compile(r'^( *)- (\S+)(?: "((?:[^"\\]|\\.)*)")? \[([^\]]*)\]')


def entries(snapshot):
    """(indent, role, name, ref) of each line of a snapshot that has a reference."""
    found = []
    for line in snapshot.splitlines():
        match = LINE.match(line)
        ref = match and re.search(r"(?:^|, )ref=(e\d+)", match.group(4))
        if ref:
            name = json.loads(f'"{match.group(3)}"') if match.group(3) is not None else None
            found.append((len(match.group(1)), match.group(2), name, ref.group(1)))
    return found


def ref(snapshot, role, name):
    """The reference of the first element of this role and name."""
    for _, each_role, each_name, each_ref in entries(snapshot):
        if (each_role, each_name) == (role, name):
            return "@" + each_ref
    raise LookupError(f'no {role} "{name}" in the snapshot:\n{snapshot[:2000]}')


def names(snapshot, role):
    return [name for _, each_role, name, _ in entries(snapshot) if each_role == role]


def file_title(folder, path):
    text = (folder / path.lstrip("/")).read_text()
    return html.unescape(re.search(r"<title>(.*?)</title>", text, re.S).group(1)).strip()


def dumps_signature():
    """json.dumps's signature as json.html writes it, without its permalink."""
    text = (DOCS / "library/json.html").read_text()
    term = re.search(r'<dt class="sig sig-object py" id="json.dumps">(.*?)</dt>', text, re.S).group(1)
    return html.unescape(re.sub(r"<[^>]+>", "", term)).replace("¶", "").strip()


def order_total(order):
    row = re.search(rf"<tr><td>{order}</td>(.*?)</tr>", (APP / "dashboard.html").read_text()).group(1)
    return html.unescape(re.findall(r"<td>(.*?)</td>", row)[1])


def png_problem(path):
    """Why the file is not a whole PNG image (chunks, checksums, pixel data), or None."""
    data = path.read_bytes() if path.exists() else b""
    if not data.startswith(b"\x89PNG\r\n\x1a\n"):
        return f"{path.name}: no PNG signature"
    at, chunks = 8, []
    while at < len(data):
        if at + 12 > len(data):
            return f"{path.name}: cut after {at} bytes"
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        if at + 12 + length > len(data):
            return f"{path.name}: chunk {kind!r} is cut"
        body = data[at + 8:at + 8 + length]
        if zlib.crc32(kind + body) != struct.unpack(">I", data[at + 8 + length:at + 12 + length])[0]:
            return f"{path.name}: chunk {kind!r} has a wrong checksum"
        chunks.append((kind, body))
        at += 12 + length
    if not chunks or chunks[0][0] != b"IHDR" or chunks[-1][0] != b"IEND":
        return f"{path.name}: chunks out of order"
    width, height, depth, colour = struct.unpack(">IIBB", chunks[0][1][:10])
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
    try:
        pixels = zlib.decompress(b"".join(body for kind, body in chunks if kind == b"IDAT"))
    except zlib.error as error:
        return f"{path.name}: pixel data does not inflate ({error})"
    if len(pixels) != height * (1 + (width * channels * depth + 7) // 8):
        return f"{path.name}: {len(pixels)} bytes of pixels for {width}x{height}"
    return None


def differences(*pairs):
    """'what: read ... expected ...' for each (what, read, expected) that differ."""
    return [f"{what}: read {read!r}, expected {expected!r}" for what, read, expected in pairs if read != expected]


def t1_module_index(agent, d, a):
    agent.out("open", d.url + "/index.html")
    agent.run("click", ref(agent.out("snapshot", "-i"), "link", "Global Module Index"))
    agent.run("click", ref(agent.out("snapshot", "-i"), "link", "json"))
    signature = agent.out("get", "text", '[id="json.dumps"]')
    return differences(("signature", signature, dumps_signature()))


def t2_search(agent, d, a):
    agent.out("open", d.url + "/search.html")
    shown = agent.out("snapshot", "-i")
    agent.run("fill", ref(shown, "textbox", "Search"), "asyncio")
    mark = len(d.paths)
    agent.run("click", ref(shown, "button", "search"))
    for _ in range(20):  # the page lists its results one by one
        shown = agent.out("snapshot", "-i")
        results = search_results(shown)
        if len(results) >= 3:
            break
    else:
        return [f"fewer than three results: {results}"]
    agent.run("click", "@" + results[2][1])
    title = agent.out("get", "title")
    opened = d.pages_since(mark)[-1]
    problems = differences(("title", title, file_title(DOCS, opened)))
    if not title.startswith(results[2][0].split(" > ")[0]):
        problems.append(f"title {title!r} is not the page of the result {results[2][0]!r}")
    return problems


def search_results(snapshot):
    """(name, ref) of the links under the results' heading, in order."""
    lines, results = entries(snapshot), []
    start = next((i for i, (_, role, name, _) in enumerate(lines)
                  if role == "heading" and name in ("Searching", "Search Results")), None)
    if start is None:
        return results
    for indent, role, name, each_ref in lines[start + 1:]:
        if role != "link" or indent != lines[start][0]:
            break
        results.append((name, each_ref))
    return results


def t3_dashboard(agent, d, a):
    agent.out("open", a.url + "/index.html")
    shown = agent.out("snapshot", "-i")
    agent.run("fill", ref(shown, "textbox", "Email"), EMAIL)
    agent.run("fill", ref(shown, "textbox", "Password"), "s3cret")
    agent.run("click", ref(shown, "button", "Sign in"))
    shown = agent.out("snapshot", "-i")
    cells = names(shown, "cell")
    columns = names(shown, "columnheader")
    row = cells.index("A-1002")
    total = cells[row + columns.index("Total")]
    agent.run("click", ref(shown, "button", "Settings"))
    shown = agent.out("snapshot", "-i")
    agent.run("select", ref(shown, "combobox", "Region"), "East")
    agent.run("check", ref(shown, "checkbox", "Email notifications"))
    agent.run("upload", ref(shown, "button", "Avatar"), "avatar.png", cwd=APP)
    agent.run("click", ref(shown, "button", "Save"))
    agent.run("wait", "--text", "Saved:")
    status = agent.out("get", "text", "#status")
    _, _, warning = agent.run("click", ref(agent.out("snapshot", "-i"), "button", "Delete order"))
    agent.run("dialog", "accept")
    answer = agent.out("get", "text", "#delres")
    saved = f"Saved: region=East, notify=true, avatar=avatar.png ({(APP / 'avatar.png').stat().st_size} bytes)"
    problems = differences(("status", status, saved), ("total of A-1002", total, order_total("A-1002")),
                           ("confirm answer", answer, "deleted"))
    if '"Delete order A-1002?"' not in warning:
        problems.append(f"the click did not name the confirm dialog: {warning!r}")
    return problems


def t4_screenshots(agent, d, a):
    plain = agent.out("screenshot", "shot.png")
    annotated = agent.out("screenshot", "--annotate", "shot-annotated.png").splitlines()
    shots = [agent.work / "shot.png", agent.work / "shot-annotated.png"]
    problems = [problem for problem in map(png_problem, shots) if problem]
    problems += differences(("screenshot path", agent.work / plain, shots[0]),
                            ("annotated path", agent.work / annotated[0], shots[1]))
    if not any('button "Settings"' in line for line in annotated[1:]):
        problems.append(f"the annotated screenshot lists no Settings button: {annotated[1:]}")
    if not problems and shots[0].read_bytes() == shots[1].read_bytes():
        problems.append("the annotated screenshot has no annotations")
    return problems


def t5_state(agent, d, a):
    agent.run("state", "save", "auth-state.json")
    agent.run("close")
    agent.run("launch", "--state", "auth-state.json")
    title = agent.out("open", a.url + "/dashboard.html")
    who = agent.out("get", "text", "#who")
    return differences(("title", title, file_title(APP, "dashboard.html")), ("signed-in user", who, EMAIL))


def t6_recording(agent, d, a):
    video = agent.work / "feed.webm"
    video.unlink(missing_ok=True)
    agent.out("open", a.url + "/feed.html")
    agent.run("record", "start", video.name)
    for shown in (20, 30, 40, 50):  # ten more events once the end of the list shows
        agent.run("scroll", "down", "1500")
        agent.run("wait", "--text", f"Event {shown}")
    end = agent.out("get", "text", "#loading")
    stopped = agent.out("record", "stop")
    frames = re.search(r"\bframes=(\d+)", stopped)
    data = video.read_bytes() if video.exists() else b""
    problems = differences(("end of the feed", end, "End of feed"))
    if not data.startswith(b"\x1a\x45\xdf\xa3"):
        problems.append(f"{video.name} is no WebM file ({len(data)} bytes)")
    if not frames or int(frames.group(1)) < 2:
        problems.append(f"the recording has too few frames: {stopped!r}")
    return problems


def stale_reference(agent, d, a):
    problems = []
    for link, reached in (("to b", "/frag-b.html"), ("to b with fragment", "/frag-b.html#x")):
        mark = len(a.paths)
        agent.out("open", a.url + "/frag-a.html")
        shown = agent.out("snapshot", "-i")
        same = ref(shown, "link", "same name")
        agent.run("click", ref(shown, "link", link))
        status, _, refusal = agent.run("click", same, may_fail=True)
        url = agent.out("get", "url")
        if status != 1 or f"Unknown ref: {same[1:]}" not in refusal:
            problems.append(f"after {link!r} the old {same} was not refused as unknown: {status} {refusal!r}")
        problems += differences((f"address after {link!r}", url, a.url + reached))
        if "/help.html" in a.pages_since(mark):
            problems.append(f"after {link!r} b's \"same name\" link was followed")
    return problems


TASKS = [
    ("T1", "json.dumps signature", t1_module_index),
    ("T2", "third search result", t2_search),
    ("T3", "login, dialog, upload", t3_dashboard),
    ("T4", "screenshots", t4_screenshots),
    ("T5", "state kept", t5_state),
    ("T6", "feed recording", t6_recording),
    ("S", "stale reference", stale_reference),
]


def attempt(task, agent, d, a):
    """(problems, wall ms, commands, bytes read) of one run of a task; its
    checks after the last command are not timed."""
    agent.begin()
    try:
        problems = task(agent, d, a)
    except (CommandFailed, LookupError, ValueError, IndexError, OSError, subprocess.TimeoutExpired) as failure:
        problems = [f"{type(failure).__name__}: {failure}"]
    return problems, agent.wall_ms(), agent.commands, agent.bytes_read


def alive(pid):
    try:
        return pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def end_host(pid):
    """Ends the session's host (it outlives `close`), and its browser with it."""
    with contextlib.suppress(ProcessLookupError):
        os.kill(pid, signal.SIGTERM)
        deadline = time.monotonic() + 15
        while alive(pid) and time.monotonic() < deadline:
            time.sleep(0.1)
        if alive(pid):
            os.kill(pid, signal.SIGKILL)


def main():
    load_before = os.getloadavg()
    work = pathlib.Path(tempfile.mkdtemp(prefix="agent-tasks-bench-"))
    d, a = Server(str(DOCS)), Server(str(APP))
    agent = Agent(work)
    results = {name: [] for name, _, _ in TASKS}
    host = None
    try:
        agent.run("open", "about:blank")  # the host and its browser, not timed
        host = agent.host_pid()
        time.sleep(2)  # a fresh browser answers slowly for a second or two
        for _ in range(REPS):
            for name, _, task in TASKS:
                results[name].append(attempt(task, agent, d, a))
        agent.run("close", may_fail=True)
    finally:
        for pid in {host, agent.host_pid()} - {None}:
            end_host(pid)
        d.httpd.shutdown()
        a.httpd.shutdown()
        if os.environ.get("KEEP") != "1":
            shutil.rmtree(work, ignore_errors=True)

    sys.exit(1 if report(results, load_before) else 0)


def report(results, load_before):
    """Prints the table and every problem; whether any run failed."""
    print(f"corvane agent tasks, {REPS} runs each; load {' '.join(f'{x:.1f}' for x in load_before)} before, "
          f"{' '.join(f'{x:.1f}' for x in os.getloadavg())} after")
    print(f"{'task':<28}{'pass':>6}{'wall ms':>10}{'(range)':>15}{'commands':>10}{'bytes read':>12}")
    for name, what, _ in TASKS:
        runs = results[name]
        passed = sum(not problems for problems, *_ in runs)
        walls = [wall for _, wall, _, _ in runs]
        print(f"{name:<5}{what:<23}{f'{passed}/{len(runs)}':>6}{statistics.median(walls):>10.0f}"
              f"{f'({min(walls):.0f}-{max(walls):.0f})':>15}"
              f"{statistics.median(c for _, _, c, _ in runs):>10.0f}"
              f"{statistics.median(b for _, _, _, b in runs):>12.0f}")
    problems = [f"{name} run {index + 1}: {problem}" for name, _, _ in TASKS
                for index, (found, *_) in enumerate(results[name]) for problem in found]
    for problem in problems:
        print(problem)
    return bool(problems)


if __name__ == "__main__":
    main()
