"""Routes, the allowed-domain filter, extra headers, offline mode, HTTP
credentials and proxy credentials, against the local Chromium. Every host name
resolves to 127.0.0.1 (the test flags): a.test and b.test are two fixture
servers, so each one's log shows what reached it."""

import os
import pathlib
import signal
import socket
import subprocess
import tempfile
import time

import pytest

import fixture_pages
from conftest import CHROMIUM_ARGS, chromium_children, launch_command, limit, release, run, wait_until
from page_fixtures import ok
from raw_cdp import RawCdp

# Tries a fetch and a dynamic import of the URL it is given; answers what happened.
ATTEMPT = """
const attempt = async (url) => {
  const out = [];
  try { await fetch(url); out.push('fetched'); } catch (e) { out.push(e.name + ': ' + e.message); }
  try { await import(url + '?import'); out.push('imported'); } catch (e) { out.push('import failed'); }
  return out.join(' | ');
};
"""
WORKER = ATTEMPT + "onmessage = async (e) => postMessage(await attempt(e.data));"
SHARED = ATTEMPT + ("onconnect = (e) => { const port = e.ports[0];"
                    " port.onmessage = async (m) => port.postMessage(await attempt(m.data)); };")

A_PAGES = {
    "/page": "<title>A</title><p>a page</p>",
    "/api/data": ("application/json", '{"real":1}'),
    "/script.js": ("text/javascript", "window.scriptRan = true;"),
    "/worker.js": ("text/javascript", WORKER),
    "/shared.js": ("text/javascript", SHARED),
    "/protected": ("text/html", "<p>denied</p>", 401, {"WWW-Authenticate": 'Basic realm="site"'}),
}
B_PAGES = {
    "/page": "<title>B</title><p>b page</p>",
    "/data": ("application/json", '{"b":1}'),
    "/img.png": ("image/png", ""),
    "/events": ("text/event-stream", "data: hi\n\n"),
}


@pytest.fixture(scope="module")
def a_site():
    server = fixture_pages.PageServer(A_PAGES)
    yield server
    server.close()


@pytest.fixture(scope="module")
def b_site():
    server = fixture_pages.PageServer(B_PAGES)
    yield server
    server.close()


@pytest.fixture(autouse=True)
def _fresh_b_record(request):
    # Each test answers for the requests that reached b.test while it ran.
    if "b_site" in request.fixturenames:
        request.getfixturevalue("b_site").server.seen.clear()


def a_url(site, path):
    return site.url(path, host="a.test")


def b_url(site, path):
    return site.url(path, host="b.test")


def evaluate(browser, script):
    return ok(run(browser, {"action": "evaluate", "script": script}))["result"]


def fetch_outcome(url):
    """The page's fetch of `url`: "status body", or the error's name and message."""
    return (f"fetch({url!r}).then(async (r) => r.status + ' ' + await r.text(),"
            " (e) => e.name + ': ' + e.message)")


@pytest.fixture(scope="module")
def plain(native):
    """A browser without a domain filter."""
    browser = native.NativeBrowser()
    ok(run(browser, launch_command()))
    yield browser
    release(browser)
    del browser


@pytest.fixture(scope="module")
def confined(native):
    """A browser launched with the allowed domains ["a.test"]."""
    browser = native.NativeBrowser()
    ok(run(browser, launch_command(allowedDomains=["a.test"])))
    yield browser
    release(browser)
    del browser


def test_the_browsers_start_page_never_becomes_the_tab_under_a_filter(native, a_site):
    # The browser's own start page is attached before its first address; were
    # it taken for a tab, the hidden page would stall input and pictures.
    browser = native.NativeBrowser()
    try:
        # Without the test flags, which make the start page settle sooner.
        ok(run(browser, launch_command(args=["--no-sandbox"], allowedDomains=["127.0.0.1"])))
        assert [t["url"] for t in ok(run(browser, {"action": "tab_list"}))["tabs"]] == ["about:blank"]
        ok(run(browser, {"action": "navigate", "url": a_site.url("/page")}))
        assert evaluate(browser, "document.visibilityState") == "visible"
        started = time.monotonic()
        ok(run(browser, {"action": "mousemove", "x": 20, "y": 20}))
        assert time.monotonic() - started < limit(2)
        assert len(ok(run(browser, {"action": "tab_list"}))["tabs"]) == 1
    finally:
        run(browser, {"action": "close"})
        del browser


