"""Saving and loading storage state against Chromium, with host names mapped
to 127.0.0.1: two origins saved without a request of the temporary target
(also under a domain filter), loaded into a fresh browser without a request
of any origin (past the page's routes; refused under a domain filter),
encrypted files, the launch's storage state, the state file commands, and
partitioned cookies carried both ways between the engine's state files and
Playwright's (npm's playwright-core)."""

import hashlib
import http.server
import json
import os
import socket
import stat
import subprocess
import threading
import time

import pytest
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

from conftest import CHROMIUM, ROOT, launch_command, limit, run
from page_fixtures import ok

SLOW_SECONDS = 1.5
FILTER = ["a.test", "b.test"]


class _Page(http.server.BaseHTTPRequestHandler):
    """A handler that answers with `answer` and logs nothing."""

    def answer(self, body, kind="text/html", cookies=()):
        data = body.encode()
        self.send_response(200)
        self.send_header("Content-Type", kind)
        for cookie in cookies:
            self.send_header("Set-Cookie", cookie)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


class _Handler(_Page):
    def do_GET(self):  # noqa: N802
        host = self.headers.get("Host", "").split(":")[0]
        self.server.seen.append((host, self.path))
        if host == "r.test" and self.path == "/":
            self.send_response(302)
            self.send_header("Location", f"http://c.test:{self.server.server_address[1]}/")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if host == "slow.test" and self.path == "/":
            time.sleep(SLOW_SECONDS)
        # An icon of its own: no page asks for /favicon.ico after its load.
        self.answer(f'<link rel="icon" href="data:,"><title>{host}</title><p>{self.path}</p>')


class OriginServer:
    """One port for every host; the requests seen as (host, path)."""

    def __init__(self):
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Handler)
        self.server.daemon_threads = True
        self.server.seen = []
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def origin(self, host):
        return f"http://{host}:{self.server.server_address[1]}"

    @property
    def seen(self):
        return list(self.server.seen)

    def close(self):
        self.server.shutdown()
        self.server.server_close()


@pytest.fixture(scope="module")
def server():
    s = OriginServer()
    yield s
    s.close()


@pytest.fixture(autouse=True)
def no_key(monkeypatch):
    monkeypatch.delenv("CORVANE_ENCRYPTION_KEY", raising=False)
    monkeypatch.delenv("CORVANE_STATE", raising=False)


@pytest.fixture
def fresh(native):
    made = []

    def make():
        made.append(native.NativeBrowser())
        return made[-1]
    yield make
    for b in made:
        del b


def fails(response):
    assert not response["success"], response
    return response["error"]


def visit_and_store(browser, server):
    """localStorage on a.test and b.test (b.test open), sessionStorage on b.test, one cookie."""
    for host, key in (("a.test", "ka"), ("b.test", "kb")):
        ok(run(browser, {"action": "navigate", "url": server.origin(host) + "/page"}))
        ok(run(browser, {"action": "storage_set", "key": key, "value": f"v-{host}"}))
    ok(run(browser, {"action": "storage_set", "type": "session", "key": "sk", "value": "s"}))
    ok(run(browser, {"action": "cookies_set", "name": "sid", "value": "v1"}))


def cookie_names(browser, server):
    urls = [server.origin(host) + "/" for host in ("a.test", "b.test")]
    return [c["name"] for c in ok(run(browser, {"action": "cookies_get", "urls": urls}))["cookies"]]


def origins_of(path):
    with open(path) as f:
        return {o["origin"]: o for o in json.load(f)["origins"]}


@pytest.mark.parametrize("domain_filter", [False, True], ids=["plain", "filtered"])
def test_save_reads_every_origin_without_a_request_of_its_own(fresh, server, tmp_path, domain_filter):
    browser = fresh()
    ok(run(browser, launch_command(allowedDomains=FILTER) if domain_filter else launch_command()))
    visit_and_store(browser, server)
    before = len(server.seen)
    path = str(tmp_path / "s.json")
    assert ok(run(browser, {"action": "state_save", "path": path})) == {"path": path, "saved": True}
    assert server.seen[before:] == []  # the temporary target never reached the server
    saved = origins_of(path)
    assert saved[server.origin("a.test")]["localStorage"] == [{"name": "ka", "value": "v-a.test"}]
    assert saved[server.origin("b.test")]["sessionStorage"] == [{"name": "sk", "value": "s"}]
    assert list(saved)[0] == server.origin("b.test")  # the open page first
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o600
    # The open tab is where it was, with its storage, and still the only tab.
    assert ok(run(browser, {"action": "url"}))["url"] == server.origin("b.test") + "/page"
    assert ok(run(browser, {"action": "storage_get", "key": "kb"}))["value"] == "v-b.test"
    assert len(ok(run(browser, {"action": "tab_list"}))["tabs"]) == 1


