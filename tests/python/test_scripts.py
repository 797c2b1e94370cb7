"""evaluate (top document and selected frame), evalhandle, addscript,
addstyle, addinitscript, removeinitscript and expose against the local
Chromium."""

import pytest

from conftest import run
from page_fixtures import browser, ok, page, pages  # noqa: F401 (fixtures)


def value(browser, script):
    return ok(run(browser, {"action": "evaluate", "script": script}))["result"]


@pytest.mark.parametrize("script, result", [
    ("1 + 1", 2),
    ("new Promise(r => setTimeout(() => r('later'), 20))", "later"),
    ("({a: [1, null]})", {"a": [1, None]}),
    ("undefined", None),
])
def test_evaluate_answers_value_origin_and_target(page, pages, script, result):
    response = run(page, {"action": "evaluate", "script": script})
    assert ok(response) == {"origin": pages.url("/page"), "result": result}
    active = run(page, {"action": "navigate", "url": pages.url("/page")})["data"]["targetId"]
    assert response["data"]["targetId"] == active


@pytest.mark.parametrize("script, path", [
    ("history.pushState(null, '', '/moved-now'); 1", "/moved-now"),
    # The URL is read once the promise has settled, not while it is pending.
    ("new Promise(r => setTimeout(() => { history.pushState(null, '', '/moved-later'); r(1); }, 100))",
     "/moved-later"),
])
def test_evaluate_origin_is_read_after_the_script(page, pages, script, path):
    assert ok(run(page, {"action": "evaluate", "script": script})) == {"origin": pages.url(path), "result": 1}


def test_a_script_that_navigates_before_it_answers_ran_and_has_no_value(page, pages):
    data = ok(run(page, {"action": "evaluate",
                         "script": "location.href = '/page?left'; new Promise(r => setTimeout(r, 5000))"}))
    assert data == {"origin": pages.url("/page?left"), "result": None}


@pytest.mark.parametrize("keys, error", [
    ({"script": "throw new Error('boom')"}, "Evaluation error: Error: boom"),
    ({"script": "Promise.reject(new Error('late boom'))"}, "Evaluation error: Error: late boom"),
    ({}, "Missing 'script' parameter"),
    ({"script": 5}, "Missing 'script' parameter"),
])
def test_evaluate_failures(page, keys, error):
    assert run(page, {"action": "evaluate", **keys})["error"].startswith(error)


def test_evaluate_in_the_selected_frame(browser, pages):
    ok(run(browser, {"action": "navigate", "url": pages.url("/frames")}))
    ok(run(browser, {"action": "frame", "url": "child-b"}))
    assert ok(run(browser, {"action": "evaluate", "script": "document.title"})) == {
        "origin": pages.url("/child-b?x=1"), "result": "B"}
    assert run(browser, {"action": "evaluate", "script": "nope()"})["error"].startswith(
        "Evaluation error: ReferenceError: nope is not defined")


@pytest.mark.parametrize("script, handle", [
    ("40 + 2", ""),
    ("document.body", "object"),
    ("Promise.resolve(document.body)", "object"),
])
def test_evalhandle(page, script, handle):
    answer = ok(run(page, {"action": "evalhandle", "script": script}))
    assert set(answer) == {"handle"}
    assert bool(answer["handle"]) is (handle == "object")


def test_evalhandle_reports_a_throw(page):
    failed = run(page, {"action": "evalhandle", "script": "throw new TypeError('bad handle')"})
    assert failed["error"].startswith("Evaluation error: TypeError: bad handle")
    assert run(page, {"action": "evalhandle"})["error"] == "Missing 'script' parameter"


def test_addscript(page, pages):
    assert ok(run(page, {"action": "addscript", "content": "window.inline = 'yes';"})) == {"added": True}
    assert value(page, "window.inline") == "yes"
    ok(run(page, {"action": "addscript", "source": "window.fromSource = 1;"}))
    assert value(page, "window.fromSource") == 1
    # A URL wins over content, and the command waits for it to load.
    ok(run(page, {"action": "addscript", "url": pages.url("/script.js"), "content": "window.ignored = 1;"}))
    assert value(page, "[window.fromUrl, window.ignored || null]") == [42, None]
    failed = run(page, {"action": "addscript", "url": pages.url("/missing.js")})
    assert failed["error"].startswith("Evaluation error: Error: Failed to load script"), failed
    # The first present key decides, even when it is no string.
    missing = run(page, {"action": "addscript", "content": None, "source": "window.x = 1;"})
    assert missing["error"] == "At least one of 'content' or 'url' is required"


def test_addstyle(page, pages):
    color = "getComputedStyle(document.body).color"
    ok(run(page, {"action": "addstyle", "css": "body { color: rgb(9, 8, 7); }"}))
    assert value(page, color) == "rgb(9, 8, 7)"
    ok(run(page, {"action": "addstyle", "url": pages.url("/style.css")}))
    assert value(page, color) == "rgb(1, 2, 3)"
    failed = run(page, {"action": "addstyle", "url": pages.url("/missing.css")})
    assert failed["error"].startswith("Evaluation error: Error: Failed to load stylesheet"), failed
    assert run(page, {"action": "addstyle"})["error"] == "At least one of 'content' or 'url' is required"


def test_init_scripts(native, pages):
    b = native.NativeBrowser()
    ok(run(b, {"action": "navigate", "url": pages.url("/page")}))
    first = ok(run(b, {"action": "addinitscript", "script": "window.initOne = 1;"}))
    second = ok(run(b, {"action": "addinitscript", "source": "window.initTwo = 2;"}))
    assert (first, second) == ({"added": True, "identifier": "init-script-1"},
                               {"added": True, "identifier": "init-script-2"})
    assert value(b, "[window.initOne || null, window.initTwo || null]") == [None, None]  # from the next document
    ok(run(b, {"action": "reload"}))
    assert value(b, "[window.initOne, window.initTwo]") == [1, 2]

    assert ok(run(b, {"action": "removeinitscript", "identifier": "init-script-1"})) == {
        "identifier": "init-script-1", "removed": True}
    ok(run(b, {"action": "navigate", "url": pages.url("/page")}))
    assert value(b, "[window.initOne || null, window.initTwo]") == [None, 2]
    # An id the engine does not know goes to the browser as its own; one the
    # browser does not know either is named in plain words.
    for unknown in ("4242", "init-script-1", "nosuch"):
        assert run(b, {"action": "removeinitscript", "identifier": unknown})["error"] == (
            f"No init script '{unknown}': the identifiers are those that addinitscript answers "
            '("init-script-1" ...)')
    assert run(b, {"action": "addinitscript", "script": 1})["error"] == "Missing 'script' parameter"
    assert run(b, {"action": "removeinitscript"})["error"] == "Missing 'identifier' parameter"
    del b


def test_expose(page):
    assert ok(run(page, {"action": "expose", "name": "corvaneHook"})) == {"exposed": "corvaneHook"}
    assert value(page, "typeof window.corvaneHook") == "function"
    assert run(page, {"action": "expose"})["error"] == "Missing 'name' parameter"