@pytest.mark.parametrize("extra", [{}, {"allowedDomains": ["127.0.0.1"]}], ids=["plain", "filter"])
def test_the_start_up_tab_is_the_first_tab(native, extra):
    # The browser opens no page of its own beside it, so it holds no renderer
    # for one. The tab has the focus, as a tab the engine opens has: focus
    # events of its elements fire when they take it, not at the next input.
    browser = native.NativeBrowser()
    try:
        ok(run(browser, launch_command(**extra)))
        [tab] = ok(run(browser, {"action": "tab_list"}))["tabs"]
        assert tab["url"] == "about:blank"
        assert ok(run(browser, {"action": "evaluate", "script": "document.hasFocus()"}))["result"] is True
        raw = RawCdp(ok(run(browser, {"action": "cdp_url"}))["cdpUrl"])
        try:
            pages = [t["targetId"] for t in raw.send("Target.getTargets")["targetInfos"] if t["type"] == "page"]
        finally:
            raw.close()
        assert pages == [tab["targetId"]]
    finally:
        run(browser, {"action": "close"})
        del browser


# The launches whose start page is watched: plain, and with proxy
# credentials (the browser-level auto-attach, and every page's challenges
# answered). Each names the browser's new-tab page as its start page, which
# the engine does not take as a tab (under a filter a launch names no start
# page, and the start-up tab is the first tab).
NEW_TAB = ["chrome://new-tab-page-third-party/"]
START_PAGE_LAUNCHES = {
    "plain": lambda proxy: {"args": CHROMIUM_ARGS + NEW_TAB},
    "proxy-pair": lambda proxy: {"args": CHROMIUM_ARGS + ["--proxy-bypass-list=<-loopback>"] + NEW_TAB,
                                 "proxy": {"server": proxy, "username": "proxyuser", "password": "proxypw"}},
}


@pytest.mark.parametrize("launch", list(START_PAGE_LAUNCHES))
def test_the_browsers_start_page_showing_an_address_by_itself_never_takes_the_tab(native, proxy, a_site, launch):
    # Its new-tab page can load a page of its own after the launch (through
    # a proxy it tries the search engine's start page): it is not a tab, and
    # the page the commands work on stays the active one.
    browser = native.NativeBrowser()
    try:
        ok(run(browser, launch_command(**START_PAGE_LAUNCHES[launch](proxy))))
        [tab] = ok(run(browser, {"action": "tab_list"}))["tabs"]
        raw = RawCdp(ok(run(browser, {"action": "cdp_url"}))["cdpUrl"])
        try:
            def start_page():
                # Whatever it shows by now: it may have left its new-tab page already.
                pages = [t for t in raw.send("Target.getTargets")["targetInfos"]
                         if t["type"] == "page" and t["targetId"] != tab["targetId"]]
                return pages[0]["targetId"] if pages else None
            assert wait_until(lambda: start_page() is not None)
            start = raw.send("Target.attachToTarget", {"targetId": start_page(), "flatten": True})["sessionId"]
            address = a_site.url("/page?start")
            raw.send("Page.navigate", {"url": address}, start)
            # Its own document: the server's record also holds other tests' requests.
            assert wait_until(lambda: raw.evaluate(start, "[location.href, document.readyState]") == [address, "complete"])
        finally:
            raw.close()
        ok(run(browser, {"action": "navigate", "url": a_site.url("/page")}))
        time.sleep(0.5)  # the drain has seen the start page's change
        tabs = ok(run(browser, {"action": "tab_list"}))["tabs"]
        assert [(t["tabId"], t["active"]) for t in tabs] == [(tab["tabId"], True)]
        assert evaluate(browser, "location.pathname + location.search") == "/page"
    finally:
        run(browser, {"action": "close"})
        del browser


