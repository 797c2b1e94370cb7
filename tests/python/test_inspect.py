"""The `inspect` command's DevTools proxy against the local Chromium: its
redirect to the browser's own frontend page, the frontend's WebSocket beside
the engine's commands, its refusals, and its lifetime."""

import base64
import json
import os
import pathlib
import re
import socket
import threading
import urllib.parse

import pytest

from conftest import run, wait_until
from raw_cdp import RawCdp

STUBS = pathlib.Path(__file__).resolve().parents[1] / "support" / "stubs"
NOT_FOUND = b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
FORBIDDEN = b"HTTP/1.1 403 Forbidden\r\n"


def ok(response):
    assert response["success"], response
    return response["data"]


@pytest.fixture
def opener(tmp_path, monkeypatch):
    """The stub URL opener on PATH; returns what it was handed, line by line."""
    log = tmp_path / "opened"
    monkeypatch.setenv("PATH", f"{STUBS}:{os.environ['PATH']}")
    monkeypatch.setenv("XDG_OPEN_STUB_LOG", str(log))
    return lambda: log.read_text().splitlines() if log.exists() else []


def http(port, request):
    with socket.create_connection(("127.0.0.1", port), timeout=5) as sock:
        sock.sendall(request)
        answer = b""
        while chunk := sock.recv(65536):
            answer += chunk
        return answer


def port_of(url):
    return urllib.parse.urlparse(url).port


def browser_host_port(browser):
    return urllib.parse.urlparse(ok(run(browser, {"action": "cdp_url"}))["cdpUrl"]).netloc


