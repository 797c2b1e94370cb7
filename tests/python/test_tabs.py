"""Tabs and windows against the local Chromium: opening with URL and label,
listing, closing with the next active tab, raising, switching by id, label
and target id, ids that are never reused, references that expire on every
tab change, a new window with its own viewport and browser context, a tab
paused by a JavaScript dialog, and the pages of a second DevTools client
(npm's puppeteer-core) on the same browser."""

import json
import pathlib
import subprocess
import threading
import time

import pytest

from conftest import run, wait_until
from fixture_pages import PageServer

# The page's size and a cookie as its title.
PROBE = ("<!doctype html><title>probe</title><script>"
         "document.title = JSON.stringify({w: innerWidth, h: innerHeight, cookie: document.cookie,"
         " ua: navigator.userAgent});</script>")

PAGES = {
    "/one": "<title>One</title><p>one</p>",
    "/two": "<title>Two</title><p>two</p>",
    "/probe": PROBE,
    "/cookie": "<title>Cookie</title><script>document.cookie = 'k=v; path=/'</script>",
    "/prompt": "<title>Prompt</title><script>setTimeout(() => prompt('name?'), 700)</script>",
    "/theirs": "<title>Theirs</title><p>theirs</p>",
    "/press": "<title>Press</title><button onclick=\"document.title = 'pressed'\">Press</button>",
}
DEVTOOLS_CLIENT = pathlib.Path(__file__).resolve().parents[1] / "support" / "devtools_client.js"

LABEL_ERROR = ("Invalid tab label `{}`; labels must start with a letter and contain only letters, digits, "
               "`-`, and `_`")
POSITIONAL = ("Expected a tab id like `t2` or a label; positional integers are not accepted "
              "(run `corvane tab` to list stable tab ids)")


@pytest.fixture(scope="module")
def pages():
    server = PageServer(PAGES)
    yield server
    server.close()


def ok(response):
    assert response["success"], response
    return response["data"]


def failure(response):
    assert not response["success"], response
    return response["error"]


def tabs(browser):
    return ok(run(browser, {"action": "tab_list"}))["tabs"]


def active_id(browser):
    return [tab["tabId"] for tab in tabs(browser) if tab["active"]]


def test_new_list_close_and_ids_never_reused(launched, pages):
    blank = ok(run(launched, {"action": "tab_new"}))
    assert {k: blank[k] for k in ("tabId", "url", "label", "total")} == {
        "tabId": "t2", "url": "about:blank", "label": None, "total": 2}
    assert "title" not in blank

    docs = ok(run(launched, {"action": "tab_new", "url": pages.url("/one"), "label": "docs"}))
    assert (docs["tabId"], docs["label"], docs["url"], docs["total"]) == ("t3", "docs", pages.url("/one"), 3)

    listed = tabs(launched)
    assert [tab["tabId"] for tab in listed] == ["t1", "t2", "t3"]
    assert [tab["active"] for tab in listed] == [False, False, True]
    assert set(listed[2]) == {"tabId", "targetId", "label", "title", "url", "type", "active"}
    assert listed[2]["targetId"] == docs["targetId"] and listed[2]["type"] == "page"

    closed = ok(run(launched, {"action": "tab_close", "tabId": "t3"}))
    assert {k: closed[k] for k in ("tabId", "targetId", "label", "closed")} == {
        "tabId": "t3", "targetId": docs["targetId"], "label": "docs", "closed": True}
    again = ok(run(launched, {"action": "tab_new"}))
    assert again["tabId"] == "t4", "a closed tab's id is not given out again"

    assert failure(run(launched, {"action": "tab_close", "tabId": "2"})) == POSITIONAL
    # A number that is not text means the active tab.
    assert ok(run(launched, {"action": "tab_close", "tabId": 2}))["tabId"] == "t4"
    assert ok(run(launched, {"action": "tab_close", "tabId": " T2 "}))["tabId"] == "t2"
    assert failure(run(launched, {"action": "tab_close"})) == "Cannot close the last tab"
    assert failure(run(launched, {"action": "tab_close", "tabId": "t9"})) == (
        "Tab t9 not found; run `corvane tab` to list open tabs")


