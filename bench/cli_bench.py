"""The corvane program beside the module, in one run: a command start to exit
(`get title` on an open page) against the module's own execute_json round
trip of it, a bare socket round trip of the same command to the session's
host, and, for the program's own start, `/bin/true` and `corvane --version`
(no host) started the same way, the five timed in turn; a `snapshot -i` of
the shared big-1000 page (written by ../shared/bench-pages/gen-pages.js, or
BENCH_PAGES) through each, the two timed in turn; an agent's sequence (open,
snapshot, click, fill, snapshot, screenshot, close) through each, the two
taken step by step in turn, each step's overhead the median of its paired
differences (the program's `open` after a `close` launches the host's browser
again, as the module's does); and the idle host's resident memory, threads and
descriptors over 1,000 commands. The machine's load is printed before and
after.

    PYTHONPATH=python taskset -c 2-5 python3 bench/cli_bench.py [REPS [SNAPSHOT_REPS [SEQUENCES]]]
        (default 50, 30, 20)
"""

import json
import os
import pathlib
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

from bench_page import CHROMIUM_ARGS, run, serve_pages
from corvane import _native

ROOT = pathlib.Path(__file__).resolve().parents[1]
PROGRAM = ROOT / "python/corvane/corvane"


SHARED_PAGES = pathlib.Path(os.environ.get("BENCH_PAGES", ROOT.parent / "shared/bench-pages"))


def shared_page(name):
    """One page of the shared generator's output."""
    with tempfile.TemporaryDirectory() as scratch:
        subprocess.run(["node", str(SHARED_PAGES / "gen-pages.js"), scratch], check=True, stdout=subprocess.DEVNULL)
        return (pathlib.Path(scratch) / name).read_text()


def in_turn(actions, reps):
    """Medians of actions timed in turn, so a drift of the machine's load
    falls on all alike."""
    samples = [[] for _ in actions]
    for _ in range(reps):
        for action, into in zip(actions, samples):
            start = time.perf_counter()
            action()
            into.append((time.perf_counter() - start) * 1000)
    return [statistics.median(taken) for taken in samples]


def host_round_trip(socket_path, command):
    """The command sent to the session's host as the program sends it, on a
    connection of its own, and its answer read whole."""
    line = json.dumps({"command": command, "cwd": os.getcwd(), "settings": {}}).encode() + b"\n"
    with socket.socket(socket.AF_UNIX) as connection:
        connection.connect(socket_path)
        connection.sendall(line)
        connection.shutdown(socket.SHUT_WR)
        answer = b""
        while not answer.endswith(b"\n"):
            chunk = connection.recv(65536)
            if not chunk:
                raise RuntimeError("the host ended the connection")
            answer += chunk
    return answer


AGENT_PAGE = """<!doctype html><title>Sign in</title><h1>Sign in</h1>
<input aria-label="Email"><button onclick="document.title = 'Signed in'">Continue</button>"""


def agent_sequence(url, shot):
    """The agent's steps, each as the program's words and the module's
    command; "{field}" and "{button}" are the references of the last snapshot."""
    return [
        ("open", ["open", url], {"action": "navigate", "url": url}),
        ("snapshot", ["snapshot", "-i"], {"action": "snapshot", "interactive": True}),
        ("click", ["click", "@{button}"], {"action": "click", "selector": "@{button}"}),
        ("fill", ["fill", "@{field}", "ada@example.com"],
         {"action": "fill", "selector": "@{field}", "value": "ada@example.com"}),
        ("snapshot", ["snapshot", "-i"], {"action": "snapshot", "interactive": True}),
        ("screenshot", ["screenshot", shot], {"action": "screenshot", "path": shot}),
        ("close", ["close"], {"action": "close"}),
    ]


def references(snapshot):
    return {"field": re.search(r'textbox "Email" \[ref=(e\d+)\]', snapshot).group(1),
            "button": re.search(r'button "Continue" \[ref=(e\d+)\]', snapshot).group(1)}


def sequence_overheads(browser, cli, steps, sequences):
    """Each step's median time through the module and through the program,
    and the median over the sequences of the program's time less the
    module's. The two sequences go step by step in turn, the side that goes
    first changing from one sequence to the next; after each `open` the new
    browser is left two seconds to settle (one that has just launched works
    on for a while, which would fall on the other side's steps)."""
    def through_module(command, refs):
        data = run(browser, {key: value.format(**refs) if isinstance(value, str) else value
                             for key, value in command.items()})
        return data.get("snapshot", "") if isinstance(data.get("snapshot"), str) else ""

    def through_program(words, refs):
        return cli(*(word.format(**refs) for word in words))

    sides = ((2, through_module), (1, through_program))
    times = [[[] for _ in steps] for _ in sides]
    for sequence in range(sequences):
        refs = [{} for _ in sides]
        for index, step in enumerate(steps):
            for side in (0, 1) if sequence % 2 == 0 else (1, 0):
                field, send = sides[side]
                start = time.perf_counter()
                shown = send(step[field], refs[side])
                times[side][index].append((time.perf_counter() - start) * 1000)
                if step[0] == "snapshot":
                    refs[side] = references(shown)
                if step[0] == "open":
                    time.sleep(2)
    module, program = times
    return ([statistics.median(taken) for taken in module], [statistics.median(taken) for taken in program],
            [statistics.median(p - m for m, p in zip(*pair)) for pair in zip(module, program)])