def ws_path(port):
    answer = http(port, b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").decode()
    location = re.search(r"^Location: (.*)\r$", answer, re.M).group(1)
    return "/" + location.split(f"ws=127.0.0.1:{port}/", 1)[1]


class Frontend(RawCdp):
    """A DevTools frontend on the proxy: the frontend page's origin unless told otherwise."""

    def __init__(self, port, path, origin=None, host=None):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        key = base64.b64encode(os.urandom(16)).decode()
        lines = [f"GET {path} HTTP/1.1", f"Host: {host or f'127.0.0.1:{port}'}", "Upgrade: websocket",
                 "Connection: Upgrade", f"Sec-WebSocket-Key: {key}", "Sec-WebSocket-Version: 13"]
        if origin:
            lines.append(f"Origin: {origin}")
        self.sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(1)
            if not chunk:
                break
            head += chunk
        self.head = head
        self.next_id = 1

    def ask(self, message):
        """The reply to `message`; events of the frontend's session before it are skipped."""
        self._write_message(json.dumps(message))
        while True:
            received = json.loads(self._read_message())
            assert "sessionId" not in received, received
            if received.get("id") == message["id"]:
                return received


def open_frontend(browser, url):
    port = port_of(url)
    frontend = Frontend(port, ws_path(port), origin=f"http://{browser_host_port(browser)}")
    assert frontend.head.startswith(b"HTTP/1.1 101"), frontend.head
    return frontend


def refuses(port):
    with socket.socket() as probe:
        probe.settimeout(5)
        return probe.connect_ex(("127.0.0.1", port)) != 0


def test_inspect_opens_the_proxy_root_and_redirects_to_the_frontend(launched, opener):
    data = ok(run(launched, {"action": "inspect"}))
    assert data["opened"] is True
    assert re.fullmatch(r"http://127\.0\.0\.1:\d+", data["url"])
    assert wait_until(lambda: opener() == [data["url"]], 5), opener()
    port = port_of(data["url"])

    answer = http(port, f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
    head, body = answer.split(b"\r\n\r\n", 1)
    lines = head.decode().split("\r\n")
    assert lines[0] == "HTTP/1.1 302 Found"
    headers = dict(line.split(": ", 1) for line in lines[1:])
    location = headers["Location"]
    token = location.rsplit("/ws/", 1)[1]
    assert re.fullmatch(r"[0-9a-f]{32}", token)
    assert location == (f"http://{browser_host_port(launched)}/devtools/devtools_app.html"
                        f"?ws=127.0.0.1:{port}/ws/{token}")
    assert int(headers["Content-Length"]) == len(body), "one answer, and only it"
    assert body.decode().count(location) == 2

    for request in (b"GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                    b"GET /?a=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                    b"HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                    b"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n"):
        assert http(port, request) == NOT_FOUND, request
    assert http(port, f"GET / HTTP/1.1\r\nHost: evil.example:{port}\r\n\r\n".encode()).startswith(FORBIDDEN)


def test_frontend_talks_to_the_tab_beside_the_engine(launched, opener):
    url = ok(run(launched, {"action": "inspect"}))["url"]
    frontend = open_frontend(launched, url)
    reply = frontend.ask({"id": 1, "method": "Runtime.evaluate", "params": {"expression": "1+1"}})
    assert reply == {"id": 1, "result": {"result": {"type": "number", "value": 2, "description": "2"}}}

    # Frontend ids 2..201 in flight while the engine runs its own commands.
    failures = []
    done = threading.Event()

    def engine_loop():
        n = 0
        while not done.is_set():
            n += 1
            value = run(launched, {"action": "evaluate", "script": f"{n} + 1"})
            if value.get("data", {}).get("result") != n + 1:
                failures.append(value)
            title = run(launched, {"action": "title"})
            if not title["success"]:
                failures.append(title)

    engine = threading.Thread(target=engine_loop)
    engine.start()
    try:
        ids = range(2, 202)
        for i in ids:
            frontend._write_message(json.dumps(
                {"id": i, "method": "Runtime.evaluate", "params": {"expression": f"{i} * 3"}}))
        answers = {}
        while len(answers) < len(ids):
            message = json.loads(frontend._read_message())
            assert "sessionId" not in message and "id" in message, message
            answers[message["id"]] = message["result"]["result"]["value"]
    finally:
        done.set()
        engine.join(30)
    assert answers == {i: i * 3 for i in ids}
    assert not failures, failures[:3]

    # A frame that is no JSON leaves the relay working.
    frontend._write_message("not json")
    after = frontend.ask({"id": 500, "method": "Runtime.evaluate", "params": {"expression": "7"}})
    assert after["id"] == 500 and after["result"]["result"]["value"] == 7
    frontend.close()


def test_engine_keeps_its_page_after_a_frontend_left(launched, opener):
    ok(run(launched, {"action": "setcontent",
                      "html": "<button onclick=\"document.title='clicked'\">Go</button>"}))
    tabs = ok(run(launched, {"action": "tab_list"}))
    frontend = open_frontend(launched, ok(run(launched, {"action": "inspect"}))["url"])
    assert frontend.ask({"id": 1, "method": "Runtime.enable"}) == {"id": 1, "result": {}}
    frontend.close()
    ok(run(launched, {"action": "evaluate", "script": "1"}))  # the drain sees attach and detach
    ok(run(launched, {"action": "click", "selector": "button"}))
    assert ok(run(launched, {"action": "title"}))["title"] == "clicked"
    assert "Go" in ok(run(launched, {"action": "snapshot"}))["snapshot"]
    # The same one tab, showing the title the click gave it.
    for tab in tabs["tabs"]:
        tab["title"] = "clicked"
    assert ok(run(launched, {"action": "tab_list"})) == tabs


@pytest.mark.parametrize("change", ["origin", "token", "host"])
def test_foreign_requests_are_refused(launched, opener, change):
    url = ok(run(launched, {"action": "inspect"}))["url"]
    port = port_of(url)
    path, origin, host = ws_path(port), f"http://{browser_host_port(launched)}", None
    if change == "origin":
        origin = "http://evil.example"
    elif change == "token":
        path = path[:-1] + ("0" if path[-1] != "0" else "1")
    else:
        host = f"evil.example:{port}"
    frontend = Frontend(port, path, origin=origin, host=host)
    assert frontend.head.startswith(FORBIDDEN), frontend.head
    frontend.close()


def test_second_inspect_moves_the_port_and_close_stops_it(launched, opener):
    first_url = ok(run(launched, {"action": "inspect"}))["url"]
    frontend = open_frontend(launched, first_url)
    second_url = ok(run(launched, {"action": "inspect"}))["url"]
    assert port_of(second_url) != port_of(first_url)
    assert refuses(port_of(first_url))
    reply = frontend.ask({"id": 3, "method": "Runtime.evaluate", "params": {"expression": "'still'"}})
    assert reply["result"]["result"]["value"] == "still"
    frontend.close()

    ok(run(launched, {"action": "close"}))
    assert refuses(port_of(second_url))

