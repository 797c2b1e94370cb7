"""JavaScript dialogs that moves and clicks open, against the local Chromium:
a move whose page asks while it loads answers at once with `dialogOpened`,
an alert the engine dismisses pays the release a click owes, a closed tab
takes its dialog with it, and a page that asks in a loop is held for the
dialog command with its text escaped on standard error."""

import time

import pytest

from conftest import limit, run, wait_until
from fixture_pages import PageServer

# Asks on every load after the first of the tab; the unload listener keeps
# it out of the back-forward cache, so going back loads it again.
ASKS_AGAIN = ("<title>Asks</title><script>addEventListener('unload', () => {});"
              "if (sessionStorage.armed) confirm('Stay?'); sessionStorage.armed = 1;</script><p>asks</p>")

# The button's mousedown opens an alert; its mouseup and click are noted.
ALERT_ON_PRESS = ("<title>Press</title><script>var seen = [];</script>"
                  "<button id=b style='width:200px;height:80px' onmousedown=\"alert('down')\" "
                  "onmouseup=\"seen.push('up')\" onclick=\"seen.push('click')\">press</button>")

PAGES = {
    "/asks": ASKS_AGAIN,
    "/plain": "<title>Plain</title><p>plain</p>",
    "/press": ALERT_ON_PRESS,
    "/asks-late": "<title>Late</title><script>setTimeout(() => confirm('Close me?'), 300)</script>",
}


@pytest.fixture(scope="module")
def pages():
    server = PageServer(PAGES)
    yield server
    server.close()


def ok(response):
    assert response["success"], response
    return response["data"]


def status(browser):
    return ok(run(browser, {"action": "dialog", "response": "status"}))


def evaluate(browser, script):
    return ok(run(browser, {"action": "evaluate", "script": script}))["result"]


def go(browser, pages, path):
    return ok(run(browser, {"action": "navigate", "url": pages.url(path)}))


# Each move lands on /asks a second time, whose confirm then holds the load.
MOVES = {
    "navigate": lambda pages: {"action": "navigate", "url": pages.url("/asks")},
    "navigate-none": lambda pages: {"action": "navigate", "url": pages.url("/asks"), "waitUntil": "none"},
    "reload": lambda pages: {"action": "reload"},
    "back": lambda pages: {"action": "back"},
}


@pytest.mark.parametrize("move", MOVES)
def test_a_move_whose_page_asks_while_loading_answers_at_once(browser, pages, move):
    go(browser, pages, "/asks")
    if move == "back":
        go(browser, pages, "/plain")
    started = time.monotonic()
    answer = run(browser, MOVES[move](pages))
    elapsed = time.monotonic() - started
    data = ok(answer)
    assert elapsed < limit(5), f"{move} took {elapsed:.1f} s"
    assert data["url"] == pages.url("/asks")
    if move == "navigate-none":
        # Without a wait the answer may come before the page asks.
        assert wait_until(lambda: status(browser)["hasDialog"], seconds=5)
    else:
        assert data["dialogOpened"] is True
        assert "dialog" in answer["warning"]
    if move.startswith("navigate"):
        assert "title" in data
    held = status(browser)
    assert (held["hasDialog"], held["type"], held["message"]) == (True, "confirm", "Stay?")
    assert ok(run(browser, {"action": "dialog", "response": "accept"}))["handled"] is True
    assert evaluate(browser, "location.pathname") == "/asks"


def test_a_move_without_a_dialog_answers_no_dialog(browser, pages):
    data = go(browser, pages, "/plain")
    assert "dialogOpened" not in data and data["title"] == "Plain"
    assert "dialogOpened" not in ok(run(browser, {"action": "reload"}))


def test_an_alert_the_engine_dismisses_pays_the_release_a_click_owes(browser, pages):
    go(browser, pages, "/press")
    assert ok(run(browser, {"action": "click", "selector": "#b"}))["dialogOpened"] is True
    # The release reaches the page once the alert is gone, without a dialog command.
    assert wait_until(lambda: evaluate(browser, "seen.join()") == "up,click", seconds=5), evaluate(
        browser, "seen.join()")
    assert status(browser)["hasDialog"] is False


def test_closing_the_tab_of_a_pending_dialog_forgets_it(browser, pages):
    go(browser, pages, "/plain")
    ok(run(browser, {"action": "tab_new", "url": pages.url("/asks-late")}))
    assert wait_until(lambda: status(browser)["hasDialog"], seconds=10)
    closed = run(browser, {"action": "tab_close"})
    assert ok(closed)["closed"] is True
    assert "warning" not in closed
    assert status(browser)["hasDialog"] is False
    answer = run(browser, {"action": "evaluate", "script": "document.title"})
    assert ok(answer)["result"] == "Plain" and "warning" not in answer


def test_an_alert_loop_is_held_for_the_dialog_command(browser, pages, capfd):
    go(browser, pages, "/plain")
    evaluate(browser, "setTimeout(() => { for (;;) alert('\\x1b[2J\\x1b[31mloop\\nforged'); }, 200); 0")
    # After a burst the engine stops answering: the dialog is left pending.
    assert wait_until(lambda: status(browser)["hasDialog"], seconds=10)
    started = time.monotonic()
    refused = run(browser, {"action": "evaluate", "script": "1"})
    assert time.monotonic() - started < limit(5)
    assert not refused["success"]
    assert refused["error"].startswith("A JavaScript alert dialog is blocking the page")
    err = capfd.readouterr().err
    noted = [line for line in err.splitlines() if line.startswith("[auto-dismiss]")]
    assert 0 < len(noted) <= 12, noted
    assert "\x1b" not in err and "[auto-dismiss] alert dialog: \\u001b[2J\\u001b[31mloop\\nforged" in err
    assert "dialog left open for the dialog command" in noted[-1]
