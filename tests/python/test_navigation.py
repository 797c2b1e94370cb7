"""navigate, back, forward and reload against the local Chromium, with pages
from a server on 127.0.0.1; element references expire on every move."""

import http.server
import threading

import pytest

import fixture_pages
from conftest import run, wait_until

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


# A page that leaves itself in each of the ways a page can, and the page it lands on; both have a button "Press".
START = """<!doctype html><title>Start</title>
<button onclick="document.title = 'start pressed'">Press</button>
<a href="/landing">Leave</a> <a href="#part">Part</a> <a href="/glossary">Glossary</a> <a href="/nothing">Nothing</a>
<form action="/landing"><button>Send</button></form>
<p id="part">part</p>"""
MOVING = {
    "/start": START,
    "/refresh": "<!doctype html><title>Refresh</title><meta http-equiv='refresh' content='1; url=/landing'>"
                "<button onclick=\"document.title = 'start pressed'\">Press</button>",
    "/landing": "<!doctype html><title>Landing</title><button onclick=\"document.title = 'landing pressed'\">Press</button>",
    "/redirect": ("text/html", "", 302, {"Location": "/landing"}),
    # Sent in two halves a second apart.
    "/glossary": fixture_pages.Halves("<!doctype html><title>Glossary</title><dl>" + "<dt>term</dt>" * 20,
                                      "<dt>term</dt>" * 20 + "</dl>", 1),
    "/nothing": ("text/html", "", 204, {}),
    # Answered after the pauses of DELAYS.
    "/prompt": "<!doctype html><title>Prompt</title><p>prompt</p>",
    "/late": "<!doctype html><title>Late</title><p>late</p>",
}
DELAYS = {"/prompt": 0.3, "/late": 3}


@pytest.fixture(scope="module")
def moving():
    server = fixture_pages.PageServer(MOVING, DELAYS)
    yield server
    server.close()


def ref_named(snapshot, role, name):
    return next(ref for ref, entry in snapshot["data"]["refs"].items()
                if entry["role"] == role and entry["name"] == name)


def trigger(browser, snapshot, how):
    """Clicks the element of that role and name by its reference, or runs the script."""
    if how[0] == "click":
        return ok(run(browser, {"action": "click", "selector": f"@{ref_named(snapshot, *how[1:])}"}))
    return ok(run(browser, {"action": "evaluate", "script": how[1]}))


def title(browser):
    return run(browser, {"action": "title"})["data"]["title"]


# A script's navigation starts after its answer: one that left first would answer nothing.
@pytest.mark.parametrize("path, how, left", [
    ("/start", ("click", "link", "Leave"), True),
    ("/start", ("evaluate", "setTimeout(() => location.href = '/landing')"), True),
    ("/start", ("click", "button", "Send"), True),  # a form's submission
    ("/start", ("evaluate", "setTimeout(() => location.href = '/redirect')"), True),
    ("/refresh", None, True),
    # A change within the document keeps its references.
    ("/start", ("evaluate", "history.pushState(null, '', '/start?pushed')"), False),
    ("/start", ("click", "link", "Part"), False),
])
def test_references_end_when_the_page_gets_a_new_document_whatever_started_it(browser, moving, path, how, left):
    ok(run(browser, {"action": "navigate", "url": moving.url(path)}))
    taken = ok(run(browser, {"action": "snapshot", "interactive": True}))
    press = ref_named(taken, "button", "Press")
    if how:
        trigger(browser, taken, how)
    if left:
        assert wait_until(lambda: title(browser) == "Landing")
        clicked = run(browser, {"action": "click", "selector": f"@{press}"})
        assert clicked["error"] == f"Unknown ref: {press}", clicked
        assert title(browser) == "Landing", "nothing was clicked"
    else:
        ok(run(browser, {"action": "click", "selector": f"@{press}"}))
        assert wait_until(lambda: title(browser) == "start pressed")


@pytest.mark.parametrize("how, title, terms", [
    (("click", "link", "Glossary"), "Glossary", 40),
    (("click", "link", "Nothing"), "Start", 0),  # a navigation that brings no document
])
def test_a_click_that_navigates_answers_once_the_new_document_is_parsed(browser, moving, how, title, terms):
    ok(run(browser, {"action": "navigate", "url": moving.url("/start")}))
    trigger(browser, ok(run(browser, {"action": "snapshot", "interactive": True})), how)
    assert ok(run(browser, {"action": "evaluate", "script": "[document.title, document.querySelectorAll('dt').length]"})
              )["data"]["result"] == [title, terms]


@pytest.mark.parametrize("keys", [{"timeout": 1000}, {"waitUntil": "none"}])
def test_a_navigation_the_server_never_answers_ends_at_its_time_out_and_the_tab_keeps_its_page(browser, pages, silent,
                                                                                                keys):
    ok(run(browser, {"action": "navigate", "url": url(pages, "/one")}))
    answer = run(browser, {"action": "navigate", "url": silent, **keys})
    if "waitUntil" in keys:  # answered once the browser started it
        assert ok(answer)["data"]["url"] == silent
    else:
        assert answer["error"] == (
            f"Navigation to {silent} timed out after 1000 ms: the server took the connection but sent no answer. The "
            "navigation was stopped and the tab keeps the page it had; `open` another address, or this one again "
            "with a longer time-out.")
    # The page answers from the document it kept, and goes elsewhere when told.
    assert ok(run(browser, {"action": "url"}))["data"]["url"] == url(pages, "/one")
    assert ok(run(browser, {"action": "title"}))["data"]["title"] == "One"
    assert ok(run(browser, {"action": "navigate", "url": url(pages, "/two")}))["data"]["title"] == "Two"


def test_a_read_gives_a_navigation_a_moment_to_be_answered_and_a_load_wait_waits_for_its_page(browser, moving):
    ok(run(browser, {"action": "navigate", "url": moving.url("/start")}))
    # A server that answers within the moment: the read sees the new page.
    ok(run(browser, {"action": "navigate", "url": moving.url("/prompt"), "waitUntil": "none"}))
    assert ok(run(browser, {"action": "gettext", "selector": "p"}))["data"]["text"] == "prompt"
    # One that takes longer: reads fail at once, naming the address, while the address and title are the old page's.
    late = moving.url("/late")
    ok(run(browser, {"action": "navigate", "url": late, "waitUntil": "none"}))
    assert run(browser, {"action": "snapshot"})["error"] == (
        f"The page is still waiting for {late} to answer its navigation, and the browser runs nothing in it until "
        "then, so `snapshot` cannot reach it. `open` another address, or wait for it with `wait --load load`.")
    assert ok(run(browser, {"action": "url"}))["data"]["url"] == moving.url("/prompt")
    assert title(browser) == "Prompt"
    # A load wait waits within its time-out, then for the new page.
    assert run(browser, {"action": "wait", "loadState": "load", "timeout": 300})["error"] == (
        f"Wait timed out after 300ms: the page is still waiting for {late} to answer its navigation, and the browser "
        "runs nothing in it until then. `open` another address, or wait longer for it.")
    ok(run(browser, {"action": "wait", "loadState": "load"}))
    assert title(browser) == "Late"
    assert ok(run(browser, {"action": "gettext", "selector": "p"}))["data"]["text"] == "late"
