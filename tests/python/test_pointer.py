"""Pointer and touch input against the local Chromium: clicks by reference and
selector with trusted events, the covered-element refusal, clicks and other
pointer events that open a JavaScript dialog, double-click, hover, the raw
mouse and wheel, a drag from a cross-site frame onto the page, and touch tap
and swipe."""

import re
import time

import pytest

from conftest import CHROMIUM_ARGS, launch_command, release, run
from fixture_pages import PageServer
from page_fixtures import ok

LOGGER = """<script>
window.seen = [];
for (const type of ['mousedown', 'mouseup', 'click', 'dblclick', 'mouseover', 'mousemove', 'contextmenu',
                    'touchstart', 'touchmove', 'touchend'])
  document.addEventListener(type, e => seen.push({type: e.type, trusted: e.isTrusted, target: e.target.id,
                                                 button: e.button, buttons: e.buttons, detail: e.detail,
                                                 y: e.touches && e.touches[0] ? e.touches[0].clientY : e.clientY}),
                            true);
</script>"""

BUTTONS = """<!doctype html><title>Buttons</title>
<style>body { margin: 0 } button, div.box { display: block; width: 120px; height: 40px; margin: 8px }</style>
<button id="go">Log in</button>
<a id="rel" href="/buttons?from=link">Relative link</a>
<button id="ask" onclick="confirm('Sure?')">Ask</button>
<button id="press" onmousedown="confirm('Pressed?')">Press</button>
<div class="box" id="hov" onmouseover="this.textContent = 'hovered'">hover me</div>
<div class="box" id="warn" onmouseover="confirm('Over?')">warn</div>
<div style="position: relative">
  <button id="under">Under</button>
  <div id="veil" style="position: absolute; inset: 0; background: white">veil</div>
</div>
<div id="scroller" style="width: 200px; height: 100px; overflow: auto"><div style="height: 3000px">tall</div></div>
""" + LOGGER

# A sidebar link that wraps over four lines: the centre of its box falls
# between its line boxes, on the list item around it. A link that takes no
# pointer events leaves every one of its points to its list item.
SIDEBAR = """<!doctype html><title>Sidebar</title>
<style>body { margin: 0 } nav { width: 90px; font: 14px/40px sans-serif } ul { margin: 0; padding: 0 8px }</style>
<nav><ul>
  <li id="item"><a id="kw" href="#keyword-only">4.8.3.3. Keyword-Only Arguments</a></li>
  <li id="card"><a id="dead" href="#dead-end" style="pointer-events: none">Dead end</a></li>
</ul></nav>
<h2 id="keyword-only" style="margin-top: 2000px">Keyword-only</h2>
""" + LOGGER

# Wrapped links under fixed bars: the first line of #top lies under the
# header, #deep starts just above the bottom of the viewport under the footer
# (its other lines below the fold), and #child is hit on its inner span.
COVERED_LINES = """<!doctype html><title>Covered lines</title>
<style>body { margin: 0 } nav { width: 90px; font: 14px/40px sans-serif }
#header, #footer { position: fixed; left: 0; right: 0; background: white; z-index: 1 }
#header { top: 0; height: 45px } #footer { bottom: 0; height: 100px }
#low { position: absolute; top: calc(100vh - 60px); left: 0 }</style>
<div id="header">header</div>
<nav><a id="top" href="#one">4.8.3.3. Keyword-Only Arguments</a></nav>
<p><a id="child" href="#two"><span id="inner">Child text</span></a></p>
<nav id="low"><a id="deep" href="#three">4.8.3.3. Keyword-Only Arguments</a></nav>
<div id="footer">footer</div>
""" + LOGGER

TOUCH = """<!doctype html><title>Touch</title>
<style>body { margin: 0 } #pad { width: 400px; height: 600px }</style>
<div id="pad">pad</div><div id="ask" ontouchstart="confirm('Touched?')">ask</div>""" + LOGGER

