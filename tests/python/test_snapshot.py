"""The snapshot command against the local Chromium: the lines of a form page,
references kept across snapshots and continued after navigation, link
addresses, delta answers, selector scopes that keep shadow content, and frames (same-process
and cross-site) under their iframe lines."""

import http.server
import re
import threading
import time

import pytest

from conftest import CHROMIUM_ARGS, launch_command, run

FORM = """<!doctype html><title>Form</title>
<h1>Sign in</h1>
<h2>Details</h2>
<form>
<label>Email <input type="email" required></label>
<button type="button">Save</button>
<button type="button">Save</button>
<a href="/two">Next</a>
</form>"""

TWO = "<!doctype html><title>Two</title><button>Other</button><a href='/form'>Back</a>"

# A page that shows the server's current text in a list item: the test
# changes the page without a script of its own.
LIVE = """<!doctype html><title>Live</title><h1>Live</h1>
<ul>""" + "".join(f"<li><button>Item {i}</button></li>" for i in range(30)) + """</ul>
<p id="slot"></p>
<script>
let shown = null;
setInterval(async () => {
  const text = await (await fetch('/state')).text();
  if (text !== shown) { shown = text; document.getElementById('slot').innerHTML = text; }
}, 50);
</script>"""

SHADOW = """<!doctype html><title>Shadow</title><button>Outside</button>
<div id="host"></div>
<script>
const root = document.getElementById('host').attachShadow({mode: 'open'});
root.innerHTML = '<button>In the shadow</button>';
</script>"""

# Sections the page skips while they are off screen, as documentation sites
# style every section; and a footnote with its reference and back link. The
# rule that skips them stands in a style element, nested in conditions, or in
# a sheet of another origin, which the page cannot read.
SKIP_RULE = "section { content-visibility: auto; contain-intrinsic-size: auto 400px }"
SKIP_STYLES = {
    "style": f"<style>{SKIP_RULE}</style>",
    "nested": f"<style>@media all {{ @supports (display: block) {{ {SKIP_RULE} }} }}</style>",
    "other origin": "<link rel=stylesheet href='http://b.test:{port}/skip.css'>",
}
SKIPPED = """<!doctype html><title>Skipped</title>
{style}
<div style="height: 3000px">spacer</div>
<section id="api" style="color: black"><h2>API</h2><a href="#one">First link</a>
  <button onclick="document.title = 'pressed'">Press</button></section>
<section id="more"><a href="#two">Second link</a><input aria-label="Field"></section>
<p>Claim<a role="doc-noteref" href="#fn1" id="r1">[1]</a></p>
<aside id="fn1"><a role="doc-backlink" href="#r1">back</a> The note.</aside>
"""


class _Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):  # noqa: N802 (the server's name)
        path = self.path.split("?")[0]
        port = self.server.server_address[1]
        pages = {
            "/form": FORM, "/two": TWO, "/live": LIVE, "/shadow": SHADOW, "/state": self.server.state,
            "/skip.css": SKIP_RULE,
            "/frames": (f"<title>Frames</title><h1>Outer</h1><iframe src='/inner' title='same'></iframe>"
                        f"<iframe src='http://b.test:{port}/inner' title='cross'></iframe><button>After</button>"),
            "/inner": "<button>Inside</button>",
        }
        for name, style in SKIP_STYLES.items():
            pages[f"/skipped/{name.replace(' ', '-')}"] = SKIPPED.replace("{style}", style.replace("{port}", str(port)))
        body = pages.get(path)
        if body is None:
            self.send_error(404)
            return
        data = body.encode()
        self.send_response(200)
        kinds = {"/state": "text/plain", "/skip.css": "text/css"}
        self.send_header("Content-Type", kinds.get(path, "text/html"))
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


@pytest.fixture(scope="module")
def pages():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Handler)
    server.state = ""
    threading.Thread(target=server.serve_forever, daemon=True).start()
    yield server
    server.shutdown()
    server.server_close()


def url(server, path, host="127.0.0.1"):
    return f"http://{host}:{server.server_address[1]}{path}"