def status_of(pid):
    fields = dict(line.split(":", 1) for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines())
    return {"rss_mb": int(fields["VmRSS"].split()[0]) / 1024, "threads": int(fields["Threads"]),
            "fds": len(os.listdir(f"/proc/{pid}/fd"))}


def main():
    reps = int(sys.argv[1]) if len(sys.argv) > 1 else 50
    snap_reps = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    sequences = int(sys.argv[3]) if len(sys.argv) > 3 else 20
    load_before = os.getloadavg()
    pages = {"/title": "<!doctype html><title>Bench title</title><p>x</p>", "/big-1000": shared_page("big-1000.html"),
             "/agent": AGENT_PAGE}
    server = serve_pages(pages)
    url = f"http://127.0.0.1:{server.server_address[1]}"
    work = tempfile.mkdtemp(prefix="cli-bench-")
    # The module's browser after a close launches from these as the host's does.
    os.environ.update({"CORVANE_EXECUTABLE_PATH": "/usr/bin/chromium", "CORVANE_ARGS": ",".join(CHROMIUM_ARGS)})
    env = {**os.environ, "CORVANE_SOCKET_DIR": f"{work}/run"}

    def cli(*words):
        done = subprocess.run([str(PROGRAM), *words], env=env, capture_output=True, text=True)
        if done.returncode != 0:
            raise RuntimeError(done.stderr)
        return done.stdout

    browser = _native.NativeBrowser()
    run(browser, {"action": "launch", "headless": True, "executablePath": "/usr/bin/chromium", "args": CHROMIUM_ARGS})
    run(browser, {"action": "navigate", "url": url + "/title"})
    cli("open", url + "/title")
    time.sleep(2)  # fresh browsers answer slowly for a second or two
    socket_path = f"{work}/run/default.sock"
    module_title, cli_title, host_title, true_start, program_start = in_turn(
        [lambda: run(browser, {"action": "title"}), lambda: cli("get", "title"),
         lambda: host_round_trip(socket_path, {"action": "title"}),
         lambda: subprocess.run(["/bin/true"], env=env, capture_output=True), lambda: cli("--version")], reps)

    run(browser, {"action": "navigate", "url": url + "/big-1000"})
    cli("open", url + "/big-1000")
    module_snapshot, cli_snapshot = in_turn([lambda: run(browser, {"action": "snapshot", "interactive": True}),
                                             lambda: cli("snapshot", "-i")], snap_reps)

    host = int(pathlib.Path(f"{work}/run/default.pid").read_text())
    cli("open", url + "/title")
    before = status_of(host)
    for _ in range(1000):
        cli("get", "title")
    after = status_of(host)
    time.sleep(1)
    idle = status_of(host)
    cli("close")
    run(browser, {"action": "close"})

    steps = agent_sequence(url + "/agent", f"{work}/shot.png")
    module_steps, cli_steps, overheads = sequence_overheads(browser, cli, steps, sequences)
    run(browser, {"action": "close"})
    os.kill(host, signal.SIGTERM)  # the host outlives close, as the module's session does
    server.shutdown()
    shutil.rmtree(work, ignore_errors=True)
    print(json.dumps({
        "load": {"before": [round(x, 1) for x in load_before], "after": [round(x, 1) for x in os.getloadavg()]},
        "get_title_ms": {"module": round(module_title, 2), "cli": round(cli_title, 2),
                         "cli_minus_module": round(cli_title - module_title, 2),
                         "host_round_trip": round(host_title, 2)},
        "start_ms": {"true": round(true_start, 2), "program_version": round(program_start, 2)},
        "snapshot_i_big1000_ms": {"module": round(module_snapshot, 1), "cli": round(cli_snapshot, 1),
                                  "ratio": round(cli_snapshot / module_snapshot, 3)},
        "agent_sequence_ms": {
            "steps": [{"step": name, "module": round(module, 2), "cli": round(program, 2),
                       "cli_minus_module": round(overhead, 2)}
                      for (name, _, _), module, program, overhead in zip(steps, module_steps, cli_steps, overheads)],
            "module_total": round(sum(module_steps), 1), "cli_total": round(sum(cli_steps), 1),
            "overhead_per_command": round(statistics.mean(overheads), 2),
            "overhead_per_command_after_open": round(statistics.mean(overheads[1:]), 2),
        },
        "host_over_1000_commands": {"before": before, "after": after, "idle": idle},
    }, indent=2))


if __name__ == "__main__":
    main()