DRAG_TOP = """<!doctype html><title>Drag</title><style>body { margin: 0 } iframe { border: 0; display: block }</style>
<iframe src="http://b.test:{port}/drag-frame" width="300" height="120"></iframe>
<button id="drop" style="width: 200px; height: 80px; margin-top: 40px">Drop</button>
<script>
window.fromFrame = [];
window.addEventListener('message', e => fromFrame.push(e.data));
</script>""" + LOGGER

DRAG_FRAME = """<!doctype html><style>body { margin: 0 }</style>
<button id="grip" style="width: 100px; height: 60px; margin: 20px">Grip</button>
<script>
for (const type of ['mousedown', 'mousemove'])
  document.addEventListener(type, e => parent.postMessage({type: e.type, trusted: e.isTrusted,
                                                           target: e.target.id, buttons: e.buttons}, '*'));
</script>"""


@pytest.fixture(scope="module")
def pages():
    server = PageServer({"/buttons": BUTTONS, "/sidebar": SIDEBAR, "/covered-lines": COVERED_LINES, "/touch": TOUCH,
                         "/drag-frame": DRAG_FRAME})
    server.server.pages["/drag"] = DRAG_TOP.replace("{port}", str(server.port))
    yield server
    server.server.shutdown()
    server.server.server_close()


@pytest.fixture(scope="module")
def browser(native):
    b = native.NativeBrowser()
    yield b
    release(b)
    del b


def open_page(browser, pages, path, host="127.0.0.1"):
    ok(run(browser, {"action": "navigate", "url": pages.url(path, host)}))


def evaluate(browser, script):
    return ok(run(browser, {"action": "evaluate", "script": script}))["result"]


def seen(browser, *types):
    return [e for e in evaluate(browser, "window.seen") if not types or e["type"] in types]


def clear(browser):
    evaluate(browser, "window.seen.length = 0")


def seen_when(browser, accept, *types, seconds=10):
    deadline = time.monotonic() + seconds
    while True:
        events = seen(browser, *types)
        if accept(events) or time.monotonic() > deadline:
            return events
        time.sleep(0.05)


def ref_of(browser, name):
    text = ok(run(browser, {"action": "snapshot", "interactive": True}))["snapshot"]
    found = re.search(r'button "' + re.escape(name) + r'" \[ref=(e\d+)\]', text)
    assert found, text
    return "@" + found.group(1)


def presses(events):
    return [(e["type"], e["trusted"], e["target"]) for e in events]


@pytest.mark.parametrize("mode", ["instant", "smooth", "human"])
def test_click_by_selector_and_reference_is_trusted(browser, pages, mode):
    open_page(browser, pages, "/buttons")
    for target in ["#go", ref_of(browser, "Log in")]:
        clear(browser)
        assert ok(run(browser, {"action": "click", "selector": target, "inputMode": mode, "seed": 7})) == {
            "clicked": target}
        assert presses(seen(browser, "mousedown", "mouseup", "click")) == [
            ("mousedown", True, "go"), ("mouseup", True, "go"), ("click", True, "go")]
        # The pointer moved there first (the page may coalesce the steps of an approach), nothing held.
        moves = seen(browser, "mousemove")
        assert moves and all(m["trusted"] and m["buttons"] == 0 for m in moves), moves


@pytest.mark.parametrize("command, event", [
    ({"action": "click"}, "click"),
    ({"action": "dblclick"}, "dblclick"),
    ({"action": "hover"}, "mouseover"),
])
def test_pointer_lands_on_a_line_of_a_wrapped_link(browser, pages, command, event):
    open_page(browser, pages, "/sidebar")
    assert evaluate(browser, "document.getElementById('kw').getClientRects().length") == 4
    text = ok(run(browser, {"action": "snapshot", "interactive": True}))["snapshot"]
    ref = "@" + re.search(r'link "4\.8\.3\.3\. Keyword-Only Arguments" \[ref=(e\d+)\]', text).group(1)
    for target in ["#kw", ref]:
        ok(run(browser, {"action": "mousemove", "x": 600, "y": 400}))  # away from the link
        clear(browser)
        ok(run(browser, {**command, "selector": target}))
        assert [e["target"] for e in seen(browser, event)][-1:] == ["kw"], target
    if event == "click":
        assert ok(run(browser, {"action": "url"}))["url"].endswith("#keyword-only")


