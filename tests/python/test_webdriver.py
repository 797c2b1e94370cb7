"""Safari and Safari on iOS through WebDriver, as a user drives them: stub
`safaridriver`, `appium`/`npx` and `xcrun` programs on PATH stand in for the
macOS tools and pass the WebDriver traffic on to chromedriver with the local
Chromium. The launches, the page commands on the WebDriver backend, the
refused DevTools commands, touch gestures, device listing and the close that
ends the session and its processes."""

import base64
import json
import os
import pathlib
import socket
import subprocess

import pytest

from conftest import alive, run, wait_until
from page_fixtures import ok, pages  # noqa: F401 (the module-wide page server)

STUBS = pathlib.Path(__file__).resolve().parents[1] / "support" / "stubs"
SYSTEM_PATH = "/usr/bin:/bin"

pytestmark = pytest.mark.skipif(not os.access("/usr/bin/chromedriver", os.X_OK), reason="no chromedriver")

FORM = ("<title>Form</title><input id='name'><div id='plain'>text</div>"
        "<button id='go' onclick=\"document.title = 'hi ' + document.querySelector('#name').value\">Go</button>"
        "<script>window.seen = [];"
        "for (const t of ['touchstart', 'touchend']) document.addEventListener(t, e => seen.push("
        "[e.type, e.changedTouches[0].clientX, e.changedTouches[0].clientY]));</script>")
SIMULATORS = {"devices": {
    "com.apple.CoreSimulator.SimRuntime.iOS-17-2": [
        {"name": "iPhone 15", "udid": "SIM-15", "state": "Shutdown"},
        {"name": "iPhone 15 Pro", "udid": "SIM-15-PRO", "state": "Shutdown"},
        {"name": "iPad Air", "udid": "SIM-IPAD", "state": "Booted"}]}}
XCTRACE = ("== Devices ==\n"
           "Studio Mac (A1B2C3D4-1111-2222-3333-444455556666)\n"
           "Lab iPhone (17.2) (0000ABCD-001A2B3C4D5E6F70)\n"
           "Old iPad (0123456789abcdef0123456789abcdef01234567)\n"
           "Tool (1.0)\n"
           "Broken (\n"
           "== Devices Offline ==\n"
           "Away iPhone (17.0) (0000FFFF-001A2B3C4D5E6F70)\n"
           "== Simulators ==\n"
           "iPhone 15 (17.2) (11111111-2222-3333-4444-555555555555)\n")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Tools:
    """The stub programs a test puts on PATH, and what they logged."""

    def __init__(self, tmp_path, monkeypatch):
        self.dir = tmp_path
        self.log = tmp_path / "stubs.log"
        self.monkeypatch = monkeypatch
        self.appium_port = free_port()
        monkeypatch.setenv("WEBDRIVER_STUB_LOG", str(self.log))
        monkeypatch.setenv("XCRUN_STUB_DIR", str(tmp_path))
        monkeypatch.setenv("CORVANE_APPIUM_PORT", str(self.appium_port))
        monkeypatch.setenv("CORVANE_SOCKET_DIR", str(tmp_path / "sockets"))
        self.use()

    def use(self, *names, system=True):
        """PATH: the stub directories `names`, then the system's own."""
        dirs = [str(STUBS / name) for name in names] + ([SYSTEM_PATH] if system else [])
        self.monkeypatch.setenv("PATH", ":".join(dirs))

    def entries(self, key=None):
        if not self.log.exists():
            return []
        lines = [json.loads(line) for line in self.log.read_text().splitlines()]
        return [line for line in lines if key is None or key in line]

    def pids(self):
        return [entry["pid"] for entry in self.entries("pid")]


@pytest.fixture
def tools(tmp_path, monkeypatch):
    t = Tools(tmp_path, monkeypatch)
    yield t
    for pid in t.pids():  # a test that failed half-way leaves nothing running
        if alive(pid):
            os.killpg(pid, 9)


@pytest.fixture
def browser(native, tools):
    b = native.NativeBrowser()
    yield b
    run(b, {"action": "close"})
    del b


def fails(response):
    assert not response["success"], response
    return response["error"]


