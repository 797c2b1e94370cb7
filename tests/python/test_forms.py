"""Form controls against the local Chromium: select, multiselect, clear,
selectall, setvalue and upload; focus, dispatch, scroll and highlight; fill
and type refusing fields that cannot be edited, and fill of date and time
fields."""

import pytest

from element_fixtures import act, browser, error, evaluate, events, pages, show  # noqa: F401 (fixtures)

SELECT = """<select id='s'>
  <option value='a'>b</option>
  <option value='x1'>  Spaced\u200b   label </option>
  <option value='y'>twin</option><option value='z'>twin </option>
</select><div id='d'>not a select</div>
<select id='m' multiple><option value='1'>one</option><option value='2' selected>two</option>
  <option value='3'>three</option></select>"""

OPTIONS = 'a ("b"), x1 ("Spaced label"), y ("twin"), z ("twin")'


def selected(browser, select="s"):
    return evaluate(browser, f"Array.from({select}.selectedOptions).map(o => o.value)")


@pytest.mark.parametrize("keys, answer, chosen", [
    ({"values": "a"}, ["a"], "a"),                          # by value
    ({"values": ["b", 7]}, ["b"], "a"),                     # by label
    ({"value": "Spaced label"}, ["Spaced label"], "x1"),    # by normalised label
    ({"values": 5, "value": "y"}, ["y"], "y"),              # a number is no value list
    ({"values": ["twin"]}, ["twin"], "z"),                  # both match; a single select keeps the last
])
def test_select_by_value_and_label(browser, pages, keys, answer, chosen):
    show(browser, pages, SELECT, log=True)
    assert act(browser, "select", selector="#s", **keys) == {"selected": answer}
    assert selected(browser) == [chosen]
    assert [e[0] for e in events(browser, "change")] == ["change"]


def test_select_failures(browser, pages):
    show(browser, pages, SELECT, log=True)
    assert error(browser, "select", selector="#s", values=["a", "nope"]) == \
        f'No option matched ["a","nope"]. Available options: {OPTIONS}'
    assert error(browser, "select", selector="#s") == f"No option matched []. Available options: {OPTIONS}"
    assert error(browser, "select", selector="#s", values=["  TWIN"]) == \
        'No option matched ["  TWIN"]. Available options: ' + OPTIONS
    assert error(browser, "select", selector="#d", values=["a"]) == "Element is not a <select>: #d"
    assert error(browser, "select", values=["a"]) == "Missing 'selector' parameter"
    assert events(browser, "change") == []
    assert selected(browser) == ["a"]


def test_select_ambiguous_after_normalisation(browser, pages):
    # The browser collapses spaces in labels itself, but not zero-width characters.
    show(browser, pages, "<select id='s'><option>x\u200b y</option><option>x \u200by</option></select>")
    assert error(browser, "select", selector="#s", values=["x y"]) == \
        'Multiple options matched "x y" after whitespace normalization'


def test_multiselect(browser, pages):
    show(browser, pages, SELECT, log=True)
    assert act(browser, "multiselect", selector="#m", values=["1", "3", 4]) == {"selected": ["1", "3"]}
    assert selected(browser, "m") == ["1", "3"]
    assert act(browser, "multiselect", selector="#m") == {"selected": []}
    assert [e[0] for e in events(browser, "change")] == ["change", "change"]
    assert error(browser, "multiselect", selector="#none").startswith("No element found: #none")
    assert error(browser, "multiselect", selector="#d").startswith("Evaluation error: ")


FIELD = "<input id='f' value='keep'><textarea id='t'></textarea><div id='c' contenteditable>some <b>rich</b> text</div>"
THROWING = ("<input id='f'><script>Object.defineProperty(f, 'value', {set() { throw new Error('refused'); },"
            " get() { return ''; }});</script>")


def test_clear_selectall_and_setvalue(browser, pages):
    show(browser, pages, FIELD, log=True)
    assert act(browser, "selectall", selector="#f") == {"selected": "#f"}
    assert evaluate(browser, "[document.activeElement.id, f.selectionStart, f.selectionEnd]") == ["f", 0, 4]
    assert act(browser, "selectall", selector="#c") == {"selected": "#c"}
    assert evaluate(browser, "getSelection().toString()") == "some rich text"
    assert act(browser, "clear", selector="#f") == {"cleared": "#f"}
    assert act(browser, "inputvalue", selector="#f")["value"] == ""
    tricky = 'say "hi"\nand \\ \u2028 back'
    assert act(browser, "setvalue", selector="#t", value=tricky) == {"set": "#t", "value": tricky}
    assert act(browser, "inputvalue", selector="#t")["value"] == tricky
    assert [e[0] for e in events(browser, "input", "change")] == ["input", "change", "input", "change"]
    assert error(browser, "setvalue", selector="#f") == "Missing 'value' parameter"


@pytest.mark.parametrize("action, keys", [
    ("clear", {}),
    ("setvalue", {"value": "x"}),
])
def test_thrown_exceptions_are_reported(browser, pages, action, keys):
    show(browser, pages, THROWING)
    message = error(browser, action, selector="#f", **keys)
    assert message.startswith("Evaluation error: Error: refused")


