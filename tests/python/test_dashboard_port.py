"""The dashboard port against a real Chromium: the stream commands and their
stream file, the binding's dashboard option, the HTTP API byte for byte and
the session list across processes."""

import asyncio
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
import websockets

import fixture_pages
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
    preflight = http(port, b"OPTIONS /api/tabs HTTP/1.1")
    assert preflight == (b"HTTP/1.1 204 No Content\r\n" + LOCAL_CORS +
                         b"Access-Control-Max-Age: 86400\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
    assert http(port, b"POST /api/sessions HTTP/1.1", body=b"") == answer(
        b"400 Bad Request",
        b'{"error":"Session creation is not available from the pycorvane SDK stream server","success":false}',
        LOCAL_CORS)
    assert http(port, b"GET /index.html HTTP/1.1") == answer(
        b"404 Not Found", b'{"error":"Dashboard assets are not embedded in pycorvane","success":false}', LOCAL_CORS)
    assert http(port, b"POST /api/sessions HTTP/1.1") == answer(
        b"413 Payload Too Large", b'{"error":"Request body too large"}', LOCAL_CORS, b"application/json")
    allowed = http(port, b"GET /api/status HTTP/1.1", b"Origin: http://localhost:%d\r\n" % port)
    assert b"Access-Control-Allow-Origin: http://localhost:%d\r\n" % port in allowed
    for origin in (b"http://evil.example", b"http://localhost:3000", b"null"):
        refused = http(port, b"GET /api/status HTTP/1.1", b"Origin: " + origin + b"\r\n")
        assert refused == answer(b"403 Forbidden", b'{"error":"Origin not allowed","success":false}', b""), origin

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

    # A closed browser takes the command's screencast with it.
    assert run(browser, {"action": "screencast_start"})["success"]
    assert run(browser, {"action": "close"})["success"]
    assert own(run(browser, {"action": "stream_status"}))["screencasting"] is False
    assert run(browser, {"action": "screencast_stop"})["error"] == "No screencast active"


PROBE = """(async () => {
  const out = {};
  try { out.tabs = (await fetch('http://127.0.0.1:%(port)d/api/tabs')).status; } catch (e) { out.tabs = 'blocked'; }
  out.ws = await new Promise(done => {
    const ws = new WebSocket('ws://127.0.0.1:%(port)d/');
    ws.onopen = () => { ws.close(); done('open'); };
    ws.onerror = () => done('refused');
  });
  return JSON.stringify(out);
})()"""


def test_a_page_of_another_loopback_port_can_neither_read_nor_connect(browser, socket_dir):
    pages = fixture_pages.PageServer({"/": "<p>local dev server</p>"})
    try:
        port = run(browser, {"action": "stream_enable"})["data"]["port"]
        assert run(browser, launch_command())["success"]
        for host in ("localhost", "127.0.0.1"):
            assert run(browser, {"action": "navigate", "url": pages.url("/", host)})["success"]
            probed = run(browser, {"action": "evaluate", "script": PROBE % {"port": port}})
            assert json.loads(own(probed)["result"]) == {"tabs": "blocked", "ws": "refused"}, host
        # The port's own origin still reads and connects.
        assert run(browser, {"action": "navigate", "url": f"http://127.0.0.1:{port}/"})["success"]
        probed = run(browser, {"action": "evaluate", "script": PROBE % {"port": port}})
        assert json.loads(own(probed)["result"]) == {"tabs": 200, "ws": "open"}
    finally:
        pages.server.shutdown()


UPGRADE = (b"GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
BAD_FRAMES = {
    "unmasked": b"\x81\x05hello",
    "oversize": b"\x82\xff" + (1 << 40).to_bytes(8, "big") + b"\x01\x02\x03\x04",
    "fragmented control": b"\x09\x80\x01\x02\x03\x04",
}


def upgraded(port, first=b""):
    """A dashboard client on a raw socket, `first` sent right behind the upgrade."""
    client = socket.create_connection(("127.0.0.1", port), timeout=10)
    client.sendall(UPGRADE % port + first)
    return client


@pytest.mark.parametrize("frame", BAD_FRAMES)
def test_a_client_that_breaks_the_protocol_holds_up_no_command(browser, socket_dir, frame):
    port = run(browser, {"action": "stream_enable"})["data"]["port"]
    assert run(browser, launch_command())["success"]
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    clients = []
    try:
        for attempt in range(4):
            # Behind the upgrade in one write, and from a real client once it is connected.
            clients.append(upgraded(port, BAD_FRAMES[frame]))
            peer = loop.run_until_complete(websockets.connect(f"ws://127.0.0.1:{port}/", ping_interval=None))
            peer.transport.write(BAD_FRAMES[frame])
            loop.run_until_complete(asyncio.sleep(0.01))
            clients.append(peer)
            answer = run(browser, {"action": "tab_list", "_timeoutMs": 15000})
            assert answer["success"], (attempt, answer)
    finally:
        for client in clients:
            if isinstance(client, socket.socket):
                client.close()
            else:
                client.transport.abort()
        loop.close()
        asyncio.set_event_loop(None)


def test_stream_disable_and_a_drop_with_two_clients(browser, socket_dir):
    port = run(browser, {"action": "stream_enable"})["data"]["port"]
    first, second = upgraded(port), upgraded(port)
    first.recv(4096)
    first.close()  # one that left, one still there
    second.recv(4096)
    disabled = run(browser, {"action": "stream_disable", "_timeoutMs": 15000})
    assert disabled["success"], disabled
    second.close()

    script = textwrap.dedent(f"""
        import gc, sys
        sys.path.insert(0, {str(ROOT / 'python')!r})
        from corvane import _native
        owner = _native.NativeBrowser('{{"session":"s3","dashboard":{{"port":0}}}}')
        print(flush=True)
        sys.stdin.readline()
        del owner
        gc.collect()
        print("dropped", flush=True)
    """)
    child = subprocess.Popen([sys.executable, "-c", script], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        ready, _, _ = select.select([child.stdout], [], [], 30)
        assert ready
        child.stdout.readline()
        other = stream_port(socket_dir, "s3")
        clients = [upgraded(other), upgraded(other)]
        for client in clients:
            client.recv(4096)
        child.stdin.write("\n")
        child.stdin.flush()
        ready, _, _ = select.select([child.stdout], [], [], 30)
        assert ready and child.stdout.readline() == "dropped\n"
        for client in clients:
            client.close()
    finally:
        if child.poll() is None:
            child.kill()
        child.wait(timeout=10)


def test_the_stream_side_files_go_with_their_server(browser, socket_dir):
    # A pid file left by an owner that is gone counts as none.
    gone = subprocess.Popen(["true"])
    gone.wait()
    socket_dir.mkdir(parents=True, exist_ok=True)
    (socket_dir / "default.pid").write_text(str(gone.pid))
    port = run(browser, {"action": "stream_enable"})["data"]["port"]
    sessions = json.loads(split(http(port, b"GET /api/sessions HTTP/1.1"))[2])
    assert [(entry["session"], entry["port"]) for entry in sessions] == [("default", port)]
    assert (socket_dir / "default.stream").exists()
    assert run(browser, {"action": "stream_disable"})["success"]

    # A provider browser's file goes with its close.
    assert run(browser, launch_command())["success"]
    (socket_dir / "default.provider").write_text("kernel")
    assert run(browser, {"action": "close"})["success"]
    assert not (socket_dir / "default.provider").exists()

    # Dropped or killed without stream_disable: the files go all the same.
    script = textwrap.dedent(f"""
        import gc, sys
        sys.path.insert(0, {str(ROOT / 'python')!r})
        from corvane import _native
        owner = _native.NativeBrowser('{{"session":"s4"}}')
        print(owner.execute_json('{{"action":"stream_enable"}}'), flush=True)
        if sys.stdin.readline() == "drop\\n":
            del owner
            gc.collect()
            print("dropped", flush=True)
        sys.stdin.readline()
    """)
    for ending in ("drop", "kill"):
        child = subprocess.Popen([sys.executable, "-c", script], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 text=True)
        try:
            ready, _, _ = select.select([child.stdout], [], [], 30)
            assert ready and json.loads(child.stdout.readline())["success"]
            assert (socket_dir / "s4.pid").read_text() == str(child.pid)
            assert (socket_dir / "s4.stream").exists()
            if ending == "drop":
                child.stdin.write("drop\n")
                child.stdin.flush()
                assert child.stdout.readline() == "dropped\n"
            else:
                child.send_signal(signal.SIGKILL)
                child.wait(timeout=10)
            for kind in ("pid", "stream"):
                assert wait_until(lambda: not (socket_dir / f"s4.{kind}").exists(), 10), (ending, kind)
        finally:
            if child.poll() is None:
                child.kill()
            child.wait(timeout=10)
