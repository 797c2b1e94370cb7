"""Downloads against the real Chromium: "download" saves the file its click
starts under the given path (bytes identical), a stale file or a click that
starts nothing is no download, a slow download begun earlier neither ends the
wait nor replaces the file; "waitfordownload" with and without `path`, also after the click that started
the download."""

import http.server
import os
import pathlib
import socket
import struct
import threading
import time

import pytest

from conftest import limit, run
from page_fixtures import ok

# A click that starts no download says so, in the handler's words.
TIMED_OUT = "Timeout waiting for download to complete"
PAYLOAD = bytes(range(256)) * 64 + b"end"
SLOW_SECONDS = 6
LATER_SECONDS = limit(2)  # the rest of /later.bin comes well after the click's answer

PAGE = """<!doctype html><title>Downloads</title>
<a id=dl href="/file.bin">file</a> <a id=slow href="/slow.bin">slow</a> <a id=none href="#nothing">nothing</a>
<a id=broken href="/broken.bin">broken</a> <a id=later href="/later.bin">later</a>"""


def wait_for_partial_file(folder, seconds=30):
    """Until the browser has written some bytes of a download into `folder`."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if any(p.is_file() and p.stat().st_size > 0 for p in folder.iterdir()):
            return
        time.sleep(0.05)


class _Handler(http.server.BaseHTTPRequestHandler):
    partial_folder = None  # where /broken.bin waits for its first bytes to land

    def send_broken(self):
        """Headers and the first part of the body; once the browser has saved
        some of it, the connection is reset."""
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Disposition", "attachment; filename=\"broken.bin\"")
        self.send_header("Content-Length", str(4 * len(PAYLOAD)))
        self.end_headers()
        self.wfile.write(PAYLOAD)
        self.wfile.flush()
        wait_for_partial_file(self.partial_folder)
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.connection.close()
        self.close_connection = True

    def do_GET(self):  # noqa: N802
        if self.path == "/broken.bin":
            self.send_broken()
            return
        if self.path == "/":
            body = PAGE.encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        pauses = {"/file.bin": 0, "/slow.bin": SLOW_SECONDS, "/later.bin": LATER_SECONDS}
        if self.path not in pauses:
            self.send_error(404)
            return
        name = "later.bin" if self.path == "/later.bin" else "served.bin"
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Disposition", f"attachment; filename=\"{name}\"")
        self.send_header("Content-Length", str(len(PAYLOAD)))
        self.end_headers()
        if pauses[self.path]:
            half = len(PAYLOAD) // 2
            self.wfile.write(PAYLOAD[:half])
            self.wfile.flush()
            time.sleep(pauses[self.path])
            self.wfile.write(PAYLOAD[half:])
        else:
            self.wfile.write(PAYLOAD)

    def log_message(self, *args):
        pass


@pytest.fixture(scope="module")
def server():
    s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Handler)
    s.daemon_threads = True
    threading.Thread(target=s.serve_forever, daemon=True).start()
    yield f"http://127.0.0.1:{s.server_address[1]}/"
    s.shutdown()
    s.server_close()


@pytest.fixture
def page(launched, server):
    ok(run(launched, {"action": "navigate", "url": server}))
    return launched


@pytest.mark.parametrize("target", ["out/r.bin", "r.bin", "deep/er/r.bin"])
def test_download_saves_the_file_under_the_path(page, tmp_path, monkeypatch, target):
    monkeypatch.chdir(tmp_path)
    saved = ok(run(page, {"action": "download", "selector": "#dl", "path": target}))
    assert saved == {"path": str(tmp_path / target)}
    assert (tmp_path / target).read_bytes() == PAYLOAD
    leftovers = [p for p in (tmp_path / target).parent.iterdir() if p.name != "r.bin"]
    assert leftovers == [] or target == "r.bin"


def test_download_replaces_an_existing_file(page, tmp_path):
    target = tmp_path / "r.bin"
    target.write_bytes(b"old")
    assert ok(run(page, {"action": "download", "selector": "#dl", "path": str(target)}))["path"] == str(target)
    assert target.read_bytes() == PAYLOAD


def test_a_stale_file_and_a_click_that_starts_nothing_is_no_download(page, tmp_path):
    target = tmp_path / "out" / "r.bin"
    target.parent.mkdir()
    target.write_bytes(b"stale")
    started = time.monotonic()
    failed = run(page, {"action": "download", "selector": "#none", "path": str(target), "timeout": 1000})
    assert failed["error"] == TIMED_OUT
    assert time.monotonic() - started >= 29
    assert target.read_bytes() == b"stale"


def test_a_slow_download_begun_before_neither_ends_the_wait_nor_replaces_the_file(page, tmp_path):
    target = tmp_path / "r.bin"
    first = ok(run(page, {"action": "download", "selector": "#dl", "path": str(target)}))
    assert first["path"] == str(target)
    target.write_bytes(b"mine")
    ok(run(page, {"action": "click", "selector": "#slow"}))  # lands, by guid, in the same folder
    time.sleep(0.5)
    saved = ok(run(page, {"action": "download", "selector": "#dl", "path": str(tmp_path / "second.bin")}))
    assert saved["path"] == str(tmp_path / "second.bin")
    assert (tmp_path / "second.bin").read_bytes() == PAYLOAD
    time.sleep(SLOW_SECONDS)
    assert target.read_bytes() == b"mine"


@pytest.mark.parametrize("given", [None, "wherever.bin"])
def test_waitfordownload(page, tmp_path, given):
    ok(run(page, {"action": "download", "selector": "#dl", "path": str(tmp_path / "first.bin")}))
    # The slow download completes within the wait; only completions after the
    # command began count.
    ok(run(page, {"action": "click", "selector": "#slow"}))
    command = {"action": "waitfordownload", "timeout": 10000}
    if given:
        command["path"] = given
    answer = ok(run(page, command))["path"]
    if given:
        assert answer == given
    else:  # the file the browser saved, in the folder of the last download
        saved = pathlib.Path(answer)
        assert saved.parent == tmp_path and saved.name != "first.bin"
        assert saved.read_bytes() == PAYLOAD
    assert run(page, {"action": "waitfordownload", "timeout": 300})["error"] == "Timeout waiting for download"


# A browser that no "download" has directed: the file lands where the browser
# saves downloads (the launch's download path, else ~/Downloads of a home of
# the test's own), named by the server.
@pytest.mark.parametrize("download_dir", [None, "chosen"])
def test_waitfordownload_after_the_click_answers_the_file_the_browser_saved(native, server, tmp_path, monkeypatch,
                                                                           download_dir):
    monkeypatch.setenv("HOME", str(tmp_path))
    monkeypatch.delenv("XDG_CONFIG_HOME", raising=False)
    if download_dir:
        monkeypatch.setenv("CORVANE_DOWNLOAD_PATH", str(tmp_path / download_dir))
    browser = native.NativeBrowser()
    try:
        ok(run(browser, {"action": "navigate", "url": server}))
        ok(run(browser, {"action": "click", "selector": "#later"}))
        answer = ok(run(browser, {"action": "waitfordownload", "timeout": int(limit(20) * 1000)}))["path"]
        assert answer == str(tmp_path / (download_dir or "Downloads") / "later.bin")
        assert pathlib.Path(answer).read_bytes() == PAYLOAD
    finally:
        run(browser, {"action": "close"})


@pytest.mark.parametrize("command,error", [
    ({"action": "download", "path": "x.bin"}, "Missing 'selector' parameter"),
    ({"action": "download", "selector": "#dl"}, "Missing 'path' parameter"),
    ({"action": "download", "selector": "#dl", "path": "/"}, "Invalid download path: no parent directory"),
])
def test_download_checks(page, command, error):
    assert run(page, command)["error"] == error


def test_a_folder_is_refused_before_the_click(page, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "out").mkdir()
    for given in ("out", "out/", str(tmp_path / "out")):
        failed = run(page, {"action": "download", "selector": "#dl", "path": given})
        assert failed["error"] == f"Invalid download path: {tmp_path / 'out'}: Is a directory"
    time.sleep(1)  # a download the click started would have landed by now
    assert [p.name for p in tmp_path.iterdir()] == ["out"]
    assert list((tmp_path / "out").iterdir()) == []


def test_a_download_cut_off_midway_fails_and_leaves_no_file(page, tmp_path):
    folder = tmp_path / "out"
    folder.mkdir()
    _Handler.partial_folder = folder
    failed = run(page, {"action": "download", "selector": "#broken", "path": str(folder / "r.bin")})
    assert not failed["success"], failed
    assert failed["error"] == "Download was canceled", failed
    assert list(folder.iterdir()) == []