def test_an_element_no_point_of_which_is_hit_is_refused(browser, pages):
    open_page(browser, pages, "/sidebar")
    refused = run(browser, {"action": "click", "selector": "#dead"})
    assert refused["error"].startswith("Element '#dead' is covered by <li#card> at its click point"), refused
    assert seen(browser, "mousedown", "click") == []


@pytest.mark.parametrize("by_reference", [False, True])
@pytest.mark.parametrize("link, name, hit, below", [
    ("top", "4.8.3.3. Keyword-Only Arguments", "top", 45),  # its first line under the header
    ("child", "Child text", "inner", 0),
])
def test_a_click_lands_on_a_line_no_bar_covers_or_on_a_child(browser, pages, by_reference, link, name, hit, below):
    open_page(browser, pages, "/covered-lines")
    assert evaluate(browser, "document.getElementById('top').getClientRects().length") == 4
    target = "#" + link
    if by_reference:
        text = ok(run(browser, {"action": "snapshot", "interactive": True}))["snapshot"]
        target = "@" + re.search(r'link "' + re.escape(name) + r'" \[ref=(e\d+)\]', text).group(1)
    clear(browser)
    ok(run(browser, {"action": "click", "selector": target}))
    press = seen(browser, "mousedown")
    assert [e["target"] for e in press] == [hit] and press[0]["y"] > below, press
    assert [e["target"] for e in seen(browser, "click")] == [hit]


def test_a_link_whose_every_line_in_view_is_covered_is_refused(browser, pages):
    open_page(browser, pages, "/covered-lines")
    refused = run(browser, {"action": "click", "selector": "#deep"})
    assert refused["error"].startswith("Element '#deep' is covered by <div#footer> at its click point"), refused
    assert seen(browser, "mousedown", "click") == []
    assert ok(run(browser, {"action": "url"}))["url"].endswith("/covered-lines")


def test_click_buttons_and_counts(browser, pages):
    open_page(browser, pages, "/buttons")
    ok(run(browser, {"action": "click", "selector": "#go", "button": "right", "clickCount": 2.5}))
    down = seen(browser, "mousedown")[-1]
    assert (down["button"], down["buttons"], down["detail"]) == (2, 2, 1)
    assert seen(browser, "contextmenu")
    clear(browser)
    ok(run(browser, {"action": "click", "selector": "#go", "clickCount": 3}))
    assert [e["detail"] for e in seen(browser, "mousedown", "mouseup", "click")] == [3, 3, 3]


def test_new_tab_opens_the_links_absolute_target(browser, pages):
    open_page(browser, pages, "/buttons")
    refused = run(browser, {"action": "click", "selector": "#go", "newTab": True})
    assert refused["error"] == "Element '#go' does not have an href attribute. --new-tab only works on links."
    # Only the JSON value true opens a tab; anything else clicks.
    assert ok(run(browser, {"action": "click", "selector": "#go", "newTab": "true"})) == {"clicked": "#go"}
    opened = ok(run(browser, {"action": "click", "selector": "#rel", "newTab": True}))
    assert opened == {"clicked": "#rel", "newTab": True, "url": pages.url("/buttons?from=link")}
    try:
        assert ok(run(browser, {"action": "url"}))["url"] == pages.url("/buttons?from=link")
        assert len(ok(run(browser, {"action": "tab_list"}))["tabs"]) == 2
    finally:
        ok(run(browser, {"action": "tab_close"}))


