"""Shared fixtures of the end-to-end tests: the module from python/ (or
PYTHONPATH), the local Chromium, and helpers that count what a process holds."""

import json
import os
import pathlib
import socket
import sys
import threading
import time

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
if "corvane" not in sys.modules:
    sys.path.insert(0, str(ROOT / "python"))

from corvane import _native  # noqa: E402

CHROMIUM = "/usr/bin/chromium"
CHROMIUM_ARGS = [
    "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--host-resolver-rules=MAP * 127.0.0.1",  # every host name is loopback: nothing leaves the machine
]


# Page commands launch the browser on demand from these.
os.environ["CORVANE_EXECUTABLE_PATH"] = CHROMIUM
os.environ["CORVANE_ARGS"] = ",".join(CHROMIUM_ARGS)

# The first page command of a NativeBrowser launches Chromium: a command that
# takes a while (about a second or more) without a page to wait on.
FIRST_PAGE_COMMAND = {"action": "pause"}


def launch_command(**extra):
    """The launch of the local Chromium with the test flags (the launcher gives
    it a fresh temporary profile)."""
    command = {"id": "launch", "action": "launch", "headless": True, "executablePath": CHROMIUM,
               "args": CHROMIUM_ARGS}
    command.update(extra)
    return command


def run(browser, command, cancellation=None):
    return json.loads(browser.execute_json(json.dumps(command), cancellation))


def release(browser):
    """Closes the browser a fixture yielded: a failed test's traceback may
    still hold the object, so dropping it would leave its Chromium running."""
    run(browser, {"action": "close"})


def runs_chromium(cmdline):
    """The command line is Chromium's, or its launcher script's (`sh
    /usr/bin/chromium ...`); not merely one that mentions it."""
    words = cmdline.split(b"\0")[:2]
    return any(os.path.basename(word.split(b" ")[0]) == b"chromium" for word in words)


def live_processes():
    """(pid, parent pid) of every live (not zombie) process."""
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            fields = (entry / "stat").read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if fields[0] != "Z":
            yield int(entry.name), int(fields[1])


def command_line(pid):
    try:
        return pathlib.Path(f"/proc/{pid}/cmdline").read_bytes()
    except OSError:
        return b""


def chromium_children():
    """Pids of live Chromium processes started by this process."""
    me = os.getpid()
    return [pid for pid, ppid in live_processes() if ppid == me and runs_chromium(command_line(pid))]


def descendants(pid):
    """Pids of the live processes below `pid`."""
    children = {}
    for child, parent in live_processes():
        children.setdefault(parent, []).append(child)
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


# Time limits are safety nets, stretched on a small or loaded machine by the
# setting the C++ tests read too (tests/support/time_scale.hpp).
def _time_scale():
    try:
        scale = float(os.environ.get("CORVANE_TEST_TIME_SCALE", "1"))
    except ValueError:
        return 1.0
    return scale if 1 <= scale <= 100 else 1.0


TIME_SCALE = _time_scale()


def limit(seconds):
    """A time limit of the tests in seconds, stretched by the time scale."""
    return seconds * TIME_SCALE


def wait_until(condition, seconds=10):
    deadline = time.monotonic() + limit(seconds)
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


def alive(pid):
    try:
        state = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except OSError:
        return False
    return state != "Z"


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "realtime: a recording through ffmpeg, which drops frames when it gets too little CPU; "
                   "scripts/test.sh runs these on their own, after the parallel run")
    config.addinivalue_line(
        "markers", "fuzz: random documents of fixed seeds; scripts/test.sh runs these with the fuzz targets")


@pytest.fixture(scope="session")
def native():
    return _native


@pytest.fixture
def browser(native):
    b = native.NativeBrowser()
    yield b
    release(b)
    del b


@pytest.fixture
def launched(native):
    """A NativeBrowser with its Chromium running (launched on demand)."""
    b = native.NativeBrowser()
    response = run(b, FIRST_PAGE_COMMAND)
    assert response["success"], response
    assert run(b, {"action": "session_info"})["data"]["browserLaunched"]
    yield b
    release(b)
    del b


class SilentServer:
    """A server on the loopback that takes every connection and never answers."""

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.url = f"http://127.0.0.1:{self.listener.getsockname()[1]}/"
        self.held = []
        threading.Thread(target=self._take, daemon=True).start()

    def _take(self):
        while True:
            try:
                self.held.append(self.listener.accept()[0])
            except OSError:
                return

    def taken(self):
        """Whether a connection came: a navigation to the server is under way."""
        return bool(self.held)

    def close(self):
        self.listener.close()
        for connection in self.held:
            connection.close()


@pytest.fixture
def silent_server():
    server = SilentServer()
    yield server
    server.close()


@pytest.fixture
def silent(silent_server):
    """The address of a server that takes every connection and never answers."""
    return silent_server.url