def ok(response):
    assert response["success"], response
    return response["data"]


def snapshot(browser, **keys):
    return ok(run(browser, {"action": "snapshot", **keys}))


def numbers(refs):
    return sorted(int(ref[1:]) for ref in refs)


def test_form_lines_and_references_kept_then_continued(browser, pages):
    ok(run(browser, {"action": "navigate", "url": url(pages, "/form")}))
    first = snapshot(browser)
    text = first["snapshot"]
    assert re.search(r'^- heading "Sign in" \[level=1, ref=e\d+\]$', text, re.M), text
    assert re.search(r'^  - heading "Details" \[level=2, ref=e\d+\]$', text, re.M) or \
        re.search(r'heading "Details" \[level=2, ref=e\d+\]', text), text
    assert re.search(r'textbox "Email" \[required, ref=e\d+\]', text), text
    saves = re.findall(r'button "Save" \[ref=(e\d+)\]', text)
    assert len(saves) == 2 and saves[0] != saves[1], text
    assert first["refs"][saves[0]] == {"name": "Save", "role": "button"}
    assert first["origin"] == url(pages, "/form")
    assert first["removedRefs"] == []
    assert isinstance(first["targetId"], str) and first["targetId"]

    # The same document again: the same references, none removed.
    second = snapshot(browser)
    assert second["snapshot"] == text
    assert second["refs"] == first["refs"]
    assert second["removedRefs"] == []

    # A new document continues the numbering.
    ok(run(browser, {"action": "navigate", "url": url(pages, "/two")}))
    third = snapshot(browser)
    assert numbers(third["refs"])[0] > numbers(first["refs"])[-1], third
    assert third["removedRefs"] == []  # the navigation emptied the active references
    assert 'button "Other"' in third["snapshot"]

    interactive = snapshot(browser, interactive=True)
    assert interactive["refs"] == third["refs"]
    assert all("[ref=" in line for line in interactive["snapshot"].splitlines())


@pytest.mark.parametrize("style", SKIP_STYLES)
def test_content_skipped_off_screen_and_footnote_links_get_references(browser, pages, style):
    ok(run(browser, {"action": "navigate", "url": url(pages, "/skipped/" + style.replace(" ", "-"))}))
    data = snapshot(browser, interactive=True, urls=True)
    text = data["snapshot"]
    refs = {}
    for role, name in [("link", "First link"), ("button", "Press"), ("link", "Second link"), ("textbox", "Field"),
                       ("doc-noteref", "[1]"), ("doc-backlink", "back")]:
        found = re.search(rf'^- {role} "{re.escape(name)}" \[ref=(e\d+)', text, re.M)
        assert found, (role, name, text)
        refs[name] = "@" + found.group(1)
    assert re.search(r'doc-noteref "\[1\]" \[ref=e\d+, url=http://\S+#fn1\]', text), text
    # The sections are skipped again: no mark and no sheet of the snapshot's left, their own value back.
    left = ("({marked: document.querySelectorAll('[data-__cv-shown]').length,"
            " sheets: document.adoptedStyleSheets.length,"
            " visibility: [...document.querySelectorAll('section')].map(s => getComputedStyle(s).contentVisibility)})")
    assert ok(run(browser, {"action": "evaluate", "script": left}))["result"] == {
        "marked": 0, "sheets": 0, "visibility": ["auto", "auto"]}
    # A click scrolls the skipped element into view and lands on it.
    assert ok(run(browser, {"action": "click", "selector": refs["Press"]}))["clicked"] == refs["Press"]
    assert ok(run(browser, {"action": "title"}))["title"] == "pressed"


def test_urls_put_each_links_address_on_its_line(browser, pages):
    ok(run(browser, {"action": "navigate", "url": url(pages, "/form")}))
    plain = snapshot(browser)["snapshot"]
    assert "url=" not in plain, plain
    text = snapshot(browser, urls=True)["snapshot"]
    assert re.search(r'link "Next" \[ref=e\d+, url=' + re.escape(url(pages, "/two")) + r'\]', text), text
    assert text.count("url=") == 1, text