@pytest.fixture(scope="module")
def saved_state(native, server, tmp_path_factory):
    browser = native.NativeBrowser()
    visit_and_store(browser, server)
    path = str(tmp_path_factory.mktemp("state") / "two.json")
    ok(run(browser, {"action": "state_save", "path": path}))
    del browser
    return path


def test_load_restores_both_origins_in_a_fresh_browser(fresh, server, saved_state):
    browser = fresh()
    assert ok(run(browser, {"action": "state_load", "path": saved_state})) == {"loaded": True, "path": saved_state}
    assert ok(run(browser, {"action": "state_show", "path": saved_state}))["summary"] == "1 cookies, 2 origins"
    assert cookie_names(browser, server) == ["sid"]
    for host, key in (("a.test", "ka"), ("b.test", "kb")):
        ok(run(browser, {"action": "navigate", "url": server.origin(host) + "/page"}))
        assert ok(run(browser, {"action": "storage_get"}))["data"] == {key: f"v-{host}"}


def test_load_is_refused_under_a_domain_filter(fresh, server, saved_state):
    browser = fresh()
    ok(run(browser, launch_command(allowedDomains=FILTER)))
    assert fails(run(browser, {"action": "state_load", "path": saved_state})) == (
        "--allowed-domains is not supported with state load because loading state replays saved origins")
    assert cookie_names(browser, server) == []


@pytest.mark.parametrize("how", ["launch", "environment"])
def test_the_launch_loads_its_storage_state(fresh, server, saved_state, monkeypatch, how):
    browser = fresh()
    if how == "launch":
        ok(run(browser, launch_command(storageState=saved_state)))
    else:
        monkeypatch.setenv("CORVANE_STATE", saved_state)
    ok(run(browser, {"action": "navigate", "url": server.origin("a.test") + "/page"}))
    assert ok(run(browser, {"action": "storage_get", "key": "ka"}))["value"] == "v-a.test"


def dead_origin():
    """An origin on a port where nothing listens."""
    with socket.socket() as held:
        held.bind(("127.0.0.1", 0))
        return f"http://127.0.0.1:{held.getsockname()[1]}"


def write_document(path, origins):
    path.write_text(json.dumps({"cookies": [], "origins": origins}))
    return str(path)


def entries(**pairs):
    return [{"name": name, "value": value} for name, value in pairs.items()]


def stored(browser, kind="local"):
    return ok(run(browser, {"action": "storage_get", "type": kind}))["data"]


@pytest.fixture
def second_server():
    s = OriginServer()
    yield s
    s.close()


def test_load_writes_every_origin_without_loading_its_page(fresh, server, second_server, tmp_path):
    # Loopback by address and by name, a host whose page redirects, one whose
    # page answers late, one written with two slashes, a second port, and an
    # origin nobody answers (its page served by a route afterwards).
    dead = dead_origin()
    written = [
        (server.origin("127.0.0.1"), {"k": "ip"}, {"s": "ip"}),
        (server.origin("localhost"), {"k": "name", "q": "\"x\"\n\u00e9"}, {}),
        (server.origin("r.test"), {"k": "r"}, {}),
        (server.origin("slow.test"), {"k": "slow"}, {"s": "slow"}),
        (second_server.origin("127.0.0.1"), {"k": "port"}, {"s": "port"}),
        (dead, {"k": "dead"}, {"s": "dead"}),
    ]
    origins = [{"origin": o + ("//" if "slow" in o else ""), "localStorage": entries(**local),
                "sessionStorage": entries(**session)} for o, local, session in written]
    origins.insert(2, {"origin": server.origin("d.test"), "localStorage": [], "sessionStorage": []})
    path = write_document(tmp_path / "many.json", origins)
    browser = fresh()
    page = server.origin("a.test") + "/page"
    ok(run(browser, {"action": "navigate", "url": page}))
    seen = len(server.seen)
    assert ok(run(browser, {"action": "state_load", "path": path})) == {"loaded": True, "path": path}
    # No origin's page was asked for; the tab is back on its page.
    assert [s for s in server.seen[seen:] if s != ("a.test", "/page")] == [] and second_server.seen == []
    assert ok(run(browser, {"action": "url"}))["url"] == page
    assert [t["url"] for t in ok(run(browser, {"action": "tab_list"}))["tabs"]] == [page]
    ok(run(browser, {"action": "route", "url": dead + "/page", "response": {"status": 200, "body": "dead"}}))
    for origin, local, session in written:
        ok(run(browser, {"action": "navigate", "url": origin + "/page"}))
        assert (stored(browser), stored(browser, "session")) == (local, session), origin


