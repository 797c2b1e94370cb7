"""The browser's lifetime under faults: its owner killed or forked, the
browser killed or frozen under commands, launches abandoned half-way, a fixed
DevTools port."""

import json
import os
import pathlib
import random
import selectors
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import textwrap
import threading
import time

import pytest

from conftest import CHROMIUM_ARGS, FIRST_PAGE_COMMAND, ROOT, alive, chromium_children, launch_command, run, wait_until

PREAMBLE = f"""
import json, os, sys, time
sys.path[:0] = [{str(ROOT / 'python')!r}, {str(ROOT / 'tests' / 'python')!r}]
from conftest import FIRST_PAGE_COMMAND, chromium_children, run
from corvane import _native
"""


def read_line(stream, seconds=60):
    selector = selectors.DefaultSelector()
    selector.register(stream, selectors.EVENT_READ)
    ready = selector.select(seconds)
    selector.close()
    return stream.readline() if ready else ""


def environment_of(pid):
    try:
        return pathlib.Path(f"/proc/{pid}/environ").read_bytes().split(b"\0")
    except OSError:
        return []


def marked_processes(entry):
    """Live processes whose environment holds `entry` (b"NAME=value")."""
    found = []
    for proc in pathlib.Path("/proc").iterdir():
        if proc.name.isdigit() and int(proc.name) != os.getpid() and entry in environment_of(proc.name):
            if alive(int(proc.name)):
                found.append(int(proc.name))
    return found


def browser_tmpdir_entry(pid):
    return next((item for item in environment_of(pid) if item.startswith(b"TMPDIR=")), None)


def leader():
    children = chromium_children()
    assert len(children) == 1, children
    return children[0]


def group_alive(group):
    """Some live process is in the process group (a launched browser leads
    its own)."""
    for proc in pathlib.Path("/proc").iterdir():
        try:
            fields = (proc / "stat").read_text().rsplit(")", 1)[1].split()
        except (OSError, IndexError):
            continue
        if int(fields[2]) == group and fields[0] not in ("Z", "X"):
            return True
    return False


def kill_browser(pid):
    """SIGKILL to the browser's main process alone, by the pid this process
    started; the rest of its group is the engine's to end."""
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def tick_until(stop, ticks):
    while not stop.is_set():
        ticks.append(time.monotonic())
        time.sleep(0.01)


@pytest.fixture
def short_tmp():
    """A scratch folder near the root: Chromium's socket paths under it must
    fit a socket address."""
    path = pathlib.Path(tempfile.mkdtemp(prefix="cvt-", dir="/tmp"))
    yield path
    shutil.rmtree(path, ignore_errors=True)


@pytest.fixture
def private_tmp(short_tmp, monkeypatch):
    """TMPDIR of this process: what the engine makes goes there."""
    monkeypatch.setenv("TMPDIR", str(short_tmp))
    return short_tmp


@pytest.mark.parametrize("sig", [signal.SIGKILL, signal.SIGTERM, signal.SIGHUP])
def test_killed_owner_takes_its_browser_and_folders(short_tmp, sig):
    tmp_path = short_tmp
    # The host takes the signal's default action even when this run ignores it
    # (a run under nohup passes SIGHUP on ignored).
    default_action = "" if sig == signal.SIGKILL else f"import signal; signal.signal({int(sig)}, signal.SIG_DFL)"
    host = subprocess.Popen(
        [sys.executable, "-c", PREAMBLE + default_action + textwrap.dedent("""
            kept = _native.NativeBrowser()
            assert run(kept, FIRST_PAGE_COMMAND)["success"]
            print(json.dumps(chromium_children()), flush=True)
            sys.stdin.read()
        """)],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=dict(os.environ, TMPDIR=str(tmp_path)))
    try:
        line = read_line(host.stdout)
        assert line, "the owner did not launch its browser"
        pids = json.loads(line)
        assert pids
        mark = browser_tmpdir_entry(pids[0])
        assert mark
        assert any(tmp_path.iterdir())
        host.send_signal(sig)
        host.wait(10)
    finally:
        host.kill()
        host.wait(10)
    assert wait_until(lambda: not any(alive(p) for p in pids) and not marked_processes(mark))
    assert wait_until(lambda: not any(tmp_path.iterdir())), list(tmp_path.iterdir())