def test_covered_element_is_refused(browser, pages):
    open_page(browser, pages, "/buttons")
    refused = run(browser, {"action": "click", "selector": "#under"})
    assert refused["error"] == (
        "Element '#under' is covered by <div#veil> at its click point, so the input would land on that element "
        "instead. Dismiss or interact with the covering element first (it is often a dialog, banner, or sticky "
        "header).")
    assert seen(browser, "mousedown", "click") == []


def test_click_that_opens_a_dialog_answers_at_once(browser, pages):
    open_page(browser, pages, "/buttons")
    answer = ok(run(browser, {"action": "click", "selector": "#ask"}))
    assert answer == {"clicked": "#ask", "dialogOpened": True}
    assert ok(run(browser, {"action": "dialog", "response": "status"}))["message"] == "Sure?"
    assert ok(run(browser, {"action": "dialog", "response": "dismiss"})) == {"accepted": False, "handled": True}
    assert presses(seen(browser, "mousedown", "mouseup", "click")) == [
        ("mousedown", True, "ask"), ("mouseup", True, "ask"), ("click", True, "ask")]


def test_dialog_on_press_leaves_the_release_to_the_dialog_command(browser, pages):
    open_page(browser, pages, "/buttons")
    answer = ok(run(browser, {"action": "click", "selector": "#press"}))
    assert answer == {"clicked": "#press", "dialogOpened": True}
    ok(run(browser, {"action": "dialog", "accept": True}))
    events = seen_when(browser, lambda e: any(x["type"] == "mouseup" for x in e), "mousedown", "mouseup")
    assert presses(events) == [("mousedown", True, "press"), ("mouseup", True, "press")]


@pytest.mark.parametrize("command", [
    {"action": "hover", "selector": "#warn"},
    {"action": "click", "selector": "#warn", "inputMode": "smooth"},
    {"action": "drag", "source": "#go", "target": "#warn"},
])
def test_dialog_during_a_move_ends_the_command(browser, pages, command):
    open_page(browser, pages, "/buttons")
    answer = ok(run(browser, command))
    assert answer["dialogOpened"] is True, answer
    assert ok(run(browser, {"action": "dialog", "response": "status"}))["message"] == "Over?"
    ok(run(browser, {"action": "dialog", "accept": False}))
    if command["action"] == "drag":
        # The drag was cut short with the button down: the dialog command released it.
        events = seen_when(browser, lambda e: any(x["type"] == "mouseup" for x in e), "mouseup")
        assert events and events[-1]["trusted"]


def test_dblclick_and_hover(browser, pages):
    open_page(browser, pages, "/buttons")
    assert ok(run(browser, {"action": "dblclick", "selector": "#go"})) == {"clicked": "#go"}
    events = seen(browser, "mousedown", "mouseup", "click", "dblclick")
    assert [(e["type"], e["detail"]) for e in events] == [
        ("mousedown", 2), ("mouseup", 2), ("click", 2), ("dblclick", 2)]
    assert all(e["trusted"] for e in events)

    assert ok(run(browser, {"action": "hover", "selector": ref_of(browser, "Log in")})) != {}
    assert ok(run(browser, {"action": "hover", "selector": "#hov"})) == {"hovered": "#hov"}
    assert evaluate(browser, "document.getElementById('hov').textContent") == "hovered"
    assert any(e["target"] == "hov" and e["trusted"] for e in seen(browser, "mouseover"))


def test_missing_keys_and_order_of_checks(browser, pages):
    open_page(browser, pages, "/buttons")
    for action, key in [("click", "selector"), ("dblclick", "selector"), ("hover", "selector"),
                        ("tap", "selector"), ("drag", "source")]:
        assert run(browser, {"action": action})["error"] == f"Missing '{key}' parameter"
    assert run(browser, {"action": "drag", "source": "#go", "target": 5})["error"] == "Missing 'target' parameter"
    missing = run(browser, {"action": "click", "selector": "#nothing-here"})
    assert not missing["success"] and "#nothing-here" in missing["error"]


