"""Provider plugins, configured as a user would configure them: a plugin that
starts a local Chromium and hands out its DevTools address, the launch and
close that use it, the automatic launch through CORVANE_PROVIDER, the action
policy of a plugin capability, and the failures of the plugin protocol."""

import json
import os
import pathlib
import signal
import sys
import threading
import time

import pytest

from conftest import alive, run, wait_until
from page_fixtures import ok, pages  # noqa: F401 (the module-wide page server)

STUBS = pathlib.Path(__file__).resolve().parents[1] / "support" / "stubs"
PROVIDER = str(STUBS / "provider_plugin.py")
REPLY = str(STUBS / "reply_plugin.py")
UNKNOWN = ("Unknown provider '{}'. Supported: browserbase, browserless, browser-use, kernel, agentcore, "
           "or a configured plugin with browser.provider")
PROVIDER_ENV = ["CORVANE_HEADED", "CORVANE_ENGINE", "CORVANE_USER_AGENT", "CORVANE_COLOR_SCHEME",
                "CORVANE_SESSION", "CORVANE_PROVIDER", "CORVANE_PLUGINS"]


def fails(response):
    assert not response["success"], response
    return response["error"]


def requests_in(log):
    if not log.exists():
        return []
    return [json.loads(line) for line in log.read_text().splitlines()]


@pytest.fixture
def clean_env(monkeypatch):
    for name in PROVIDER_ENV:
        monkeypatch.delenv(name, raising=False)
    return monkeypatch


@pytest.fixture
def cloud(tmp_path, clean_env):
    """A provider plugin entry (`cloud(name, *args)`) and its request log;
    browsers it started and nobody closed are ended afterwards."""
    log = tmp_path / "cloud.log"

    def entry(name="MyCloud", *args):
        return {"name": name, "command": sys.executable, "args": [PROVIDER, str(log), *args],
                "capabilities": ["browser.provider"]}

    entry.log = log
    entry.browsers = lambda: requests_in(pathlib.Path(f"{log}.browsers"))
    yield entry
    for started in entry.browsers():
        if alive(started["pid"]):
            os.killpg(started["group"], signal.SIGKILL)


def test_a_provider_plugin_browser_is_launched_driven_and_closed(native, pages, cloud):
    browser = native.NativeBrowser()
    launched = ok(run(browser, {"action": "launch", "provider": "MyCloud", "plugins": [cloud()]}))
    metadata = launched["providerMetadata"]
    pid = metadata.pop("pid")
    try:
        assert metadata == {"region": "loopback"}
        assert launched["provider"] == "MyCloud"
        assert alive(pid)
        ok(run(browser, {"action": "navigate", "url": pages.url("/page")}))
        assert ok(run(browser, {"action": "title"}))["title"] == "Page"

        ok(run(browser, {"action": "close"}))
        sent = requests_in(cloud.log)
        assert [r["type"] for r in sent] == ["browser.launch", "browser.close"]
        assert sent[1]["request"]["pid"] == pid
        assert wait_until(lambda: not alive(pid))
    finally:
        del browser


def test_a_direct_page_browser_is_given_back_when_domains_are_restricted(native, cloud):
    browser = native.NativeBrowser()
    error = fails(run(browser, {"action": "launch", "provider": "MyCloud", "allowedDomains": ["127.0.0.1"],
                                "plugins": [cloud("MyCloud", "--direct-page")]}))
    assert error == ("--allowed-domains is not supported with direct-page browser providers because worker and "
                     "popup containment require browser-level Target auto-attach")
    sent = requests_in(cloud.log)
    assert [r["type"] for r in sent] == ["browser.launch", "browser.close"]
    (started,) = cloud.browsers()
    assert sent[1]["request"] == started
    assert wait_until(lambda: not alive(started["pid"]))


def reply_entry(name, capabilities=("browser.provider",), **settings):
    return {"name": name, "command": sys.executable, "args": [REPLY, json.dumps(settings)],
            "capabilities": list(capabilities)}