def test_upload_a_local_file(browser, pages, tmp_path):
    path = tmp_path / "notes.txt"
    path.write_text("twelve bytes")
    show(browser, pages, "<input type='file' id='u' multiple><div id='d'></div>", log=True)
    assert act(browser, "upload", selector="#u", files=[str(path), 1]) == {"selector": "#u", "uploaded": 1}
    assert evaluate(browser, "Array.from(u.files).map(f => [f.name, f.size])") == [["notes.txt", 12]]
    assert "change" in [e[0] for e in events(browser)]
    assert act(browser, "upload", selector="#u") == {"selector": "#u", "uploaded": 0}
    assert error(browser, "upload", selector="#d", file=str(path)).startswith("CDP error (DOM.setFileInputFiles)")
    assert error(browser, "upload", file=str(path)) == "Missing 'selector' parameter"


TALL = ("<div id='box' style='height:100px; width:100px; overflow:scroll'><div style='height:1000px;"
        " width:1000px'></div></div><div style='height:3000px; width:3000px'></div><button id='far'>far</button><div style='height:3000px'></div>"
        "<script>window.calls = []; const by = scrollBy.bind(window);"
        " window.scrollBy = (...a) => { calls.push(a); by(...a); };</script>")


def test_scroll_the_window_and_an_element(browser, pages):
    show(browser, pages, TALL)
    position = "[scrollX, scrollY, box.scrollLeft, box.scrollTop]"
    assert act(browser, "scroll", direction="down") == {"scrolled": True}
    assert evaluate(browser, position) == [0, 300, 0, 0]
    act(browser, "scroll", direction="left", amount=50, x=80, y=20)  # only x is replaced
    assert evaluate(browser, position) == [0, 320, 0, 0]
    act(browser, "scroll", direction="Down", x=12.5, y=-20, amount=999)  # not a direction
    assert evaluate(browser, "calls") == [[0, 300], [-50, 20], [12.5, -20]]
    act(browser, "scroll", selector="#box", direction="down", amount=40)
    assert evaluate(browser, "[scrollY, box.scrollLeft, box.scrollTop]") == [300, 0, 40]
    assert act(browser, "scrollintoview", selector="#far") == {"scrolled": "#far"}
    assert evaluate(browser, "Math.abs(far.getBoundingClientRect().top + 10 - innerHeight / 2) < 20")


def test_focus_dispatch_and_highlight(browser, pages):
    show(browser, pages, "<input id='a'><p id='p' style='outline: 1px dotted blue'>text</p>"
                         "<script>window.seen = []; p.addEventListener('ping', e => seen.push("
                         "[e.type, e.bubbles, e.cancelable, e.constructor.name]));"
                         "document.addEventListener('ping', e => seen.push(['bubbled']));</script>")
    assert act(browser, "focus", selector="#a") == {"focused": "#a"}
    assert evaluate(browser, "document.activeElement.id") == "a"
    assert act(browser, "dispatch", selector="#p", event="ping") == {"dispatched": "ping", "selector": "#p"}
    act(browser, "dispatch", selector="#p", eventType="ping", eventInit={"cancelable": True})
    assert evaluate(browser, "seen") == [["ping", True, False, "Event"], ["bubbled"], ["ping", False, True, "Event"]]
    assert error(browser, "dispatch", selector="#p", event=5, eventType="ping") == "Missing 'event' parameter"
    assert error(browser, "dispatch", selector="#p", event="ping", eventInit=5).startswith("Evaluation error: ")
    assert act(browser, "highlight", selector="#p") == {"highlighted": "#p"}
    assert evaluate(browser, "[p.style.outline, p.style.outlineOffset]") == ["red solid 2px", "2px"]
    # The reset three seconds later clears any earlier inline outline too.
    assert evaluate(browser, "new Promise(r => setTimeout(() => r(p.style.outline), 3300))") == ""


BOXES = """<input type='checkbox' id='c'><input type='checkbox' id='on' checked>
<label id='l'><input type='checkbox' id='inner'> agree</label>
<div id='custom' role='checkbox' aria-checked='false'>custom</div>
<input type='checkbox' id='alerting' onmousedown='confirm("held")'>
<input type='checkbox' id='alerting-on' checked onmousedown='confirm("held")'>"""


def test_check_clicks_once_and_only_when_needed(browser, pages):
    show(browser, pages, BOXES, log=True)
    assert act(browser, "check", selector="#c") == {"checked": "#c"}
    assert act(browser, "ischecked", selector="#c")["checked"] is True
    assert [e[0] for e in events(browser, "mousedown", "mouseup", "click", "change")] == \
        ["mousedown", "mouseup", "click", "change"]
    # Already in the wanted state: nothing is sent.
    evaluate(browser, "log.length = 0")
    assert act(browser, "check", selector="#c") == {"checked": "#c"}
    assert act(browser, "uncheck", selector="#c") == {"unchecked": "#c"}
    assert act(browser, "uncheck", selector="#c") == {"unchecked": "#c"}
    assert [e[0] for e in events(browser, "change")] == ["change"]
    assert act(browser, "ischecked", selector="#c")["checked"] is False
    # Through a label.
    assert act(browser, "check", selector="#l") == {"checked": "#l"}
    assert evaluate(browser, "inner.checked") is True
    assert error(browser, "check") == "Missing 'selector' parameter"