def test_a_load_passes_by_the_routes(fresh, server, tmp_path):
    origins = [server.origin("a.test"), server.origin("b.test")]
    path = write_document(tmp_path / "two.json", [
        {"origin": o, "localStorage": entries(k=o), "sessionStorage": entries(s=o)} for o in origins])
    browser = fresh()
    ok(run(browser, {"action": "navigate", "url": server.origin("c.test") + "/page"}))
    ok(run(browser, {"action": "route", "url": "**", "abort": True}))
    seen = len(server.seen)
    assert ok(run(browser, {"action": "state_load", "path": path})) == {"loaded": True, "path": path}
    # The route still holds for the page's own navigations.
    assert not run(browser, {"action": "navigate", "url": origins[0] + "/page"})["success"]
    assert server.seen[seen:] == []
    ok(run(browser, {"action": "unroute", "url": "**"}))
    for origin in origins:
        ok(run(browser, {"action": "navigate", "url": origin + "/page"}))
        assert (stored(browser), stored(browser, "session")) == ({"k": origin}, {"s": origin})


def test_encrypted_files(fresh, server, tmp_path, monkeypatch):
    browser = fresh()
    visit_and_store(browser, server)
    plain = str(tmp_path / "plain.json")
    ok(run(browser, {"action": "state_save", "path": plain}))
    monkeypatch.setenv("CORVANE_ENCRYPTION_KEY", "sesame")
    sealed = ok(run(browser, {"action": "state_save", "path": str(tmp_path / "a.json")}))["path"]
    assert sealed == str(tmp_path / "a.json.enc")
    data = open(sealed, "rb").read()
    text = open(plain, "rb").read()
    assert len(data) == len(text) + 28
    key = hashlib.sha256(b"sesame").digest()
    assert AESGCM(key).decrypt(data[:12], data[12:], None) == text

    other = fresh()
    ok(run(other, {"action": "state_load", "path": str(tmp_path / "a.json")}))  # falls back to a.json.enc
    assert cookie_names(other, server) == ["sid"]
    monkeypatch.setenv("CORVANE_ENCRYPTION_KEY", "other")
    assert fails(run(other, {"action": "state_load", "path": sealed})).startswith("Decryption failed: ")
    short = tmp_path / "short.json.enc"
    short.write_bytes(b"x" * 12)
    assert fails(run(other, {"action": "state_show", "path": str(short)})) == "Ciphertext too short"


def test_default_file_and_the_file_commands(fresh, server, tmp_path, monkeypatch):
    monkeypatch.setenv("HOME", str(tmp_path))
    sessions = tmp_path / ".corvane" / "sessions"
    browser = fresh()
    ok(run(browser, {"action": "navigate", "url": server.origin("a.test") + "/page"}))
    written = ok(run(browser, {"action": "state_save"}))["path"]
    assert written == str(sessions / "default-default.json")
    assert stat.S_IMODE(os.stat(sessions).st_mode) == 0o700
    monkeypatch.setenv("CORVANE_ENCRYPTION_KEY", "k")
    work = ok(run(browser, {"action": "state_save", "path": str(sessions / "work-default.json")}))["path"]
    (sessions / "work-default.json.previous").write_text(open(written).read())
    (sessions / ".tmp").mkdir()
    (sessions / ".tmp" / "work-default-candidate-1.json").write_text("{}")
    (sessions / "notes.txt").write_text("x")

    listed = ok(run(browser, {"action": "state_list"}))
    assert listed["directory"] == str(sessions)
    assert sorted((f["filename"], f["encrypted"]) for f in listed["files"]) == [
        ("default-default.json", False), ("work-default.json.enc", True), ("work-default.json.previous", False)]
    renamed = ok(run(browser, {"action": "state_rename", "path": work, "name": "home-default"}))
    assert renamed == {"from": work, "renamed": True, "to": str(sessions / "home-default.json.enc")}
    for name in ("", ".", "..", "../up", "a/b"):
        assert fails(run(browser, {"action": "state_rename", "path": renamed["to"], "name": name})) == (
            f"Invalid state name '{name}'")
    assert fails(run(browser, {"action": "state_clear", "path": str(sessions / "notes.txt")})).startswith(
        "Failed to delete state: not a state file")
    old = time.time() - 5
    for f in sessions.iterdir():
        os.utime(f, (old, old))
    assert ok(run(browser, {"action": "state_clean", "days": 0})) == {"cleaned": 3, "days": 0, "keptCount": 0}
    assert sorted(p.name for p in sessions.iterdir()) == [".tmp", "notes.txt"]