def test_the_browsers_start_page_gets_the_proxy_pair(native, proxy, a_site):
    # The new-tab page is no tab, yet its navigation through the proxy is the
    # first request of the browser the proxy challenges (no pair the browser
    # keeps from another request answers it): it loads, and the tab after it.
    browser = native.NativeBrowser()
    try:
        ok(run(browser, launch_command(**START_PAGE_LAUNCHES["proxy-pair"](proxy))))
        [tab] = ok(run(browser, {"action": "tab_list"}))["tabs"]
        raw = RawCdp(ok(run(browser, {"action": "cdp_url"}))["cdpUrl"])
        try:
            [start_page] = [t["targetId"] for t in raw.send("Target.getTargets")["targetInfos"]
                            if t["type"] == "page" and t["targetId"] != tab["targetId"]]
            start = raw.send("Target.attachToTarget", {"targetId": start_page, "flatten": True})["sessionId"]
            address = a_site.url("/page?first")
            navigated = raw.send("Page.navigate", {"url": address}, start)
            assert "errorText" not in navigated, navigated
            assert wait_until(lambda: raw.evaluate(start, "[location.href, document.title]") == [address, "A"])
        finally:
            raw.close()
        ok(run(browser, {"action": "navigate", "url": a_site.url("/page?then")}))
        assert evaluate(browser, "location.search + document.title") == "?thenA"
    finally:
        run(browser, {"action": "close"})
        del browser


# --- routes -------------------------------------------------------------------

def test_route_mocks_then_unroute_lets_requests_through(plain, a_site):
    ok(run(plain, {"action": "navigate", "url": a_url(a_site, "/page")}))
    route = {"action": "route", "url": "*/api/data",
             "response": {"status": 201, "contentType": "application/json", "body": '{"ok":1}'}}
    assert ok(run(plain, route)) == {"routed": "*/api/data"}
    before = len(a_site.seen("/api/data"))
    assert evaluate(plain, fetch_outcome("/api/data")) == '201 {"ok":1}'
    assert len(a_site.seen("/api/data")) == before
    assert ok(run(plain, {"action": "unroute"})) == {"unrouted": "all"}
    assert evaluate(plain, fetch_outcome("/api/data")) == '200 {"real":1}'


def test_route_aborts_only_its_resource_type(plain, a_site):
    ok(run(plain, {"action": "navigate", "url": a_url(a_site, "/page")}))
    ok(run(plain, {"action": "route", "url": "*", "abort": True, "resourceType": "script"}))
    try:
        loaded = evaluate(plain, """new Promise((resolve) => {
            const s = document.createElement('script');
            s.src = '/script.js?' + Math.random();
            s.onload = () => resolve('loaded'); s.onerror = () => resolve('failed');
            document.head.appendChild(s);
        })""")
        assert loaded == "failed"
        assert evaluate(plain, fetch_outcome("/api/data")) == '200 {"real":1}'
    finally:
        assert ok(run(plain, {"action": "unroute", "url": "*"})) == {"unrouted": "*"}


@pytest.mark.parametrize("status", [0, 70000])
def test_a_response_the_browser_refuses_fails_the_request_at_once(plain, a_site, status):
    ok(run(plain, {"action": "navigate", "url": a_url(a_site, "/page")}))
    ok(run(plain, {"action": "route", "url": "*/api/data", "response": {"status": status, "body": "x"}}))
    try:
        started = time.monotonic()
        outcome = evaluate(plain, fetch_outcome("/api/data"))
        assert outcome == "TypeError: Failed to fetch"
        assert time.monotonic() - started < limit(5)
    finally:
        ok(run(plain, {"action": "unroute"}))


def test_route_errors(plain):
    assert run(plain, {"action": "route"})["error"] == "Missing 'url' parameter"


def end_the_browser(browser, ending, pids):
    """Ends the session's browser by `close`, or by killing the processes it started."""
    if ending == "close":
        ok(run(browser, {"action": "close"}))
        return
    for pid in pids:
        os.kill(pid, signal.SIGKILL)
    assert wait_until(lambda: not ok(run(browser, {"action": "session_info"}))["browserLaunched"], 30)


