"""Automatic restore and saving under a restore key against Chromium, each
test with its own temporary HOME: the state saved on close and loaded by the
next engine, the checks of a restored state, the save policy's outcomes, the
transactional write's files, the periodic save's quiet period, and keys and
sessions whose file names used to meet."""

import json
import os
import time

import pytest

import fixture_pages
from conftest import run
from page_fixtures import ok

PAGES = {"/page": "<title>Page</title><p>Welcome back</p>"}


@pytest.fixture(scope="module")
def pages():
    server = fixture_pages.PageServer(PAGES)
    yield server
    server.close()


@pytest.fixture
def home(tmp_path, monkeypatch):
    monkeypatch.setenv("HOME", str(tmp_path))
    for name in ("CORVANE_ENCRYPTION_KEY", "CORVANE_SESSION_NAME", "CORVANE_RESTORE_SAVE",
                 "CORVANE_RESTORE_CHECK_URL", "CORVANE_RESTORE_CHECK_TEXT", "CORVANE_RESTORE_CHECK_FN",
                 "CORVANE_AUTOSAVE_INTERVAL_MS"):
        monkeypatch.delenv(name, raising=False)
    return tmp_path


def sessions(home):
    return home / ".corvane" / "sessions"


def engine(native, **options):
    return native.NativeBrowser(json.dumps({"autosave_interval_ms": 0, **options}))


def info(browser):
    return ok(run(browser, {"action": "session_info"}))


def evaluate(browser, script):
    return ok(run(browser, {"action": "evaluate", "script": script}))["result"]


def fill_two_origins(browser, pages):
    ok(run(browser, {"action": "navigate", "url": pages.url("/page", "b.test")}))
    evaluate(browser, "localStorage.setItem('kb', 'vb')")
    ok(run(browser, {"action": "navigate", "url": pages.url("/page", "a.test")}))
    evaluate(browser, "localStorage.setItem('ka', 'va'); document.cookie = 'c=1; max-age=3600'")


def test_close_saves_and_the_next_engine_restores(native, home, pages):
    first = engine(native, restore_key="work")
    fill_two_origins(first, pages)
    closed = ok(run(first, {"action": "close"}))
    assert closed["saveStatus"] == "saved" and closed["restoreStatus"] in ("missing", "loaded")
    assert closed["statePath"].endswith("sessions/work-default.json")
    assert sorted(os.listdir(sessions(home))) == [".tmp", "work-default.json"]
    del first

    second = engine(native, restore_key="work")
    ok(run(second, {"action": "navigate", "url": pages.url("/page", "a.test")}))
    shown = info(second)
    assert shown["restoreStatus"] == "loaded" and shown["restoreLoadedPath"] == closed["statePath"]
    assert {key: shown[key] for key in ("restoreKey", "restoreSave", "restoreValidationPending",
                                        "restoreCheckUrl", "restoreCheckText", "restoreCheckFn")} == {
        "restoreKey": "work", "restoreSave": "auto", "restoreValidationPending": False,
        "restoreCheckUrl": None, "restoreCheckText": None, "restoreCheckFn": None}
    assert "c=1" in evaluate(second, "document.cookie")
    assert evaluate(second, "localStorage.getItem('ka')") == "va"
    ok(run(second, {"action": "navigate", "url": pages.url("/page", "b.test")}))
    assert evaluate(second, "localStorage.getItem('kb')") == "vb"
    del second


def saved_state(native, home, pages, **options):
    browser = engine(native, restore_key="work", **options)
    fill_two_origins(browser, pages)
    closed = ok(run(browser, {"action": "close"}))
    assert closed["saveStatus"] == "saved", closed
    del browser
    return closed["statePath"]


def test_a_failed_check_blocks_auto_and_always_still_saves(native, home, pages):
    saved_state(native, home, pages)
    browser = engine(native, restore_key="work", restore_check_url="*/dashboard")
    started = time.monotonic()
    url = pages.url("/page", "a.test")
    ok(run(browser, {"action": "navigate", "url": url}))
    shown = info(browser)
    assert shown["restoreStatus"] == "loaded_but_invalid"
    assert shown["restoreStatusDetail"] == f"restore URL validation failed: '{url}' did not match '*/dashboard'"
    closed = ok(run(browser, {"action": "close"}))
    assert closed["saveStatus"] == "skipped_restore_failed" and "statePath" not in closed
    ok(run(browser, {"action": "navigate", "url": url, "restoreSave": "always"}))
    closed = ok(run(browser, {"action": "close"}))
    assert closed["saveStatus"] == "saved"
    del browser

    # A text check gives up after 2 s at most.
    browser = engine(native, restore_key="work", restore_check_text="Not on the page")
    ok(run(browser, {"action": "navigate", "url": url}))
    started = time.monotonic()
    ok(run(browser, {"action": "url"}))
    assert time.monotonic() - started < 3.5
    assert info(browser)["restoreStatusDetail"] == "Wait timed out after 2000ms"
    del browser