def test_raw_mouse_press_move_release_and_wheel(browser, pages):
    open_page(browser, pages, "/buttons")
    box = evaluate(browser, "(() => { const r = document.getElementById('go').getBoundingClientRect();"
                            " return [r.x + r.width / 2, r.y + r.height / 2]; })()")
    assert ok(run(browser, {"action": "mousemove", "x": box[0], "y": box[1]})) == {
        "moved": True, "x": box[0], "y": box[1]}
    assert ok(run(browser, {"action": "mousedown"})) == {"pressed": True}
    assert ok(run(browser, {"action": "mousemove", "x": box[0] + 3, "y": box[1], "inputMode": "smooth",
                            "steps": 3})) == {"moved": True, "x": box[0] + 3, "y": box[1]}
    assert ok(run(browser, {"action": "mouseup"})) == {"released": True}
    events = seen(browser, "mousedown", "mousemove", "mouseup", "click")
    held = [e for e in events if e["type"] == "mousemove" and e["buttons"] == 1]
    assert len(held) == 3
    assert [e["type"] for e in events if e["type"] != "mousemove"] == ["mousedown", "mouseup", "click"]
    assert all(e["trusted"] and e["target"] == "go" for e in events)

    assert ok(run(browser, {"action": "input_mouse", "type": "mousePressed", "x": box[0], "y": box[1]})) == {
        "dispatched": "mousePressed"}
    ok(run(browser, {"action": "input_mouse", "type": "mouseReleased"}))
    assert seen(browser, "click")[-1]["trusted"]
    assert ok(run(browser, {"action": "mouse", "eventType": "mouseMoved", "x": 1, "y": 1})) == {
        "dispatched": "mouseMoved"}

    scroller = evaluate(browser, "(() => { const r = document.getElementById('scroller').getBoundingClientRect();"
                                 " return [r.x + 50, r.y + 50]; })()")
    assert ok(run(browser, {"action": "wheel", "x": scroller[0], "y": scroller[1], "deltaY": 400})) == {
        "scrolled": True, "deltaX": 0, "deltaY": 400}
    deadline = time.monotonic() + 10
    while evaluate(browser, "document.getElementById('scroller').scrollTop") == 0 and time.monotonic() < deadline:
        time.sleep(0.05)
    assert evaluate(browser, "document.getElementById('scroller').scrollTop") > 0
    assert evaluate(browser, "window.scrollY") == 0


def test_input_mouse_release_without_a_name_lets_go_of_the_held_button(browser, pages):
    open_page(browser, pages, "/buttons")
    box = evaluate(browser, "(() => { const r = document.getElementById('go').getBoundingClientRect();"
                            " return [r.x + r.width / 2, r.y + r.height / 2]; })()")
    for button, code in [("left", 0), ("right", 2)]:
        clear(browser)
        ok(run(browser, {"action": "input_mouse", "type": "mousePressed", "button": button, "x": box[0], "y": box[1]}))
        ok(run(browser, {"action": "input_mouse", "type": "mouseReleased"}))
        ups = seen_when(browser, lambda events: events, "mouseup")
        assert [(e["button"], e["buttons"], e["target"]) for e in ups] == [(code, 0, "go")], seen(browser)
        # Nothing is held any more: a move carries no buttons.
        ok(run(browser, {"action": "input_mouse", "type": "mouseMoved", "x": box[0] + 2, "y": box[1]}))
        moves = seen_when(browser, lambda events: events, "mousemove")
        assert moves[-1]["buttons"] == 0, moves