def test_safari_session_runs_the_page_commands_and_close_ends_it(browser, tools, pages, tmp_path):
    tools.use("safaridriver")
    pages.server.pages["/form"] = FORM
    pages.server.pages["/other"] = "<title>Other</title>"
    port = free_port()
    launched = ok(run(browser, {"action": "launch", "provider": "safari", "port": port}))
    assert {k: launched[k] for k in ("backend", "launched", "port", "provider")} == {
        "backend": "webdriver", "launched": True, "port": port, "provider": "safari"}
    assert tools.entries("argv")[0]["argv"] == ["--port", str(port)]
    assert tools.entries("capabilities") == [
        {"program": "safaridriver", "capabilities": {"alwaysMatch": {"browserName": "safari"}}}]

    form = pages.url("/form")
    assert ok(run(browser, {"action": "navigate", "url": form})) == {"title": "Form", "url": form}
    assert ok(run(browser, {"action": "url"}))["url"] == form
    assert ok(run(browser, {"action": "title"}))["title"] == "Form"
    assert "<div id=\"plain\">text</div>" in ok(run(browser, {"action": "content"}))["html"]
    assert ok(run(browser, {"action": "evaluate", "script": "return 1+1"}))["result"] == 2
    shot = ok(run(browser, {"action": "screenshot", "path": str(tmp_path / "page.png")}))
    assert (tmp_path / "page.png").read_bytes().startswith(b"\x89PNG\r\n\x1a\n"), shot
    ok(run(browser, {"action": "fill", "selector": "#name", "value": "you"}))
    ok(run(browser, {"action": "click", "selector": "#go"}))
    assert ok(run(browser, {"action": "title"}))["title"] == "hi you"
    ok(run(browser, {"action": "evaluate", "script": "document.cookie = 'sid=s1'; return 0"}))
    assert [c["name"] for c in ok(run(browser, {"action": "cookies_get"}))["cookies"]] == ["sid"]

    other = pages.url("/other")
    ok(run(browser, {"action": "navigate", "url": other}))
    assert ok(run(browser, {"action": "back"}))["url"] == form
    assert ok(run(browser, {"action": "forward"}))["url"] == other
    assert ok(run(browser, {"action": "reload"}))["url"] == other

    assert fails(run(browser, {"action": "click", "selector": "#missing"})) == (
        "No element found by css selector '#missing'. "
        "Verify the selector, role, or name is correct and the element exists in the DOM.")
    assert fails(run(browser, {"action": "navigate", "url": "not-a-url"})).startswith(
        "WebDriver error (invalid argument): ")
    assert fails(run(browser, {"action": "trace_start"})) == (
        "Action 'trace_start' is not supported on the WebDriver backend")
    refused = run(browser, {"action": "webmcp_list"})
    assert refused["code"] == "webmcp_unsupported" and "active backend is safari" in refused["error"], refused

    driver_pid = tools.pids()[0]
    ok(run(browser, {"action": "close"}))
    assert not alive(driver_pid)
    session = tools.entries("request")
    assert session[-1]["request"].startswith("DELETE /session/"), session
    # The switch is off: DevTools commands are no longer refused.
    assert run(browser, {"action": "trace_start"}).get("error") != (
        "Action 'trace_start' is not supported on the WebDriver backend")


def test_safari_without_driver_or_session(browser, tools):
    assert fails(run(browser, {"action": "launch", "provider": "Safari"})) == (
        "safaridriver not found. Safari WebDriver requires macOS with Safari.")
    assert tools.entries() == []

    tools.use("safaridriver")
    tools.monkeypatch.setenv("WEBDRIVER_STUB_SESSION", "refuse")
    # The port's low 16 bits when they are not all zero, else a free one.
    for given, expected in [(70000, "4464"), ("4444", None), (65536, None)]:
        assert fails(run(browser, {"action": "launch", "provider": "safari", "port": given})) == (
            "No sessionId in response")
        started = tools.entries("argv")[-1]
        flag, port = started["argv"]
        assert flag == "--port" and (port == expected if expected else port not in (str(given), "0")), started
        assert wait_until(lambda: not alive(started["pid"]), 5), "the new driver is stopped"


def launch_ios(browser, **keys):
    return run(browser, {"action": "launch", "provider": "ios", **keys})