@pytest.mark.parametrize("ending", ["close", "kill"])
def test_routes_reach_the_first_page_of_the_next_browser(native, a_site, ending):
    browser = native.NativeBrowser()
    try:
        others = set(chromium_children())
        ok(run(browser, {"action": "navigate", "url": a_url(a_site, "/page")}))  # launched on demand
        ours = set(chromium_children()) - others
        assert ours
        ok(run(browser, {"action": "route", "url": "*/routed",
                         "response": {"status": 200, "contentType": "text/html", "body": "<title>Routed</title>"}}))
        end_the_browser(browser, ending, ours)
        assert ok(run(browser, {"action": "navigate", "url": a_url(a_site, "/routed")}))["title"] == "Routed"
        assert a_site.seen("/routed") == []
    finally:
        release(browser)


# --- extra headers, offline, credentials --------------------------------------

def test_headers_reach_the_server_also_from_a_new_tab(plain, a_site):
    ok(run(plain, {"action": "navigate", "url": a_url(a_site, "/page")}))
    assert ok(run(plain, {"action": "headers", "headers": {"X-Corvane-Test": "yes", "X-Number": 5}})) == {"set": True}
    evaluate(plain, "fetch('/api/data?h1').then(() => 1)")
    assert a_site.seen("/api/data")[-1].get("X-Corvane-Test") == "yes"
    assert a_site.seen("/api/data")[-1].get("X-Number") == ""
    tab = ok(run(plain, {"action": "tab_new", "url": a_url(a_site, "/page")}))
    try:
        assert a_site.seen("/page")[-1].get("X-Corvane-Test") == "yes"
    finally:
        ok(run(plain, {"action": "tab_close", "tabId": str(tab["tabId"])}))
        ok(run(plain, {"action": "headers", "headers": {}}))


def test_offline_fails_fetch_and_false_restores_it(plain, a_site):
    ok(run(plain, {"action": "navigate", "url": a_url(a_site, "/page")}))
    assert ok(run(plain, {"action": "offline"})) == {"offline": True}
    assert evaluate(plain, fetch_outcome("/api/data")) == "TypeError: Failed to fetch"
    assert ok(run(plain, {"action": "offline", "offline": False})) == {"offline": False}
    assert evaluate(plain, fetch_outcome("/api/data")) == '200 {"real":1}'


def test_credentials_send_basic_authorization_until_headers_replace_them(plain, a_site):
    ok(run(plain, {"action": "navigate", "url": a_url(a_site, "/page")}))
    assert run(plain, {"action": "credentials", "username": "u"})["error"] == "Missing 'password' parameter"
    assert ok(run(plain, {"action": "credentials", "username": "u", "password": "p"})) == {"set": True}
    evaluate(plain, "fetch('/api/data?c1').then(() => 1)")
    assert a_site.seen("/api/data")[-1].get("Authorization") == "Basic dTpw"
    ok(run(plain, {"action": "headers", "headers": {"X-Other": "1"}}))
    evaluate(plain, "fetch('/api/data?c2').then(() => 1)")
    assert "Authorization" not in a_site.seen("/api/data")[-1]
    ok(run(plain, {"action": "headers", "headers": {}}))


def close_every_tab(browser):
    """Closes the browser's pages behind the engine's back; returns once the
    engine has opened a tab of its own in their place."""
    raw = RawCdp(ok(run(browser, {"action": "cdp_url"}))["cdpUrl"])
    closed = set()
    try:
        for target in raw.send("Target.getTargets")["targetInfos"]:
            if target["type"] == "page":
                raw.send("Target.closeTarget", {"targetId": target["targetId"]})
                closed.add(target["targetId"])
    finally:
        raw.close()

    def reopened():
        tabs = ok(run(browser, {"action": "tab_list"}))["tabs"]
        return tabs and not closed & {tab["targetId"] for tab in tabs}
    assert wait_until(reopened)


# What each setting must do on the tab the engine opens once the last one went.
REOPENED = [
    ("headers", {}, {"action": "headers", "headers": {"X-Probe": "on"}},
     lambda a, b: a.seen("/prefetching")[-1].get("X-Probe") == "on"),
    ("credentials", {}, {"action": "credentials", "username": "u", "password": "p"},
     lambda a, b: a.seen("/prefetching")[-1].get("Authorization") == "Basic dTpw"),
    ("offline", {}, {"action": "offline"}, lambda a, b: a.seen("/prefetching") == []),
    ("filter", {"allowedDomains": ["a.test"]}, None, lambda a, b: b.server.seen == []),
]


