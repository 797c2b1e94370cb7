"""WebMCP against Chromium launched by the engine: the context that command
responses carry, the four commands, invocations that complete, throw, never
settle or lose their page, tools of a same-site iframe, the domain filter and
a launch without WebMCP."""

import time

import pytest

import fixture_pages
from conftest import launch_command, run

# Registers tools through the page's model context; each registration can be
# aborted through `window.registrations[name]`.
REGISTER = """<script>
window.registrations = {};
function register(tool) {
  const controller = new AbortController();
  window.registrations[tool.name] = controller;
  document.modelContext.registerTool(tool, {signal: controller.signal});
}
const ADD = {name: "add", description: "adds two",
             inputSchema: {type: "object", properties: {a: {type: "number"}, b: {type: "number"}}},
             execute: ({a, b}) => ({content: [{type: "text", text: String(a + b)}]})};
const HANG = {name: "hang", description: "never settles", execute: () => new Promise(() => {})};
const BOOM = {name: "boom", description: "throws", execute: () => { throw new Error("boom went the tool"); }};
</script>"""

PAGES = {
    "/add": "<title>Add</title>" + REGISTER + "<script>register(ADD)</script>",
    "/tools": "<title>Tools</title>" + REGISTER + "<script>register(ADD); register(HANG); register(BOOM)</script>",
    "/plain": "<title>Plain</title><p>no tools</p>",
    "/host": "<title>Host</title><iframe id='f' src='/inner'></iframe>",
    "/inner": "<title>Inner</title>" + REGISTER + "<script>register(HANG)</script>",
}


@pytest.fixture(scope="module")
def pages():
    server = fixture_pages.PageServer(PAGES)
    yield server
    server.close()


@pytest.fixture
def webmcp_browser(native):
    browser = native.NativeBrowser()
    assert run(browser, launch_command())["success"]
    yield browser
    run(browser, {"action": "close"})
    del browser


def context_of(response):
    return (response.get("data") or {}).get("webmcp")


def navigate_to_tools(browser, pages, path="/tools"):
    """Navigates and waits until `webmcp_list` sees the page's tools."""
    response = run(browser, {"action": "navigate", "url": pages.url(path)})
    assert response["success"], response
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        listed = run(browser, {"action": "webmcp_list"})
        if listed["success"] and listed["data"]["tools"]:
            return response, listed["data"]["tools"]
    raise AssertionError("the page's tools never arrived")


def test_navigate_carries_the_context_once(webmcp_browser, pages):
    response = run(webmcp_browser, {"action": "navigate", "url": pages.url("/add")})
    assert response["success"], response
    context = context_of(response)
    assert context is not None, response
    frame_id = context["tools"][0]["frameId"]
    assert frame_id
    assert context == {"available": True, "experimental": True, "status": "ready", "toolCount": 1,
                       "tools": [{"description": "adds two", "frameId": frame_id, "name": "add",
                                  "origin": f"http://127.0.0.1:{pages.port}"}],
                       "truncated": False, "untrusted": True}
    assert context_of(run(webmcp_browser, {"action": "title"})) is None


def test_list_and_invoke(webmcp_browser, pages):
    _, tools = navigate_to_tools(webmcp_browser, pages)
    assert [tool["name"] for tool in tools] == ["add", "boom", "hang"]
    add = tools[0]
    assert add["inputSchema"]["properties"]["a"] == {"type": "number"}
    assert add["origin"] == f"http://127.0.0.1:{pages.port}"

    invoked = run(webmcp_browser, {"action": "webmcp_invoke", "tool": "add", "params": {"a": 2, "b": 3}})
    assert invoked["success"], invoked
    record = invoked["data"]
    assert record["status"] == "completed"
    assert record["rawStatus"] == "Completed"
    assert record["output"] == {"content": [{"type": "text", "text": "5"}]}
    assert record["toolName"] == "add" and record["frameId"] == add["frameId"]

    missing = run(webmcp_browser, {"action": "webmcp_invoke", "tool": "nope"})
    assert missing["code"] == "webmcp_tool_not_found"
    refused = run(webmcp_browser, {"action": "webmcp_invoke", "tool": "add", "params": []})
    assert refused["code"] == "webmcp_invalid_input"
    single = run(webmcp_browser, {"action": "webmcp_list", "tool": "add"})
    assert [tool["name"] for tool in single["data"]["tools"]] == ["add"]


def test_a_tool_that_throws_fails_with_its_exception(webmcp_browser, pages):
    navigate_to_tools(webmcp_browser, pages)
    record = run(webmcp_browser, {"action": "webmcp_invoke", "tool": "boom"})["data"]
    assert record["status"] == "failed"
    assert record["rawStatus"] == "Error"
    assert "boom went the tool" in record["error"]


