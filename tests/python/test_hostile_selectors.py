"""Element commands against the local Chromium with selectors that throw in the
page, and text sent to elements that cannot take it: the command fails, and no
text reaches the field that had the focus."""

import pytest

from element_fixtures import act, browser, error, evaluate, events, pages, show  # noqa: F401 (fixtures)

# #a has the focus and a value; every other element is a target that must not take its text.
PAGE = ("<input id='a' value='A'><input id='p' type='password'><p id='para'>text</p>"
        "<script>a.focus();</script>")
STATE = "[a.value, p.value, document.activeElement.id]"
BEFORE = ["A", "", "a"]

INVALID = [
    ("#1", "'#1' is not a valid selector."),
    ("div[", "'div[' is not a valid selector."),
    (":::", "':::' is not a valid selector."),
    ("xpath=//[", "The string '//[' is not a valid XPath expression."),
]

ELEMENT_COMMANDS = [
    ("fill", {"value": "secret"}), ("type", {"text": "secret"}), ("clear", {}), ("focus", {}),
    ("selectall", {}), ("setvalue", {"value": "secret"}), ("select", {"values": ["x"]}), ("check", {}),
    ("uncheck", {}), ("click", {}), ("dblclick", {}), ("hover", {}), ("tap", {}), ("scrollintoview", {}),
    ("scroll", {"direction": "down"}), ("highlight", {}), ("dispatch", {"event": "click"}), ("gettext", {}),
    ("innertext", {}), ("innerhtml", {}), ("inputvalue", {}), ("getattribute", {"attribute": "id"}),
    ("isvisible", {}), ("isenabled", {}), ("ischecked", {}), ("boundingbox", {}), ("styles", {}),
    ("upload", {"files": []}), ("frame", {}),
]


@pytest.mark.parametrize("action, keys", ELEMENT_COMMANDS, ids=[c[0] for c in ELEMENT_COMMANDS])
def test_a_selector_that_throws_fails_the_command(browser, pages, action, keys):
    show(browser, pages, PAGE, log=True)
    for selector, reason in INVALID:
        message = error(browser, action, selector=selector, **keys)
        assert message.startswith("Evaluation error: SyntaxError: ") and reason in message, (selector, message)
        assert "\n" not in message, (selector, message)  # no stack of the engine's page script
    assert evaluate(browser, STATE) == BEFORE
    assert events(browser, "keydown", "input", "change", "click") == []


NO_TEXT = "Fill or type into an input, a textarea or an editable element"
NO_FOCUS = "The text would land in another element; make sure it is shown and can be focused, or click it first"


@pytest.mark.parametrize("target, message", [
    ("<p id='t'>text</p>", "Element is not a text field: #t (<p>). " + NO_TEXT),
    ("<button id='t'>b</button>", "Element is not a text field: #t (<button>). " + NO_TEXT),
    ("<input id='t' type='checkbox'>", "Element is not a text field: #t (<input type=checkbox>). " + NO_TEXT),
    ("<input id='t' type='range'>", "Element is not a text field: #t (<input type=range>). " + NO_TEXT),
    ("<select id='t'><option>x</option></select>", "Element is not a text field: #t (<select>). " + NO_TEXT),
    ("<div id='t' tabindex='0'>focusable</div>", "Element is not a text field: #t (<div>). " + NO_TEXT),
    # Fields whose focus goes elsewhere: hidden, and one the page sends back.
    ("<input id='t' style='display: none'>", "Element did not take the focus: #t (<input type=text>). " + NO_FOCUS),
    ("<textarea id='t'></textarea><script>t.onfocus = () => a.focus();</script>",
     "Element did not take the focus: #t (<textarea>). " + NO_FOCUS),
    ("<div contenteditable><b id='t'>inside</b></div>", "Element did not take the focus: #t (<b>). " + NO_FOCUS),
])
@pytest.mark.parametrize("action, keys", [("fill", {"value": "secret"}), ("type", {"text": "secret"}),
                                          ("type", {"text": "secret", "clear": True})])
def test_text_goes_only_into_the_element_named(browser, pages, target, message, action, keys):
    show(browser, pages, PAGE + target, log=True)
    assert error(browser, action, selector="#t", **keys) == message
    assert evaluate(browser, STATE) == BEFORE
    assert "secret" not in evaluate(browser, "document.body.innerHTML + [...document.querySelectorAll("
                                             "'input, textarea')].map((e) => e.value)")
    assert events(browser, "keydown", "input") == []


@pytest.mark.parametrize("target, read", [
    ("<textarea id='t'></textarea>", "t.value"),
    ("<input id='t' type='search'>", "t.value"),
    ("<div id='t' contenteditable></div>", "t.textContent"),
    ("<div contenteditable='plaintext-only' id='t'></div>", "t.textContent"),
])
@pytest.mark.parametrize("action, key", [("fill", "value"), ("type", "text")])
def test_the_named_field_takes_the_text(browser, pages, target, read, action, key):
    show(browser, pages, PAGE + target)
    act(browser, action, selector="#t", **{key: "secret"})
    assert evaluate(browser, f"[{read}, document.activeElement.id, a.value]") == ["secret", "t", "A"]


def test_text_goes_into_a_field_of_the_selected_frame(browser, pages):
    show(browser, pages, PAGE + "<iframe srcdoc=\"<input id='t'>\"></iframe>")
    act(browser, "frame", selector="iframe")
    act(browser, "fill", selector="#t", value="in")
    act(browser, "type", selector="#t", text=" frame")
    act(browser, "mainframe")
    assert evaluate(browser, "[frames[0].t.value, a.value]") == ["in frame", "A"]
