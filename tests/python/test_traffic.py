"""Request tracking, HAR capture and the console and page-error logs against
the local Chromium: a page that loads HTML, JSON, a PNG, a 404, a redirect, a
late response (headers at once, body a second later), a 3 MB JSON body, a
POST, a gzip body, a response that sets two cookies and a request that sends
them back, and a request that fails; the same answers from a second server
that marks each one no-store; HAR files checked with npm's har-validator."""

import base64
import contextlib
import http.server
import json
import os
import socket
import stat
import struct
import subprocess
import threading
import gzip
import time
import zlib

import pytest

from conftest import ROOT, limit, run, wait_until
from page_fixtures import ok

LATE_SECONDS = 1.0
VALIDATOR = ROOT / "tests" / "support" / "validate_har.js"


def png_bytes():
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    pixels = zlib.compress(b"\x00\xff\x00\x00")  # one red pixel
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", pixels) + chunk(b"IEND", b""))


PNG = png_bytes()
BIG_JSON = json.dumps({"items": ["x" * 1000] * 3000}).encode()  # about 3 MB
PLAIN = b"a" * 2000
GZIPPED = gzip.compress(PLAIN)
SET_COOKIES = ["flavour=oat; Path=/", "size=large; Path=/; HttpOnly"]
COOKIE_BODY = b"8 bytes!"


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# The page's requests besides itself, each awaited, in this order; the page
# sets window.done when all have settled.
def traffic_page(refused):
    return f"""<!doctype html><title>Traffic</title><link rel="icon" href="data:,">
<img id="pic" src="/pic.png">
<script>
const loads = [
  fetch('/api/data?a=1&b=x+y%21').then(r => r.json()),
  fetch('/missing'),
  fetch('/redirect').then(r => r.text()),
  fetch('/api/late').then(r => r.text()),
  fetch('/big.json').then(r => r.text()),
  fetch('/api/post', {{method: 'POST', headers: {{'Content-Type': 'application/json'}}, body: '{{"q":1}}'}}),
  new Promise(done => {{ const x = new XMLHttpRequest(); x.onloadend = done; x.open('GET', '/api/xhr'); x.send(); }}),
  fetch('http://127.0.0.1:{refused}/refused').catch(e => e),
  fetch('/gz').then(r => r.text()),
  fetch('/set-cookies').then(r => r.text()).then(() => fetch('/cookie-echo')).then(r => r.text()),
  new Promise(done => {{ const img = document.getElementById('pic'); img.complete ? done() : img.onload = done; }}),
];
Promise.all(loads).then(() => {{ window.done = true; }});
</script>"""