def delta_when(browser, accept, seconds=10):
    """Delta-mode snapshots until one is accepted (or the time is up)."""
    deadline = time.monotonic() + seconds
    while True:
        answer = snapshot(browser, delta=True)["snapshot"]
        if accept(answer) or time.monotonic() > deadline:
            return answer
        time.sleep(0.05)


def test_deltas_full_unchanged_then_delta(browser, pages):
    pages.state = ""
    ok(run(browser, {"action": "navigate", "url": url(pages, "/live")}))
    full = snapshot(browser, delta=True)["snapshot"]
    assert full["kind"] == "full" and full["revision"] == 1
    assert "Item 29" in full["tree"]
    same = snapshot(browser, delta=True)
    assert same["snapshot"] == {"kind": "unchanged", "baseRevision": 1, "revision": 2}
    assert same["origin"] == url(pages, "/live")

    pages.state = "<button>Fresh</button>"
    answer = delta_when(browser, lambda a: a["kind"] != "unchanged")
    assert answer["kind"] == "delta", answer
    assert answer["baseRevision"] == answer["revision"] - 1
    (added,) = [c for c in answer["changes"] if c["op"] == "add"]
    assert added["node"] == {"name": "Fresh", "role": "button"}
    assert added["ref"].startswith("@e")
    hunk = answer["treeChange"]
    assert any('button "Fresh"' in line for line in hunk["lines"]), hunk

    pages.state = ""
    removed = delta_when(browser, lambda a: a["kind"] != "unchanged")
    assert removed["kind"] == "delta", removed
    assert {"op": "remove", "ref": added["ref"]} in removed["changes"], removed
    assert removed["treeChange"]["lines"] == [], removed

    # Other options, or `full`, start a new baseline.
    other = snapshot(browser, delta=True, interactive=True)["snapshot"]
    assert other["kind"] == "full" and other["revision"] == removed["revision"] + 1
    forced = snapshot(browser, delta=True, interactive=True, full=True)["snapshot"]
    assert forced["kind"] == "full" and forced["revision"] == other["revision"] + 1


def test_selector_scope_keeps_shadow_content(browser, pages):
    ok(run(browser, {"action": "navigate", "url": url(pages, "/shadow")}))
    scoped = snapshot(browser, selector="#host")
    assert 'button "In the shadow"' in scoped["snapshot"], scoped
    assert "Outside" not in scoped["snapshot"]
    # Nodes outside the scope still hold references.
    assert {"name": "Outside", "role": "button"} in scoped["refs"].values()
    missing = run(browser, {"action": "snapshot", "selector": "#nothing"})
    assert missing["error"] == "Selector '#nothing' did not match any element"
    invalid = run(browser, {"action": "snapshot", "selector": "[["})
    assert invalid["error"].startswith("Invalid selector '[[': "), invalid


def test_frames_sit_under_their_iframe_lines(browser, pages):
    ok(run(browser, launch_command(args=CHROMIUM_ARGS + ["--site-per-process",
                                                        "--host-resolver-rules=MAP *.test 127.0.0.1"])))
    ok(run(browser, {"action": "navigate", "url": url(pages, "/frames", host="a.test")}))
    deadline = time.monotonic() + 10
    while True:
        text = snapshot(browser)["snapshot"]
        if text.count('button "Inside"') == 2 or time.monotonic() > deadline:
            break
        time.sleep(0.1)
    lines = text.splitlines()
    frames = [i for i, line in enumerate(lines) if "- Iframe" in line]
    assert len(frames) == 2, text
    for at in frames:
        indent = len(lines[at]) - len(lines[at].lstrip())
        assert re.fullmatch(" " * (indent + 2) + r'- button "Inside" \[ref=e\d+\]', lines[at + 1]), text
    after = [i for i, line in enumerate(lines) if 'button "After"' in line]
    assert after and after[0] > frames[1] + 1, text
    ok(run(browser, {"action": "close"}))