@pytest.mark.parametrize("start, stop", [
    (None, "state_save"), ("har_start", "har_stop"), ("trace_start", "trace_stop")])
def test_an_output_path_that_is_a_link_is_refused(fresh, server, tmp_path, start, stop):
    browser = fresh()
    ok(run(browser, {"action": "navigate", "url": server.origin("a.test") + "/page"}))
    ok(run(browser, {"action": "cookies_set", "name": "sid", "value": "secret", "httpOnly": True}))
    elsewhere = tmp_path / "elsewhere"
    elsewhere.write_text("keep")
    link = tmp_path / "out.json"
    link.symlink_to(elsewhere)
    if start:
        ok(run(browser, {"action": start}))
    assert "symbolic link" in fails(run(browser, {"action": stop, "path": str(link)}))
    assert elsewhere.read_text() == "keep" and link.is_symlink()
    assert sorted(p.name for p in tmp_path.iterdir()) == ["elsewhere", "out.json"]


def _self_signed(folder):
    """A certificate and key for p.test, written into `folder`."""
    import datetime
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.oid import NameOID
    key = ec.generate_private_key(ec.SECP256R1())
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "p.test")])
    now = datetime.datetime.now(datetime.timezone.utc)
    cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(key.public_key())
            .serial_number(x509.random_serial_number()).not_valid_before(now - datetime.timedelta(hours=1))
            .not_valid_after(now + datetime.timedelta(days=1))
            .add_extension(x509.SubjectAlternativeName([x509.DNSName("p.test")]), critical=False)
            .sign(key, hashes.SHA256()))
    cert_path, key_path = folder / "cert.pem", folder / "key.pem"
    cert_path.write_bytes(cert.public_bytes(serialization.Encoding.PEM))
    key_path.write_bytes(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                           serialization.NoEncryption()))
    return cert_path, key_path


class _CookiePage(_Page):
    def do_GET(self):  # noqa: N802
        self.answer("<title>cookies</title>", cookies=("sid=first; Secure; SameSite=None; Path=/",
                                                      "sid=partitioned; Secure; SameSite=None; Path=/; Partitioned"))


@pytest.fixture
def https_origin(tmp_path):
    import ssl
    cert, key = _self_signed(tmp_path)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _CookiePage)
    server.daemon_threads = True
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    yield f"https://p.test:{server.server_address[1]}"
    server.shutdown()
    server.server_close()


def test_a_partitioned_cookie_survives_save_and_load(fresh, https_origin, tmp_path):
    def saved_sids(browser, name):
        path = tmp_path / name
        ok(run(browser, {"action": "state_save", "path": str(path)}))
        cookies = json.loads(path.read_text())["cookies"]
        return sorted((c["value"], c.get("partitionKey"), c.get("_crHasCrossSiteAncestor")) for c in cookies
                      if c["name"] == "sid")

    # Set by the top-level page itself: no cross-site ancestor.
    expected = [("first", None, None), ("partitioned", "https://p.test", False)]
    browser = fresh()
    ok(run(browser, launch_command(ignoreHTTPSErrors=True)))
    ok(run(browser, {"action": "navigate", "url": https_origin + "/"}))
    assert saved_sids(browser, "chips.json") == expected

    other = fresh()
    ok(run(other, launch_command(ignoreHTTPSErrors=True)))
    ok(run(other, {"action": "state_load", "path": str(tmp_path / "chips.json")}))
    assert saved_sids(other, "again.json") == expected