def test_closing_chooses_the_next_active_tab(launched):
    for _ in range(2):
        ok(run(launched, {"action": "tab_new"}))
    assert active_id(launched) == ["t3"]
    ok(run(launched, {"action": "tab_close", "tabId": "t1"}))
    assert active_id(launched) == ["t3"], "closing a tab before the active one keeps it active"
    ok(run(launched, {"action": "tab_close", "tabId": "t3"}))
    assert active_id(launched) == ["t2"], "closing the last, active tab activates the new last one"

    ok(run(launched, {"action": "tab_new"}))  # t4
    ok(run(launched, {"action": "tab_switch", "tabId": "t2"}))
    ok(run(launched, {"action": "tab_close"}))
    assert active_id(launched) == ["t4"], "closing the active tab activates the one that moved into its place"


def test_labels_are_checked_after_the_reset(launched):
    generation = run(launched, {"action": "tab_list"})["refGeneration"]
    for label in ("2docs", "docs!", ""):
        response = run(launched, {"action": "tab_new", "label": label})
        assert failure(response) == LABEL_ERROR.format(label)
        assert response["refGeneration"] > generation, "references expire before the label is checked"
        generation = response["refGeneration"]
    ok(run(launched, {"action": "tab_new", "label": "docs"}))
    assert failure(run(launched, {"action": "tab_new", "label": "docs"})) == (
        "Label `docs` is already used by another tab; labels must be unique within a session")
    assert len(tabs(launched)) == 2


# What happens in other tabs between the first tab's snapshot and the use of
# its reference there, and whether the reference still names its element.
@pytest.mark.parametrize("between, kept", [
    ([("tab_new", {}), ("tab_close", {})], True),
    ([("tab_new", {}), ("snapshot", {}), ("tab_switch", {"tabId": "t1"})], True),
    ([("tab_new", {"url": "/press"}), ("tab_close", {"tabId": "t2"}), ("tab_switch", {"tabId": "t1"})], True),
    # A document that replaced the page's while its tab was in the background ends them.
    ([("tab_new", {}), ("evaluate_t1", {}), ("tab_switch", {"tabId": "t1"})], False),
])
def test_references_belong_to_their_tabs_document(launched, pages, between, kept):
    ok(run(launched, {"action": "navigate", "url": pages.url("/press")}))
    refs = ok(run(launched, {"action": "snapshot", "interactive": True}))["refs"]
    press = next(ref for ref, entry in refs.items() if entry["name"] == "Press")
    first = tabs(launched)[0]["targetId"]
    for action, keys in between:
        if action == "evaluate_t1":  # the first tab moves on by itself
            ok(run(launched, {"action": "evaluate", "script": "setTimeout(() => location.href = '/one')", "_targetId": first}))
            assert wait_until(lambda: ok(run(launched, {"action": "title", "_targetId": first}))["title"] == "One")
            ok(run(launched, {"action": "tab_switch", "tabId": "t2"}))
            continue
        if "url" in keys:
            keys = {**keys, "url": pages.url(keys["url"])}
        ok(run(launched, {"action": action, **keys}))
    clicked = run(launched, {"action": "click", "selector": f"@{press}"})
    if kept:
        ok(clicked)
        assert wait_until(lambda: ok(run(launched, {"action": "title"}))["title"] == "pressed")
    else:
        assert failure(clicked) == f"Unknown ref: {press}"


def test_switch_by_id_label_and_target_id(launched, pages):
    ok(run(launched, {"action": "navigate", "url": pages.url("/one")}))
    docs = ok(run(launched, {"action": "tab_new", "url": pages.url("/two"), "label": "docs"}))
    generation = run(launched, {"action": "tab_list"})["refGeneration"]
    for ref in ("t1", "docs", docs["targetId"].lower(), docs["targetId"], "t2 "):
        switched = run(launched, {"action": "tab_switch", "tabId": ref})
        data = ok(switched)
        assert switched["refGeneration"] > generation, ref
        generation = switched["refGeneration"]
        if ref == "t1":
            assert (data["tabId"], data["label"], data["url"], data["title"]) == (
                "t1", None, pages.url("/one"), "One")
        else:
            assert (data["tabId"], data["label"], data["targetId"], data["title"]) == (
                "t2", "docs", docs["targetId"], "Two"), ref
        assert "revived" not in data and "dialogBlocked" not in data
        assert active_id(launched) == [data["tabId"]]

    assert failure(run(launched, {"action": "tab_switch", "tabId": "2"})) == POSITIONAL
    missing = "Missing 'tabId' parameter (expected `t<N>` or a label)"
    assert failure(run(launched, {"action": "tab_switch", "tabId": 2})) == missing
    assert failure(run(launched, {"action": "tab_switch"})) == missing
    assert failure(run(launched, {"action": "tab_switch", "tabId": "nolabel"})) == (
        "No tab with label `nolabel`; run `corvane tab` to list open tabs")
    assert ok(run(launched, {"action": "bringtofront"}))["broughtToFront"] is True