@pytest.mark.parametrize("launch, setting, holds", [case[1:] for case in REOPENED],
                         ids=[case[0] for case in REOPENED])
def test_the_tab_opened_when_the_last_one_went_keeps_the_sessions_settings(native, a_site, b_site, launch,
                                                                            setting, holds):
    a_site.server.pages["/prefetching"] = f"<link rel=prefetch href='{b_url(b_site, '/page')}'><p>a</p>"
    browser = native.NativeBrowser()
    try:
        ok(run(browser, launch_command(**launch)))
        ok(run(browser, {"action": "navigate", "url": a_url(a_site, "/page")}))
        if setting:
            ok(run(browser, setting))
        close_every_tab(browser)
        a_site.server.seen.clear()
        b_site.server.seen.clear()
        run(browser, {"action": "navigate", "url": a_url(a_site, "/prefetching")})  # fails offline
        time.sleep(0.5)  # a prefetch that got out has reached b.test
        assert holds(a_site, b_site)
    finally:
        release(browser)


@pytest.mark.parametrize("launch", [{}, {"allowedDomains": ["a.test"]}], ids=["plain", "filter"])
def test_a_popup_closed_at_once_needs_no_controls_and_leaves_the_tab_as_it_was(native, a_site, launch):
    a_site.server.pages["/popup"] = "<title>Popup</title>"
    page = a_url(a_site, "/page")
    browser = native.NativeBrowser()
    try:
        ok(run(browser, launch_command(**launch)))
        ok(run(browser, {"action": "navigate", "url": page}))
        for _ in range(3):
            ok(run(browser, {"action": "evaluate", "script": "window.open('/popup').close(), 1"}))
            assert evaluate(browser, "document.title") == "A"
            tabs = ok(run(browser, {"action": "tab_list"}))["tabs"]
            assert [(tab["url"], tab["active"]) for tab in tabs] == [(page, True)]
    finally:
        release(browser)


# --- the allowed-domain filter ---------------------------------------------------

def test_navigation_and_new_tabs_outside_the_list_are_refused(confined, b_site):
    refused = "Domain 'b.test' is not in the allowed domains list"
    assert run(confined, {"action": "navigate", "url": b_url(b_site, "/page")})["error"] == refused
    assert run(confined, {"action": "tab_new", "url": b_url(b_site, "/page")})["error"] == refused
    assert b_site.seen("/page") == []


def test_about_blank_and_a_unicode_entry_pass_the_filter(native, a_site):
    browser = native.NativeBrowser()
    try:
        ok(run(browser, launch_command(allowedDomains=["Bücher.test"])))
        assert ok(run(browser, {"action": "navigate", "url": "about:blank"}))["url"] == "about:blank"
        # The address bar's form is the IDNA one.
        shown = ok(run(browser, {"action": "navigate", "url": a_site.url("/page", host="bücher.test")}))["url"]
        assert shown == a_site.url("/page", host="xn--bcher-kva.test")
        assert evaluate(browser, "document.title") == "A"
    finally:
        release(browser)


