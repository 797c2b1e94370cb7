"""wait (text, selector states, URL glob, expression, load state, pause; in the
top document and in a selected frame), waitforurl, waitforloadstate and
waitforfunction against the local Chromium, with their time-out texts."""

import json
import time

import pytest

from conftest import run
from page_fixtures import browser, ok, page, pages  # noqa: F401 (fixtures)


def later(browser, script, ms=150):
    ok(run(browser, {"action": "evaluate", "script": f"setTimeout(() => {{ {script} }}, {ms}); 0"}))


ADD_BOX = "const d = document.createElement('div'); d.id = 'box'; d.textContent = 'box'; document.body.append(d);"


@pytest.mark.parametrize("setup, keys, data", [
    (ADD_BOX, {"text": "box"}, {"text": "box", "waited": "text"}),
    (ADD_BOX, {"selector": "#box"}, {"selector": "#box", "waited": "selector"}),
    (ADD_BOX, {"selector": "#box", "state": "Visible"}, {"selector": "#box", "waited": "selector"}),
    (ADD_BOX, {"selector": "#box", "state": "attached"}, {"selector": "#box", "waited": "selector"}),
    ("document.getElementById('p').remove();", {"selector": "#p", "state": "detached"},
     {"selector": "#p", "waited": "selector"}),
    ("document.getElementById('p').style.opacity = '0';", {"selector": "#p", "state": "hidden"},
     {"selector": "#p", "waited": "selector"}),
    ("", {"selector": "#nothing", "state": "hidden"}, {"selector": "#nothing", "waited": "selector"}),
    ("history.pushState(null, '', '/later/x');", {"url": "*/later/*"}, {"url": "*/later/*", "waited": "url"}),
    ("window.ready = true;", {"function": "window.ready === true"}, {"waited": "function"}),
    ("", {"loadState": "load"}, {"state": "load", "waited": "load"}),
    ("", {"loadState": "bogus"}, {"state": "bogus", "waited": "load"}),
    # The first present key decides; a key that is not a string is absent.
    (ADD_BOX, {"text": 5, "selector": "#box", "url": "nowhere"}, {"selector": "#box", "waited": "selector"}),
])
def test_wait_passes(page, setup, keys, data):
    if setup:
        later(page, setup)
    assert ok(run(page, {"action": "wait", "timeout": 5000, **keys})) == data


ZERO_SIZE = "const z = document.createElement('span'); z.id = 'zero'; document.body.append(z);"


@pytest.mark.parametrize("setup, keys", [
    ("", {"text": "absent"}),
    ("", {"text": "box", "selector": "#p"}),             # text wins over a selector that is there
    (ZERO_SIZE, {"selector": "#zero"}),                  # no size: not visible ...
    (ZERO_SIZE, {"selector": "#zero", "state": "hidden"}),  # ... and not hidden either
    ("", {"url": "*/elsewhere"}),
    ("", {"function": "Promise.resolve(false)"}),
    ("", {"function": "(() => { throw new Error('x'); })()"}),  # a throw is "not yet"
    ("", {"function": "document.all"}),                  # an object the page counts as false
])
def test_wait_times_out(page, setup, keys):
    if setup:
        ok(run(page, {"action": "evaluate", "script": setup}))
    failed = run(page, {"action": "wait", "timeout": 300, **keys})
    assert failed["error"] == "Wait timed out after 300ms"


def test_wait_time_outs_and_pause(native, pages):
    b = native.NativeBrowser(json.dumps({"default_timeout_ms": 400}))
    ok(run(b, {"action": "navigate", "url": pages.url("/page")}))
    for timeout in (1500.5, -1, "300"):  # not a non-negative integer: the default
        assert run(b, {"action": "wait", "text": "absent", "timeout": timeout})["error"] == \
            "Wait timed out after 400ms"
    assert run(b, {"action": "wait", "text": "absent", "timeout": 0})["error"] == "Wait timed out after 0ms"
    started = time.monotonic()
    assert ok(run(b, {"action": "wait", "timeout": 300})) == {"ms": 300, "waited": "timeout"}
    assert time.monotonic() - started >= 0.3
    del b


HUGE_TIMEOUTS = [2**62, 2**63 - 1, 2**63, 2**64 - 1]