def test_new_tab_gets_the_setup_before_its_url_loads(launched, pages):
    agent = "corvane-tabs-test/1.0"
    ok(run(launched, {"action": "user_agent", "userAgent": agent}))
    opened = ok(run(launched, {"action": "tab_new", "url": pages.url("/probe")}))
    # Opened blank first, set up, then loaded: the answer carries the loaded title.
    assert opened["url"] == pages.url("/probe")
    assert f'"ua":"{agent}"' in opened["title"]
    assert pages.seen("/probe")[-1]["User-Agent"] == agent


def test_window_new_has_its_own_viewport_and_context(launched, pages):
    ok(run(launched, {"action": "navigate", "url": pages.url("/cookie")}))
    assert '"cookie":"k=v"' in ok(run(launched, {"action": "navigate", "url": pages.url("/probe")}))["title"]
    before = len(tabs(launched))
    window = ok(run(launched, {"action": "window_new", "viewport": {"width": 1024, "height": 768}}))
    assert window["tabId"] == f"t{before + 1}" and window["total"] == before + 1
    listed = tabs(launched)
    assert listed[-1]["active"] and listed[-1]["url"] == "about:blank"
    probe = ok(run(launched, {"action": "navigate", "url": pages.url("/probe")}))
    assert '"w":1024,"h":768' in probe["title"]
    assert '"cookie":""' in probe["title"], "the window has a browser context of its own"

    only_width = ok(run(launched, {"action": "window_new", "viewport": {"width": 800.5}}))
    assert only_width["tabId"] == f"t{before + 2}"
    probe = ok(run(launched, {"action": "navigate", "url": pages.url("/probe")}))
    assert '"w":1280,"h":720' in probe["title"]


def test_switch_to_a_tab_paused_by_a_dialog(launched, pages):
    ok(run(launched, {"action": "tab_new", "url": pages.url("/two")}))
    ok(run(launched, {"action": "navigate", "url": pages.url("/prompt")}))
    # Most commands are refused once the prompt is open.
    assert wait_until(lambda: not run(launched, {"action": "bringtofront"})["success"], seconds=10)
    ok(run(launched, {"action": "tab_switch", "tabId": "t1"}))
    recorded = tabs(launched)[1]
    blocked = ok(run(launched, {"action": "tab_switch", "tabId": "t2"}))
    assert blocked["dialogBlocked"] is True
    assert "revived" not in blocked
    # The page is not asked: the answer is what the tab list recorded.
    assert (blocked["url"], blocked["title"]) == (recorded["url"], recorded["title"])
    assert blocked["url"] == pages.url("/prompt")
    assert active_id(launched) == ["t2"]


def test_tab_list_keeps_the_title_navigate_read(launched, pages):
    assert ok(run(launched, {"action": "navigate", "url": pages.url("/one")}))["title"] == "One"
    # The browser's change note from the commit (address as title) comes after the read.
    for _ in range(3):
        assert [(tab["title"], tab["url"]) for tab in tabs(launched)] == [("One", pages.url("/one"))]


def test_tab_list_shows_the_title_the_page_has_now(launched, pages):
    # The browser announces no title that comes after the document's commit.
    ok(run(launched, {"action": "tab_new", "url": pages.url("/two")}))
    title = {"action": "evaluate", "script": "document.title"}
    assert wait_until(lambda: ok(run(launched, title))["result"] == "Two")
    assert tabs(launched)[-1]["title"] == "Two"
    ok(run(launched, {"action": "evaluate", "script": "document.title = 'Renamed'"}))
    assert [(tab["title"], tab["url"]) for tab in tabs(launched)][-1] == ("Renamed", pages.url("/two"))


def test_closing_a_tab_registers_nothing_again(launched, pages, capfd):
    opened = ok(run(launched, {"action": "tab_new", "url": pages.url("/two")}))
    ok(run(launched, {"action": "tab_close"}))
    seen = set()
    for _ in range(10):
        seen.update(tab["targetId"] for tab in tabs(launched))
        time.sleep(0.05)
    assert opened["targetId"] not in seen
    assert "failed to prepare new page session" not in capfd.readouterr().err