# ---- partitioned cookies in the form Playwright reads and writes ------------

PLAYWRIGHT_STATE = ROOT / "tests" / "support" / "playwright_state.js"


class _PartitionPages(_Page):
    """/top?tag=T on any host frames 127.0.0.1's /frame?tag=T; /frame?set=V
    sets the partitioned cookie chip=V. Every request's Cookie header is
    recorded as (host, path, header)."""

    def do_GET(self):  # noqa: N802
        host = self.headers.get("Host", "").split(":")[0]
        self.server.seen.append((host, self.path, self.headers.get("Cookie", "")))
        port = self.server.server_address[1]
        route, _, query = self.path.partition("?")
        extra = []
        if route == "/top":
            body = f'<link rel="icon" href="data:,"><title>top</title><iframe src="http://127.0.0.1:{port}/frame?{query}"></iframe>'
        else:
            body = '<link rel="icon" href="data:,"><title>frame</title>'
            if query.startswith("set="):
                extra.append(f"chip={query[4:]}; Secure; SameSite=None; Path=/; Partitioned; Max-Age=3600")
        self.answer(body, cookies=extra)


@pytest.fixture
def partition_pages():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _PartitionPages)
    server.daemon_threads = True
    server.seen = []
    threading.Thread(target=server.serve_forever, daemon=True).start()
    yield server
    server.shutdown()
    server.server_close()


def _port(server):
    return server.server_address[1]


def partition_urls(server, tag):
    """The localhost page whose 127.0.0.1 frame is in the cookie's partition,
    then 127.0.0.1 as a page of its own, outside it."""
    port = _port(server)
    return [f"http://localhost:{port}/top?tag={tag}", f"http://127.0.0.1:{port}/alone?tag={tag}"]


def cookies_sent(server, tag):
    """(host, route) -> the Cookie header of the requests that carry `tag`."""
    return {(host, path.partition("?")[0]): cookie for host, path, cookie in server.seen
            if path.endswith(f"tag={tag}")}


def playwright_context(verb, path, *urls):
    """What Playwright's context saw: its cookies, and each URL's localStorage."""
    done = subprocess.run(["node", str(PLAYWRIGHT_STATE), CHROMIUM, verb, str(path), *urls],
                          capture_output=True, text=True, timeout=limit(90))
    assert done.returncode == 0, done.stdout + done.stderr
    return json.loads(done.stdout)


def playwright(verb, path, *urls):
    return playwright_context(verb, path, *urls)["cookies"]


def chips(cookies):
    return [(c["value"], c.get("partitionKey"), c.get("_crHasCrossSiteAncestor")) for c in cookies
            if c["name"] == "chip"]


def test_playwright_loads_the_partitioned_cookie_the_engine_saved(fresh, partition_pages, tmp_path):
    port = _port(partition_pages)
    browser = fresh()
    ok(run(browser, {"action": "navigate", "url": f"http://localhost:{port}/top?set=engine"}))
    path = tmp_path / "engine.json"
    ok(run(browser, {"action": "state_save", "path": str(path)}))

    cookies = playwright("load", path, *partition_urls(partition_pages, "pw"))
    assert chips(cookies) == [("engine", "http://localhost", True)]
    # The common form: the top-level site as text, the ancestor bit beside it.
    assert chips(json.loads(path.read_text())["cookies"]) == [("engine", "http://localhost", True)]
    sent = cookies_sent(partition_pages, "pw")
    assert sent[("127.0.0.1", "/frame")] == "chip=engine"  # in its partition
    assert sent[("localhost", "/top")] == "" and sent[("127.0.0.1", "/alone")] == ""  # and only there


