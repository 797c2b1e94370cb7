"""The dashboard port against a real Chromium: the stream commands and their
stream file, the binding's dashboard option, the HTTP API byte for byte and
the session list across processes."""

import gc
import json
import select
import signal
import socket
import subprocess
import sys
import textwrap
import time

import pytest

from conftest import ROOT, launch_command, run, wait_until

FORBIDDEN = b'{"error":"Origin or Referer does not match Host header.","success":false}'
REFUSAL = ("Session 's1' is owned by pycorvane and is observable-only in the dashboard. "
           "Use the Python Browser object for control commands")


@pytest.fixture
def socket_dir(tmp_path, monkeypatch):
    directory = tmp_path / "run"
    monkeypatch.setenv("CORVANE_SOCKET_DIR", str(directory))
    monkeypatch.delenv("CORVANE_NAMESPACE", raising=False)
    monkeypatch.delenv("CORVANE_SESSION", raising=False)
    monkeypatch.delenv("AI_GATEWAY_API_KEY", raising=False)
    return directory


@pytest.fixture
def dashboard(native, socket_dir):
    owner = native.NativeBrowser('{"session":"s1","dashboard":{"port":0}}')
    yield owner
    del owner
    gc.collect()


def exchange(port, *parts, gap=0.0):
    """The whole answer to `parts` sent `gap` seconds apart (bounded)."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as client:
        for index, part in enumerate(parts):
            if index:
                time.sleep(gap)
            client.sendall(part)
        answer = b""
        while chunk := client.recv(65536):
            answer += chunk
    return answer


def http(port, line, headers=b"", body=None, host=None):
    host = host if host is not None else f"127.0.0.1:{port}".encode()
    head = line + b"\r\nHost: " + host + b"\r\n" + headers
    if body is not None:
        head += b"Content-Length: %d\r\n" % len(body)
    return exchange(port, head + b"\r\n" + (body or b""))


def split(answer):
    head, _, body = answer.partition(b"\r\n\r\n")
    lines = head.split(b"\r\n")
    return lines[0], lines[1:], body


def answer(status, body, cors, content_type=b"application/json; charset=utf-8"):
    return (b"HTTP/1.1 " + status + b"\r\nContent-Type: " + content_type + b"\r\nContent-Length: %d\r\n"
            b"Connection: close\r\n" % len(body) + cors + b"\r\n" + body)


LOCAL_CORS = (b"Access-Control-Allow-Origin: http://localhost\r\nAccess-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
              b"Access-Control-Allow-Headers: Content-Type\r\n")


def own(response):
    """The handler's data, without what the dispatcher adds to every answer."""
    data = dict(response["data"])
    for added in ("lifecycle", "refGeneration", "targetId"):
        data.pop(added, None)
    return data


def stream_port(directory, session):
    return int((directory / f"{session}.stream").read_text())


def test_stream_commands(browser, socket_dir):
    enabled = json.loads(browser.execute_json('{"id":"1","action":"stream_enable"}'))
    port = enabled["data"]["port"]
    assert enabled["id"] == "1" and enabled["success"] is True
    assert json.dumps(own(enabled), separators=(",", ":")) == \
        '{"connected":false,"enabled":true,"port":%d,"screencasting":false}' % port
    assert (socket_dir / "default.stream").read_bytes() == str(port).encode()
    again = run(browser, {"action": "stream_enable", "port": port + 1})
    assert again["error"] == "Streaming is already enabled for this session"

    assert run(browser, launch_command())["success"]
    status = own(run(browser, {"action": "stream_status"}))
    assert status == {"connected": True, "enabled": True, "port": port, "screencasting": False}
    assert (socket_dir / "default.engine").exists()

    assert own(run(browser, {"action": "stream_disable"})) == {"disabled": True}
    for kind in ("stream", "engine", "provider", "pid"):
        assert not (socket_dir / f"default.{kind}").exists(), kind
    assert own(run(browser, {"action": "stream_status"})) == \
        {"connected": True, "enabled": False, "port": None, "screencasting": False}
    enabled = run(browser, {"action": "stream_enable"})
    assert enabled["success"], enabled
    assert stream_port(socket_dir, "default") == enabled["data"]["port"]


def test_port_forms(browser, socket_dir):
    refused = run(browser, {"action": "stream_enable", "port": 65536})
    assert refused["error"] == "Invalid stream port '65536': expected 0-65535"
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        busy = taken.getsockname()[1]
        refused = run(browser, {"action": "stream_enable", "port": busy})
        assert refused["error"].startswith("Failed to bind stream server: "), refused
        assert not (socket_dir / "default.stream").exists()
    for port in (0, -5, 8080.5, "8080", None):
        enabled = run(browser, {"action": "stream_enable", "port": port})
        assert enabled["success"], (port, enabled)
        assert enabled["data"]["port"] > 0
        assert stream_port(socket_dir, "default") == enabled["data"]["port"]
        assert run(browser, {"action": "stream_disable"})["success"]


def test_dashboard_option_starts_the_server(native, socket_dir, capfd):
    owner = native.NativeBrowser('{"session":"s1","dashboard":{"port":0}}')
    try:
        assert "Warning" not in capfd.readouterr().err
        port = stream_port(socket_dir, "s1")
        assert http(port, b"GET /api/status HTTP/1.1") == answer(b"200 OK", b'{"engine":"chrome"}', LOCAL_CORS)
        assert run(owner, {"action": "stream_status"})["data"]["port"] == port
    finally:
        del owner
        gc.collect()
    assert not (socket_dir / "s1.stream").exists()


