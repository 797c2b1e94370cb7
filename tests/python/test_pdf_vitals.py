"""PDF export and web vitals against the local Chromium: PDF files at a given
path and in the private default directory, a slow click handler measured as
interaction to next paint, and a page's React timing marks summarized."""

import json
import os
import stat
import threading

import pytest

from conftest import launch_command, run
from fixture_pages import PageServer
from page_fixtures import ok
from raw_cdp import RawCdp

# A click whose handler keeps the main thread busy for 300 ms.
SLOW_CLICK = """<!doctype html><title>Slow</title><h1>Slow click</h1>
<button id="slow" style="width:200px;height:80px">Slow</button>
<script>
document.getElementById('slow').addEventListener('click', () => {
  const until = performance.now() + 300;
  while (performance.now() < until) {}
  document.body.insertAdjacentHTML('beforeend', '<p>clicked</p>');
});
</script>"""

# React's profiling builds report through console.timeStamp(label, start, end, track, trackGroup, color).
REACT_MARKS = """<!doctype html><title>React</title><h1>Marks</h1>
<script>
const s = 'Scheduler \\u269b', c = 'Components \\u269b';
console.timeStamp('Render', 10, 20.556, 'Blocking', s, 'primary');
console.timeStamp('Hydrated', 20, 30, 'Blocking', s, 'tertiary');
console.timeStamp('Hydrated', 25, 45, 'Blocking', s, 'tertiary');
console.timeStamp('Empty', 50, 50, 'Blocking', s, 'primary');
console.timeStamp('Short', 1, 6, c, undefined, 'tertiary-light');
console.timeStamp('Long', 2, 14, c, undefined, 'tertiary-dark');
console.timeStamp('AlsoShort', 3, 8, c, undefined, 'tertiary');
console.timeStamp('Primary', 3, 40, c, undefined, 'primary');
console.timeStamp('Uncoloured', 3, 40, c);
</script>"""


@pytest.fixture(scope="module")
def pages():
    server = PageServer({"/slow": SLOW_CLICK, "/react": REACT_MARKS, "/plain": "<title>Plain</title><p>text</p>"})
    yield server
    server.close()


def error(response):
    assert not response["success"], response
    return response["error"]


def test_pdf_at_a_given_path(browser, pages, tmp_path):
    ok(run(browser, {"action": "navigate", "url": pages.url("/plain")}))
    target = tmp_path / "out.pdf"
    target.write_bytes(b"old content")  # an existing file is overwritten
    assert ok(run(browser, {"action": "pdf", "path": str(target), "landscape": True})) == {"path": str(target)}
    assert target.read_bytes().startswith(b"%PDF-")

    missing = tmp_path / "no-such-dir" / "out.pdf"
    assert error(run(browser, {"action": "pdf", "path": str(missing)})) == \
        "Failed to save PDF: No such file or directory"


def test_pdf_default_file_goes_to_a_private_directory(browser, pages, tmp_path, monkeypatch):
    ok(run(browser, {"action": "navigate", "url": pages.url("/plain")}))
    monkeypatch.setenv("HOME", str(tmp_path))
    path = ok(run(browser, {"action": "pdf"}))["path"]
    directory = tmp_path / ".corvane" / "tmp" / "pdfs"
    assert os.path.dirname(path) == str(directory)
    assert os.path.basename(path).startswith("page-") and path.endswith(".pdf")
    with open(path, "rb") as f:
        assert f.read(5) == b"%PDF-"
    for level in (tmp_path / ".corvane", tmp_path / ".corvane" / "tmp", directory):
        assert stat.S_IMODE(os.lstat(level).st_mode) == 0o700, level
    assert stat.S_IMODE(os.lstat(path).st_mode) == 0o600


def test_pdf_default_directory_that_is_a_link_is_refused(browser, pages, tmp_path, monkeypatch):
    ok(run(browser, {"action": "navigate", "url": pages.url("/plain")}))
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    (tmp_path / "home" / ".corvane" / "tmp").mkdir(parents=True)
    (tmp_path / "home" / ".corvane" / "tmp" / "pdfs").symlink_to(elsewhere)
    monkeypatch.setenv("HOME", str(tmp_path / "home"))
    message = error(run(browser, {"action": "pdf"}))
    assert message.startswith("Failed to save PDF: ") and message.endswith("pdfs is a symbolic link"), message
    assert list(elsewhere.iterdir()) == []


def vitals_in_background(browser, command):
    """Runs `vitals` on a thread (the command waits on the page for seconds) and gives a getter."""
    answer = {}
    thread = threading.Thread(target=lambda: answer.update(response=run(browser, command)))
    thread.start()

    def result():
        thread.join(60)
        assert not thread.is_alive()
        return answer["response"]
    return result


def test_vitals_measure_a_slow_click(browser, pages):
    ok(run(browser, {"action": "navigate", "url": pages.url("/slow")}))
    cdp = RawCdp(ok(run(browser, {"action": "cdp_url"}))["cdpUrl"])
    try:
        session = cdp.attach_page(pages.url("/slow"))
        cdp.evaluate(session, "window.__before_reload = true")
        finished = vitals_in_background(browser, {"action": "vitals"})
        # The reloaded document, with the observers installed, is the one clicked.
        assert cdp.wait_for(session, "!window.__before_reload && window.__CV_VITALS_INSTALLED__ === true"
                                     " && document.readyState === 'complete'")
        box = cdp.evaluate(session, "JSON.stringify(document.getElementById('slow').getBoundingClientRect())")
        box = json.loads(box)
        cdp.click(session, box["x"] + box["width"] / 2, box["y"] + box["height"] / 2)
        data = ok(finished())
    finally:
        cdp.close()
    assert data["url"] == pages.url("/slow")
    assert data["inp"] is not None and data["inp"] >= 250, data
    assert isinstance(data["fcp"], (int, float)) and data["fcp"] > 0
    assert isinstance(data["ttfb"], (int, float))
    assert data["cls"] == {"score": 0, "entries": []}
    assert (data["hydration"], data["phases"], data["hydratedComponents"]) == (None, [], [])


def test_vitals_summarize_react_marks(browser, pages):
    data = ok(run(browser, {"action": "vitals", "url": pages.url("/react")}))
    assert data["url"] == pages.url("/react")
    assert data["phases"] == [
        {"label": "Render", "startTime": 10, "endTime": 20.56, "duration": 10.56},
        {"label": "Hydrated", "startTime": 20, "endTime": 30, "duration": 10},
        {"label": "Hydrated", "startTime": 25, "endTime": 45, "duration": 20},
    ]
    assert data["hydration"] == {"startTime": 20, "endTime": 45, "duration": 25}
    assert [c["name"] for c in data["hydratedComponents"]] == ["Long", "Short", "AlsoShort"]
    assert data["hydratedComponents"][0] == {"name": "Long", "startTime": 2, "endTime": 14, "duration": 12}


def test_vitals_url_keeps_to_the_allowed_domains(native, pages):
    browser = native.NativeBrowser()
    try:
        ok(run(browser, launch_command(allowedDomains=["127.0.0.1"])))
        ok(run(browser, {"action": "navigate", "url": pages.url("/plain")}))
        assert error(run(browser, {"action": "vitals", "url": pages.url("/react", host="outside.test")})) == \
            "Domain 'outside.test' is not in the allowed domains list"
        assert ok(run(browser, {"action": "url"}))["url"] == pages.url("/plain")
    finally:
        del browser
