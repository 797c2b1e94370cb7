"""Element queries against the local Chromium: text, HTML, values,
attributes, visibility and state; counts, boxes and computed styles."""

import pytest

from element_fixtures import act, browser, error, evaluate, pages, show  # noqa: F401 (fixtures)

PAGE = """<style>#styled { color: rgb(1, 2, 3); font-weight: 700; }</style>
<p id='p'>Hello <b>world</b></p>
<div id='hidden-text'><span style='display:none'>tucked away</span></div>
<input id='i' value='typed' data-x='a "quoted" \\ value'>
<div id='plain'></div>
<button id='off' disabled>off</button><button id='on'>on</button>
<div id='zero' style='width:0; height:10px'></div>
<div id='invisible' style='visibility:hidden; height:10px'>x</div>
<div id='clear' style='opacity:0; height:10px'>x</div>
<div id='shown' style='height:10px'>x</div>
<label id='l'><input type='checkbox' checked> agree</label>
<div id='sw' role='switch' aria-checked='true'></div>
<span id='styled' style='position:absolute; left:30px; top:40px; width:50px; height:20px'>s</span>
<ul><li>1</li><li>2</li><li>3</li></ul>"""


@pytest.fixture
def page(browser, pages):
    show(browser, pages, PAGE)
    return pages.url("/page")


@pytest.mark.parametrize("action, selector, data", [
    ("gettext", "#p", {"text": "Hello world"}),
    ("gettext", "#hidden-text", {"text": "tucked away"}),     # textContent when innerText is empty
    ("innertext", "#hidden-text", {"text": ""}),
    ("innerhtml", "#p", {"html": "Hello <b>world</b>"}),
    ("inputvalue", "#i", {"value": "typed"}),
    ("inputvalue", "#plain", {"value": ""}),
    ("isenabled", "#off", {"enabled": False}),
    ("isenabled", "#on", {"enabled": True}),
    ("isenabled", "#plain", {"enabled": True}),
    ("isvisible", "#shown", {"visible": True}),
    ("isvisible", "#zero", {"visible": False}),
    ("isvisible", "#invisible", {"visible": False}),
    ("isvisible", "#hidden-text", {"visible": False}),
    ("isvisible", "#clear", {"visible": False}),
    ("ischecked", "#l", {"checked": True}),
    ("ischecked", "#sw", {"checked": True}),
    ("ischecked", "#plain", {"checked": False}),
])
def test_element_queries(browser, page, action, selector, data):
    answer = act(browser, action, selector=selector)
    if action in ("gettext", "isvisible", "isenabled", "ischecked"):
        data = {**data, "origin": page}
    assert answer == data


def test_getattribute(browser, page):
    assert act(browser, "getattribute", selector="#i", attribute="data-x") == \
        {"value": 'a "quoted" \\ value', "origin": page}
    assert act(browser, "getattribute", selector="#i", attribute="missing") == {"value": None, "origin": page}
    evaluate(browser, """i.setAttribute('we"ird\\\\', 'odd')""")
    assert act(browser, "getattribute", selector="#i", attribute='we"ird\\')["value"] == "odd"
    assert error(browser, "getattribute", selector="#i") == "Missing 'attribute' parameter"


def test_queries_by_xpath_and_reference(browser, page):
    assert act(browser, "innertext", selector="xpath=//p/b") == {"text": "world"}
    snapshot = act(browser, "snapshot", interactive=True)
    ref = next(r for r, entry in snapshot["refs"].items() if entry.get("name") == "on")
    assert act(browser, "innertext", selector=f"@{ref}") == {"text": "on"}


@pytest.mark.parametrize("selector", [5, True, None])
def test_a_selector_must_be_text(browser, page, selector):
    for action in ("gettext", "isvisible", "count", "boundingbox", "styles"):
        assert error(browser, action, selector=selector) == "Missing 'selector' parameter"


@pytest.mark.parametrize("selector, count", [
    ("li", 3),
    ("xpath=//li", 3),
    ("li.none", 0),
])
def test_count(browser, page, selector, count):
    assert act(browser, "count", selector=selector) == {"count": count, "selector": selector}


@pytest.mark.parametrize("selector", ["li[", "xpath=", "xpath=//li[", "@e1"])
def test_count_of_an_invalid_selector_fails(browser, page, selector):
    assert error(browser, "count", selector=selector).startswith("Evaluation error: ")


def test_boundingbox_and_styles(browser, page):
    assert act(browser, "boundingbox", selector="#styled") == {"x": 30, "y": 40, "width": 50, "height": 20}
    styles = act(browser, "styles", selector="#styled", properties=["color", "font-weight", 5])
    assert styles == {"styles": {"color": "rgb(1, 2, 3)", "font-weight": "700"}}
    assert act(browser, "styles", selector="#styled", properties=[]) == {"styles": {}}
    every = act(browser, "styles", selector="#styled", properties="color")["styles"]
    assert every["color"] == "rgb(1, 2, 3)" and every["position"] == "absolute" and len(every) > 100


def test_a_selected_frame_scopes_the_element_but_not_the_count(browser, pages):
    show(browser, pages, "<li>top</li><iframe name='inner' style='position:absolute; left:100px; top:50px'"
                         " srcdoc=\"<p id='q' style='margin:0; position:absolute; left:7px; top:9px;"
                         " width:5px; height:6px'>in</p><li>a</li><li>b</li>\"></iframe>")
    assert evaluate(browser, "new Promise(r => { const f = document.querySelector('iframe');"
                             " if (f.contentDocument.readyState === 'complete') r(1); else f.onload = () => r(1); })")
    act(browser, "frame", name="inner")
    try:
        assert act(browser, "count", selector="li")["count"] == 1
        assert act(browser, "boundingbox", selector="#q") == {"x": 7, "y": 9, "width": 5, "height": 6}
        assert act(browser, "innertext", selector="#q") == {"text": "in"}
    finally:
        act(browser, "mainframe")