def test_killed_owner_leaves_no_engine_or_tab_binding_file(short_tmp):
    sockets = short_tmp / "sockets"
    host = subprocess.Popen(
        [sys.executable, "-c", PREAMBLE + textwrap.dedent("""
            kept = _native.NativeBrowser()
            assert run(kept, FIRST_PAGE_COMMAND)["success"]
            print(json.dumps(chromium_children()), flush=True)
            sys.stdin.read()
        """)],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
        env=dict(os.environ, TMPDIR=str(short_tmp), CORVANE_SOCKET_DIR=str(sockets)))
    try:
        pids = json.loads(read_line(host.stdout) or "[]")
        assert pids, "the owner did not launch its browser"
        written = sorted(path.name for path in sockets.iterdir())
        assert written == ["default.engine", "default.target"], written
        os.kill(host.pid, signal.SIGKILL)
        host.wait(10)
    finally:
        host.kill()
        host.wait(10)
    assert wait_until(lambda: not any(alive(p) for p in pids))
    assert wait_until(lambda: not list(sockets.iterdir())), list(sockets.iterdir())


def test_killed_owner_with_a_forked_child_still_takes_its_browser(short_tmp):
    tmp_path = short_tmp
    host = subprocess.Popen(
        [sys.executable, "-c", PREAMBLE + textwrap.dedent("""
            kept = _native.NativeBrowser()
            assert run(kept, FIRST_PAGE_COMMAND)["success"]
            if os.fork() == 0:
                time.sleep(60)
                os._exit(0)
            print(json.dumps(chromium_children()), flush=True)
            sys.stdin.read()
        """)],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=dict(os.environ, TMPDIR=str(tmp_path)),
        start_new_session=True)
    try:
        pids = json.loads(read_line(host.stdout) or "[]")
        assert pids
        host.kill()
        host.wait(10)
        assert wait_until(lambda: not any(alive(p) for p in pids))
        assert wait_until(lambda: not any(tmp_path.iterdir())), list(tmp_path.iterdir())
    finally:
        os.killpg(host.pid, signal.SIGKILL)  # the forked child
        host.wait(10)


def test_closed_browser_leaves_no_chromium_folders(native, private_tmp):
    browser = native.NativeBrowser()
    assert run(browser, FIRST_PAGE_COMMAND)["success"]
    mark = browser_tmpdir_entry(leader())
    tmpdir = pathlib.Path(mark.split(b"=", 1)[1].decode())
    assert tmpdir.parent == private_tmp
    assert any(tmpdir.iterdir())  # Chromium's own folders
    assert run(browser, {"action": "close"})["success"]
    assert not any(private_tmp.iterdir()), list(private_tmp.iterdir())
    del browser


@pytest.mark.parametrize("how", ["timeout", "cancel"])
def test_abandoned_launch_leaves_nothing_running(native, private_tmp, how):
    browser = native.NativeBrowser()
    for _ in range(5):
        if how == "timeout":
            response = run(browser, launch_command(_timeoutMs=200))
        else:
            token = native.NativeCancellation()
            threading.Timer(0.2, token.cancel).start()
            response = run(browser, launch_command(), token)
        assert response["code"] == f"execution_{'timeout' if how == 'timeout' else 'cancelled'}", response
        # Whatever the launch had started is gone when the answer comes, and
        # nothing starts later.
        assert not chromium_children()
        assert not wait_until(lambda: chromium_children() or any(private_tmp.iterdir()), 1)
    assert run(browser, launch_command(_timeoutMs=30000))["success"]
    assert run(browser, {"action": "close"})["success"]
    assert not chromium_children()


def test_frozen_browser_commands_close_and_drop_end(native, private_tmp):
    for ending in ("close", "drop"):
        browser = native.NativeBrowser()
        assert run(browser, FIRST_PAGE_COMMAND)["success"]
        group = leader()
        os.kill(group, signal.SIGSTOP)
        try:
            started = time.monotonic()
            response = run(browser, dict(FIRST_PAGE_COMMAND, _timeoutMs=1500))
            assert response["code"] == "execution_timeout", response
            assert time.monotonic() - started < 10

            ticks = []
            ticking = threading.Event()
            ticker = threading.Thread(target=tick_until, args=(ticking, ticks))
            ticker.start()
            started = time.monotonic()
            if ending == "close":
                assert run(browser, {"action": "close"})["success"]
            del browser
            took = time.monotonic() - started
            ticking.set()
            ticker.join(5)
            assert took < 10
            # The interpreter lock was free while the browser was closed.
            assert len(ticks) > took / 0.01 * 0.3
            assert wait_until(lambda: not group_alive(group))
        finally:
            try:
                os.kill(group, signal.SIGCONT)
            except ProcessLookupError:
                pass
    assert not chromium_children()
    assert wait_until(lambda: not any(private_tmp.iterdir()))


