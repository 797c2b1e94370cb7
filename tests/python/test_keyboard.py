"""Keyboard and text entry against the local Chromium: fill, type, key
presses and chords, raw key events, inserted text and the clipboard."""

import pytest

from element_fixtures import act, browser, error, evaluate, events, pages, show  # noqa: F401 (fixtures)

FIELDS = "<input id='f' value='old'><textarea id='t'></textarea><input id='g'>"


@pytest.mark.parametrize("value", [
    "h\u00e9llo w\u00f6rld \u65e5\u672c\u8a9e",          # non-ASCII
    "smile \U0001F600 flag \U0001F1EB\U0001F1F7 ok",  # emoji, a flag of two scalars
    "",                                                # empties the field
])
def test_fill_replaces_the_value(browser, pages, value):
    show(browser, pages, FIELDS, log=True)
    assert act(browser, "fill", selector="#f", value=value) == {"filled": "#f"}
    assert act(browser, "inputvalue", selector="#f") == {"value": value}
    assert evaluate(browser, "document.activeElement.id") == "f"
    # The clear's own input event, the browser's for the text; no change event.
    kinds = [e[0] for e in events(browser, "input", "change")]
    assert kinds == (["input"] if value == "" else ["input", "input"])


def test_fill_empties_after_the_focus(browser, pages):
    # #f writes itself on focus; #g cannot be focused (its focus() throws).
    show(browser, pages, "<input id='f' value='old'><input id='g' value='old'><script>"
         "f.addEventListener('focus', () => { f.value = 'set on focus'; });"
         "g.focus = () => { throw new Error('no focus'); };</script>")
    assert act(browser, "fill", selector="#f", value="new") == {"filled": "#f"}
    assert act(browser, "inputvalue", selector="#f") == {"value": "new"}
    # The throw does not stop the emptying, whose select() takes the focus.
    assert act(browser, "fill", selector="#g", value="+") == {"filled": "#g"}
    assert act(browser, "inputvalue", selector="#g") == {"value": "+"}
    assert act(browser, "inputvalue", selector="#f") == {"value": "new"}


def test_fill_needs_its_keys(browser, pages):
    show(browser, pages, FIELDS)
    assert error(browser, "fill", value="x") == "Missing 'selector' parameter"
    assert error(browser, "fill", selector="#f") == "Missing 'value' parameter"
    assert error(browser, "fill", selector="#f", value=5) == "Missing 'value' parameter"


def test_type_presses_enter_for_line_breaks(browser, pages):
    show(browser, pages, FIELDS, log=True)
    assert act(browser, "type", selector="#t", text="a\nb\r\nc\u00e9") == {"typed": "a\nb\r\nc\u00e9"}
    # A carriage return and a line feed are two Enter presses.
    assert act(browser, "inputvalue", selector="#t") == {"value": "a\nb\n\nc\u00e9"}
    enters = [e for e in events(browser, "keydown") if e[1] == "Enter"]
    assert enters == [["keydown", "Enter", "Enter", 13, "", "t"]] * 3


def test_type_keeps_the_order_of_a_long_text(browser, pages):
    # Longer than the messages written ahead of their answers, with line breaks.
    text = "".join(f"line {i:03d} \u00e9\U0001F600\n" for i in range(60))
    show(browser, pages, FIELDS, log=True)
    assert act(browser, "type", selector="#t", text=text) == {"typed": text}
    assert act(browser, "inputvalue", selector="#t") == {"value": text}
    assert [e[1] for e in events(browser, "keydown", "keyup")] == ["Enter"] * 120


def test_type_appends_unless_cleared(browser, pages):
    show(browser, pages, FIELDS)
    # Focusing puts the caret where the page had it: at the start of a fresh field.
    act(browser, "type", selector="#f", text="-1", delay=5)
    assert act(browser, "inputvalue", selector="#f")["value"] == "-1old"
    act(browser, "type", selector="#f", text="new", clear="true")  # only the boolean clears
    assert act(browser, "inputvalue", selector="#f")["value"] == "-1newold"
    act(browser, "type", selector="#f", text="new", clear=True)
    assert act(browser, "inputvalue", selector="#f")["value"] == "new"
    assert error(browser, "type", selector="#f") == "Missing 'text' parameter"
    assert error(browser, "type", text="x") == "Missing 'selector' parameter"


@pytest.mark.parametrize("key, logged, value", [
    ("Enter", ["Enter", "Enter", 13, ""], ""),
    ("return", ["Enter", "Enter", 13, ""], ""),
    ("a", ["a", "KeyA", 65, ""], "a"),
    ("A", ["A", "KeyA", 65, ""], "A"),
    ("?", ["?", "Slash", 191, ""], "?"),
    ("!", ["!", "", 0, ""], "!"),
    ("space", [" ", "Space", 32, ""], " "),
    ("Shift+a", ["a", "KeyA", 65, "shift"], "a"),
    ("Alt+b", ["b", "KeyB", 66, "alt"], "b"),
    ("Control+a", ["a", "KeyA", 65, "ctrl"], ""),   # no text with Control
    ("F5", ["F5", "F5", 0, ""], ""),
    ("Escape", ["Escape", "Escape", 27, ""], ""),
])
def test_press_sends_the_key_table(browser, pages, key, logged, value):
    show(browser, pages, FIELDS, log=True)
    act(browser, "focus", selector="#g")
    assert act(browser, "press", key=key) == {"pressed": key}
    down = events(browser, "keydown")
    assert [e[1:5] for e in down] == [logged]
    assert [e[1:5] for e in events(browser, "keyup")] == [logged]
    assert act(browser, "inputvalue", selector="#g")["value"] == value