def test_the_launch_request(native, tmp_path, clean_env):
    log = tmp_path / "requests.log"
    plugins = [reply_entry("MyCloud", log=str(log))]  # a bare success: no browser
    browser = native.NativeBrowser()
    no_browser = "Browser provider plugin 'MyCloud' returned no browser"
    assert fails(run(browser, {"action": "launch", "provider": "MyCloud", "plugins": plugins})) == no_browser
    assert requests_in(log) == [{
        "capability": "browser.provider", "protocol": "corvane.plugin.v1", "type": "browser.launch",
        "request": {"launchOptions": {"colorScheme": None, "engine": "chrome", "headed": False, "userAgent": None},
                    "provider": "MyCloud", "session": "default"}}]

    # The command's options win over the variables; the session is the engine's own.
    clean_env.setenv("CORVANE_HEADED", "1")
    clean_env.setenv("CORVANE_COLOR_SCHEME", "dark")
    clean_env.setenv("CORVANE_SESSION", "elsewhere")
    named = native.NativeBrowser(json.dumps({"session": "work"}))
    assert fails(run(named, {"action": "launch", "provider": "MyCloud", "plugins": plugins, "headless": True,
                             "userAgent": "UA"})) == no_browser
    assert requests_in(log)[1]["request"] == {
        "launchOptions": {"colorScheme": "dark", "engine": "chrome", "headed": False, "userAgent": "UA"},
        "provider": "MyCloud", "session": "work"}


def test_the_automatic_launch_takes_its_provider_from_the_environment(native, pages, cloud, clean_env):
    clean_env.setenv("CORVANE_PLUGINS", json.dumps([cloud("mycloud")]))
    clean_env.setenv("CORVANE_PROVIDER", "MyCloud")  # lower-cased before the look-up
    browser = native.NativeBrowser()
    ok(run(browser, {"action": "navigate", "url": pages.url("/page")}))
    assert ok(run(browser, {"action": "title"}))["title"] == "Page"
    (started,) = cloud.browsers()
    ok(run(browser, {"action": "close"}))
    assert [r["type"] for r in requests_in(cloud.log)] == ["browser.launch", "browser.close"]
    assert wait_until(lambda: not alive(started["pid"]))


@pytest.mark.parametrize("provider,error", [
    ("MyCloud", UNKNOWN.format("mycloud")),
    ("nowhere", UNKNOWN.format("nowhere")),
    ("Kernel", "Kernel request failed: "),  # the built-in service, at a closed loopback port
])
def test_names_that_reach_no_plugin(native, cloud, clean_env, provider, error):
    clean_env.setenv("CORVANE_PLUGINS", json.dumps([cloud("MyCloud"), cloud("kernel")]))
    clean_env.setenv("CORVANE_PROVIDER", provider)
    clean_env.setenv("KERNEL_ENDPOINT", "http://127.0.0.1:9")
    browser = native.NativeBrowser()
    assert fails(run(browser, {"action": "navigate", "url": "about:blank"})).startswith("Auto-launch failed: " + error)
    assert fails(run(browser, {"action": "launch", "provider": provider.lower()})).startswith(error)
    assert not requests_in(cloud.log)


def test_a_policy_can_deny_one_plugin_capability(native, cloud, clean_env, tmp_path):
    policy = tmp_path / "policy.json"
    policy.write_text(json.dumps({"deny": ["plugin:MyCloud:browser.provider"]}))
    clean_env.setenv("CORVANE_ACTION_POLICY", str(policy))
    browser = native.NativeBrowser()
    error = fails(run(browser, {"action": "launch", "provider": "MyCloud", "plugins": [cloud()]}))
    assert error.startswith("Action 'plugin:MyCloud:browser.provider' denied by policy: "), error
    assert not requests_in(cloud.log)


def reply_text(**members):
    return json.dumps({"protocol": "corvane.plugin.v1", "success": True, **members})


BROWSER = {"cdpUrl": "ws://127.0.0.1:9/devtools/browser/x"}
INVALID = "Browser provider plugin 'MyCloud' returned invalid JSON"
NO_BROWSER = "Browser provider plugin 'MyCloud' returned no browser"

