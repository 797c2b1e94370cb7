"""navigate, back, forward and reload against the local Chromium, with pages
from a server on 127.0.0.1; element references expire on every move."""

import http.server
import threading

import pytest

from conftest import run

# Keys the response envelope adds to every data object.
ENVELOPE = {"lifecycle", "refGeneration", "targetId"}

PAGES = {
    "/one": "<title>One</title><p>one</p>",
    "/two": "<title>Two</title><p>two</p>",
    "/untitled": "<p>no title</p>",
    "/retitled": "<title>Early</title><script>addEventListener('load', () => { document.title = 'Loaded'; });</script>",
    "/moved": "<title>Moved</title><script>history.replaceState(null, '', '/one?moved#here');</script>",
    "/hidden-title": "<script>Object.defineProperty(document, 'title', { get() { throw new Error('no'); } });</script>",
}


class _Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):  # noqa: N802 (the server's name)
        self.server.seen.append((self.path, dict(self.headers)))
        body = PAGES.get(self.path.split("?")[0])
        if body is None:
            self.send_error(404)
            return
        data = body.encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


@pytest.fixture(scope="module")
def pages():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Handler)
    server.seen = []
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield server
    server.shutdown()
    server.server_close()


def url(server, path):
    return f"http://127.0.0.1:{server.server_address[1]}{path}"


def ok(response):
    assert response["success"], response
    return response


def test_moves_answer_their_data_and_expire_references(browser, pages):
    first = ok(run(browser, {"id": "n1", "action": "navigate", "url": url(pages, "/one")}))
    assert set(first["data"]) - ENVELOPE == {"title", "url"}
    assert first["data"]["title"] == "One"
    assert first["data"]["url"] == url(pages, "/one")
    assert isinstance(first["data"]["targetId"], str) and first["data"]["targetId"]

    second = ok(run(browser, {"action": "navigate", "url": url(pages, "/two"), "waitUntil": "domcontentloaded"}))
    assert second["data"]["title"] == "Two"
    assert second["refGeneration"] > first["refGeneration"]

    generations = [second["refGeneration"]]
    for action, path in (("back", "/one"), ("forward", "/two"), ("reload", "/two")):
        moved = ok(run(browser, {"action": action}))
        assert moved["data"]["url"] == url(pages, path), action
        assert set(moved["data"]) - ENVELOPE == {"url"}, action
        assert moved["refGeneration"] > generations[-1], action
        generations.append(moved["refGeneration"])

    # A generation from before a move is refused before dispatch; the current one is not.
    stale = run(browser, {"id": "s", "action": "navigate", "url": url(pages, "/one"),
                          "_refGeneration": first["refGeneration"]})
    assert stale == {"id": "s", "success": False, "code": "stale_ref", "error": "Snapshot ref generation expired"}
    current = ok(run(browser, {"action": "back", "_refGeneration": generations[-1]}))
    assert current["refGeneration"] != generations[-1]
    stale = run(browser, {"action": "reload", "_refGeneration": generations[-1]})
    assert stale["code"] == "stale_ref"


@pytest.mark.parametrize("path, title, answered", [
    ("/one#part", "One", "/one#part"),         # the fragment is part of the address
    ("/untitled", "", "/untitled"),
    ("/retitled", "Loaded", "/retitled"),      # the title the load handler set
    ("/moved", "Moved", "/one?moved#here"),    # the document's address, not the one asked for
    ("/hidden-title", "", "/hidden-title"),    # a title that cannot be read costs only the title
])
def test_navigate_answers_the_documents_address_and_title(browser, pages, path, title, answered):
    data = ok(run(browser, {"action": "navigate", "url": url(pages, path)}))["data"]
    assert (data["title"], data["url"]) == (title, url(pages, answered))


def test_navigate_keys_and_failures(browser, pages):
    assert run(browser, {"action": "navigate"})["error"] == "Missing 'url' parameter"
    assert run(browser, {"action": "navigate", "url": 5})["error"] == "Missing 'url' parameter"

    before = ok(run(browser, {"action": "navigate", "url": url(pages, "/one"), "waitUntil": "none"}))
    # No server listens on port 9 of the loopback.
    failed = run(browser, {"action": "navigate", "url": "http://127.0.0.1:9/"})
    assert not failed["success"]
    assert failed["error"].startswith("Navigation failed: net::ERR_"), failed
    assert failed["refGeneration"] > before["refGeneration"]

    pages.seen.clear()
    ok(run(browser, {"action": "navigate", "url": url(pages, "/two?h"), "headers": {"X-Corvane-Test": "yes", "X-N": 1}}))
    headers = [h for path, h in pages.seen if path == "/two?h"]
    assert headers and headers[-1].get("X-Corvane-Test") == "yes"
    assert "X-N" not in headers[-1]