PAGE_REFUSALS = [
    ("fetch", "fetch(B + '/data').then(() => 'sent', (e) => e.name + ': ' + e.message)",
     "SecurityError: Fetch blocked: b.test"),
    ("fetch-request", "fetch(new Request(B + '/data')).then(() => 'sent', (e) => e.name + ': ' + e.message)",
     "SecurityError: Fetch blocked: b.test"),
    ("xhr", "(() => { try { const x = new XMLHttpRequest(); x.open('GET', B + '/data'); x.send(); return 'sent'; }"
            " catch (e) { return e.name + ': ' + e.message; } })()",
     "SecurityError: XMLHttpRequest blocked: b.test"),
    ("websocket", "(() => { try { new WebSocket(B.replace('http', 'ws') + '/ws'); return 'sent'; }"
                  " catch (e) { return e.name + ': ' + e.message; } })()",
     "SecurityError: WebSocket blocked: b.test"),
    # The browser's own constructor is not reachable through the replacement.
    ("websocket-constructor", "(() => { try { new WebSocket.prototype.constructor(B.replace('http', 'ws') + '/ws');"
                              " return 'sent'; } catch (e) { return e.name + ': ' + e.message; } })()",
     "SecurityError: WebSocket blocked: b.test"),
    ("websocket-parent", "(() => { const Parent = Object.getPrototypeOf(WebSocket);"
                         " const made = new Parent(B.replace('http', 'ws') + '/ws');"
                         " return made instanceof WebSocket ? 'socket' : 'no socket'; })()",
     "no socket"),
    ("eventsource", "(() => { try { new EventSource(B + '/events'); return 'sent'; }"
                    " catch (e) { return e.name + ': ' + e.message; } })()",
     "SecurityError: EventSource blocked: b.test"),
    ("beacon", "navigator.sendBeacon(B + '/data', 'x')", False),
    ("peer-connection", "(() => { try { new RTCPeerConnection(); return 'made'; }"
                        " catch (e) { return e.name + ': ' + e.message; } })()",
     "SecurityError: RTCPeerConnection blocked while domain filtering is active"),
    ("worker", "(() => { try { new Worker(B + '/worker.js'); return 'made'; }"
               " catch (e) { return e.name + ': ' + e.message; } })()",
     "SecurityError: Worker blocked: b.test"),
    ("image", "new Promise((resolve) => { const i = new Image(); i.onload = () => resolve('loaded');"
              " i.onerror = () => resolve('failed'); i.src = B + '/img.png'; })",
     "failed"),
]


@pytest.mark.parametrize("script, expected", [case[1:] for case in PAGE_REFUSALS],
                         ids=[case[0] for case in PAGE_REFUSALS])
def test_the_page_cannot_reach_other_hosts(confined, a_site, b_site, script, expected):
    ok(run(confined, {"action": "navigate", "url": a_url(a_site, "/page")}))
    base = b_url(b_site, "").rstrip("/")
    assert evaluate(confined, f"(() => {{ const B = {base!r}; return {script}; }})()") == expected
    time.sleep(0.2)
    assert b_site.server.seen == []


WORKERS = {
    "dedicated": "const w = new Worker('/worker.js'); w.onmessage = (e) => resolve(e.data); w.postMessage(B);",
    "shared": ("const s = new SharedWorker('/shared.js'); s.port.onmessage = (e) => resolve(e.data);"
               " s.port.postMessage(B);"),
}


@pytest.mark.parametrize("kind", ["dedicated", "shared"])
def test_workers_of_the_allowed_site_are_confined_too(confined, a_site, b_site, kind):
    ok(run(confined, {"action": "navigate", "url": a_url(a_site, "/page")}))
    target = b_url(b_site, "/data")
    answer = evaluate(confined, f"""new Promise((resolve) => {{
        const B = {target!r};
        setTimeout(() => resolve('no answer'), 15000);
        {WORKERS[kind]}
    }})""")
    assert answer == "SecurityError: Fetch blocked: b.test | import failed"
    time.sleep(0.2)
    assert b_site.server.seen == []


# A page that registers a service worker and has it open a WebSocket to the
# address it is given; answers how the socket ended.
SW_PAGE = """<title>SW</title><script>
window.socketTried = (address) => new Promise((resolve) => {
  navigator.serviceWorker.onmessage = (e) => resolve(e.data);
  navigator.serviceWorker.register('/sw.js').then(() => navigator.serviceWorker.ready)
    .then((r) => r.active.postMessage(address), (e) => resolve(e.name + ': ' + e.message));
});
</script>"""
SW = """const Socket = self.WebSocket;  // taken before any message
onmessage = (e) => {
  let answered = false;
  const answer = (text) => { if (!answered) { answered = true; e.source.postMessage(text); } };
  try {
    const socket = new Socket(e.data);
    socket.onopen = () => answer('open');
    socket.onerror = () => answer('error');
  } catch (x) { answer(x.name + ': ' + x.message); }
};"""