@pytest.mark.parametrize("pinned_by", ["command", "environment"])
def test_pinned_session_after_its_bound_tab_closed(native, tmp_path, monkeypatch, pinned_by):
    monkeypatch.setenv("CORVANE_SOCKET_DIR", str(tmp_path))
    monkeypatch.setenv("CORVANE_SESSION", "tabs-pinned")
    if pinned_by == "environment":
        monkeypatch.setenv("CORVANE_PIN_TAB", "1")
    browser = native.NativeBrowser()
    try:
        ok(run(browser, {"action": "tab_list"}))
        ok(run(browser, {"action": "tab_new", "pinTab": True}))  # t2, bound
        closed = ok(run(browser, {"action": "tab_close"}))
        assert (closed["tabId"], closed["closed"]) == ("t2", True)
        gone = failure(run(browser, {"action": "bringtofront"}))
        assert gone.startswith("tab_gone: bound tab is gone (target "), gone
        assert [tab["active"] for tab in tabs(browser)] == [False]
        assert failure(run(browser, {"action": "tab_close"})).startswith("tab_gone:")
        ok(run(browser, {"action": "tab_switch", "tabId": "t1"}))
        assert ok(run(browser, {"action": "bringtofront"}))["broughtToFront"] is True
        assert active_id(browser) == ["t1"]
    finally:
        del browser


class DevToolsClient:
    """A second DevTools client on the engine's browser."""

    def __init__(self, ws_url):
        self.process = subprocess.Popen(["node", str(DEVTOOLS_CLIENT), ws_url], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        assert json.loads(self.process.stdout.readline()) == {"ready": True}

    def ask(self, *command):
        self.process.stdin.write(json.dumps(list(command)) + "\n")
        self.process.stdin.flush()
        answer = json.loads(self.process.stdout.readline())
        assert "error" not in answer, answer
        return answer

    def end(self):
        self.process.stdin.close()
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


@pytest.fixture
def second_client(launched):
    client = DevToolsClient(ok(run(launched, {"action": "cdp_url"}))["cdpUrl"])
    yield client
    client.end()


def title(browser):
    return ok(run(browser, {"action": "title"}))["title"]


def test_another_clients_page_stays_in_the_background(launched, pages, second_client):
    ok(run(launched, {"action": "navigate", "url": pages.url("/one")}))
    second_client.ask("open", pages.url("/theirs"))
    assert wait_until(lambda: len(tabs(launched)) == 2)
    assert title(launched) == "One"
    assert [(tab["tabId"], tab["url"], tab["active"]) for tab in tabs(launched)] == [
        ("t1", pages.url("/one"), True), ("t2", pages.url("/theirs"), False)]
    # A popup of the page the session drives is taken up as before.
    ok(run(launched, {"action": "evaluate", "script": f"window.open({pages.url('/two')!r}); 1"}))
    assert wait_until(lambda: active_id(launched) == ["t3"])
    ok(run(launched, {"action": "tab_switch", "tabId": "t2"}))
    assert title(launched) == "Theirs"


def test_the_active_tab_closed_by_another_client(launched, pages, second_client):
    ok(run(launched, {"action": "navigate", "url": pages.url("/one")}))
    closed_message = ("The active tab {} was closed outside this session (by another client or by the page); "
                      "t1 is the active tab now. Run `{}` again to use it, or choose a tab with `tab_switch`.")

    # Between two commands: the next one is told, the one after runs on t1.
    second_client.ask("open", pages.url("/theirs"))
    assert wait_until(lambda: len(tabs(launched)) == 2)
    ok(run(launched, {"action": "tab_switch", "tabId": "t2"}))
    second_client.ask("close")
    assert failure(run(launched, {"action": "title"})) == closed_message.format("t2", "title")
    assert title(launched) == "One"

    # While a command waits on the tab.
    second_client.ask("open", pages.url("/theirs"))
    assert wait_until(lambda: len(tabs(launched)) == 2)
    ok(run(launched, {"action": "tab_switch", "tabId": "t3"}))
    answers = []
    waiting = threading.Thread(target=lambda: answers.append(
        run(launched, {"action": "evaluate", "script": "new Promise(() => {})"})))
    waiting.start()
    time.sleep(0.5)
    second_client.ask("close")
    waiting.join(timeout=60)
    assert failure(answers[0]) == closed_message.format("t3", "evaluate")
    assert title(launched) == "One"
    assert [tab["tabId"] for tab in tabs(launched)] == ["t1"]
