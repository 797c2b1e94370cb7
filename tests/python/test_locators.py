"""Locators against the local Chromium: elements found by text, label,
placeholder, alt text, title, test id, role and position, then clicked,
filled, checked, hovered or read; "find"; the mark that hands the element
over is this command's own and never outlives it; locators inside a selected
frame, same-site and cross-site."""

import re
import time

import pytest

import fixture_pages
from conftest import CHROMIUM_ARGS, launch_command, run
from element_fixtures import act, browser, error, evaluate, pages, show  # noqa: F401 (fixtures)
from page_fixtures import ok

# An answer names the element it acted on by its reference, else by role and name.
NAMED = re.compile(r'^(@e\d+|[a-z]+( ".*")?)$')
ADVICE = ". Verify the selector, role, or name is correct and the element exists in the DOM."

# Every element records a click on itself in window.hits.
PAGE = """<script>window.hits = [];
document.addEventListener('click', (e) => hits.push(e.target.id || e.target.tagName), true);</script>
<p id='split'>Hello <b id='bold'>big</b> world</p>
<span id='greet'>  Greetings, friend  </span>
<label id='l-for' for='named'>Full name</label><input id='named'>
<label>Email <input id='email'></label>
<label for='missing'>Phone</label><button id='phone' aria-label='Phone number'>call</button>
<span id='cap'>Caption</span><input id='captioned' aria-labelledby='cap  none'>
<div id='search' placeholder='Search'>div</div><textarea id='search-area' placeholder='Search'></textarea>
<span id='alt-span' alt='Logo'>not an image</span><img id='alt-img' alt='Logo' width='10' height='10'>
<span id='titled' title='Tip "one"'>tip</span>
<div id='tid' data-testid='submit-row'>row</div>
<div id='ctl' data-testid='a\\b'>backslash</div><div id='rown' data-testid='rown'>escaped</div>
<ul><li id='i0'>one</li><li id='i1'>two</li><li id='i2'>three</li></ul>"""


def marks(browser):
    return evaluate(browser, "Array.from(document.querySelectorAll('[data-corvane-located]'), e => e.id)")


@pytest.fixture
def page(browser, pages):
    show(browser, pages, PAGE)
    return browser


@pytest.mark.parametrize("command, hit", [
    ({"action": "getbytext", "text": "big"}, "bold"),               # the smallest element that holds it
    ({"action": "getbytext", "text": "Hello big"}, "split"),        # read across the bold element
    ({"action": "getbytext", "text": "Greetings"}, "greet"),        # a substring of the untrimmed text
    ({"action": "getbytext", "text": "Greetings, friend", "exact": True}, "greet"),
    ({"action": "getbylabel", "label": "Full name"}, "named"),      # the label's `for`
    ({"action": "getbylabel", "label": "Email"}, "email"),          # the control inside the label
    ({"action": "getbylabel", "label": "Phone"}, "phone"),          # `for` names nothing: aria-label
    ({"action": "getbylabel", "label": "Caption", "exact": True}, "captioned"),  # aria-labelledby
    ({"action": "getbyplaceholder", "placeholder": "Search"}, "search-area"),  # inputs and text areas only
    ({"action": "getbyalttext", "text": "Logo"}, "alt-span"),       # any element with the alt text
    ({"action": "getbytitle", "text": 'Tip "one"'}, "titled"),
    ({"action": "getbytestid", "testId": "submit-row"}, "tid"),
    ({"action": "getbytestid", "testId": "a\\b"}, "ctl"),           # the attribute equals the value exactly
    ({"action": "getbytext", "text": "two", "subaction": 7}, "i1"),  # a subaction that is no text: click
    ({"action": "nth", "selector": "li", "index": 0}, "i0"),
    ({"action": "nth", "selector": "li", "index": -1}, "i2"),
])
def test_locators_click_the_element_they_find(page, command, hit):
    data = ok(run(page, command))
    assert NAMED.match(data.pop("clicked")), data
    assert data == {}
    assert evaluate(page, "hits") == [hit]
    assert marks(page) == []