@pytest.mark.parametrize("timeout", HUGE_TIMEOUTS)
def test_a_huge_time_out_waits(page, timeout):
    # The deadline saturates instead of wrapping into the past.
    later(page, ADD_BOX, ms=300)
    assert ok(run(page, {"action": "wait", "text": "box", "timeout": timeout})) == {"text": "box", "waited": "text"}
    started = time.monotonic()
    paused = run(page, {"action": "wait", "timeout": timeout, "_timeoutMs": 300})
    assert paused["code"] == "execution_timeout"
    assert time.monotonic() - started >= 0.3
    failed = run(page, {"action": "waitforloadstate", "state": "load", "timeout": timeout})
    assert ok(failed) == {"state": "load"}


def test_an_open_dialog_cannot_stretch_a_wait(page):
    later(page, "confirm('During the wait?')", ms=200)
    started = time.monotonic()
    failed = run(page, {"action": "wait", "function": "false", "timeout": 1500})
    elapsed = time.monotonic() - started
    assert failed["error"] == "Wait timed out after 1500ms"
    assert elapsed < 10, elapsed  # not the protocol's 30 s reply limit
    assert ok(run(page, {"action": "dialog", "response": "status"}))["hasDialog"]
    ok(run(page, {"action": "dialog", "response": "dismiss"}))


@pytest.mark.parametrize("setup, expression, result", [
    ("", "1 + 4", 5),
    ("", "new Promise(r => setTimeout(() => r(7), 50))", 7),
    ("window.items = [];", "window.items.length && window.items", ["x"]),
    ("", "'text' // a trailing comment", "text"),
])
def test_waitforfunction_answers_the_value(page, setup, expression, result):
    if setup:
        ok(run(page, {"action": "evaluate", "script": setup}))
        later(page, "window.items.push('x');")
    assert ok(run(page, {"action": "waitforfunction", "expression": expression, "timeout": 5000})) == {"result": result}


SELF_REFERENCE = "(() => { const o = {}; o.self = o; return o; })()"


@pytest.mark.parametrize("expression, result", [
    ("window", "Window"),
    (SELF_REFERENCE, "Object"),
    ("Promise.resolve(window)", "Window"),
    ("({nested: {list: [1, 'two']}})", {"nested": {"list": [1, "two"]}}),
])
def test_truthy_values_that_cannot_be_sent_by_value_pass(page, expression, result):
    # The truth is tested in the page; only the answer reads the value, and
    # one that cannot be sent by value answers its description.
    assert ok(run(page, {"action": "wait", "function": expression, "timeout": 2000})) == {"waited": "function"}
    assert ok(run(page, {"action": "waitforfunction", "expression": expression, "timeout": 2000})) == {
        "result": result}


def test_waitforfunction_counts_promises_by_value_and_runs_once_per_poll(page):
    failed = run(page, {"action": "waitforfunction", "expression": "Promise.resolve(false)", "timeout": 300})
    assert failed["error"] == "Wait timed out after 300ms"
    counted = ok(run(page, {"action": "waitforfunction", "expression": "(window.n = (window.n || 0) + 1) >= 3",
                            "timeout": 5000}))
    assert counted == {"result": True}
    assert ok(run(page, {"action": "evaluate", "script": "window.n"}))["result"] == 3
    assert run(page, {"action": "waitforfunction"})["error"] == "Missing 'expression' parameter"


@pytest.mark.parametrize("expression, timeout, error", [
    ("missing.name", 300, "Wait timed out after 300ms: Evaluation error: ReferenceError: missing is not defined"),
    ("Promise.reject(new TypeError('refused'))", 300,
     "Wait timed out after 300ms: Evaluation error: TypeError: refused"),
    # Only the last poll's throw is told: a time-out long enough for a second
    # poll on a loaded machine.
    ("(window.k = (window.k || 0) + 1) === 1 ? missing.name : false", 2000, "Wait timed out after 2000ms"),
])
def test_waitforfunction_time_out_names_the_pages_error(page, expression, timeout, error):
    failed = run(page, {"action": "waitforfunction", "expression": expression, "timeout": timeout})
    assert failed["error"] == error


