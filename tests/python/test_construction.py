"""NativeBrowser construction and its options."""

import json

import pytest

from conftest import CHROMIUM, ROOT, launch_command, release, run


@pytest.mark.parametrize("args, kwargs", [((), {}), ((None,), {}), ((), {"options_json": None}), (("{}",), {})])
def test_defaults(native, args, kwargs):
    browser = native.NativeBrowser(*args, **kwargs)
    info = run(browser, {"id": "i", "action": "session_info"})
    assert info["success"], info
    assert info["data"]["browserLaunched"] is False


@pytest.mark.parametrize("value", [1, b"{}", [], 1.5])
def test_options_must_be_text(native, value):
    with pytest.raises(TypeError, match="options_json"):
        native.NativeBrowser(value)


@pytest.mark.parametrize("text, position", [
    ("", "line 1 column 0"),
    ("null", "line 1 column 4"),
    ("[]", "line 1 column 0"),
    ('{"session": "a", "session": "b"}', "line 1 column 26"),
    ('{"dashboard": "on"}', "line 1 column 19"),
    ('{"confirm_actions": "click"}', "line 1 column 27"),
    ('{"default_timeout_ms": -1}', "line 1 column 25"),
])
def test_malformed_options(native, text, position):
    with pytest.raises(ValueError) as raised:
        native.NativeBrowser(text)
    message = str(raised.value)
    assert message.startswith("invalid native options JSON: ")
    assert message.endswith(position)


@pytest.mark.parametrize("value", ["Auto", "NEVER", " auto", "sometimes"])
def test_restore_save_words(native, value):
    with pytest.raises(ValueError, match=r"^Invalid restore save policy '.*'\. Use auto, always, or never\.$"):
        native.NativeBrowser(json.dumps({"restore_save": value}))


@pytest.mark.parametrize("value", ["auto", "always", "never"])
def test_restore_save_accepted(native, value):
    info = run(native.NativeBrowser(json.dumps({"restore_save": value})), {"action": "session_info"})
    assert info["data"]["restoreSave"] == value


def test_unreadable_policy_file(native, tmp_path):
    with pytest.raises(ValueError, match="^Failed to read policy file: "):
        native.NativeBrowser(json.dumps({"action_policy": str(tmp_path / "missing.json")}))


def test_options_win_over_environment(native, monkeypatch):
    monkeypatch.setenv("CORVANE_SESSION", "from-env")
    monkeypatch.setenv("CORVANE_NAMESPACE", "envns")
    monkeypatch.setenv("CORVANE_ENGINE", "lightpanda")
    info = run(native.NativeBrowser(json.dumps({"session": "from-options", "engine": "chrome",
                                                 "namespace": None, "unknown": 1})),
               {"action": "session_info"})["data"]
    assert info["session"] == "from-options"
    assert info["engine"] == "chrome"
    assert info["namespace"] is None  # the namespace comes from the options alone
    info = run(native.NativeBrowser(), {"action": "session_info"})["data"]
    assert info["session"] == "from-env"
    assert info["engine"] == "lightpanda"
    assert info["namespace"] is None


LIGHTPANDA = str(ROOT / "tests/support/stubs/lightpanda-exit/lightpanda")  # exits at once
LIGHTPANDA_EXITED = "Lightpanda exited before CDP became ready"
PAGE_COMMAND = {"action": "navigate", "url": "about:blank"}  # launches on demand


# The engine a launch starts: the command's key, then the `engine` option, then CORVANE_ENGINE.
@pytest.mark.parametrize("option, variable, command, started", [
    ("lightpanda", None, PAGE_COMMAND, "lightpanda"),
    ("lightpanda", "chrome", PAGE_COMMAND, "lightpanda"),
    ("chrome", "lightpanda", PAGE_COMMAND, "chrome"),
    (None, "lightpanda", PAGE_COMMAND, "lightpanda"),
    ("lightpanda", None, {"action": "launch", "headless": True, "executablePath": LIGHTPANDA}, "lightpanda"),
    ("lightpanda", "lightpanda", launch_command(engine="chrome"), "chrome"),
])
def test_a_launch_starts_the_engine_of_its_command_then_the_option_then_the_environment(
        native, monkeypatch, option, variable, command, started):
    if variable:
        monkeypatch.setenv("CORVANE_ENGINE", variable)
    else:
        monkeypatch.delenv("CORVANE_ENGINE", raising=False)
    if started == "lightpanda":
        monkeypatch.setenv("CORVANE_EXECUTABLE_PATH", LIGHTPANDA)
        monkeypatch.delenv("CORVANE_ARGS")  # Chrome's flags, which Lightpanda refuses
    browser = native.NativeBrowser(json.dumps({"engine": option} if option else {}))
    try:
        answer = run(browser, command)
        if started == "lightpanda":
            assert not answer["success"] and LIGHTPANDA_EXITED in answer["error"], answer
        else:
            assert answer["success"], answer
        assert run(browser, {"action": "session_info"})["data"]["engine"] == started
    finally:
        release(browser)


def test_namespace_option(native):
    info = run(native.NativeBrowser('{"namespace": "team-a"}'), {"action": "session_info"})["data"]
    assert info["namespace"] == "team-a"


@pytest.mark.parametrize("session, message", [
    ("x" * 65, "dashboard sessions require a 1-64 character session name"),
    ("a/b", "dashboard session names must not contain path separators"),
    ("a\\b", "dashboard session names must not contain path separators"),
])
def test_dashboard_session_name_checked(native, session, message):
    with pytest.raises(ValueError, match="^" + message.replace("\\", "\\\\") + "$"):
        native.NativeBrowser(json.dumps({"session": session, "dashboard": True}))


@pytest.mark.parametrize("dashboard", ["false", '{"enabled": false, "port": 9}', "null"])
def test_dashboard_off(native, dashboard):
    native.NativeBrowser('{"dashboard": %s}' % dashboard)