@pytest.mark.parametrize("command, message", [
    ({"action": "getbytext", "text": "greetings"}, "No element found by text 'greetings'" + ADVICE),
    ({"action": "getbytext", "text": " Greetings, friend ", "exact": True},
     "No element found by text ' Greetings, friend '" + ADVICE),
    ({"action": "getbylabel", "label": "Nobody"}, "No element found by label 'Nobody'" + ADVICE),
    ({"action": "getbyplaceholder", "placeholder": "Sear"}, "No element found by placeholder 'Sear'" + ADVICE),
    ({"action": "getbytestid", "testId": "row\n"}, "No element found by testid 'row\n'" + ADVICE),  # not "rown"
    ({"action": "getbytestid", "testid": "submit-row"}, "Missing 'testId' parameter"),
    ({"action": "getbyalttext", "alt": "Logo"}, "Missing 'text' parameter"),
    ({"action": "getbylabel", "label": 5}, "Missing 'label' parameter"),
    ({"action": "nth", "selector": "li", "index": 3}, "No element at index 3 for selector 'li'" + ADVICE),
    ({"action": "nth", "selector": "li", "index": -4}, "No element at index -4 for selector 'li'" + ADVICE),
    ({"action": "nth", "selector": "li[", "index": 0}, "No element at index 0 for selector 'li['" + ADVICE),
    ({"action": "nth", "selector": "li", "index": 1.5}, "Missing 'index' parameter"),
    ({"action": "nth", "selector": "li", "index": "last"}, "Missing 'index' parameter"),
    ({"action": "nth", "index": 0}, "Missing 'selector' parameter"),
    ({"action": "getbytext", "text": "one", "subaction": "Click"},
     "Unknown action 'Click' for find. Valid actions: click, fill, check, hover, text."),
    ({"action": "getbylabel", "label": "Email", "subaction": "fill"}, "Missing 'value' for fill subaction"),
])
def test_locator_failures(page, command, message):
    assert error(page, **command) == message
    assert evaluate(page, "hits") == []
    assert marks(page) == []


# Sentences as pages write them: split by links, code and nested emphasis,
# white space as the source has it, blocks inside blocks, line breaks and text
# that is not shown. The page records every element the locator marks.
TEXTS = """<script>window.marked = [];
new MutationObserver((changes) => {
  for (const c of changes) if (c.target.hasAttribute(c.attributeName)) marked.push(c.target.id);
}).observe(document, {subtree: true, attributes: true, attributeFilter: ['data-corvane-located']});</script>
<p id='order'>Free delivery on <a id='over' href='#'>orders over</a> forty euros.</p>
<p id='call'>Call <code id='dumps'>json.dumps(obj, <em>skipkeys</em>=False)</code>
   to   write it.</p>
<p id='claim'>A <em id='very'>very <strong>strong</strong> and <i>firm</i></em> claim</p>
<div id='outer'><div id='first'>Alpha beta</div><p id='second'>gamma <b>delta</b></p></div>
<pre id='pre'>two  spaces</pre>
<p id='lines'>line one<br>line two</p>
<p id='hiding'>shown <span style='display:none'>gone</span><span style='visibility:hidden'>veiled</span> text</p>
<details><summary id='more'>More</summary><p>folded away</p></details>
<div hidden>hidden attribute</div>
<template><p>template text</p></template>"""


