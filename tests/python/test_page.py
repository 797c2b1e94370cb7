"""url, title, content, setcontent and pushstate; frame selection and
evaluation inside the selected frame; JavaScript dialogs and the guard that
holds commands while one is open. Against the local Chromium."""

import time

import pytest

from conftest import run
from page_fixtures import browser, ok, pages  # noqa: F401 (fixtures)


def evaluate(browser, script):
    return ok(run(browser, {"action": "evaluate", "script": script}))["result"]


def open_page(browser, pages, path):
    ok(run(browser, {"action": "navigate", "url": pages.url(path)}))


def test_url_title_and_content_read_the_top_document(browser, pages):
    open_page(browser, pages, "/frames")
    assert ok(run(browser, {"action": "url"}))["url"] == pages.url("/frames")
    assert ok(run(browser, {"action": "title"}))["title"] == "Top"
    ok(run(browser, {"action": "frame", "name": "alpha"}))
    # A selected frame plays no part in these three.
    assert ok(run(browser, {"action": "title"}))["title"] == "Top"
    content = ok(run(browser, {"action": "content"}))
    assert content["html"].startswith("<html><head><title>Top</title>")
    assert content["origin"] == pages.url("/frames")


def test_setcontent_replaces_the_document(browser, pages):
    open_page(browser, pages, "/page")
    assert ok(run(browser, {"action": "setcontent", "html": "<title>New</title><b>bold</b>"})) == {"set": True}
    assert ok(run(browser, {"action": "title"}))["title"] == "New"
    assert "<b>bold</b>" in ok(run(browser, {"action": "content"}))["html"]
    assert ok(run(browser, {"action": "setcontent", "html": ""})) == {"set": True}
    for bad in ({}, {"html": 5}):
        assert run(browser, {"action": "setcontent", **bad})["error"] == "Missing 'html' parameter"


ROUTER = "window.next = {router: {push(u) { window.pushed = u; }}};"
THROWING_ROUTER = "window.next = {router: {push(u) { throw new Error('no'); }}};"


@pytest.mark.parametrize("setup, target, moves", [
    ("", "/later?q=1", True),
    ("", "/page", False),                # the current URL: nothing happens
    ("", "/a\"b'c", True),               # quotes reach the page as written
    (ROUTER, "/routed", False),          # the router moves the page itself
    (THROWING_ROUTER, "/fallback", True),
])
def test_pushstate_moves_without_a_reload(browser, pages, setup, target, moves):
    open_page(browser, pages, "/page")
    evaluate(browser, setup + "window.marker = 1; window.events = [];"
             "addEventListener('popstate', () => events.push('popstate'));"
             "addEventListener('navigate', () => events.push('navigate')); window.depth = history.length;")
    expected = evaluate(browser, f"new URL({target!r}, location.href).href")
    answer = ok(run(browser, {"action": "pushstate", "url": target}))
    after = evaluate(browser, "[location.href, window.marker, window.events, history.length - window.depth,"
                              " window.pushed || null]")
    if moves:
        assert answer["url"] == expected
        assert after == [expected, 1, ["popstate", "navigate"], 1, None]
    else:
        assert answer["url"] == pages.url("/page")
        assert after[:4] == [pages.url("/page"), 1, [], 0]
        assert after[4] == (target if setup == ROUTER else None)


def test_pushstate_needs_a_url(browser):
    assert run(browser, {"action": "pushstate"})["error"] == "Missing 'url' parameter"