def test_chords_select_and_extend(browser, pages):
    show(browser, pages, FIELDS)
    act(browser, "fill", selector="#g", value="hello")
    act(browser, "press", key="Control+a")
    act(browser, "keyboard", subaction="type", text="X")
    assert act(browser, "inputvalue", selector="#g")["value"] == "X"
    act(browser, "fill", selector="#g", value="abc")
    for _ in range(2):
        act(browser, "press", key="Shift+ArrowLeft")
    assert evaluate(browser, "[g.selectionStart, g.selectionEnd]") == [1, 3]
    act(browser, "keyboard", subaction="insertText", text="Z")
    assert act(browser, "inputvalue", selector="#g")["value"] == "aZ"


def test_keydown_and_keyup_are_bare_events(browser, pages):
    show(browser, pages, FIELDS, log=True)
    act(browser, "focus", selector="#g")
    assert act(browser, "keydown", key="a") == {"keydown": "a"}
    assert act(browser, "keyup", key="a") == {"keyup": "a"}
    # No code, key code or text: the field stays empty.
    assert [e[:5] for e in events(browser)] == [["keydown", "a", "", 0, ""], ["keyup", "a", "", 0, ""]]
    assert act(browser, "inputvalue", selector="#g")["value"] == ""
    assert error(browser, "keydown") == "Missing 'key' parameter"
    assert error(browser, "keyup", key=1) == "Missing 'key' parameter"


def test_keyboard_dispatch_and_raw_events(browser, pages):
    show(browser, pages, FIELDS, log=True)
    act(browser, "focus", selector="#g")
    # "Type" is not the typing subaction: one keyDown from key, code and text.
    assert act(browser, "keyboard", subaction="Type", key="q", code="KeyQ", text="q") == {"dispatched": "keyDown"}
    assert act(browser, "keyboard", eventType="keyUp", key="q") == {"dispatched": "keyUp"}
    assert act(browser, "input_keyboard", type="char", text="w") == {"dispatched": "char"}
    assert act(browser, "inputvalue", selector="#g")["value"] == "qw"
    assert [e[:3] for e in events(browser, "keydown", "keyup")] == [["keydown", "q", "KeyQ"], ["keyup", "q", ""]]
    # Values that are no text go to the browser as they stand; it refuses them.
    assert error(browser, "input_keyboard", key=5).startswith("CDP error (Input.dispatchKeyEvent): ")
    assert error(browser, "keyboard", eventType="bogus").startswith("CDP error (Input.dispatchKeyEvent): ")
    assert error(browser, "keyboard", subaction="type") == "Missing 'text' parameter"


# Fields whose handlers open a dialog: on an Enter key, on the first input.
DIALOG_FIELDS = """<input id='k' onkeydown="if (event.key === 'Enter') confirm('Key?')">
<input id='i' oninput="if (!window.asked) { window.asked = true; confirm('Input?'); }">"""


@pytest.mark.parametrize("command, answer, message", [
    ({"action": "press", "key": "Enter"}, {"pressed": "Enter"}, "Key?"),
    ({"action": "keyboard", "subaction": "type", "text": "a\nb"}, {"typed": "a\nb"}, "Key?"),
    ({"action": "type", "selector": "#k", "text": "ab\ncd"}, {"typed": "ab\ncd"}, "Key?"),
    ({"action": "type", "selector": "#i", "text": "xyz"}, {"typed": "xyz"}, "Input?"),
    ({"action": "fill", "selector": "#i", "value": "v"}, {"filled": "#i"}, "Input?"),  # the emptying's input event
])
def test_input_that_opens_a_dialog_answers_at_once(browser, pages, command, answer, message):
    show(browser, pages, DIALOG_FIELDS, log=True)
    act(browser, "focus", selector="#k")
    assert act(browser, **command) == {**answer, "dialogOpened": True}
    assert act(browser, "dialog", response="status")["message"] == message
    assert act(browser, "dialog", accept=True)["handled"] is True
    # The Enter press left its keyUp to the dialog command: it reaches the page.
    downs = [e[1] for e in events(browser, "keydown")]
    ups = [e[1] for e in events(browser, "keyup")]
    assert ("Enter" in ups) == ("Enter" in downs), events(browser)


def test_inserttext_goes_to_the_focused_element(browser, pages):
    show(browser, pages, FIELDS)
    act(browser, "focus", selector="#t")
    assert act(browser, "inserttext", text="line\nnext \U0001F600") == {"inserted": True}
    assert act(browser, "inserttext", text="") == {"inserted": True}
    assert act(browser, "inputvalue", selector="#t")["value"] == "line\nnext \U0001F600"
    assert error(browser, "inserttext") == "Missing 'text' parameter"


def test_clipboard_write_read_copy_and_paste(browser, pages):
    show(browser, pages, FIELDS)
    act(browser, "permissions", permissions=["clipboardReadWrite", "clipboardSanitizedWrite"])
    assert act(browser, "clipboard", operation="write", value="from \u00e9 clip") == {"written": "from \u00e9 clip"}
    assert act(browser, "clipboard", subAction="read") == {"text": "from \u00e9 clip"}
    assert act(browser, "clipboard", subAction=None, operation="write") == {"text": "from \u00e9 clip"}
    act(browser, "focus", selector="#g")
    assert act(browser, "clipboard", operation="paste") == {"pasted": True}
    assert act(browser, "inputvalue", selector="#g")["value"] == "from \u00e9 clip"
    # Copy the selection of another field, paste it into this one.
    act(browser, "fill", selector="#t", value="copied text")
    act(browser, "selectall", selector="#t")
    assert act(browser, "clipboard", operation="copy") == {"copied": True}
    assert act(browser, "clipboard") == {"text": "copied text"}
    assert error(browser, "clipboard", operation="write", text=5) == "Missing 'text' parameter"