@pytest.mark.parametrize("text, exact, hit", [
    ("orders over forty euros", False, "order"),           # across a link
    ("orders over", False, "over"),                        # the link alone holds it
    ("skipkeys=False", False, "dumps"),                    # across emphasis inside code
    ("json.dumps(obj, skipkeys=False) to write it.", False, "call"),  # white space as laid out
    ("very strong and firm claim", False, "claim"),
    ("strong and firm", False, "very"),                    # the nested emphasis that holds it
    ("beta", False, "first"),                              # the block inside the block
    ("gamma delta", False, "second"),
    ("two  spaces", False, "pre"),                         # kept where white space is kept
    ("shown text", False, "hiding"),                       # what is not shown is not there
    ("More", False, "more"),
    ("Free delivery on orders over forty euros.", True, "order"),
    ("orders over", True, "over"),
    ("Alpha beta", True, "first"),
    ("Orders over", False, None),                          # letter case counts
    ("orders over forty", True, None),                     # exact: the whole text
    ("beta gamma", False, None),                           # two blocks
    ("one line", False, None),                             # two lines
    ("two spaces", False, None),
    ("gone", False, None),
    ("veiled", False, None),
    ("folded away", False, None),
    ("hidden attribute", False, None),
    ("template text", False, None),
])
def test_getbytext_reads_the_rendered_text(browser, pages, text, exact, hit):
    show(browser, pages, TEXTS)
    response = run(browser, {"action": "getbytext", "text": text, "exact": exact, "subaction": "text"})
    if hit is None:
        assert response["error"] == f"No element found by text '{text}'" + ADVICE
    else:
        ok(response)
    assert evaluate(browser, "marked") == ([hit] if hit else [])


def test_subactions_fill_check_hover_and_text(browser, pages):
    show(browser, pages, """<label>Name <input id='n' value='old'></label>
        <label><input type='checkbox' id='agree'> I agree</label>
        <button id='b' title='Help' onmouseover='window.over = this.id'>help</button>
        <ol><li>first</li><li>second <b>bold</b></li></ol>""")
    filled = act(browser, "getbylabel", label="Name", subaction="fill", value="new")
    assert NAMED.match(filled["filled"]), filled
    assert evaluate(browser, "n.value") == "new"
    checked = act(browser, "getbylabel", label="I agree", subaction="check")
    assert NAMED.match(checked["checked"]) and evaluate(browser, "agree.checked") is True, checked
    hovered = act(browser, "getbytitle", text="Help", subaction="hover")
    assert NAMED.match(hovered["hovered"]) and evaluate(browser, "window.over") == "b", hovered
    assert act(browser, "nth", selector="li", index=1, subaction="text") == {"text": "second bold"}
    assert act(browser, "getbyrole", role="button", subaction="text") == {"text": "help"}
    assert marks(browser) == []


@pytest.mark.parametrize("subaction, answer", [("click", {"dialogOpened": True}), ("check", {"dialogOpened": True})])
def test_a_dialog_the_subaction_opens_holds_the_page(browser, pages, subaction, answer):
    show(browser, pages, "<label><input type='checkbox' onmousedown='confirm(\"held\")'"
                         " onmouseup='window.up = true'>Ask</label>")
    # The bound is far below the protocol's 30 s: the command must not wait
    # for the page while the dialog holds it.
    data = ok(run(browser, {"action": "getbylabel", "label": "Ask", "subaction": subaction, "_timeoutMs": 20000}))
    assert NAMED.match(data.pop("clicked" if subaction == "click" else "checked")) and data == answer, data
    assert act(browser, "dialog", accept=True)["handled"] is True
    # The owed release reaches the page after the dialog, and so does the
    # removal of the mark.
    assert evaluate(browser, "new Promise(r => { const t = Date.now(); (function wait() {"
                             " const marked = document.querySelector('[data-corvane-located]') !== null;"
                             " if ((window.up && !marked) || Date.now() - t > 3000) r([window.up === true, marked]);"
                             " else setTimeout(wait, 20); })(); })") == [True, False]


def test_a_leftover_mark_redirects_nothing_and_failures_clear_theirs(browser, pages):
    show(browser, pages, """<script>window.hits = [];
        document.addEventListener('click', (e) => hits.push(e.target.id), true);</script>
        <button id='old' data-corvane-located='true'>Old</button><button id='new'>New</button>
        <div id='under'>Covered</div>
        <div style='position:fixed; left:0; top:0; width:100vw; height:100vh; z-index:9'></div>""")
    # Behind the cover the click cannot land; the mark is still removed.
    assert "is covered by" in error(browser, "getbytext", text="Covered")
    assert marks(browser) == ["old"]
    evaluate(browser, "document.querySelector('div[style]').remove()")
    act(browser, "getbytext", text="New")
    assert evaluate(browser, "hits") == ["new"]
    assert marks(browser) == ["old"]