def test_the_engine_loads_the_partitioned_cookie_playwright_saved(fresh, partition_pages, tmp_path):
    port = _port(partition_pages)
    path = tmp_path / "playwright.json"
    playwright("save", path, f"http://localhost:{port}/top?set=playwright")
    assert chips(json.loads(path.read_text())["cookies"]) == [("playwright", "http://localhost", True)]

    browser = fresh()
    ok(run(browser, {"action": "state_load", "path": str(path)}))
    for url in partition_urls(partition_pages, "engine"):
        ok(run(browser, {"action": "navigate", "url": url}))
    sent = cookies_sent(partition_pages, "engine")
    assert sent[("127.0.0.1", "/frame")] == "chip=playwright"
    assert sent[("localhost", "/top")] == "" and sent[("127.0.0.1", "/alone")] == ""
    # Saved again, the cookie keeps its key and its bit.
    again = tmp_path / "again.json"
    ok(run(browser, {"action": "state_save", "path": str(again)}))
    assert chips(json.loads(again.read_text())["cookies"]) == [("playwright", "http://localhost", True)]


# ---- loads: spellings, the tab, what a later save keeps, limits -----------

SPELLINGS = [  # (written in the file, as the browser serializes it); {p} is the port
    ("http://EVIL.test:{p}", "http://evil.test:{p}"),
    ("HTTP://a.test:{p}", "http://a.test:{p}"),
    ("http://LOCALHOST:{p}", "http://localhost:{p}"),
    ("http://b\u00fccher.test:{p}", "http://xn--bcher-kva.test:{p}"),
    ("http://127.1:{p}", "http://127.0.0.1:{p}"),
    ("http://0x7f000001:{p}", "http://127.0.0.1:{p}"),
    ("http://c.test:0{p}", "http://c.test:{p}"),
    ("http://d.test:{p}#fragment", "http://d.test:{p}"),
]


@pytest.mark.parametrize("written, served", SPELLINGS, ids=[s[0] for s in SPELLINGS])
def test_an_origin_in_another_spelling_is_written_without_a_request(fresh, second_server, tmp_path, written,
                                                                    served):
    port = second_server.server.server_address[1]
    written, served = written.format(p=port), served.format(p=port)
    path = write_document(tmp_path / "spelled.json", [{"origin": written, "localStorage": entries(k="v")}])
    browser = fresh()
    assert ok(run(browser, {"action": "state_load", "path": path})) == {"loaded": True, "path": path}
    assert second_server.seen == []
    ok(run(browser, {"action": "navigate", "url": served + "/page"}))
    assert stored(browser) == {"k": "v"}


def local_document(tmp_path, origins, name="local.json"):
    return write_document(tmp_path / name, [{"origin": o, "localStorage": entries(k=o)} for o in origins])


@pytest.mark.parametrize("then", [None, "about:blank"])
def test_a_save_after_a_load_keeps_every_origin_loaded(fresh, server, tmp_path, then):
    origins = [server.origin(h) for h in ("a.test", "b.test", "c.test", "localhost", "127.0.0.1")]
    path = local_document(tmp_path, origins)
    browser = fresh()
    ok(run(browser, {"action": "navigate", "url": "about:blank"}))
    ok(run(browser, {"action": "state_load", "path": path}))
    if then:
        ok(run(browser, {"action": "navigate", "url": then}))
    out = str(tmp_path / "out.json")
    ok(run(browser, {"action": "state_save", "path": out}))
    assert {o: r["localStorage"] for o, r in origins_of(out).items()} == {o: entries(k=o) for o in origins}


@pytest.mark.parametrize("session", [False, True], ids=["local", "with-session"])
def test_the_tab_shows_what_it_showed_before_the_load(fresh, server, second_server, tmp_path, session):
    origins = [second_server.origin(h) for h in ("a.test", "b.test")]
    path = write_document(tmp_path / "two.json", [
        {"origin": o, "localStorage": entries(k=o), "sessionStorage": entries(s=o) if session else []}
        for o in origins])
    browser = fresh()
    page = server.origin("c.test") + "/page"
    ok(run(browser, {"action": "navigate", "url": page}))
    ok(run(browser, {"action": "state_load", "path": path}))
    assert ok(run(browser, {"action": "url"}))["url"] == page
    ok(run(browser, {"action": "reload"}))
    run(browser, {"action": "back"})
    run(browser, {"action": "forward"})
    assert second_server.seen == []
    for origin in origins:
        ok(run(browser, {"action": "navigate", "url": origin + "/page"}))
        assert (stored(browser), stored(browser, "session")) == ({"k": origin}, {"s": origin} if session else {})