def test_frame_selection_by_name_url_and_selector(browser, pages):
    open_page(browser, pages, "/frames")
    listed = ok(run(browser, {"action": "frame", "list": True, "name": "alpha"}))
    children = listed["frameTree"]["childFrames"]
    assert [c["frame"]["url"] for c in children] == [pages.url("/child-a"), pages.url("/child-b?x=1")]
    assert listed["oopifFrameTrees"] == []
    assert evaluate(browser, "document.title") == "Top"  # the list selects nothing

    by_name = ok(run(browser, {"action": "frame", "name": "alpha"}))
    assert by_name["frame"] == "alpha"
    inside = ok(run(browser, {"action": "evaluate", "script": "document.title"}))
    assert inside["result"] == "A" and inside["origin"] == pages.url("/child-a")

    # A search stays inside the selected frame; a selector resolves there.
    inner = ok(run(browser, {"action": "frame", "name": "inner"}))
    assert evaluate(browser, "document.title") == "C"
    ok(run(browser, {"action": "mainframe"}))
    ok(run(browser, {"action": "frame", "url": "child-b"}))
    missing = run(browser, {"action": "frame", "name": "inner"})
    assert missing["error"] == "Frame not found; inspect the frame tree and choose one exact frame"
    assert evaluate(browser, "document.title") == "B"  # a failure keeps the selection

    assert ok(run(browser, {"action": "mainframe"})) == {"frame": "main"}
    assert ok(run(browser, {"action": "mainframe"})) == {"frame": "main"}
    by_selector = ok(run(browser, {"action": "frame", "selector": "iframe#b", "name": "alpha"}))
    assert by_selector["frame"] == "iframe#b"
    assert evaluate(browser, "document.title") == "B"
    ok(run(browser, {"action": "mainframe"}))
    ok(run(browser, {"action": "frame", "selector": "iframe"}))
    nested = ok(run(browser, {"action": "frame", "selector": "iframe"}))
    assert nested["frameId"] == inner["frameId"]

    # Name or URL: the first frame in pre-order that matches either.
    ok(run(browser, {"action": "mainframe"}))
    either = ok(run(browser, {"action": "frame", "name": "inner", "url": "child-"}))
    assert either["frame"] == "inner" and evaluate(browser, "document.title") == "A"

    # `_frameId` selects for one command and stays; an empty text clears it.
    ok(run(browser, {"action": "mainframe"}))
    assert ok(run(browser, {"action": "evaluate", "script": "document.title", "_frameId": inner["frameId"]}))[
        "result"] == "C"
    assert ok(run(browser, {"action": "evaluate", "script": "document.title", "_frameId": ""}))["result"] == "Top"


@pytest.mark.parametrize("keys, error", [
    ({}, "Pass selector, name, or url to resolve one frame"),
    ({"selector": "p"}, "Selector p does not point to an iframe element"),
    ({"name": "nobody"}, "Frame not found; inspect the frame tree and choose one exact frame"),
    ({"selector": "@e999"}, "Unknown ref: e999"),
])
def test_frame_refusals(browser, pages, keys, error):
    open_page(browser, pages, "/frames")
    failed = run(browser, {"action": "frame", **keys})
    assert failed["error"] == error
    if error.startswith("Unknown ref"):
        assert failed["code"] == "unknown_ref"


@pytest.mark.parametrize("entered, missing", [
    (None, "Element not found: #nothing"),
    ("alpha", "Element not found in the selected frame: #nothing"),
])
def test_frame_selector_that_matches_nothing(browser, pages, entered, missing):
    open_page(browser, pages, "/frames")
    if entered:
        ok(run(browser, {"action": "frame", "name": entered}))
    failed = run(browser, {"action": "frame", "selector": "#nothing"})
    assert failed["error"].startswith(missing + ". Verify the selector"), failed
    # A selector that throws is the page's error, whichever document it searched.
    failed = run(browser, {"action": "frame", "selector": "#1"})
    assert failed["error"].startswith("Evaluation error: SyntaxError: "), failed


def test_frame_by_reference(browser, pages):
    open_page(browser, pages, "/frames")
    snapshot = run(browser, {"action": "snapshot"})
    refs = ok(snapshot).get("refs", {})
    iframe_refs = [ref for ref, entry in refs.items() if entry.get("role") == "Iframe"]
    if not iframe_refs:
        pytest.skip("the snapshot gives iframes no reference")
    selected = ok(run(browser, {"action": "frame", "selector": f"@{iframe_refs[0]}"}))
    assert selected["frame"] in ("alpha", iframe_refs[0])
    assert evaluate(browser, "document.title") in ("A", "B")