# Each round costs a relaunch or more (seconds): the suite runs a dozen, a
# long run sets CORVANE_KILL_ROUNDS=100.
KILL_ROUNDS = int(os.environ.get("CORVANE_KILL_ROUNDS", "12"))


def test_browser_killed_at_random_points_of_commands(native, private_tmp):
    chance = random.Random(4242)
    browser = native.NativeBrowser()
    commands = [launch_command(), FIRST_PAGE_COMMAND, {"action": "session_info"}, {"action": "cdp_url"},
                {"action": "close"}]
    killed = []
    for _ in range(KILL_ROUNDS):
        # The page command (re)launches a browser that is gone.
        response = run(browser, dict(FIRST_PAGE_COMMAND, _timeoutMs=60000))
        assert response["success"], response
        killed.append(leader())
        killer = threading.Timer(chance.uniform(0, 1.0), kill_browser, args=(killed[-1],))
        killer.start()
        for command in chance.sample(commands, 3):
            response = run(browser, dict(command, _timeoutMs=60000))
            assert "success" in response and response.get("code") != "execution_timeout", response
        killer.join(5)
    assert run(browser, {"action": "close"})["success"]
    del browser
    assert wait_until(lambda: not chromium_children())
    assert wait_until(lambda: not any(group_alive(group) for group in killed))
    assert wait_until(lambda: not any(private_tmp.iterdir())), list(private_tmp.iterdir())


def test_forked_child_refuses_the_parents_engine():
    script = PREAMBLE + textwrap.dedent("""
        kept = _native.NativeBrowser()
        assert run(kept, FIRST_PAGE_COMMAND)["success"]
        child = os.fork()
        if child == 0:
            try:
                run(kept, {"action": "session_info"})
                print("child: answered", flush=True)
            except RuntimeError as error:
                print("child:", error, flush=True)
            sys.exit(0)  # the interpreter's own exit, at-exit shut-down included
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            done, status = os.waitpid(child, os.WNOHANG)
            if done:
                break
            time.sleep(0.05)
        else:
            os.kill(child, 9)
            print("parent: child hung", flush=True)
            sys.exit(1)
        print("parent: child exit", os.waitstatus_to_exitcode(status), flush=True)
        print("parent:", json.dumps(run(kept, FIRST_PAGE_COMMAND)["success"]), flush=True)
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=90)
    lines = done.stdout.splitlines()
    assert done.returncode == 0, (done.stdout, done.stderr)
    assert lines[0].startswith("child: NativeBrowser belongs to the process that created it"), lines
    assert "os.fork()" in lines[0]
    assert lines[1:] == ["parent: child exit 0", "parent: true"], lines


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_fixed_debugging_port_is_used(native, private_tmp):
    port = free_port()
    browser = native.NativeBrowser()
    response = run(browser, launch_command(args=CHROMIUM_ARGS + [f"--remote-debugging-port={port}"],
                                           _timeoutMs=30000))
    assert response["success"], response
    assert f":{port}/devtools/browser/" in run(browser, {"action": "cdp_url"})["data"]["cdpUrl"]
    assert run(browser, {"action": "close"})["success"]


def test_busy_fixed_debugging_port_fails_with_its_cause(native, private_tmp):
    taken = []
    for family, host in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
        s = socket.socket(family)
        s.bind((host, taken[0].getsockname()[1] if taken else 0))
        s.listen()
        taken.append(s)
    port = taken[0].getsockname()[1]
    try:
        browser = native.NativeBrowser()
        response = run(browser, launch_command(args=CHROMIUM_ARGS + [f"--remote-debugging-port={port}"],
                                               _timeoutMs=30000))
        assert response["success"] is False
        assert response.get("code") != "execution_timeout", response
        assert f"DevTools port {port}" in response["error"], response
        assert "--remote-debugging-port" in response["error"]
        assert not chromium_children()
    finally:
        for s in taken:
            s.close()