def test_a_load_past_its_time_names_what_it_did_not_write(fresh, second_server, tmp_path):
    origins = [second_server.origin(f"o{i}.test") for i in range(300)]
    path = local_document(tmp_path, origins)
    browser = fresh()
    ok(run(browser, {"action": "navigate", "url": "about:blank"}))
    started = time.monotonic()
    error = fails(run(browser, {"action": "state_load", "path": path, "timeout": 1}))
    assert time.monotonic() - started < limit(10)
    assert error.startswith("Loading state ran out of time (1 ms); origins not written: "), error
    named = error.split(": ", 1)[1].split(", ")
    assert named and set(named) <= set(origins)
    assert second_server.seen == []
    assert ok(run(browser, {"action": "url"}))["url"] == "about:blank"


def test_a_cancelled_load_lets_the_next_command_run(fresh, native, second_server, tmp_path):
    origins = [second_server.origin(f"o{i}.test") for i in range(3000)]
    path = local_document(tmp_path, origins)
    browser = fresh()
    ok(run(browser, {"action": "navigate", "url": "about:blank"}))
    token = native.NativeCancellation()
    threading.Timer(0.3, token.cancel).start()
    response = run(browser, {"action": "state_load", "path": path}, token)
    assert response["code"] == "execution_cancelled", response
    started = time.monotonic()
    assert ok(run(browser, {"action": "url"}))["url"] == "about:blank"
    assert time.monotonic() - started < limit(5)
    assert [t["url"] for t in ok(run(browser, {"action": "tab_list"}))["tabs"]] == ["about:blank"]


def test_an_entry_past_the_quota_is_named_with_the_browser_reason(fresh, server, tmp_path):
    origin = server.origin("a.test")
    path = write_document(tmp_path / "big.json", [
        {"origin": origin, "localStorage": [{"name": "big", "value": "x" * (20 << 20)},
                                            {"name": "small", "value": "s"}]}])
    browser = fresh()
    answer = ok(run(browser, {"action": "state_load", "path": path}))
    assert answer["skipped"] == [
        f"{origin} localStorage 'big': QuotaExceededError: Failed to execute 'setItem' on 'Storage': "
        "Setting the value of 'big' exceeded the quota."]
    ok(run(browser, {"action": "navigate", "url": origin + "/page"}))
    assert stored(browser) == {"small": "s"}


@pytest.mark.parametrize("local", [entries(k="v"), []], ids=["with-entries", "databases-only"])
def test_indexed_db_of_an_origin_survives_a_load_and_a_save(fresh, server, tmp_path, local):
    origin = server.origin("a.test")
    databases = [{"name": "db", "version": 1, "stores": [
        {"name": "s", "keyPath": "id", "autoIncrement": False, "indexes": [],
         "records": [{"value": {"id": 1, "t": "x"}}]}]}]
    path = write_document(tmp_path / "idb.json", [
        {"origin": origin, "localStorage": local, "indexedDB": databases}])
    browser = fresh()
    assert ok(run(browser, {"action": "state_load", "path": path})) == {"loaded": True, "path": path}
    out = str(tmp_path / "out.json")
    ok(run(browser, {"action": "state_save", "path": out}))
    assert origins_of(out)[origin]["indexedDB"] == databases
    # Written into the browser as well: the origin's page reads the record.
    ok(run(browser, {"action": "navigate", "url": origin + "/page"}))
    read = ("new Promise((done) => { const o = indexedDB.open('db'); o.onsuccess = () => {"
            " const g = o.result.transaction('s').objectStore('s').get(1); g.onsuccess = () => done(g.result); }; })")
    assert ok(run(browser, {"action": "evaluate", "script": read}))["result"] == {"id": 1, "t": "x"}


def test_a_database_record_the_load_cannot_write_is_named(fresh, server, tmp_path):
    origin = server.origin("b.test")
    databases = [{"name": "db", "version": 1, "stores": [
        {"name": "s", "autoIncrement": True, "indexes": [],
         "records": [{"keyEncoded": {"d": 1}, "valueEncoded": {"d": 2}}]}]}]
    path = write_document(tmp_path / "idb.json", [{"origin": origin, "localStorage": [], "indexedDB": databases}])
    browser = fresh()
    assert ok(run(browser, {"action": "state_load", "path": path}))["skipped"] == [
        f"{origin} indexedDB 'db/s': an encoded record is not written"]


# ---- origins with a service worker that controls their root ---------------