# ---- dialogs ----

def open_dialog(browser, script):
    # Late enough that the evaluate command has its answer before the dialog blocks the page.
    evaluate(browser, f"setTimeout(() => {{ window.answer = {script}; }}, 300); 0")
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        status = ok(run(browser, {"action": "dialog", "response": "status"}))
        if status["hasDialog"]:
            return status
        time.sleep(0.05)
    raise AssertionError("no dialog opened")


def test_dialog_status_answers_and_guard(browser, pages):
    open_page(browser, pages, "/page")
    assert ok(run(browser, {"action": "dialog", "response": "status"})) == {"hasDialog": False}

    status = open_dialog(browser, "confirm('Sure?')")
    assert status == {"hasDialog": True, "type": "confirm", "message": "Sure?", "defaultPrompt": ""}
    blocked = run(browser, {"action": "evaluate", "script": "1"})
    assert blocked["error"] == ("A JavaScript confirm dialog is blocking the page: \"Sure?\". Resolve it with "
                                "`dialog accept` or `dialog dismiss`, then retry `evaluate`.")
    # Let through, and answered although the page cannot run scripts now.
    assert ok(run(browser, {"action": "url"}))["url"] == pages.url("/page")
    assert ok(run(browser, {"action": "title"}))["title"] == "Page"
    assert ok(run(browser, {"action": "dialog"})) == {"accepted": True, "handled": True}
    assert evaluate(browser, "window.answer") is True

    open_dialog(browser, "confirm('Again?')")
    assert ok(run(browser, {"action": "dialog", "response": "dismiss", "accept": True})) == {
        "accepted": False, "handled": True}
    assert evaluate(browser, "window.answer") is False

    status = open_dialog(browser, "prompt('Name?', 'anon')")
    assert status["defaultPrompt"] == "anon"
    ok(run(browser, {"action": "dialog", "response": "accept", "promptText": "Ada"}))
    assert evaluate(browser, "window.answer") == "Ada"


def test_dialog_accept_must_be_a_boolean(browser, pages):
    open_page(browser, pages, "/page")
    open_dialog(browser, "confirm('Keep?')")
    for value in ("false", 0, None):
        refused = run(browser, {"action": "dialog", "accept": value})
        assert refused["error"].startswith("Invalid 'accept' parameter: expected true or false, got "), refused
    # Refused without answering: the dialog is still open.
    assert ok(run(browser, {"action": "dialog", "response": "status"}))["hasDialog"]
    assert ok(run(browser, {"action": "dialog", "accept": False}))["accepted"] is False
    assert evaluate(browser, "window.answer") is False


def test_dialog_answer_without_a_dialog(browser, pages):
    open_page(browser, pages, "/page")
    failed = run(browser, {"action": "dialog", "response": "accept"})
    assert "No dialog is showing" in failed["error"]
    assert ok(run(browser, {"action": "dialog", "response": "status"})) == {"hasDialog": False}


def test_dialog_answer_reaches_its_own_tab(browser, pages):
    open_page(browser, pages, "/page")
    open_dialog(browser, "confirm('First tab?')")
    opened = run(browser, {"action": "tab_new", "url": pages.url("/frames")})
    ok(opened)
    # The dialog blocks only its own tab; the answer still goes there.
    assert evaluate(browser, "document.title") == "Top"
    assert ok(run(browser, {"action": "dialog", "response": "accept"}))["handled"]
    assert ok(run(browser, {"action": "dialog", "response": "status"})) == {"hasDialog": False}
    ok(run(browser, {"action": "tab_switch", "tabId": "t1"}))
    assert evaluate(browser, "window.answer") is True