@pytest.mark.parametrize("allowed, answer", [
    (None, "error"),  # the handshake reaches the server, which refuses it
    (["127.0.0.1"], "SecurityError: WebSocket blocked: b.test"),
], ids=["no filter", "filter"])
def test_a_service_workers_websocket_to_a_refused_host_never_reaches_it(native, allowed, answer):
    # One port: the page on 127.0.0.1, the socket to b.test (loopback too).
    # The browser then stops the idle worker; a message starts it again, in
    # a new scope on its old session, held for the debugger until prepared.
    site = fixture_pages.PageServer({"/sw-page": SW_PAGE, "/sw.js": ("text/javascript", SW)})
    browser = native.NativeBrowser()
    try:
        extra = {"allowedDomains": allowed} if allowed else {}
        ok(run(browser, launch_command(**extra)))
        ok(run(browser, {"action": "navigate", "url": site.url("/sw-page")}))
        address = site.url("/ws", host="b.test").replace("http", "ws")
        for attempt in (1, 2):
            assert evaluate(browser, f"window.socketTried({address!r})") == answer, attempt
            handshakes = [h for h in site.seen("/ws") if h.get("Upgrade", "").lower() == "websocket"]
            assert len(handshakes) == (0 if allowed else attempt), handshakes
            if attempt == 1:
                stop_service_workers(browser, site.url("/sw-page"))
    finally:
        release(browser)
        site.close()


def stop_service_workers(browser, page_url):
    """Stops the page's service workers through a protocol connection of the
    test's own; returns once none runs."""
    raw = RawCdp(ok(run(browser, {"action": "cdp_url"}))["cdpUrl"])
    try:
        page = raw.attach_page(page_url)
        raw.send("ServiceWorker.enable", {}, page)
        raw.send("ServiceWorker.stopAllWorkers", {}, page)
        running = lambda: any(t["type"] == "service_worker" for t in raw.send("Target.getTargets")["targetInfos"])
        assert wait_until(lambda: not running())
    finally:
        raw.close()


def test_a_popup_to_another_host_gets_the_blocked_page(confined, a_site, b_site):
    a_site.server.pages["/opener"] = f"<a id='pop' href='{b_url(b_site, '/page')}' target='_blank'>pop</a>"
    ok(run(confined, {"action": "navigate", "url": a_url(a_site, "/opener")}))
    ok(run(confined, {"action": "click", "selector": "#pop"}))

    def popup():
        tabs = ok(run(confined, {"action": "tab_list"}))["tabs"]
        return next((tab for tab in tabs if tab["url"].startswith("http://b.test")), None)
    # The popup becomes the active tab (a tab switch would blank it: its host is refused).
    assert wait_until(lambda: popup() is not None and popup()["active"], seconds=20)
    tab = popup()
    try:
        assert wait_until(lambda: "Blocked" in evaluate(confined, "document.body ? document.body.innerText : ''"))
        text = evaluate(confined, "document.body.innerText")
        assert "Navigation to b.test is not allowed by domain filter." in text
    finally:
        ok(run(confined, {"action": "tab_close", "tabId": str(tab["tabId"])}))
    assert b_site.server.seen == []


def test_unroute_with_a_filter_keeps_every_request_paused(confined, a_site, b_site):
    ok(run(confined, {"action": "navigate", "url": a_url(a_site, "/page")}))
    ok(run(confined, {"action": "route", "url": "*/nothing"}))
    assert ok(run(confined, {"action": "unroute"})) == {"unrouted": "all"}
    # An image is not the page script's business: only the interception stops it.
    loaded = evaluate(confined, f"""new Promise((resolve) => {{ const i = new Image();
        i.onload = () => resolve('loaded'); i.onerror = () => resolve('failed');
        i.src = {b_url(b_site, '/img.png')!r}; }})""")
    assert loaded == "failed"
    assert b_site.server.seen == []