WORKERS = {
    "cache-first": """
self.addEventListener('install', (e) => { self.skipWaiting(); e.waitUntil(caches.open('c').then((c) => c.add('/'))); });
self.addEventListener('activate', (e) => e.waitUntil(self.clients.claim()));
self.addEventListener('fetch', (e) => e.respondWith(caches.match(e.request).then((r) => r || fetch(e.request))));
""",
    "pass-through": """
self.addEventListener('install', () => self.skipWaiting());
self.addEventListener('activate', (e) => e.waitUntil(self.clients.claim()));
self.addEventListener('fetch', (e) => e.respondWith(fetch(e.request)));
""",
}
# The origin's own page counts its runs in its storage and registers the worker.
WORKER_PAGE = """<link rel="icon" href="data:,"><script>
localStorage.setItem('runs', String(Number(localStorage.getItem('runs') || 0) + 1));
navigator.serviceWorker.register('/sw.js');
</script>"""


class _WorkerOrigin(_Page):
    def do_GET(self):  # noqa: N802
        self.server.seen.append(self.path)
        if self.path == "/sw.js":
            self.answer(WORKERS[self.server.worker], "text/javascript")
        else:
            self.answer(WORKER_PAGE)


@pytest.fixture
def worker_origin(request):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _WorkerOrigin)
    server.daemon_threads = True
    server.seen = []
    server.worker = request.param
    threading.Thread(target=server.serve_forever, daemon=True).start()
    yield server
    server.shutdown()
    server.server_close()


def controlled_root(browser, origin):
    """The origin's page, run once under its worker; its count of runs."""
    ok(run(browser, {"action": "navigate", "url": origin + "/"}))
    assert ok(run(browser, {"action": "evaluate", "script": "navigator.serviceWorker.ready.then(() => true)"}))
    ok(run(browser, {"action": "navigate", "url": origin + "/"}))
    assert ok(run(browser, {"action": "evaluate", "script": "!!navigator.serviceWorker.controller"}))["result"]
    runs = stored(browser)["runs"]
    ok(run(browser, {"action": "navigate", "url": "about:blank"}))
    return runs


@pytest.mark.parametrize("worker_origin, profile, session", [
    ("cache-first", False, False), ("pass-through", False, False), ("pass-through", False, True),
    ("cache-first", True, False), ("pass-through", True, True),
], indirect=["worker_origin"], ids=["cache-first", "pass-through", "pass-through-session", "cache-first-profile",
                                    "pass-through-profile-session"])
def test_a_worker_of_the_origin_neither_answers_a_load_nor_a_save(fresh, worker_origin, tmp_path, profile, session):
    origin = f"http://127.0.0.1:{worker_origin.server_address[1]}"
    launch = launch_command(profile=str(tmp_path / "profile")) if profile else None
    browser = fresh()
    if launch:
        ok(run(browser, launch))
    runs = controlled_root(browser, origin)
    if profile:
        run(browser, {"action": "close"})
        ok(run(browser, launch))
    path = write_document(tmp_path / "in.json", [
        {"origin": origin, "localStorage": entries(k="loaded"), "sessionStorage": entries(s="loaded") if session else []}])
    del worker_origin.seen[:]
    assert ok(run(browser, {"action": "state_load", "path": path})) == {"loaded": True, "path": path}
    out = str(tmp_path / "out.json")
    ok(run(browser, {"action": "state_save", "path": out}))
    # Neither the page, nor its worker, nor an icon was asked for.
    assert worker_origin.seen == []
    saved = {e["name"]: e["value"] for e in origins_of(out)[origin]["localStorage"]}
    assert saved == {"k": "loaded", "runs": runs}  # the origin's page never ran


def test_playwright_loads_what_the_engine_saved_after_a_load(fresh, server, second_server, tmp_path):
    # Loopback origins only: Playwright's browser maps no host names.
    origins = [server.origin("127.0.0.1"), server.origin("localhost"), second_server.origin("127.0.0.1")]
    path = local_document(tmp_path, origins)
    browser = fresh()
    ok(run(browser, {"action": "navigate", "url": "about:blank"}))
    ok(run(browser, {"action": "state_load", "path": path}))
    saved = tmp_path / "saved.json"
    ok(run(browser, {"action": "state_save", "path": str(saved)}))
    seen = playwright_context("load", saved, *[o + "/page" for o in origins])["localStorage"]
    assert seen == [{"k": o} for o in origins]
