"""The maintenance task: a browser that dies behind the engine's back is
closed by the next tick, and the periodic save runs only when due."""

import json
import os
import signal
import time

import pytest

from conftest import FIRST_PAGE_COMMAND, alive, chromium_children, run, wait_until


def info(browser):
    return run(browser, {"action": "session_info"})["data"]


def test_killed_browser_is_closed_and_relaunched(native):
    browser = native.NativeBrowser()
    assert run(browser, FIRST_PAGE_COMMAND)["success"]
    (leader,) = chromium_children()
    os.killpg(leader, signal.SIGKILL)  # the browser leads its own process group
    assert wait_until(lambda: not alive(leader), 10)

    # Only the tick can notice: session_info launches nothing and looks at
    # no browser.
    assert wait_until(lambda: info(browser)["browserLaunched"] is False, 10)

    assert run(browser, FIRST_PAGE_COMMAND)["success"]
    assert info(browser)["browserLaunched"] is True
    relaunched = chromium_children()
    assert relaunched and leader not in relaunched
    del browser


@pytest.mark.parametrize("options, launch, attempted", [
    ({"restore_key": "k1", "autosave_interval_ms": 200}, True, True),
    ({"restore_key": "k1", "autosave_interval_ms": 0}, True, False),
    ({"restore_key": "k1", "autosave_interval_ms": 200, "restore_save": "never"}, True, False),
    ({"autosave_interval_ms": 200}, True, False),
    ({"restore_key": "k1", "autosave_interval_ms": 200}, False, False),  # no browser
])
def test_periodic_save(native, tmp_path, monkeypatch, options, launch, attempted):
    monkeypatch.setenv("HOME", str(tmp_path))  # state files, if any, stay here
    browser = native.NativeBrowser(json.dumps(options))
    if launch:
        assert run(browser, FIRST_PAGE_COMMAND)["success"]
    before = info(browser)["saveStatus"]
    # A save comes after the 2 s of quiet that follow the last command; where
    # none is due, nothing changes past that and a few intervals more.
    if attempted:
        assert wait_until(lambda: info(browser)["saveStatus"] != before, 10), before
    else:
        time.sleep(2.8)
        assert info(browser)["saveStatus"] == before
    del browser