@pytest.mark.parametrize("options, status, error", [
    ({"restore_save": "never"}, "disabled", None),
    ({"restore_key": None}, "not_configured", None),
])
def test_saves_that_write_nothing_say_why(native, home, pages, options, status, error):
    options = {"restore_key": "work", **options}
    browser = engine(native, **{k: v for k, v in options.items() if v is not None})
    ok(run(browser, {"action": "navigate", "url": pages.url("/page")}))
    closed = ok(run(browser, {"action": "close"}))
    assert closed["saveStatus"] == status and "statePath" not in closed and "saveError" not in closed
    del browser


def test_an_unknown_policy_shows_when_a_save_is_due(native, home, pages, monkeypatch):
    monkeypatch.setenv("CORVANE_RESTORE_SAVE", "sometimes")
    browser = engine(native, restore_key="work")
    ok(run(browser, {"action": "navigate", "url": pages.url("/page")}))
    closed = ok(run(browser, {"action": "close"}))
    assert closed["saveStatus"] == "invalid_policy"
    assert closed["saveError"] == "Invalid restore save policy 'sometimes'. Use auto, always, or never."
    del browser


def test_a_previous_generation_alone_is_restored(native, home, pages):
    path = saved_state(native, home, pages)
    os.rename(path, path + ".previous")
    browser = engine(native, restore_key="work")
    ok(run(browser, {"action": "navigate", "url": pages.url("/page", "a.test")}))
    shown = info(browser)
    assert shown["restoreStatus"] == "loaded" and shown["restoreLoadedPath"] == path + ".previous"
    assert evaluate(browser, "localStorage.getItem('ka')") == "va"
    closed = ok(run(browser, {"action": "close"}))
    assert closed["saveStatus"] == "saved"
    assert sorted(os.listdir(sessions(home))) == [".tmp", "work-default.json"]
    del browser


def test_encrypted_state_files_keep_their_names(native, home, pages, monkeypatch):
    monkeypatch.setenv("CORVANE_ENCRYPTION_KEY", "a passphrase")
    path = saved_state(native, home, pages)
    assert path.endswith("sessions/work-default.json.enc")
    path_again = saved_state(native, home, pages)
    assert path_again == path
    assert sorted(os.listdir(sessions(home))) == [".tmp", "work-default.json.enc"]


def test_periodic_saves_wait_for_quiet(native, home, pages):
    browser = engine(native, restore_key="work", autosave_interval_ms=300)
    ok(run(browser, {"action": "navigate", "url": pages.url("/page")}))
    # Commands every second keep the periodic save away.
    for _ in range(3):
        time.sleep(1.0)
        assert info(browser)["saveStatus"] == "not_attempted"
        ok(run(browser, {"action": "url"}))
    time.sleep(2.8)
    assert info(browser)["saveStatus"] == "saved"
    del browser



def owner_saved(native, pages, key, session, restored):
    """An engine of the key under the session: `restored` is the pair whose
    state it must restore (None: nothing), then it stores its own pair and
    closes (saving). The name of the file saved."""
    browser = engine(native, restore_key=key, session=session)
    ok(run(browser, {"action": "navigate", "url": pages.url("/page", "a.test")}))
    shown = info(browser)
    assert shown["restoreStatus"] == ("loaded" if restored else "missing"), (key, session, shown)
    assert evaluate(browser, "localStorage.getItem('owner')") == restored
    evaluate(browser, f"localStorage.setItem('owner', '{key}|{session}')")
    closed = ok(run(browser, {"action": "close"}))
    assert closed["saveStatus"] == "saved", closed
    del browser
    return os.path.basename(closed["statePath"])


def test_keys_and_sessions_whose_names_met_keep_their_own_files(native, home, pages):
    # Key a-b under session c and key a under session b-c both saved a-b-c.json.
    saved = [owner_saved(native, pages, "a-b", "c", None),
             owner_saved(native, pages, "a", "b-c", None),
             owner_saved(native, pages, "a-b", "c", "a-b|c"),
             owner_saved(native, pages, "a", "b-c", "a|b-c"),
             # Another session of key a takes that key's state, never key
             # a-b's; a name that no other pair gives stays as it was.
             owner_saved(native, pages, "a", "d", "a|b-c")]
    assert saved == ["a~b.c.json", "a.b-c.json", "a~b.c.json", "a.b-c.json", "a-d.json"]
    assert sorted(os.listdir(sessions(home))) == [".tmp", "a-d.json", "a.b-c.json", "a~b.c.json"]


def test_a_file_under_the_earlier_shared_name_goes_to_one_pair(native, home, pages):
    first = owner_saved(native, pages, "a-b", "c", None)
    os.replace(sessions(home) / first, sessions(home) / "a-b-c.json")  # as saved before
    saved = [owner_saved(native, pages, "a-b", "c", "a-b|c")]
    listed = sorted(os.listdir(sessions(home)))
    # The other pair of that name never reads it.
    saved.append(owner_saved(native, pages, "a", "b-c", None))
    assert saved == ["a~b.c.json", "a.b-c.json"]
    assert listed == [".tmp", "a~b.c.json"]


def test_an_explicit_save_names_its_file_the_same_way(native, home, pages):
    browser = engine(native, restore_key="a", session="b-c", restore_save="never")
    ok(run(browser, {"action": "navigate", "url": pages.url("/page")}))
    assert ok(run(browser, {"action": "state_save"}))["path"] == str(sessions(home) / "a.b-c.json")
    del browser