def test_waitforfunction_keys_of_the_wrong_type_stay_lenient(native, pages):
    b = native.NativeBrowser(json.dumps({"default_timeout_ms": 400}))
    ok(run(b, {"action": "navigate", "url": pages.url("/page")}))
    for timeout in (1500.5, -1, "300"):  # the default time-out
        assert run(b, {"action": "waitforfunction", "expression": "missing.name", "timeout": timeout})["error"] == \
            "Wait timed out after 400ms: Evaluation error: ReferenceError: missing is not defined"
    for expression in (5, None, ["x"]):
        assert run(b, {"action": "waitforfunction", "expression": expression})["error"] == \
            "Missing 'expression' parameter"
    del b


def test_waitforurl(page, pages):
    later(page, "history.pushState(null, '', '/moved?to=here');")
    assert ok(run(page, {"action": "waitforurl", "url": "*/moved?to=*", "timeout": 5000})) == {
        "url": pages.url("/moved?to=here")}
    assert ok(run(page, {"action": "waitforurl", "url": "*"}))["url"] == pages.url("/moved?to=here")
    assert run(page, {"action": "waitforurl", "url": "/elsewhere", "timeout": 200})["error"] == \
        "Wait timed out after 200ms"
    assert run(page, {"action": "waitforurl"})["error"] == "Missing 'url' parameter"


def test_waitforloadstate(browser, pages):
    ok(run(browser, {"action": "navigate", "url": pages.url("/page")}))
    for state in ("load", "domcontentloaded", "none", "bogus"):
        assert ok(run(browser, {"action": "waitforloadstate", "state": state})) == {"state": state}
    assert ok(run(browser, {"action": "waitforloadstate"})) == {"state": "load"}
    # A page whose load event waits for a late image.
    ok(run(browser, {"action": "navigate", "url": pages.url("/hang"), "waitUntil": "none"}))
    failed = run(browser, {"action": "waitforloadstate", "state": "load", "timeout": 1000})
    # The handler's "Timeout waiting for load state: load", as the envelope words it.
    assert failed["error"] == "Operation timed out. The page may still be loading or the element may not exist."
    assert ok(run(browser, {"action": "waitforloadstate", "state": "domcontentloaded", "timeout": 5000}))


@pytest.fixture
def in_frame(browser, pages):
    ok(run(browser, {"action": "navigate", "url": pages.url("/frames")}))
    ok(run(browser, {"action": "frame", "name": "alpha"}))
    return browser


def frame_later(browser, script):
    ok(run(browser, {"action": "evaluate", "script": f"setTimeout(() => {{ {script} }}, 150); 0"}))


@pytest.mark.parametrize("setup, keys, data", [
    (ADD_BOX, {"text": "box"}, {"text": "box", "waited": "text"}),
    (ADD_BOX, {"selector": "#box"}, {"selector": "#box", "waited": "selector"}),
    ("", {"selector": "#nothing", "state": "detached"}, {"selector": "#nothing", "waited": "selector"}),
    ("history.pushState(null, '', '/child-a?moved');", {"url": "*child-a?moved"},
     {"url": "*child-a?moved", "waited": "url"}),
    ("window.ready = 1;", {"function": "window.ready === 1"}, {"waited": "function"}),
    ("", {"loadState": "domcontentloaded"}, {"state": "domcontentloaded", "waited": "load"}),
])
def test_wait_in_the_selected_frame(in_frame, setup, keys, data):
    if setup:
        frame_later(in_frame, setup)
    assert ok(run(in_frame, {"action": "wait", "timeout": 5000, **keys})) == data


def test_frame_text_is_not_the_top_documents(in_frame):
    assert ok(run(in_frame, {"action": "wait", "text": "in alpha", "timeout": 0}))["waited"] == "text"
    ok(run(in_frame, {"action": "mainframe"}))
    assert run(in_frame, {"action": "wait", "text": "in alpha", "timeout": 0})["error"] == "Wait timed out after 0ms"


@pytest.mark.parametrize("keys, error", [
    ({"text": "absent", "timeout": 200}, "Wait timed out after 200ms"),
    ({"selector": "#absent", "timeout": 200}, "Wait timed out after 200ms"),
    ({"loadState": "networkidle"}, "Frame load waits support none, domcontentloaded, and load"),
    ({"loadState": "bogus"}, "Unknown load state: bogus"),
    # Inside a frame a throw ends the wait at once.
    ({"function": "missing.name", "timeout": 20000}, "Evaluation error: ReferenceError: missing is not defined"),
])
def test_wait_in_a_frame_fails(in_frame, keys, error):
    failed = run(in_frame, {"action": "wait", **keys})
    assert failed["error"].startswith(error), failed