def test_ios_session_with_a_started_appium(browser, tools, pages):
    tools.use("xcrun", "npx", "appium")
    (tools.dir / "simctl.json").write_text(json.dumps(SIMULATORS))
    pages.server.pages["/form"] = FORM
    launched = ok(launch_ios(browser, platformVersion="17.2", deviceName=7))
    assert launched == {"backend": "webdriver", "device": "iPhone 15 Pro", "launched": True, "provider": "ios",
                        "udid": "SIM-15-PRO"}
    assert "simctl boot SIM-15-PRO" in (tools.dir / "calls.log").read_text()
    started = tools.entries("argv")
    assert [entry["argv"] for entry in started] == [["--address", "127.0.0.1", "--port", str(tools.appium_port)]]
    assert tools.entries("capabilities")[0]["capabilities"] == {"alwaysMatch": {
        "platformName": "iOS", "appium:automationName": "XCUITest", "browserName": "Safari", "appium:noReset": True,
        "appium:deviceName": "iPhone 15 Pro", "appium:platformVersion": "17.2", "appium:udid": "SIM-15-PRO"}}

    ok(run(browser, {"action": "navigate", "url": pages.url("/form")}))
    assert ok(run(browser, {"action": "tap", "x": 30.7, "y": 40.2})) == {"tapped": True, "x": 30.7, "y": 40.2}
    ok(run(browser, {"action": "swipe", "startX": 50, "startY": 300, "endX": 50, "endY": 100, "duration": 100}))
    seen = ok(run(browser, {"action": "evaluate", "script": "return window.seen"}))["result"]
    assert seen == [["touchstart", 30, 40], ["touchend", 30, 40], ["touchstart", 50, 300], ["touchend", 50, 100]]

    # A second launch finds its own server and keeps it.
    server = started[0]["pid"]
    ok(launch_ios(browser, udid="SIM-IPAD"))
    assert len(tools.entries("argv")) == 1 and alive(server)
    assert "simctl boot SIM-IPAD" not in (tools.dir / "calls.log").read_text()  # already booted
    ok(run(browser, {"action": "navigate", "url": pages.url("/form")}))

    ok(run(browser, {"action": "close"}))
    assert wait_until(lambda: not alive(server), 5)


def test_ios_uses_a_server_it_did_not_start_and_leaves_it(browser, tools, pages):
    tools.use("xcrun")
    (tools.dir / "simctl.json").write_text(json.dumps(SIMULATORS))
    own = subprocess.Popen([str(STUBS / "appium" / "appium"), "--address", "127.0.0.1",
                            "--port", str(tools.appium_port)], start_new_session=True)
    try:
        assert wait_until(lambda: socket.socket().connect_ex(("127.0.0.1", tools.appium_port)) == 0, 10)
        ok(launch_ios(browser, deviceName="ipad"))
        ok(run(browser, {"action": "navigate", "url": pages.url("/page")}))
        ok(run(browser, {"action": "close"}))
        assert own.poll() is None, "a server the engine did not start keeps running"
        assert tools.entries("request")[-1]["request"].startswith("DELETE /session/")
    finally:
        os.killpg(own.pid, 9)
        own.wait()


def test_ios_failures(browser, tools):
    tools.use("xcrun")
    assert fails(launch_ios(browser)) == "xcrun simctl failed. Xcode may not be installed."
    (tools.dir / "simctl.json").write_text(json.dumps(SIMULATORS))
    assert fails(launch_ios(browser, udid="sim-15")) == "Device with UDID 'sim-15' not found"
    assert fails(launch_ios(browser, deviceName="Pixel")) == "Device 'Pixel' not found"
    (tools.dir / "boot.status").write_text("1")
    (tools.dir / "boot.stderr").write_text("No space left\n")
    assert fails(launch_ios(browser)) == "Failed to boot simulator SIM-15-PRO: No space left\n"
    (tools.dir / "boot.status").write_text("0")
    tools.use("xcrun", system=False)  # neither npx nor appium
    assert fails(launch_ios(browser)).startswith(
        "Failed to launch Appium. Install it with: npm install -g appium. Error: ")
    tools.use("xcrun", "appium")
    tools.monkeypatch.setenv("APPIUM_STUB_MODE", "exit")
    assert fails(launch_ios(browser)) == (
        f"Appium exited before it answered on port {tools.appium_port}: exit status: 3")


def test_device_list(browser, tools):
    assert ok(run(browser, {"action": "device_list"})) == {"devices": []}
    tools.use("xcrun")
    (tools.dir / "simctl.json").write_text(json.dumps(SIMULATORS))
    (tools.dir / "xctrace.txt").write_text(XCTRACE)
    devices = ok(run(browser, {"action": "device_list"}))["devices"]
    assert [(d["name"], d["udid"], d["state"], d["isReal"]) for d in devices] == [
        ("iPhone 15", "SIM-15", "Shutdown", False), ("iPhone 15 Pro", "SIM-15-PRO", "Shutdown", False),
        ("iPad Air", "SIM-IPAD", "Booted", False),
        ("Studio Mac", "A1B2C3D4-1111-2222-3333-444455556666", "Connected", True),
        ("Lab iPhone", "0000ABCD-001A2B3C4D5E6F70", "Connected", True)]
    assert devices[0]["runtime"] == "com.apple.CoreSimulator.SimRuntime.iOS-17-2" and devices[3]["runtime"] == ""