# (how the entry is configured, the reply plugin's settings or the entry's own
# members, the error)
FAILURES = {
    "exit status 1": ("command", {"reply": reply_text(browser=BROWSER), "status": 1},
                      "Plugin 'MyCloud' exited unsuccessfully"),
    "empty output": ("command", {"reply": ""}, "Plugin 'MyCloud' returned invalid JSON"),
    "a log line first": ("command", {"reply": "starting\n" + reply_text(browser=BROWSER)},
                         "Plugin 'MyCloud' returned invalid JSON"),
    "wrong protocol": ("command", {"reply": '{"protocol":"corvane.plugin.v2","success":true}'},
                       "Plugin 'MyCloud' used unsupported protocol 'corvane.plugin.v2'"),
    "success as text": ("command", {"reply": '{"protocol":"corvane.plugin.v1","success":"true"}'},
                        "Plugin 'MyCloud' returned success=false"),
    "two addresses": ("command", {"reply": reply_text(browser={"cdpUrl": "ws://a/", "wsUrl": "ws://a/"})}, INVALID),
    "empty address": ("command", {"reply": reply_text(browser={"cdp_url": ""})},
                      "Browser provider plugin 'MyCloud' returned an empty CDP URL"),
    "no browser": ("command", {"reply": reply_text()}, NO_BROWSER),
    "no capability": ("command", {"capabilities": ["launch.mutate"]},
                      "Plugin 'MyCloud' does not declare required capability 'browser.provider'"),
    "no such command": ("command", {"command": "/nonexistent/plugin"},
                        "Failed to start plugin 'MyCloud': No such file or directory"),
    "a member twice": ("env duplicate", {"reply": reply_text()}, UNKNOWN.format("MyCloud")),
    "object entry": ("env object", {"reply": reply_text()}, NO_BROWSER),
    "array entry": ("env array", {"reply": reply_text()}, NO_BROWSER),
    "array entry in the command": ("command array", {"reply": reply_text()}, NO_BROWSER),
}


@pytest.mark.parametrize("how,settings,error", FAILURES.values(), ids=FAILURES.keys())
def test_failures_of_a_provider_plugin(native, clean_env, how, settings, error):
    settings = dict(settings)
    capabilities = settings.pop("capabilities", ["browser.provider"])
    program = settings.pop("command", None)
    entry = reply_entry("MyCloud", capabilities, **settings)
    if program:
        entry["command"] = program
    array = [entry["name"], entry["command"], entry["args"], entry["capabilities"]]
    command = {"action": "launch", "provider": "MyCloud"}
    if how == "command":
        command["plugins"] = [entry]
    elif how == "command array":
        command["plugins"] = [array]
    elif how == "env object":
        clean_env.setenv("CORVANE_PLUGINS", json.dumps([entry]))
    elif how == "env array":
        clean_env.setenv("CORVANE_PLUGINS", json.dumps([array]))
    else:  # the name given twice inside the entry: the list is empty
        text = json.dumps([entry])
        clean_env.setenv("CORVANE_PLUGINS", text.replace('{"name": "MyCloud"', '{"name": "MyCloud", "name": "MyCloud"'))
    browser = native.NativeBrowser()
    assert fails(run(browser, command)) == error


def test_a_plugin_that_does_not_answer_in_time_is_ended_with_its_group(native, clean_env, tmp_path):
    hang = tmp_path / "hang"
    plugins = [reply_entry("vault", ["credential.read"], hang=str(hang))]
    browser = native.NativeBrowser()
    error = fails(run(browser, {"action": "auth_login", "name": "p", "credentialProvider": "vault",
                                "plugins": plugins, "_timeoutMs": 60000}))
    assert error == "Plugin 'vault' timed out"
    pids = [int(p) for p in hang.read_text().split()]
    assert len(pids) == 2
    assert wait_until(lambda: not any(alive(p) for p in pids))


def test_a_plugin_that_writes_too_much_is_cut_off(native, clean_env, tmp_path):
    """A reply of 2 MiB ends the request at 1 MiB, and the message quotes
    none of it; the interpreter is free the whole time the plugin runs."""
    huge = tmp_path / "huge.json"
    huge.write_text(reply_text(browser=BROWSER, padding="x" * (2 << 20)))
    plugins = [reply_entry("MyCloud", reply_file=str(huge), delay=2)]
    browser = native.NativeBrowser()
    ticks = []
    running = threading.Event()
    running.set()

    def tick():
        while running.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.01)

    ticker = threading.Thread(target=tick)
    ticker.start()
    try:
        error = fails(run(browser, {"action": "launch", "provider": "MyCloud", "plugins": plugins}))
    finally:
        running.clear()
        ticker.join()
    assert error == "Plugin 'MyCloud' wrote more than 1 MiB of output"
    longest = max(later - earlier for earlier, later in zip(ticks, ticks[1:]))
    assert longest < 1, f"the interpreter was held for {longest:.2f} s while the plugin ran"