def test_find_lists_the_matches(browser, pages):
    long = "a" * 99 + "\U0001F600" + "tail"  # the emoji's pair straddles the 100th code unit
    show(browser, pages, f"""<ul><li>  one  </li><li style='display:none'>two</li><li>{long}</li><li></li></ul>""")
    listed = act(browser, "find", selector="li", subaction="Click")
    assert listed == {"selector": "li", "elements": [
        {"index": 0, "tagName": "li", "text": "one", "visible": True},
        {"index": 1, "tagName": "li", "text": "two", "visible": False},
        {"index": 2, "tagName": "li", "text": "a" * 99, "visible": True},
        {"index": 3, "tagName": "li", "text": "", "visible": True},
    ]}
    assert act(browser, "find", selector="table") == {"selector": "table", "elements": []}
    assert error(browser, "find", selector="li[").startswith("Evaluation error: ")
    assert error(browser, "find") == "Missing 'selector' parameter"
    assert marks(browser) == []


ROLES = """<script>window.hits = [];
document.addEventListener('click', (e) => hits.push(e.target.id), true);</script>
<button id='save'>Save changes</button><button id='save2'>save</button><button id='cancel'>Cancel</button>
<img id='pic' alt='Picture' src='data:image/gif;base64,R0lGODlhAQABAAAAACw=' width='20' height='20'>
<div id='n-focus' role='none' tabindex='0'>focusable none</div>
<div id='n-aria' role='presentation' aria-hidden='true'>hidden presentation</div>
<div id='n-bad' role='bogus none'>first valid token</div>
<div id='n-button' role='button none'>a button first</div>
<div id='dir' role='Directory' aria-label='Files'>dir</div>
<div id='p-named' role='presentation'>  Layout   Table </div>"""


@pytest.mark.parametrize("keys, hit", [
    ({"role": "Button"}, "save"),
    ({"role": "button", "name": "  save  "}, "save"),                # normalised, letter case ignored
    ({"role": "button", "name": "save", "exact": True}, "save2"),
    ({"role": "image"}, "pic"),
    ({"role": "NONE"}, "n-bad"),                                     # focusable and ARIA-marked ones skipped
    ({"role": "presentation", "name": "layout table"}, "p-named"),
    ({"role": "presentation", "name": "Layout Table", "exact": True}, "p-named"),
    ({"role": "directory", "name": "files"}, "dir"),
])
def test_getbyrole_clicks(browser, pages, keys, hit):
    show(browser, pages, ROLES)
    data = act(browser, "getbyrole", **keys)
    assert data.keys() == {"clicked"}
    assert evaluate(browser, "hits") == [hit]
    assert marks(browser) == []


@pytest.mark.parametrize("keys, message", [
    ({"role": "button", "name": "Help"},
     '4 elements have role "button", but none match name "Help". Names seen: "Save changes", "save", "Cancel", '
     '"a button first"'),
    ({"role": "button", "name": "Save", "exact": True},
     '4 elements have role "button", but none match name "Save". Names seen: "Save changes", "save", "Cancel", '
     '"a button first"'),
    ({"role": "link", "name": "Home", "exact": True},
     "No element found: getByRole('link', { name: 'Home', exact: true })" + ADVICE),
    # Its first valid token makes it a button.
    ({"role": "none", "name": "button first"},
     "No element found: getByRole('none', { name: 'button first' })" + ADVICE),
    ({"role": "checkbox"}, "No element found: getByRole('checkbox')" + ADVICE),
    ({"name": "Save"}, "Missing 'role' parameter"),
])
def test_getbyrole_failures(browser, pages, keys, message):
    show(browser, pages, ROLES)
    assert error(browser, "getbyrole", **keys) == message
    assert evaluate(browser, "hits") == []