def test_drag_from_a_cross_site_frame_onto_the_page(native, pages):
    b = native.NativeBrowser()
    try:
        ok(run(b, launch_command(args=CHROMIUM_ARGS + ["--site-per-process",
                                                       "--host-resolver-rules=MAP *.test 127.0.0.1"])))
        ok(run(b, {"action": "navigate", "url": pages.url("/drag", "a.test")}))
        # The frame's button is referenced once the frame has been spliced into the snapshot.
        deadline = time.monotonic() + 10
        while True:
            text = ok(run(b, {"action": "snapshot", "interactive": True}))["snapshot"]
            if 'button "Grip"' in text or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        grip = "@" + re.search(r'button "Grip" \[ref=(e\d+)\]', text).group(1)
        drop = "@" + re.search(r'button "Drop" \[ref=(e\d+)\]', text).group(1)
        assert ok(run(b, {"action": "drag", "source": grip, "target": drop})) == {
            "dragged": True, "source": grip, "target": drop}
        in_frame = evaluate(b, "window.fromFrame")
        presses_in_frame = [e for e in in_frame if e["type"] == "mousedown"]
        assert presses_in_frame == [{"type": "mousedown", "trusted": True, "target": "grip", "buttons": 1}], in_frame
        page = [e for e in evaluate(b, "window.seen") if e["type"] in ("mousemove", "mouseup")]
        assert page and page[-1]["type"] == "mouseup" and page[-1]["trusted"] and page[-1]["target"] == "drop", page
        assert any(e["type"] == "mousemove" and e["buttons"] == 1 for e in page), page
    finally:
        del b


def test_touch_tap_and_swipe(native, pages):
    b = native.NativeBrowser()
    try:
        ok(run(b, launch_command(args=CHROMIUM_ARGS + ["--touch-events=enabled"])))
        ok(run(b, {"action": "navigate", "url": pages.url("/touch")}))
        assert ok(run(b, {"action": "tap", "selector": "#pad"})) == {"tapped": "#pad"}
        events = [e for e in evaluate(b, "window.seen") if e["type"].startswith("touch")]
        assert [(e["type"], e["trusted"], e["target"]) for e in events] == [
            ("touchstart", True, "pad"), ("touchend", True, "pad")]
        evaluate(b, "window.seen.length = 0")
        assert ok(run(b, {"action": "swipe", "startX": 100, "startY": 500, "direction": "up", "distance": 300})) == {
            "swiped": "up"}
        # The compositor can hand the last touch event to the page after the
        # command's answer: read the events once the page has them.
        events = [e for e in evaluate(b, "new Promise(r => { const t = Date.now(); (function wait() {"
                                         " const last = window.seen[window.seen.length - 1];"
                                         " if ((last && last.type === 'touchend') || Date.now() - t > 2000)"
                                         " r(window.seen); else setTimeout(wait, 20); })(); })")
                  if e["type"].startswith("touch")]
        assert events[0]["type"] == "touchstart" and events[-1]["type"] == "touchend"
        moves = [e["y"] for e in events if e["type"] == "touchmove"]
        assert moves and moves[-1] == 200 and moves == sorted(moves, reverse=True)
        assert ok(run(b, {"action": "input_touch", "type": "touchStart",
                          "touchPoints": [{"x": 10, "y": 10}]})) == {"dispatched": "touchStart"}
        ok(run(b, {"action": "input_touch", "type": "touchEnd"}))
        bad = run(b, {"action": "input_touch", "touchPoints": "abc"})
        assert not bad["success"] and bad["error"].startswith("CDP error (Input.dispatchTouchEvent)"), bad
    finally:
        del b


def test_tap_that_opens_a_dialog_owes_its_touch_end(native, pages):
    b = native.NativeBrowser()
    try:
        ok(run(b, launch_command(args=CHROMIUM_ARGS + ["--touch-events=enabled"])))
        ok(run(b, {"action": "navigate", "url": pages.url("/touch")}))
        assert ok(run(b, {"action": "tap", "selector": "#ask"})) == {"tapped": "#ask", "dialogOpened": True}
        assert ok(run(b, {"action": "dialog", "response": "status"}))["message"] == "Touched?"
        ok(run(b, {"action": "dialog", "accept": True}))
        # The end the tap owed reaches the page once the dialog is answered.
        events = [e for e in evaluate(b, "window.seen") if e["type"].startswith("touch")]
        assert [(e["type"], e["trusted"], e["target"]) for e in events] == [
            ("touchstart", True, "ask"), ("touchend", True, "ask")]
    finally:
        del b