def test_check_falls_back_to_a_script_click(browser, pages):
    # A custom control whose click changes nothing it reports: the fallback
    # click runs once, and the state is not read again.
    show(browser, pages, BOXES + "<script>window.clicks = 0; custom.onclick = () => clicks++;</script>")
    assert act(browser, "check", selector="#custom") == {"checked": "#custom"}
    assert evaluate(browser, "clicks") == 2


@pytest.mark.parametrize("action, box, state", [("check", "alerting", True), ("uncheck", "alerting-on", False)])
def test_check_keeps_the_release_a_dialog_owes(browser, pages, action, box, state):
    show(browser, pages, BOXES + f"<script>window.ups = 0; document.getElementById('{box}').onmouseup = () => ups++;"
                                 "</script>")
    assert act(browser, action, selector="#" + box) == {action + "ed": "#" + box, "dialogOpened": True}
    assert act(browser, "dialog", accept=True)["handled"] is True
    # The owed release reaches the page after the dialog; the click completes.
    assert evaluate(browser, "new Promise(r => { const t = Date.now(); const box = document.getElementById("
                             f"'{box}'); (function wait() {{"
                             " if (ups || Date.now() - t > 3000) r([ups, box.checked]); else setTimeout(wait, 20);"
                             " })(); })") == [1, state]


LOCKED = ("<input id='a' value='A'><input id='ro' readonly value='R'><textarea id='rt' readonly>T</textarea>"
          "<input id='off' disabled value='D'><fieldset disabled><input id='fs' value='F'></fieldset>"
          "<script>a.focus();</script>")
READ_ONLY = "Change it through the control the page offers, or use setvalue to assign its value"
DISABLED = "Wait until the page enables it, or choose an enabled field"


@pytest.mark.parametrize("target, value, message", [
    ("#ro", "R", f"Element is read-only: #ro (<input type=text>). {READ_ONLY}"),
    ("#rt", "T", f"Element is read-only: #rt (<textarea>). {READ_ONLY}"),
    ("#off", "D", f"Element is disabled: #off (<input type=text>). {DISABLED}"),
    ("#fs", "F", f"Element is disabled: #fs (<input type=text>). {DISABLED}"),
])
@pytest.mark.parametrize("action, keys", [("fill", {"value": "new"}), ("fill", {"value": ""}),
                                          ("type", {"text": "new", "clear": True})])
def test_a_field_that_cannot_be_edited_keeps_its_value(browser, pages, target, value, message, action, keys):
    show(browser, pages, LOCKED, log=True)
    assert error(browser, action, selector=target, **keys) == message
    assert evaluate(browser, f"[document.querySelector('{target}').value, a.value, document.activeElement.id]") == \
        [value, "A", "a"]
    assert events(browser, "input", "change", "keydown") == []


@pytest.mark.parametrize("kind, value, stored", [
    ("date", "2024-05-01", "2024-05-01"),
    ("date", "", ""),                                   # empties it
    ("time", "13:45", "13:45"),
    ("datetime-local", "2024-05-01 13:45", "2024-05-01T13:45"),  # the browser's own form
    ("month", "2024-05", "2024-05"),
    ("week", "2024-W18", "2024-W18"),
])
def test_fill_gives_a_date_or_time_field_its_value(browser, pages, kind, value, stored):
    show(browser, pages, f"<input id='d' type='{kind}'>", log=True)
    assert act(browser, "fill", selector="#d", value=value) == {"filled": "#d"}
    assert act(browser, "inputvalue", selector="#d") == {"value": stored}
    assert [e[0] for e in events(browser, "input", "change")] == ["input", "change"]


@pytest.mark.parametrize("kind, value, form", [
    ("date", "05/01/2024", "2024-05-01"),
    ("date", "2024-02-30", "2024-05-01"),
    ("time", "1pm", "13:45"),
    ("datetime-local", "2024-05-01", "2024-05-01T13:45"),
    ("month", "May 2024", "2024-05"),
    ("week", "2024-18", "2024-W18"),
])
def test_a_date_or_time_field_refuses_what_it_cannot_read(browser, pages, kind, value, form):
    held = {"date": "2020-01-02", "time": "08:00", "datetime-local": "2020-01-02T08:00", "month": "2020-01",
            "week": "2020-W01"}[kind]
    show(browser, pages, f"<input id='d' type='{kind}' value='{held}'>", log=True)
    assert error(browser, "fill", selector="#d", value=value) == \
        f'Value "{value}" is not valid for #d (<input type={kind}>): give it in the form {form}'
    assert error(browser, "type", selector="#d", text=form) == \
        f"Element is a date or time field: #d (<input type={kind}>). Typed keys do not reach its parts;" \
        f" use fill with a value such as {form}"
    assert act(browser, "inputvalue", selector="#d") == {"value": held}
    assert events(browser, "input", "change") == []