def test_getbyrole_reference_is_temporary(browser, pages):
    show(browser, pages, ROLES)
    refs = ok(run(browser, {"action": "snapshot", "interactive": True}))["refs"]
    first = max(int(ref[1:]) for ref in refs) + 1
    evaluate(browser, "document.body.insertAdjacentHTML('beforeend', \"<button id='late'>Late</button>\")")
    # The snapshot never saw it: the reference it gets lasts the command.
    assert act(browser, "getbyrole", role="button", name="Late") == {"clicked": 'button "Late"'}
    assert error(browser, "click", selector=f"@e{first}").startswith(f"Unknown ref: e{first}")
    assert act(browser, "getbyrole", role="button", name="Late") == {"clicked": 'button "Late"'}
    # The snapshot's own references still act.
    act(browser, "click", selector="@" + next(r for r, e in refs.items() if e["name"] == "save"))
    assert evaluate(browser, "hits") == ["late", "late", "save2"]


def test_an_answer_names_the_element_by_its_reference_else_by_role_and_name(browser, pages):
    show(browser, pages, "<label>Email <input id='email'></label><button>Sign in</button><a href='#x'>Help</a>"
                         "<ul><li>one</li></ul>")
    steps = [
        ({"action": "getbylabel", "label": "Email", "subaction": "fill", "value": "x"}, "filled", 'textbox "Email"'),
        ({"action": "getbytext", "text": "Help", "subaction": "hover"}, "hovered", 'link "Help"'),
        ({"action": "getbyrole", "role": "button", "name": "Sign in"}, "clicked", 'button "Sign in"'),
        ({"action": "nth", "selector": "li", "index": 0}, "clicked", "listitem"),
    ]
    for command, key, named in steps:
        assert ok(run(browser, command)) == {key: named}, command
    refs = ok(run(browser, {"action": "snapshot", "interactive": True}))["refs"]
    by_name = {entry["name"]: "@" + ref for ref, entry in refs.items()}
    for command, key, named in steps[:3]:
        assert ok(run(browser, command)) == {key: by_name[named.split('"')[1]]}, command


# Sections the page skips while they are off screen (`content-visibility:
# auto`, as documentation sites style theirs): until something shows them the
# far ones have no layout, and the browser's tree no nodes for them. Their
# names take nested inline elements, line breaks and labels.
SKIPPED = """<style>section { content-visibility: auto; contain-intrinsic-size: auto 400px }</style>
<script>window.hits = [];
document.addEventListener('click', (e) => { hits.push(e.target.closest('[id]').id); e.preventDefault(); }, true);
</script>""" + "".join(f"""<section><h2 id='h{i}'>Part <code>{i}</code>: reading</h2>
<p>See <a id='a{i}' href='#top'>the <em>{i}th</em>
  link</a> or <button id='b{i}' aria-label='Press {i}'>go</button>.</p></section>""" for i in range(30))


def skipped_again(browser):
    """Waits until the page skips the last section again: the browser decides
    at its next rendering update after a snapshot showed the content."""
    ok(run(browser, {"action": "waitforfunction", "expression": "!a29.checkVisibility({contentVisibilityAuto: true})",
                     "timeout": 5000}))


def last_section_refs(browser):
    """The snapshot's references in the last section: role -> (ref, name)."""
    refs = ok(run(browser, {"action": "snapshot", "interactive": True}))["refs"]
    return {e["role"]: (ref, e["name"]) for ref, e in refs.items() if "29" in e["name"]}