def test_a_cross_site_frame_of_an_allowed_host_keeps_its_tab_and_gets_the_filter(native, a_site, b_site):
    # The frame is held at its start, before it has a document: the script
    # registered for new documents covers it; its tab stays.
    refused = f"http://c.test:{a_site.port}/api/data"
    b_site.server.pages["/frame"] = (f"<script>fetch({refused!r}).then(() => 'sent', (e) => e.name + ': ' + e.message)"
                                     ".then((m) => parent.postMessage(m, '*'));</script>")
    a_site.server.pages["/framed"] = ("<script>window.got = new Promise((r) => onmessage = (e) => r(e.data));</script>"
                                      f"<iframe src='{b_url(b_site, '/frame')}'></iframe>")
    browser = native.NativeBrowser()
    asked = len(a_site.seen("/api/data"))  # the module's other tests ask for it too
    try:
        ok(run(browser, launch_command(allowedDomains=["a.test", "b.test"])))
        ok(run(browser, {"action": "navigate", "url": a_url(a_site, "/framed")}))
        # Refused by the filter script, or by the network when the frame's
        # controls could not be installed and it was cut off instead.
        assert evaluate(browser, "window.got") in ("SecurityError: Fetch blocked: c.test", "TypeError: Failed to fetch")
        tabs = ok(run(browser, {"action": "tab_list"}))["tabs"]
        assert [tab["url"] for tab in tabs] == [a_url(a_site, "/framed")]
        assert len(a_site.seen("/api/data")) == asked
    finally:
        release(browser)


# --- proxy credentials through tinyproxy -------------------------------------------

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.fixture(scope="module")
def proxy():
    """A tinyproxy of our own on a free loopback port that asks for BasicAuth
    and goes to loopback only (the browser's start page asks it for sites
    of the world)."""
    folder = tempfile.TemporaryDirectory()
    port = free_port()
    config = pathlib.Path(folder.name) / "tinyproxy.conf"
    only_loopback = pathlib.Path(folder.name) / "filter"
    only_loopback.write_text("^127\\.0\\.0\\.1$\n")
    config.write_text(f"Port {port}\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nLogLevel Warning\n"
                      "BasicAuth proxyuser proxypw\n"
                      f'Filter "{only_loopback}"\nFilterDefaultDeny Yes\nFilterExtended Yes\n')
    process = subprocess.Popen(["/usr/bin/tinyproxy", "-d", "-c", str(config)],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def accepts():
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            return False
    assert wait_until(accepts)
    yield f"http://127.0.0.1:{port}"
    process.send_signal(signal.SIGTERM)
    process.wait(timeout=10)
    folder.cleanup()


@pytest.mark.parametrize("password, loads", [("proxypw", True), ("wrong", False)])
def test_pages_load_through_the_proxy_only_with_its_pair(native, proxy, a_site, password, loads):
    browser = native.NativeBrowser()
    try:
        ok(run(browser, launch_command(args=CHROMIUM_ARGS + ["--proxy-bypass-list=<-loopback>"],
                                       proxy={"server": proxy, "username": "proxyuser", "password": password})))
        before = len(a_site.seen("/page"))
        started = time.monotonic()
        moved = run(browser, {"action": "navigate", "url": a_site.url("/page")})
        assert time.monotonic() - started < limit(15)
        text = lambda: evaluate(browser, "document.body ? document.body.innerText : ''")  # noqa: E731
        # Under load the page's text was seen empty once right after the answer.
        assert wait_until(lambda: "a page" in text(), seconds=5) == loads, (moved, text())
        assert len(a_site.seen("/page")) - before == (1 if loads else 0)
    finally:
        run(browser, {"action": "close"})
        del browser


def test_a_sites_own_challenge_never_gets_the_proxy_pair(native, proxy, a_site):
    browser = native.NativeBrowser()
    try:
        ok(run(browser, launch_command(args=CHROMIUM_ARGS + ["--proxy-bypass-list=<-loopback>"],
                                       proxy={"server": proxy, "username": "proxyuser", "password": "proxypw"})))
        run(browser, {"action": "navigate", "url": a_site.url("/protected")})
        body = lambda: evaluate(browser, "document.body ? document.body.innerText : ''")  # noqa: E731
        assert wait_until(lambda: "denied" in body()), evaluate(
            browser, "[location.href, document.readyState, document.documentElement.outerHTML.slice(0, 300)]")
        seen = a_site.seen("/protected")
        assert seen and all("Authorization" not in headers for headers in seen)
    finally:
        run(browser, {"action": "close"})
        del browser
