"""The dashboard side channel: sidecar files, the observable-only control
socket and the watchdog that removes the files when the owner dies."""

import gc
import json
import os
import pathlib
import select
import signal
import socket
import stat
import subprocess
import sys
import textwrap
import time

import pytest

from conftest import ROOT, alive, limit, release, run, wait_until

OPTIONS = '{"session":"s1","dashboard":{"port":0}}'
KINDS = ("version", "pid", "engine", "metadata", "stream", "sock")
REFUSAL = ("Session 's1' is owned by pycorvane and is observable-only in the dashboard. "
           "Use the Python Browser object for control commands")


@pytest.fixture
def socket_dir(tmp_path, monkeypatch):
    directory = tmp_path / "run"
    monkeypatch.setenv("CORVANE_SOCKET_DIR", str(directory))
    monkeypatch.delenv("CORVANE_DASHBOARD_CLI_VERSION", raising=False)
    monkeypatch.delenv("CORVANE_NAMESPACE", raising=False)
    return directory


@pytest.fixture
def owner(native, socket_dir):
    browser = native.NativeBrowser(OPTIONS)
    yield browser
    release(browser)
    del browser
    gc.collect()


def sidecar(directory, kind, session="s1"):
    return directory / f"{session}.{kind}"


def request(directory, payload, session="s1", keep_open=False):
    """Sends one request and reads the reply to its end (bounded)."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as client:
        client.settimeout(5)
        client.connect(str(sidecar(directory, "sock", session)))
        client.sendall(payload)
        if not keep_open:
            client.shutdown(socket.SHUT_WR)
        reply = b""
        while chunk := client.recv(65536):
            reply += chunk
    return reply


def refusal(action):
    return (json.dumps({"data": {"action": action, "observable_only": True}, "error": REFUSAL, "success": False},
                       separators=(",", ":")) + "\n").encode()


def test_sidecar_files(owner, socket_dir):
    watchdog = int(sidecar(socket_dir, "pid").read_text())
    assert sidecar(socket_dir, "version").read_text() == "0.38.1"
    assert sidecar(socket_dir, "engine").read_text() == "chrome"
    assert sidecar(socket_dir, "metadata").read_text() == \
        '{"control":"observable-only","owner":"pycorvane","pid":%d}' % watchdog
    assert sorted(p.name for p in socket_dir.iterdir()) == sorted(f"s1.{k}" for k in KINDS)
    for kind in KINDS:
        mode = sidecar(socket_dir, kind).lstat().st_mode
        assert stat.S_IMODE(mode) == 0o600, kind
    assert stat.S_ISSOCK(sidecar(socket_dir, "sock").lstat().st_mode)

    # The watchdog is this process's child interpreter.
    assert alive(watchdog)
    status = pathlib.Path(f"/proc/{watchdog}/stat").read_text().rsplit(")", 1)[1].split()
    assert int(status[1]) == os.getpid()
    cmdline = pathlib.Path(f"/proc/{watchdog}/cmdline")
    assert wait_until(lambda: cmdline.read_bytes().split(b"\0")[1:2] == [b"-c"], 5)  # once it has started


@pytest.mark.parametrize("payload, action", [
    (b'{"action":"click","selector":"#a"}\n', "click"),
    (b'{"action":"stream_enable"}\n', "stream_enable"),
    (b"\n", "unknown"),
    (b"not json\n", "unknown"),
    (b"[1,2]\n", "unknown"),
    (b'{"action":5}\n', "unknown"),
    (b'{"selector":"#a"}\n', "unknown"),
    (b'{"action":"' + b"x" * 20000 + b'"}\n', "unknown"),  # cut at 16384 bytes
    (b'{"action":"click"}\n{"action":"quit"}\n', "click"),  # one line per connection
])
def test_control_refuses_commands(owner, socket_dir, payload, action):
    assert request(socket_dir, payload) == refusal(action)
    assert sidecar(socket_dir, "sock").exists()


def test_request_without_newline_answered_after_read_timeout(owner, socket_dir):
    started = time.monotonic()
    assert request(socket_dir, b'{"action":"click"}', keep_open=True) == refusal("click")
    assert 0.2 <= time.monotonic() - started < limit(3)


@pytest.mark.parametrize("action", ["quit", "exit", "close"])
def test_detach_removes_the_files(owner, socket_dir, action):
    reply = request(socket_dir, json.dumps({"action": action}).encode() + b"\n")
    assert json.loads(reply) == {"data": {"action": action, "detached": True, "observable_only": True},
                                 "success": True}
    assert list(socket_dir.iterdir()) == []
    with pytest.raises(FileNotFoundError):
        request(socket_dir, b'{"action":"click"}\n')
    assert run(owner, {"action": "session_info"})["success"]


def test_second_owner_refused(native, owner, socket_dir):
    before = {kind: sidecar(socket_dir, kind).read_text() for kind in KINDS if kind != "sock"}
    with pytest.raises(RuntimeError, match="^session 's1' already has an active corvane control socket$"):
        native.NativeBrowser(OPTIONS)
    assert {kind: sidecar(socket_dir, kind).read_text() for kind in before} == before
    assert request(socket_dir, b'{"action":"click"}\n') == refusal("click")


def test_stale_socket_replaced(native, socket_dir):
    socket_dir.mkdir(mode=0o700)
    stale = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    stale.bind(str(sidecar(socket_dir, "sock")))
    stale.close()  # the file stays, nobody listens
    browser = native.NativeBrowser(OPTIONS)
    assert request(socket_dir, b'{"action":"x"}\n') == refusal("x")
    del browser


def test_socket_path_too_long(native, socket_dir, monkeypatch, tmp_path):
    deep = tmp_path / ("d" * 100)
    monkeypatch.setenv("CORVANE_SOCKET_DIR", str(deep))
    with pytest.raises(RuntimeError, match=r"^failed to bind dashboard control socket '.*/s1\.sock': the path is "
                                           r"\d+ bytes long, more than the 107 a Unix socket address holds$"):
        native.NativeBrowser(OPTIONS)
    assert list(deep.iterdir()) == []


@pytest.mark.parametrize("cli_version, variable, expected", [
    ("  1.2.3 ", None, "1.2.3"),
    ("   ", " 9.9 ", "9.9"),
    ("   ", None, "0.38.1"),
    (None, "  ", "0.38.1"),
])
def test_version_text(native, socket_dir, monkeypatch, cli_version, variable, expected):
    if variable is not None:
        monkeypatch.setenv("CORVANE_DASHBOARD_CLI_VERSION", variable)
    config = {"port": 0} if cli_version is None else {"cli_version": cli_version}
    browser = native.NativeBrowser(json.dumps({"session": "s1", "dashboard": config}))
    assert sidecar(socket_dir, "version").read_text() == expected
    del browser


def test_namespace_moves_the_files(native, socket_dir, monkeypatch):
    monkeypatch.setenv("CORVANE_NAMESPACE", "other")  # the option alone counts
    browser = native.NativeBrowser('{"session":"s1","namespace":"Team A","dashboard":true}')
    directory = socket_dir / "namespaces" / "team-a" / "run"
    assert sidecar(directory, "engine").read_text() == "chrome"
    assert not (socket_dir / "s1.sock").exists()
    del browser
    assert list(directory.iterdir()) == []


def test_close_takes_the_dashboard_down(owner, socket_dir):
    watchdog = int(sidecar(socket_dir, "pid").read_text())
    assert run(owner, {"id": "c", "action": "close"})["success"]
    assert list(socket_dir.iterdir()) == []
    assert not alive(watchdog)
    assert run(owner, {"action": "session_info"})["success"]


def test_drop_stops_everything(native, socket_dir):
    def counts():
        return len(os.listdir("/proc/self/task")), len(os.listdir("/proc/self/fd"))

    native.NativeBrowser(OPTIONS)  # one full cycle first, so lazy set-up is counted
    gc.collect()
    threads, fds = counts()
    for _ in range(5):
        browser = native.NativeBrowser(OPTIONS)
        watchdog = int(sidecar(socket_dir, "pid").read_text())
        del browser
        assert list(socket_dir.iterdir()) == []
        assert not pathlib.Path(f"/proc/{watchdog}").exists()  # killed and reaped
    assert wait_until(lambda: counts() == (threads, fds), 5)


def test_watchdog_removes_files_when_owner_is_killed(socket_dir):
    script = textwrap.dedent(f"""
        import sys, time
        sys.path.insert(0, {str(ROOT / 'python')!r})
        from corvane import _native
        kept = _native.NativeBrowser({OPTIONS!r})
        print("ready", flush=True)
        time.sleep(60)
    """)
    child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, text=True)
    try:
        ready, _, _ = select.select([child.stdout], [], [], 30)
        assert ready and child.stdout.readline().strip() == "ready"
        watchdog = int(sidecar(socket_dir, "pid").read_text())
        assert sidecar(socket_dir, "sock").exists()
        child.send_signal(signal.SIGKILL)
        child.wait(timeout=10)
        # Bounded, not timed: on a loaded machine the watchdog's wake-up can lag.
        assert wait_until(lambda: not socket_dir.exists() or not list(socket_dir.iterdir()), 5)
        assert wait_until(lambda: not alive(watchdog), 5)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait(timeout=10)