@pytest.mark.parametrize("role, name, hit", [
    ("link", "the 29th link", "a29"),
    ("heading", "Part 29: reading", "h29"),
    ("button", "Press 29", "b29"),
])
def test_getbyrole_finds_what_the_snapshot_lists_in_skipped_sections(browser, pages, role, name, hit):
    show(browser, pages, SKIPPED)
    ref, listed = last_section_refs(browser)[role]
    assert listed == name
    skipped_again(browser)
    # The snapshot's name, exactly, finds the element of the snapshot's reference.
    act(browser, "getbyrole", role=role, name=listed, exact=True)
    act(browser, "click", selector="@" + ref)
    assert evaluate(browser, "hits") == [hit, hit]


def test_a_lost_reference_in_a_skipped_section_is_found_again(browser, pages):
    show(browser, pages, SKIPPED)
    ref, _ = last_section_refs(browser)["link"]
    # The section's elements are made anew: the reference's node is gone.
    evaluate(browser, "const s = a29.closest('section'); s.innerHTML = s.innerHTML; 0")
    skipped_again(browser)
    act(browser, "click", selector="@" + ref)
    assert evaluate(browser, "hits") == ["a29"]


FRAMED = {
    "/top": "<p>top Target</p><iframe id='f' src='/inner'></iframe>",
    "/inner": """<script>window.hits = [];
        document.addEventListener('click', (e) => hits.push(e.target.id), true);</script>
        <button id='t'>Target</button><input id='q' placeholder='Query'><div id='d' role='none'>Plain</div>
        <ul><li id='a'>a</li><li id='b'>b</li></ul>""",
}
FRAMED["/cross"] = "<p>top Target</p><iframe id='f' src='http://b.test:{port}/inner'></iframe>"


def select_frame(b):
    deadline = time.monotonic() + 10
    selected = run(b, {"action": "frame", "selector": "#f"})
    while not selected["success"] and time.monotonic() < deadline:
        time.sleep(0.1)
        selected = run(b, {"action": "frame", "selector": "#f"})
    ok(selected)


def frame_state(b):
    """In the selected frame: the clicks, the query field and what is marked."""
    return evaluate(b, "[hits, q.value, document.querySelectorAll('[data-corvane-located]').length]")


def locate_in_frame(b):
    for command in ({"action": "getbytext", "text": "Target"},
                    {"action": "getbyplaceholder", "placeholder": "Query", "subaction": "fill", "value": "hi"},
                    {"action": "nth", "selector": "li", "index": -1},
                    {"action": "getbyrole", "role": "button", "name": "target"},
                    {"action": "getbyrole", "role": "none"}):
        ok(run(b, command))
    assert frame_state(b) == [["t", "b", "t", "d"], "hi", 0]
    assert ok(run(b, {"action": "getbytext", "text": "Plain", "subaction": "text"})) == {"text": "Plain"}
    ok(run(b, {"action": "mainframe"}))
    assert evaluate(b, "document.querySelectorAll('[data-corvane-located]').length") == 0


def test_locators_work_in_the_selected_frame(browser):
    server = fixture_pages.PageServer(dict(FRAMED))
    try:
        ok(run(browser, {"action": "navigate", "url": server.url("/top")}))
        select_frame(browser)
        locate_in_frame(browser)
    finally:
        server.close()


def test_locators_work_in_a_selected_cross_site_frame(native):
    served = {}
    server = fixture_pages.PageServer(served)
    served.update({path: html.replace("{port}", str(server.port)) for path, html in FRAMED.items()})
    b = native.NativeBrowser()
    try:
        ok(run(b, launch_command(args=CHROMIUM_ARGS + ["--site-per-process",
                                                       "--host-resolver-rules=MAP *.test 127.0.0.1"])))
        ok(run(b, {"action": "navigate", "url": server.url("/cross", "a.test")}))
        select_frame(b)
        # The frame runs in its own renderer, behind its own protocol session.
        assert ok(run(b, {"action": "frame", "list": True}))["oopifFrameTrees"] != []
        assert evaluate(b, "location.href") == server.url("/inner", "b.test")
        locate_in_frame(b)
        ok(run(b, {"action": "close"}))
    finally:
        del b
        server.close()