# Requests of one load of the page, the redirect counted per hop.
PAGE_REQUESTS = 14


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):  # noqa: N802
        path = self.path.split("?")[0]
        if path == "/traffic":
            self.answer(200, "text/html; charset=utf-8", traffic_page(self.server.refused).encode())
        elif path in ("/api/data", "/api/xhr"):
            self.answer(200, "application/json", json.dumps({"path": self.path}).encode())
        elif path == "/pic.png":
            self.answer(200, "image/png", PNG)
        elif path == "/big.json":
            self.answer(200, "application/json", BIG_JSON)
        elif path == "/gz":
            self.answer(200, "text/plain", GZIPPED, [("Content-Encoding", "gzip")])
        elif path == "/set-cookies":
            self.answer(200, "text/plain", COOKIE_BODY, [("Set-Cookie", c) for c in SET_COOKIES])
        elif path == "/cookie-echo":
            self.answer(200, "text/plain", self.headers.get("Cookie", "").encode())
        elif path == "/redirect":
            self.send_response(302)
            self.send_header("Location", "/api/data?via=redirect")
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif path == "/api/late":
            body = b'{"late": true}'
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.flush()
            time.sleep(LATE_SECONDS)
            self.wfile.write(body)
        else:
            self.answer(404, "text/plain", b"not here")

    def do_POST(self):  # noqa: N802
        data = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.answer(200, "application/json", data)

    def answer(self, status, kind, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class NoStoreHandler(Handler):
    """The same answers, each one that the browser may not store."""

    def end_headers(self):
        self.send_header("Cache-Control", "no-store")
        super().end_headers()


@contextlib.contextmanager
def served(handler):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    server.refused = closed_port()
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{server.server_address[1]}"
    server.shutdown()
    server.server_close()


@pytest.fixture(scope="module")
def site():
    with served(Handler) as address:
        yield address


@pytest.fixture(scope="module")
def no_store_site():
    with served(NoStoreHandler) as address:
        yield address


@pytest.fixture(scope="module")
def browser(native):
    b = native.NativeBrowser()
    yield b
    del b


def error(response):
    assert not response["success"], response
    return response["error"]


def load_traffic(browser, site):
    """Loads the page and waits until every one of its requests settled."""
    ok(run(browser, {"action": "navigate", "url": f"{site}/traffic"}))
    ok(run(browser, {"action": "waitforfunction", "expression": "window.done === true", "timeout": 10000}))


def validate(path):
    checked = subprocess.run(["node", str(VALIDATOR), str(path)], capture_output=True, text=True, timeout=60)
    assert checked.returncode == 0, checked.stdout + checked.stderr


# ---- requests, request_detail, responsebody ---------------------------------

@pytest.fixture(scope="module")
def tracked(browser, site):
    """The request log after one load of the page: url path -> records."""
    ok(run(browser, {"action": "requests"}))  # turns tracking on
    ok(run(browser, {"action": "requests", "clear": True}))
    load_traffic(browser, site)
    # The late body's status came with its headers; the drain has seen all.
    assert wait_until(lambda: len(ok(run(browser, {"action": "requests"}))["requests"]) >= PAGE_REQUESTS, 10)
    return ok(run(browser, {"action": "requests"}))["requests"]


def path_of(url):
    rest = url.split("://", 1)[1]
    return "/" + rest.split("/", 1)[1] if "/" in rest else "/"


def test_requests_lists_every_request_of_the_page(tracked):
    paths = [path_of(r["url"]) for r in tracked]
    for path in ["/traffic", "/pic.png", "/api/data?a=1&b=x+y%21", "/missing", "/redirect",
                 "/api/data?via=redirect", "/api/late", "/big.json", "/api/post", "/api/xhr", "/refused",
                 "/gz", "/set-cookies", "/cookie-echo"]:
        assert path in paths, paths
    record = next(r for r in tracked if path_of(r["url"]) == "/api/post")
    assert record["method"] == "POST" and record["postData"] == '{"q":1}'
    assert record["status"] == 200 and record["mimeType"] == "application/json"
    assert record["resourceType"] == "Fetch" and record["timestamp"] > 0
    assert isinstance(record["headers"], dict) and isinstance(record["responseHeaders"], dict)
    failed = next(r for r in tracked if path_of(r["url"]) == "/refused")
    assert "status" not in failed and "responseHeaders" not in failed


@pytest.mark.parametrize("filters, paths", [
    ({"status": "4xx"}, ["/missing"]),
    ({"status": "404"}, ["/missing"]),
    ({"status": "300-399"}, []),  # a redirect's first hop gets no response of its own
    ({"status": "-1"}, []),
    ({"status": "abc"}, []),
    ({"type": "XHR, fetch", "filter": "/api/"},
     ["/api/data?a=1&b=x+y%21", "/api/data?via=redirect", "/api/late", "/api/post", "/api/xhr"]),
    ({"method": "post"}, ["/api/post"]),
    ({"type": "image"}, ["/pic.png"]),
])
def test_requests_filters(browser, tracked, filters, paths):
    listed = ok(run(browser, {"action": "requests", **filters}))["requests"]
    assert sorted(path_of(r["url"]) for r in listed) == sorted(paths)


def test_requests_2xx_takes_the_successes_only(browser, tracked):
    listed = ok(run(browser, {"action": "requests", "status": "2xx"}))["requests"]
    assert listed and all(200 <= r["status"] <= 299 for r in listed)
    assert len(listed) == sum(1 for r in tracked if 200 <= r.get("status", 0) <= 299)


def test_request_detail_shows_the_first_hop_and_the_body(browser, tracked):
    first = next(r for r in tracked if path_of(r["url"]) == "/redirect")
    detail = ok(run(browser, {"action": "request_detail", "requestId": first["requestId"]}))
    assert path_of(detail["url"]) == "/redirect" and "status" not in detail  # the response went to the last hop
    assert json.loads(detail["responseBody"]) == {"path": "/api/data?via=redirect"}
    picture = next(r for r in tracked if path_of(r["url"]) == "/pic.png")
    detail = ok(run(browser, {"action": "request_detail", "requestId": picture["requestId"]}))
    assert detail["responseBody"] == f"[base64, {len(base64.b64encode(PNG))} chars]"
    assert error(run(browser, {"action": "request_detail", "requestId": "nope"})) == "Request not found"
    assert error(run(browser, {"action": "request_detail"})) == "Missing 'requestId' parameter"


def test_requests_clear_empties_the_log_and_tracking_goes_on(browser, site, tracked):
    assert ok(run(browser, {"action": "requests", "clear": True})) == {"cleared": True}
    assert ok(run(browser, {"action": "requests"}))["requests"] == []
    ok(run(browser, {"action": "evaluate", "script": "fetch('/api/data?after=clear').then(r => r.text())"}))
    assert wait_until(lambda: any("after=clear" in r["url"] and r.get("status") == 200
                                  for r in ok(run(browser, {"action": "requests"}))["requests"]), 10)


def test_responsebody_waits_for_a_late_body(browser, site):
    ok(run(browser, {"action": "navigate", "url": f"{site}/api/xhr"}))
    ok(run(browser, {"action": "evaluate", "script": "setTimeout(() => fetch('/api/late?q=1'), 200); true"}))
    started = time.monotonic()
    data = ok(run(browser, {"action": "responsebody", "url": "/api/late", "timeout": 5000}))
    assert time.monotonic() - started >= LATE_SECONDS  # the body, not the headers
    assert data["status"] == 200 and json.loads(data["body"]) == {"late": True}
    assert data["headers"]["Content-Type"] == "application/json"


def test_responsebody_sees_a_response_while_requests_are_tracked(browser, site):
    ok(run(browser, {"action": "navigate", "url": f"{site}/api/xhr"}))
    ok(run(browser, {"action": "requests"}))  # tracking on
    ok(run(browser, {"action": "requests", "clear": True}))
    ok(run(browser, {"action": "evaluate", "script": "setTimeout(() => fetch('/api/data?tracked=1'), 300); true"}))
    data = ok(run(browser, {"action": "responsebody", "url": "/api/data?tracked=1", "timeout": 10000}))
    assert data["status"] == 200 and json.loads(data["body"]) == {"path": "/api/data?tracked=1"}


# A body the page never reads, of a response the browser may not store, never
# ends loading; the browser still holds it once it has arrived whole (the
# late one a second after its headers).
@pytest.mark.parametrize("tracking", [False, True])
@pytest.mark.parametrize("path, body", [("/api/data?rb=1", {"path": "/api/data?rb=1"}),
                                        ("/api/late?rb=1", {"late": True})])
def test_responsebody_reads_a_no_store_body_the_page_never_reads(native, browser, no_store_site, tracking,
                                                                  path, body):
    waiting = browser if tracking else native.NativeBrowser()
    try:
        ok(run(waiting, {"action": "navigate", "url": f"{no_store_site}/api/xhr"}))
        if tracking:
            ok(run(waiting, {"action": "requests"}))
        ok(run(waiting, {"action": "evaluate", "script": f"setTimeout(() => fetch('{path}'), 300); true"}))
        data = ok(run(waiting, {"action": "responsebody", "url": path, "timeout": int(limit(10) * 1000)}))
        assert data["status"] == 200 and json.loads(data["body"]) == body
        assert data["headers"]["Cache-Control"] == "no-store"
    finally:
        if not tracking:
            run(waiting, {"action": "close"})


def test_responsebody_times_out_on_a_fragment_that_never_loads(browser, site):
    ok(run(browser, {"action": "navigate", "url": f"{site}/api/xhr"}))
    started = time.monotonic()
    message = error(run(browser, {"action": "responsebody", "url": "/never-loaded", "timeout": 700}))
    elapsed = time.monotonic() - started
    # The command's own time-out, not the dispatcher's advice for time-outs.
    assert message == "Timeout waiting for response matching '/never-loaded'"
    assert 0.7 <= elapsed < limit(5)
    assert error(run(browser, {"action": "responsebody"})) == "Missing 'url' parameter"


# ---- HAR capture ------------------------------------------------------------

def capture(browser, site, path, content=None):
    start = {"action": "har_start"}
    if content is not None:
        start["content"] = content
    assert ok(run(browser, start)) == {"started": True}
    load_traffic(browser, site)
    data = ok(run(browser, {"action": "har_stop", "path": str(path)}))
    assert data["path"] == str(path)
    return data, json.loads(path.read_text())


def entry_of(har, path):
    return next(e for e in har["log"]["entries"] if path_of(e["request"]["url"]) == path)


@pytest.mark.parametrize("content", ["all", "text"])
def test_har_file_holds_every_request_and_validates(browser, site, tmp_path, content):
    target = tmp_path / "capture.har"
    data, har = capture(browser, site, target, content)
    validate(target)
    assert stat.S_IMODE(os.stat(target).st_mode) == 0o600
    entries = har["log"]["entries"]
    assert data["requestCount"] == len(entries) >= PAGE_REQUESTS
    assert har["log"]["version"] == "1.2" and har["log"]["creator"]["name"] == "corvane"
    assert har["log"]["browser"]["name"]

    assert json.loads(entry_of(har, "/api/data?a=1&b=x+y%21")["response"]["content"]["text"]) == {
        "path": "/api/data?a=1&b=x+y%21"}
    query = entry_of(har, "/api/data?a=1&b=x+y%21")["request"]["queryString"]
    assert query == [{"name": "a", "value": "1"}, {"name": "b", "value": "x y!"}]
    picture = entry_of(har, "/pic.png")["response"]["content"]
    if content == "all":
        assert picture["encoding"] == "base64" and base64.b64decode(picture["text"]) == PNG
    else:
        assert "text" not in picture and "encoding" not in picture
    assert "text" not in entry_of(har, "/big.json")["response"]["content"]  # past 2 MiB
    late = entry_of(har, "/api/late")
    assert json.loads(late["response"]["content"]["text"]) == {"late": True}
    # Each hop has its entry, with the response that ended it.
    assert entry_of(har, "/redirect")["response"]["status"] == 302
    assert json.loads(entry_of(har, "/api/data?via=redirect")["response"]["content"]["text"]) == {
        "path": "/api/data?via=redirect"}
    assert entry_of(har, "/missing")["response"]["status"] == 404
    post = entry_of(har, "/api/post")["request"]
    assert post["postData"] == {"mimeType": "application/json", "text": '{"q":1}'} and post["bodySize"] == 7
    failed = entry_of(har, "/refused")["response"]
    assert failed["status"] == 0 and failed["statusText"].startswith("net::ERR_CONNECTION_REFUSED")
    assert failed["content"] == {"size": -1, "mimeType": "application/octet-stream"}


def headers_named(headers, name):
    return [h["value"] for h in headers if h["name"].lower() == name.lower()]


def test_har_entries_carry_the_wire_headers_cookies_redirects_and_sizes(browser, site, tmp_path):
    target = tmp_path / "wire.har"
    _, har = capture(browser, site, target)
    validate(target)
    cookies = [{"name": "flavour", "value": "oat"}, {"name": "size", "value": "large"}]
    setter = entry_of(har, "/set-cookies")["response"]
    assert setter["cookies"] == cookies
    assert headers_named(setter["headers"], "Set-Cookie") == SET_COOKIES
    echo = entry_of(har, "/cookie-echo")["request"]
    assert echo["cookies"] == cookies
    assert headers_named(echo["headers"], "Cookie") == ["flavour=oat; size=large"]
    for name in ["Host", "Accept", "Sec-Fetch-Mode", "Sec-Fetch-Dest"]:
        assert headers_named(echo["headers"], name), name

    hop = entry_of(har, "/redirect")["response"]
    assert (hop["status"], hop["statusText"]) == (302, "Found")
    assert hop["redirectURL"] == f"{site}/api/data?via=redirect"
    assert headers_named(hop["headers"], "Location") == ["/api/data?via=redirect"]
    assert hop["bodySize"] == 0 and hop["headersSize"] > 0

    # content.size: the decoded body; bodySize: the body as sent; headersSize:
    # the header block, which the body sizes leave out.
    for path, decoded, encoded in [("/set-cookies", len(COOKIE_BODY), len(COOKIE_BODY)),
                                   ("/gz", len(PLAIN), len(GZIPPED)),
                                   ("/api/late", len(b'{"late": true}'), len(b'{"late": true}'))]:
        response = entry_of(har, path)["response"]
        assert (response["content"]["size"], response["bodySize"]) == (decoded, encoded), path
        assert response["headersSize"] > 100, path
    assert entry_of(har, "/gz")["response"]["content"]["text"] == PLAIN.decode()


BURST = 3000


def test_a_burst_inside_one_command_reaches_the_capture_and_the_log(browser, site, tmp_path):
    """The page fires thousands of requests (to a closed port: each fails at
    once) while one command holds the engine; nothing of them is dropped."""
    ok(run(browser, {"action": "navigate", "url": f"{site}/api/xhr"}))
    ok(run(browser, {"action": "requests"}))
    ok(run(browser, {"action": "requests", "clear": True}))
    assert ok(run(browser, {"action": "har_start", "content": "none"})) == {"started": True}
    refused = f"http://127.0.0.1:{closed_port()}/burst"
    ok(run(browser, {"action": "evaluate", "script": f"""(async () => {{
        const all = [];
        for (let i = 0; i < {BURST}; i++) all.push(fetch('{refused}?i=' + i).catch(e => e));
        await Promise.all(all);
        return true;
    }})()"""}))
    target = tmp_path / "burst.har"
    data = ok(run(browser, {"action": "har_stop", "path": str(target)}))
    urls = {e["request"]["url"] for e in json.loads(target.read_text())["log"]["entries"]}
    assert len({u for u in urls if "/burst?i=" in u}) == BURST and "eventsDropped" not in data
    listed = ok(run(browser, {"action": "requests", "filter": "/burst?i="}))
    assert len(listed["requests"]) == BURST and "eventsDropped" not in listed


def test_har_content_mode_is_checked_and_a_capture_goes_on(browser, site, tmp_path):
    assert ok(run(browser, {"action": "har_start", "content": "all"})) == {"started": True}
    message = error(run(browser, {"action": "har_start", "content": "TEXT"}))
    assert message == "Invalid HAR content mode 'TEXT'. Valid options: all, text, none"
    load_traffic(browser, site)
    target = tmp_path / "after-refusal.har"
    data = ok(run(browser, {"action": "har_stop", "path": str(target)}))
    har = json.loads(target.read_text())
    assert data["requestCount"] >= PAGE_REQUESTS
    assert entry_of(har, "/pic.png")["response"]["content"]["encoding"] == "base64"  # still mode "all"


def test_a_failed_har_write_keeps_the_entries_for_the_next(browser, site, tmp_path):
    assert ok(run(browser, {"action": "har_start"})) == {"started": True}
    load_traffic(browser, site)
    message = error(run(browser, {"action": "har_stop", "path": str(tmp_path / "missing" / "x.har")}))
    assert message == "Failed to write HAR: No such file or directory"
    target = tmp_path / "second.har"
    data = ok(run(browser, {"action": "har_stop", "path": str(target)}))
    assert data["requestCount"] >= PAGE_REQUESTS
    validate(target)
    written = target.read_bytes()
    # Its file is written: no capture is left to stop, and the file stays.
    message = error(run(browser, {"action": "har_stop", "path": str(target)}))
    assert message == "No HAR capture to stop: start one with har_start"
    assert target.read_bytes() == written


# ---- console and errors -----------------------------------------------------

def console_texts(browser):
    return [m["text"] for m in ok(run(browser, {"action": "console"}))["messages"]]


def test_console_renders_arguments_as_the_console_does(browser, site):
    ok(run(browser, {"action": "navigate", "url": f"{site}/api/xhr"}))
    assert ok(run(browser, {"action": "console", "clear": True})) == {"cleared": True}
    ok(run(browser, {"action": "evaluate", "script": """
        console.log("a", 1, {x: 2});
        console.log([1, "b"]);
        console.warn(new Map([[1, 2], [3, 4]]));
        console.log(undefined, null); true"""}))
    assert wait_until(lambda: len(console_texts(browser)) >= 4, 5)
    messages = ok(run(browser, {"action": "console"}))["messages"]
    assert [m["text"] for m in messages] == ["a 1 {x: 2}", '[1, "b"]', "Map(2)", "undefined null"]
    assert [m["type"] for m in messages] == ["log", "log", "warning", "log"]
    assert messages[0]["args"][0] == {"type": "string", "value": "a"}


def test_console_keeps_the_newest_thousand(browser, site):
    ok(run(browser, {"action": "navigate", "url": f"{site}/api/xhr"}))
    ok(run(browser, {"action": "console", "clear": True}))
    ok(run(browser, {"action": "evaluate", "script": "for (let i = 1; i <= 1001; i++) console.log(i); true"}))
    assert wait_until(lambda: console_texts(browser)[-1:] == ["1001"], 10)
    texts = console_texts(browser)
    assert len(texts) == 1000 and texts[0] == "2"
    ok(run(browser, {"action": "console", "clear": True}))
    assert console_texts(browser) == []


def test_errors_show_uncaught_exceptions_and_clear_nothing(browser, site):
    ok(run(browser, {"action": "navigate", "url": f"{site}/api/xhr"}))
    ok(run(browser, {"action": "evaluate", "script": "setTimeout(() => { throw new Error('boom'); }); true"}))

    def booms():
        return [e for e in ok(run(browser, {"action": "errors"}))["errors"] if e["text"].startswith("Error: boom")]
    assert wait_until(lambda: booms(), 5)
    error_entry = booms()[-1]
    assert error_entry["url"] is None and isinstance(error_entry["line"], int)
    assert "\n    at " in error_entry["text"]  # the stack as the browser formats it
    before = ok(run(browser, {"action": "errors"}))
    assert ok(run(browser, {"action": "errors", "clear": True})) == before