def test_unsettled_invocations_time_out_cancel_and_lose_their_page(webmcp_browser, pages):
    navigate_to_tools(webmcp_browser, pages)
    timed_out = run(webmcp_browser, {"action": "webmcp_invoke", "tool": "hang", "timeout": 100})
    assert timed_out["success"], timed_out
    assert timed_out["data"]["status"] == "timed_out"
    assert timed_out["data"]["error"] == "WebMCP invocation timed out"

    detached = run(webmcp_browser, {"action": "webmcp_invoke", "tool": "hang", "detach": True})["data"]
    assert detached["status"] == "pending"
    canceled = run(webmcp_browser, {"action": "webmcp_cancel", "invocationId": detached["invocationId"],
                                    "timeout": 5000})
    assert canceled["success"], canceled
    assert canceled["data"]["status"] == "canceled"
    again = run(webmcp_browser, {"action": "webmcp_cancel", "invocationId": detached["invocationId"]})
    assert again["code"] == "webmcp_invocation_not_active"

    left = run(webmcp_browser, {"action": "webmcp_invoke", "tool": "hang", "detach": True})["data"]
    assert run(webmcp_browser, {"action": "navigate", "url": pages.url("/plain")})["success"]
    result = run(webmcp_browser, {"action": "webmcp_result", "invocationId": left["invocationId"]})
    assert result["success"], result
    assert result["data"]["status"] == "failed"
    assert result["data"]["error"] == ("webmcp_context_changed: The page context changed before the invocation "
                                       "completed")
    unknown = run(webmcp_browser, {"action": "webmcp_result", "invocationId": "nope"})
    assert unknown["code"] == "webmcp_invocation_not_found"


def test_an_aborted_registration_reports_the_empty_context_once(webmcp_browser, pages):
    response = run(webmcp_browser, {"action": "navigate", "url": pages.url("/add")})
    assert context_of(response)["toolCount"] == 1, response
    aborted = run(webmcp_browser, {"action": "evaluate", "script": "window.registrations.add.abort(); 1"})
    assert aborted["success"], aborted
    context = context_of(aborted) or context_of(run(webmcp_browser, {"action": "title"}))
    assert context == {"available": False, "experimental": True, "status": "ready", "toolCount": 0, "tools": [],
                       "truncated": False, "untrusted": True}
    assert context_of(run(webmcp_browser, {"action": "title"})) is None


def test_removing_an_iframe_drops_its_tools_and_fails_its_invocation(webmcp_browser, pages):
    _, tools = navigate_to_tools(webmcp_browser, pages, "/host")
    assert [tool["name"] for tool in tools] == ["hang"]
    pending = run(webmcp_browser, {"action": "webmcp_invoke", "tool": "hang", "detach": True})["data"]
    assert run(webmcp_browser, {"action": "evaluate", "script": "document.getElementById('f').remove(); 1"})["success"]
    listed = run(webmcp_browser, {"action": "webmcp_list"})
    assert listed["data"]["tools"] == []
    result = run(webmcp_browser, {"action": "webmcp_result", "invocationId": pending["invocationId"]})
    assert result["data"]["status"] == "failed"
    assert result["data"]["error"].startswith("webmcp_context_changed: ")


def test_a_page_outside_the_allowed_domains_cannot_list(native, pages):
    browser = native.NativeBrowser()
    try:
        assert run(browser, launch_command(allowedDomains=["a.test"]))["success"]
        assert run(browser, {"action": "navigate", "url": pages.url("/plain", host="a.test")})["success"]
        # The filter refuses the request; the page is left at the refused address.
        moved = run(browser, {"action": "evaluate", "script": f"location.href = '{pages.url('/add')}'; 1"})
        assert moved["success"], moved
        deadline = time.monotonic() + 5
        while run(browser, {"action": "url"})["data"]["url"] != pages.url("/add") and time.monotonic() < deadline:
            time.sleep(0.05)
        listed = run(browser, {"action": "webmcp_list"})
        assert not listed["success"]
        assert listed["error"] == "Domain '127.0.0.1' is not in the allowed domains list"
    finally:
        run(browser, {"action": "close"})


def test_a_launch_without_webmcp_carries_no_context(native, pages):
    browser = native.NativeBrowser()
    try:
        assert run(browser, launch_command(webmcp=False))["success"]
        for command in ({"action": "navigate", "url": pages.url("/add")}, {"action": "title"},
                        {"action": "evaluate", "script": "1"}):
            response = run(browser, command)
            assert response["success"], response
            assert context_of(response) is None
    finally:
        run(browser, {"action": "close"})