def test_http_api(dashboard, socket_dir):
    port = stream_port(socket_dir, "s1")
    assert run(dashboard, launch_command())["success"]
    tabs = run(dashboard, {"action": "tab_list"})["data"]["tabs"]
    status, headers, body = split(http(port, b"GET /api/tabs HTTP/1.1"))
    assert status == b"HTTP/1.1 200 OK"
    listed = json.loads(body)
    assert [tab["targetId"] for tab in listed] == [tab["targetId"] for tab in tabs]
    assert body == json.dumps(listed, separators=(",", ":"), sort_keys=True, ensure_ascii=False).encode()

    # The same-origin rule, the relay to the dashboard's own control socket.
    assert http(port, b"POST /api/command HTTP/1.1", body=b'{"action":"snapshot"}') == \
        answer(b"403 Forbidden", FORBIDDEN, b"")
    origin = b"http://127.0.0.1:%d" % port
    relayed = http(port, b"POST /api/command HTTP/1.1", b"Origin: " + origin + b"\r\n", b'{"action":"snapshot"}')
    status, headers, body = split(relayed)
    assert status == b"HTTP/1.1 200 OK"
    assert b"Access-Control-Allow-Origin: " + origin in headers and b"Vary: Origin" in headers
    assert json.loads(body) == {"data": {"action": "snapshot", "observable_only": True}, "error": REFUSAL,
                                "success": False}

    # Preflight, 400, 404 and 413; no wildcard and no foreign origin anywhere.
    preflight = http(port, b"OPTIONS /api/tabs HTTP/1.1", b"Origin: http://evil.example\r\n")
    assert preflight == (b"HTTP/1.1 204 No Content\r\n" + LOCAL_CORS +
                         b"Access-Control-Max-Age: 86400\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
    assert http(port, b"POST /api/sessions HTTP/1.1", body=b"") == answer(
        b"400 Bad Request",
        b'{"error":"Session creation is not available from the pycorvane SDK stream server","success":false}',
        LOCAL_CORS)
    assert http(port, b"GET /index.html HTTP/1.1", b"Origin: http://evil.example\r\n") == answer(
        b"404 Not Found", b'{"error":"Dashboard assets are not embedded in pycorvane","success":false}', LOCAL_CORS)
    assert http(port, b"POST /api/sessions HTTP/1.1") == answer(
        b"413 Payload Too Large", b'{"error":"Request body too large"}', LOCAL_CORS, b"application/json")
    allowed = http(port, b"GET /api/status HTTP/1.1", b"Origin: http://localhost:3000\r\n")
    assert b"Access-Control-Allow-Origin: http://localhost:3000\r\n" in allowed

    # A head in two parts, a foreign Host.
    assert exchange(port, b"GET /api/st", b"atus HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", gap=0.1) == \
        answer(b"200 OK", b'{"engine":"chrome"}', LOCAL_CORS)
    refused = http(port, b"GET /api/status HTTP/1.1", host=b"evil.example:%d" % port)
    assert split(refused)[0] == b"HTTP/1.1 403 Forbidden"
    assert b"engine" not in refused


def test_sessions_across_processes(dashboard, socket_dir):
    script = textwrap.dedent(f"""
        import json, sys, time
        sys.path.insert(0, {str(ROOT / 'python')!r})
        from corvane import _native
        kept = _native.NativeBrowser('{{"session":"s2"}}')
        print(kept.execute_json('{{"action":"stream_enable"}}'), flush=True)
        time.sleep(60)
    """)
    child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, text=True)
    try:
        ready, _, _ = select.select([child.stdout], [], [], 30)
        assert ready
        other = json.loads(child.stdout.readline())["data"]["port"]
        port = stream_port(socket_dir, "s1")
        status, _, body = split(http(port, b"GET /api/sessions HTTP/1.1"))
        assert status == b"HTTP/1.1 200 OK"
        listed = sorted(json.loads(body), key=lambda entry: entry["session"])
        assert listed == [{"engine": "chrome", "port": port, "session": "s1"},
                          {"engine": "chrome", "port": other, "session": "s2"}]
        assert (socket_dir / "s2.pid").read_text() == str(child.pid)

        # The other session has no control socket.
        origin = b"Origin: http://127.0.0.1:%d\r\n" % other
        relayed = http(other, b"POST /api/command HTTP/1.1", origin, b'{"action":"snapshot"}')
        status, _, body = split(relayed)
        assert status == b"HTTP/1.1 502 Bad Gateway"
        assert json.loads(body)["error"].startswith("Failed to connect to daemon: ")

        child.send_signal(signal.SIGKILL)
        child.wait(timeout=10)
        sessions = json.loads(split(http(port, b"GET /api/sessions HTTP/1.1"))[2])
        assert [entry["session"] for entry in sessions] == ["s1"]
        assert not (socket_dir / "s2.stream").exists()
    finally:
        if child.poll() is None:
            child.kill()
            child.wait(timeout=10)


def test_screencast_commands(browser, socket_dir):
    assert run(browser, {"action": "screencast_stop"})["error"] == "No screencast active"
    assert own(run(browser, {"action": "screencast_start"})) == {"started": True}
    assert run(browser, {"action": "screencast_start"})["error"] == "Screencast already active"
    assert run(browser, {"action": "stream_enable"})["data"]["screencasting"] is True
    assert wait_until(lambda: run(browser, {"action": "stream_status"})["data"]["screencasting"], 2)
    assert own(run(browser, {"action": "screencast_stop"})) == {"stopped": True}
    assert run(browser, {"action": "screencast_stop"})["error"] == "No screencast active"
    assert run(browser, {"action": "stream_status"})["data"]["screencasting"] is False
