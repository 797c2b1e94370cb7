"""Screen recording against the real Chromium at 1280x720: the video (ffprobe),
the drawn cursor and its clean-up, the contact sheet, the command checks,
restart and the older video commands, a resize mid-recording, and ffmpeg
stubs that fail or stop reading."""

import contextlib
import json
import os
import pathlib
import selectors
import shutil
import signal
import socket
import struct
import subprocess
import time
import zlib

import pytest

import fixture_pages
from conftest import limit, release, run
from page_fixtures import ok

ANIM = (pathlib.Path(__file__).resolve().parents[1] / "fixtures" / "anim.html").read_text()

# A white page whose blocks change on click, with a cross-site frame.
STILL = """<!doctype html><title>Still</title>
<style>html,body{margin:0;background:#fff;overflow:hidden} .b{position:absolute;width:120px;height:120px;background:#fff}
iframe{position:absolute;left:900px;top:500px;width:300px;height:150px;border:0}</style>
<div class=b id=b0 style="left:40px;top:40px"></div><div class=b id=b1 style="left:400px;top:40px"></div>
<div class=b id=b2 style="left:40px;top:400px"></div>
<iframe id=f src="http://b.test:{port}/inner"></iframe>
<script>let n = 0; addEventListener('click', () => { document.getElementById('b' + (n++ % 3)).style.background = '#048'; });</script>"""

# A still page with a block of random pixels: its frames are PNGs of most
# of the encoder's pipe.
NOISE = """<!doctype html><title>Noise</title><style>html,body{margin:0;overflow:hidden}</style>
<canvas id=c width=640 height=360></canvas><script>
const c = document.getElementById("c").getContext("2d"), img = c.createImageData(640, 360);
for (let i = 0; i < img.data.length; i++) img.data[i] = (i % 4 == 3) ? 255 : Math.random() * 256;
c.putImageData(img, 0, 0);</script>"""

PAGES = {"/anim": ANIM, "/noise": NOISE, "/inner": "<!doctype html><title>Inner</title><p>inner frame</p>"}
VIEWPORT = {"action": "viewport", "width": 1280, "height": 720}


@pytest.fixture(scope="module")
def server():
    s = fixture_pages.PageServer(dict(PAGES))
    s.server.pages["/still"] = STILL.replace("{port}", str(s.port))
    yield s
    s.close()


@pytest.fixture(scope="module")
def browser(native):
    b = native.NativeBrowser()
    ok(run(b, VIEWPORT))
    yield b
    run(b, {"action": "recording_stop"})
    release(b)
    del b


@pytest.fixture(autouse=True)
def nothing_left_recording(browser):
    """A test that fails midway leaves no recording armed for the next."""
    yield
    run(browser, {"action": "recording_stop"})


def probe(path, entries="stream=codec_name,width,height:format=duration"):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", entries, "-of", "json", str(path)],
                         capture_output=True, text=True, timeout=30)
    assert out.returncode == 0, out.stderr
    return json.loads(out.stdout)


def decodes(path):
    """Every frame of the file decodes: ffmpeg reports no error."""
    out = subprocess.run(["ffmpeg", "-v", "error", "-i", str(path), "-f", "null", "-"],
                         capture_output=True, text=True, timeout=60)
    assert out.returncode == 0 and not out.stderr.strip(), out.stderr


def frame_at(path, seconds):
    """The video's frame at `seconds` as (width, height, rgb bytes)."""
    info = probe(path)["streams"][0]
    out = subprocess.run(["ffmpeg", "-v", "error", "-ss", f"{seconds:.3f}", "-i", str(path), "-frames:v", "1",
                          "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], capture_output=True, timeout=30)
    assert out.returncode == 0, out.stderr
    return info["width"], info["height"], out.stdout


def video_duration(path):
    return float(probe(path)["format"]["duration"])


def assert_plays_its_frames(path, stopped, seconds):
    """The video plays the frames the stop reports at its rate, whatever the
    CPU: each tick of a recording at least `seconds` long is a frame
    written or one dropped because the encoder fell behind."""
    decodes(path)
    assert stopped["frames"] >= 1 and stopped["droppedFrames"] >= 0, stopped
    assert stopped["frames"] + stopped["droppedFrames"] >= seconds * stopped["fps"] - 1, stopped
    assert abs(video_duration(path) - stopped["frames"] / stopped["fps"]) <= 2 / stopped["fps"], stopped


def most_near(path, start, end, x, y, radius, test):
    """The most pixels passing `test` within `radius` of (x, y) in any frame
    of the video from `start` to `end` seconds. A change reaches the
    screencast some time after it happens on the page, later under load."""
    info = probe(path)["streams"][0]
    x0, y0 = max(0, x - radius), max(0, y - radius)
    w, h = min(info["width"], x + radius + 1) - x0, min(info["height"], y + radius + 1) - y0
    out = subprocess.run(["ffmpeg", "-v", "error", "-ss", f"{start:.3f}", "-t", f"{end - start:.3f}", "-i", str(path),
                          "-vf", f"crop={w}:{h}:{x0}:{y0}", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         capture_output=True, timeout=60)
    assert out.returncode == 0, out.stderr
    size = w * h * 3
    crops = [(w, h, out.stdout[i:i + size]) for i in range(0, len(out.stdout) - size + 1, size)]
    assert crops, (start, end)
    return max(pixels_near(crop, x - x0, y - y0, radius, test) for crop in crops)


def pixels_near(frame, x, y, radius, test):
    width, height, data = frame
    hits = 0
    for py in range(max(0, y - radius), min(height, y + radius + 1)):
        for px in range(max(0, x - radius), min(width, x + radius + 1)):
            i = (py * width + px) * 3
            hits += test(data[i], data[i + 1], data[i + 2])
    return hits


def white(r, g, b):
    return r > 235 and g > 235 and b > 235


def tinted(r, g, b):
    """The ripple's fill or ring on white (the clicked blocks' #048 is not)."""
    return b > r + 20 and b > 150


def read_png(path):
    """(width, height, rows of RGBA bytes) of an 8-bit RGBA PNG."""
    data = pathlib.Path(path).read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert (depth, colour) == (8, 6)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw, stride, rows, prev = zlib.decompress(idat), width * 4, [], bytearray(width * 4)
    for r in range(height):
        kind, line = raw[r * (stride + 1)], bytearray(raw[r * (stride + 1) + 1:(r + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - 4] if i >= 4 else 0
            up, up_left = prev[i], prev[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - up_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - up_left)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else up_left)) & 255
        rows.append(bytes(line))
        prev = line
    return width, height, rows


def overlays_left(b):
    return run(b, {"action": "evaluate", "script": "document.querySelectorAll('corvane-recording-cursor').length"})[
        "data"]["result"]


def select_frame(b):
    deadline = time.monotonic() + 10
    while not run(b, {"action": "frame", "selector": "#f"})["success"]:
        assert time.monotonic() < deadline
        time.sleep(0.1)


@pytest.mark.realtime
def test_webm_recording_of_the_animation_draws_the_cursor_and_cleans_up(browser, server, tmp_path):
    ok(run(browser, {"action": "navigate", "url": server.url("/anim")}))
    video = tmp_path / "r.webm"
    started = ok(run(browser, {"action": "recording_start", "path": str(video), "cursor": True,
                               "contactSheet": True}))
    assert started == {"contactSheet": True, "contactSheetPath": str(tmp_path / "r.contact-sheet.png"),
                       "contactSheetThreshold": 0.05, "cursor": True, "fps": 30, "path": str(video),
                       "started": True}
    begun = time.monotonic()
    time.sleep(0.6)
    ok(run(browser, {"action": "mousemove", "x": 300, "y": 200}))
    time.sleep(0.8)
    ok(run(browser, {"action": "mousemove", "x": 700, "y": 300}))
    ok(run(browser, {"action": "mousedown"}))
    ok(run(browser, {"action": "mouseup"}))
    time.sleep(max(0.0, 3.0 - (time.monotonic() - begun)))
    stopping = run(browser, {"action": "recording_stop"})
    assert overlays_left(browser) == 0
    stopped = ok(stopping)
    assert_plays_its_frames(video, stopped, 3.0)
    assert stopped["capturedFrames"] >= 1 and stopped["contactSheetFrames"] >= 1
    assert stopped["path"] == str(video) and stopped["fps"] == 30

    info = probe(video)
    assert info["streams"][0]["codec_name"] == "vp8"
    assert (info["streams"][0]["width"], info["streams"][0]["height"]) == (1280, 720)
    # Before the first move no arrow; at some point after it, the arrow there.
    assert pixels_near(frame_at(video, 0), 306, 210, 6, white) == 0
    assert most_near(video, 0, video_duration(video), 306, 210, 6, white) >= 10
    assert (tmp_path / "r.contact-sheet.png").exists()


@pytest.mark.realtime
def test_mp4_recording_with_ripples_frames_and_contact_sheet(browser, server, tmp_path):
    ok(run(browser, {"action": "navigate", "url": server.url("/still")}))
    select_frame(browser)
    ok(run(browser, {"action": "mainframe"}))
    (tmp_path / "out").mkdir()
    video = tmp_path / "out" / "take.mp4"
    started = ok(run(browser, {"action": "recording_start", "path": str(video), "cursor": True,
                               "contactSheetThreshold": 0.001}))
    assert started["contactSheetPath"] == str(tmp_path / "out" / "take.contact-sheet.png")
    assert overlays_left(browser) == 1
    select_frame(browser)
    assert overlays_left(browser) == 1  # the cross-site frame has its own overlay
    ok(run(browser, {"action": "mainframe"}))
    begun = time.monotonic()
    presses = []
    for x, y in [(200, 300), (600, 300), (300, 600)]:
        time.sleep(0.6)
        ok(run(browser, {"action": "mousemove", "x": x, "y": y}))
        presses.append((x, y))
        ok(run(browser, {"action": "mousedown"}))
        ok(run(browser, {"action": "mouseup"}))
    time.sleep(max(0.0, 3.0 - (time.monotonic() - begun)))
    stopping = run(browser, {"action": "recording_stop"})
    assert overlays_left(browser) == 0
    select_frame(browser)
    assert overlays_left(browser) == 0
    ok(run(browser, {"action": "mainframe"}))
    stopped = ok(stopping)
    info = probe(video)
    assert info["streams"][0]["codec_name"] == "h264"
    assert_plays_its_frames(video, stopped, 3.0)

    # No ripple before the presses; the second press's ripple at some point.
    x, y = presses[1]
    assert pixels_near(frame_at(video, 0), x, y, 30, tinted) == 0
    assert most_near(video, 0, video_duration(video), x, y, 30, tinted) >= 30

    # A cell for the start, at least one per click burst (how many of a
    # burst's frames pass the threshold depends on when the screencast
    # sampled the ripple), and the last state.
    assert 4 <= stopped["contactSheetFrames"] <= 100, stopped
    width, height, rows = read_png(stopped["contactSheetPath"])
    cells = stopped["contactSheetFrames"]
    assert width == min(cells, 4) * 648 + 8
    red = sum(1 for row in rows for i in range(0, len(row), 4) if row[i:i + 4] == b"\xefDD\xff")
    assert red > 500
    # The first cell's caption: its first glyph's top row lights x 6 and 7.
    assert rows[8 + 4][(8 + 6) * 4:(8 + 8) * 4] == b"\xff" * 8


@pytest.mark.parametrize("command,error", [
    ({"action": "recording_start"}, "Missing 'path' parameter"),
    ({"action": "recording_start", "path": "movie"}, "Invalid output path: 'movie' has no extension (use .webm or .mp4)"),
    ({"action": "recording_start", "path": "movie", "fps": 61}, "Invalid fps: 61 is out of range (valid range: 1-60)"),
    ({"action": "recording_restart", "path": "movie", "fps": 61},
     "Invalid output path: 'movie' has no extension (use .webm or .mp4)"),
    ({"action": "recording_start", "path": "a.webm", "fps": "30"}, "Invalid fps: \"30\" is not a positive integer"),
    ({"action": "recording_start", "path": "a.webm", "fps": 30.0}, "Invalid fps: 30.0 is not a positive integer"),
    ({"action": "recording_start", "path": "a.webm", "fps": "x", "contactSheetThreshold": None},
     "Invalid contact sheet threshold: null is not a number"),
    ({"action": "recording_start", "path": "a.webm", "contactSheetThreshold": 2},
     "Invalid contact sheet threshold: 2 is out of range (valid range: 0-1)"),
    ({"action": "video_start"}, "Missing 'path' parameter"),
    ({"action": "video_start", "path": "a.webm", "fps": 0}, "Invalid fps: 0 is out of range (valid range: 1-60)"),
    ({"action": "recording_stop"}, "No recording in progress"),
])
def test_command_checks(browser, command, error):
    response = run(browser, command)
    assert not response["success"] and response["error"] == error, response


@pytest.mark.realtime
def test_domain_filter_refuses_a_start_url_before_anything_starts(native, server, tmp_path):
    b = native.NativeBrowser(json.dumps({"allowed_domains": "127.0.0.1"}))
    try:
        refused = run(b, {"action": "recording_start", "path": str(tmp_path / "x.webm"),
                          "url": server.url("/anim", "b.test")})
        assert refused["error"] == "Domain 'b.test' is not in the allowed domains list"
        assert run(b, {"action": "recording_stop"})["error"] == "No recording in progress"
        ok(run(b, {"action": "recording_start", "path": str(tmp_path / "y.webm"), "url": server.url("/anim")}))
        time.sleep(0.5)
        assert ok(run(b, {"action": "recording_stop"}))["frames"] >= 1
    finally:
        run(b, {"action": "close"})
        del b


@pytest.mark.realtime
def test_restart_video_commands_and_a_resize(browser, server, tmp_path):
    ok(run(browser, {"action": "navigate", "url": server.url("/still")}))
    assert ok(run(browser, {"action": "video_stop"})) == {
        "note": "No video recording was started. Use recording_stop if you used recording_start.", "stopped": False}
    assert ok(run(browser, {"action": "video_start", "path": str(tmp_path / "v.webm"), "cursor": True,
                            "contactSheet": True})) == {
        "fps": 30, "note": "Video recording started. Use video_stop to save the recording.", "started": True}
    assert run(browser, {"action": "video_start", "path": str(tmp_path / "w.webm")})["error"] == \
        "A recording is already in progress"
    assert run(browser, {"action": "recording_start", "path": str(tmp_path / "w.webm")})["error"] == \
        "Recording already active"
    time.sleep(0.5)
    video = ok(run(browser, {"action": "video_stop"}))
    assert "contactSheetPath" not in video and video["frames"] >= 1

    ok(run(browser, {"action": "recording_start", "path": str(tmp_path / "a.webm"), "contactSheet": True}))
    time.sleep(0.5)
    restarted = ok(run(browser, {"action": "recording_restart", "path": str(tmp_path / "b.mp4"), "fps": 20}))
    assert restarted == {"contactSheet": False, "contactSheetPath": None, "cursor": False, "fps": 20,
                         "path": str(tmp_path / "b.mp4"), "previousPath": str(tmp_path / "a.webm"),
                         "restarted": True}
    assert (tmp_path / "a.contact-sheet.png").exists()
    time.sleep(0.5)
    ok(run(browser, {"action": "viewport", "width": 800, "height": 600}))
    time.sleep(0.5)
    stopped = ok(run(browser, {"action": "recording_stop"}))
    ok(run(browser, VIEWPORT))
    assert stopped["path"] == str(tmp_path / "b.mp4") and stopped["fps"] == 20
    assert run(browser, {"action": "recording_stop"})["error"] == "No recording in progress"
    for name in ("v.webm", "a.webm", "b.mp4"):
        decodes(tmp_path / name)
    assert probe(tmp_path / "b.mp4")["streams"][0]["width"] == 1280  # later frames scaled to the first size

    again = ok(run(browser, {"action": "recording_restart", "path": str(tmp_path / "c.webm")}))
    assert again["previousPath"] is None
    ok(run(browser, {"action": "recording_stop"}))


def shot_pixels(b, path, box, test):
    """Pixels passing `test` in `box` (x0, y0, x1, y1) of a screenshot of the page."""
    ok(run(b, {"action": "screenshot", "path": str(path)}))
    out = subprocess.run(["ffmpeg", "-v", "error", "-i", str(path), "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         capture_output=True, timeout=30)
    assert out.returncode == 0, out.stderr
    x0, y0, x1, y1 = box
    cx, cy, r = (x0 + x1) // 2, (y0 + y1) // 2, (x1 - x0) // 2
    return pixels_near((1280, 720, out.stdout), cx, cy, r, test)


def dark(r, g, b):
    return r < 100 and g < 100 and b < 100


@pytest.mark.realtime
def test_only_the_document_under_the_pointer_shows_the_arrow(browser, server, tmp_path):
    # The pointer goes into the cross-site frame and out again: that frame's
    # document gets no "pointerout", so the engine hides its arrow.
    ok(run(browser, {"action": "navigate", "url": server.url("/still")}))
    select_frame(browser)
    ok(run(browser, {"action": "mainframe"}))
    ok(run(browser, {"action": "recording_start", "path": str(tmp_path / "p.webm"), "cursor": True}))
    in_frame, on_page = (1100, 560, 1121, 581), (200, 300, 221, 321)  # the arrow's tip at the top left
    ok(run(browser, {"action": "mousemove", "x": 1100, "y": 560}))
    assert wait_for(lambda: shot_pixels(browser, tmp_path / "a.png", in_frame, dark) >= 10)
    ok(run(browser, {"action": "mousemove", "x": 200, "y": 300}))
    assert wait_for(lambda: shot_pixels(browser, tmp_path / "b.png", on_page, dark) >= 10)
    assert wait_for(lambda: shot_pixels(browser, tmp_path / "c.png", in_frame, dark) == 0)
    # And back: the page's arrow goes as the frame's comes.
    ok(run(browser, {"action": "mousemove", "x": 1100, "y": 560}))
    assert wait_for(lambda: shot_pixels(browser, tmp_path / "d.png", in_frame, dark) >= 10)
    assert wait_for(lambda: shot_pixels(browser, tmp_path / "e.png", on_page, dark) == 0)
    ok(run(browser, {"action": "recording_stop"}))


def wait_for(condition, seconds=10):
    deadline = time.monotonic() + limit(seconds)
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.1)
    return True


def stub(directory, body):
    path = directory / "ffmpeg"
    path.write_text("#!/bin/sh\n" + body)
    path.chmod(0o755)
    return directory


def with_stub(monkeypatch, directory):
    monkeypatch.setenv("PATH", f"{directory}:{os.environ['PATH']}")


LINES = [f"stub error line {i:03d} ....\n" for i in range(40)]  # 25 characters each


@pytest.mark.parametrize("body,start_error,stop_error", [
    ("exit 1\n", "ffmpeg not found or failed to execute: exit status: 1. Install ffmpeg to enable recording.", None),
    ("[ \"$1\" = -version ] && exit 0\ncat >/dev/null\nprintf '%s' '" + "".join(LINES) + "' >&2\nexit 1\n", None,
     "ffmpeg failed: " + "".join(LINES[24:]).rstrip()),
    ("[ \"$1\" = -version ] && exit 0\nexec sleep 30\n", None,
     "Recording encoder pipe was blocked for more than 2 seconds"),
])
def test_ffmpeg_stubs(browser, server, tmp_path, monkeypatch, body, start_error, stop_error):
    # A still page sends no new frames: the encoder repeats the last one, so
    # only its own pipe can hold it up.
    ok(run(browser, {"action": "navigate", "url": server.url("/still")}))
    with_stub(monkeypatch, stub(tmp_path, body))
    started = run(browser, {"action": "recording_start", "path": str(tmp_path / "s.webm")})
    if start_error:
        assert started["error"] == start_error
        assert run(browser, {"action": "recording_stop"})["error"] == "No recording in progress"
        return
    ok(started)
    time.sleep(10)  # a 1 MiB pipe of small frames, then the 2 s limit
    assert run(browser, {"action": "recording_stop"})["error"] == stop_error


@pytest.mark.realtime
def test_output_names_reach_ffmpeg_as_local_files(browser, server, tmp_path, monkeypatch):
    ok(run(browser, {"action": "navigate", "url": server.url("/anim")}))
    monkeypatch.chdir(tmp_path)
    ok(run(browser, {"action": "recording_start", "path": "-x.webm"}))
    time.sleep(0.5)
    assert ok(run(browser, {"action": "recording_stop"}))["path"] == "-x.webm"
    decodes(tmp_path / "-x.webm")

    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    listener.settimeout(0.5)
    target = f"http://127.0.0.1:{listener.getsockname()[1]}/x.webm"
    # A local path whose folder (./http:/127.0.0.1:PORT) is missing.
    refused = run(browser, {"action": "recording_start", "path": target})
    assert refused["error"] == f"Cannot record to '{target}': No such file or directory", refused
    with pytest.raises(socket.timeout):
        listener.accept()
    listener.close()


def test_an_engine_dropped_mid_recording_ends_its_encoder_and_sheet_worker(server, tmp_path):
    script = f"""
import json, os, time
from corvane import _native
b = _native.NativeBrowser()
run = lambda c: json.loads(b.execute_json(json.dumps(c)))
assert run({{"action": "navigate", "url": {server.url("/still")!r}}})["success"]
assert run({{"action": "recording_start", "path": {str(tmp_path / "d.webm")!r}, "contactSheet": True}})["success"]
time.sleep(1)
del b
print("dropped", flush=True)
"""
    env = dict(os.environ, PYTHONPATH=str(pathlib.Path(__file__).resolve().parents[2] / "python"))
    done = subprocess.run(["/usr/bin/python3", "-c", script], capture_output=True, text=True, timeout=60, env=env)
    assert done.returncode == 0 and "dropped" in done.stdout, done.stderr


# A process of its own that records the page into the file and waits for its
# standard input to end.
RECORDER = """
import json, sys
from corvane import _native
b = _native.NativeBrowser()
run = lambda c: json.loads(b.execute_json(json.dumps(c)))
assert run({"action": "navigate", "url": sys.argv[1]})["success"]
assert run({"action": "recording_start", "path": sys.argv[2]})["success"]
print("recording", flush=True)
sys.stdin.read()
"""


def start_recorder(server, path):
    env = dict(os.environ, PYTHONPATH=str(pathlib.Path(__file__).resolve().parents[2] / "python"))
    recorder = subprocess.Popen(["/usr/bin/python3", "-c", RECORDER, server.url("/still"), str(path)],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
    with selectors.DefaultSelector() as selector:
        selector.register(recorder.stdout, selectors.EVENT_READ)
        started = selector.select(limit(60)) and recorder.stdout.readline() == "recording\n"
    return recorder, started


def test_a_recording_removes_the_unfinished_videos_of_killed_recorders_and_keeps_a_live_ones(browser, server,
                                                                                           tmp_path):
    (killed, killed_started), (live, live_started) = (start_recorder(server, tmp_path / name)
                                                      for name in ("killed.webm", "live.webm"))
    try:
        assert killed_started and live_started
        os.kill(killed.pid, signal.SIGKILL)
        killed.wait(limit(30))
        left, kept = f".killed.webm.tmp.{killed.pid}-0.webm", f".live.webm.tmp.{live.pid}-0.webm"
        assert sorted(p.name for p in tmp_path.iterdir()) == sorted([left, kept])
        ok(run(browser, {"action": "navigate", "url": server.url("/still")}))
        ok(run(browser, {"action": "recording_start", "path": str(tmp_path / "later.webm")}))
        time.sleep(0.5)
        ok(run(browser, {"action": "recording_stop"}))
        assert sorted(p.name for p in tmp_path.iterdir()) == sorted([kept, "later.webm"])
        live.communicate("", timeout=limit(60))
        assert sorted(p.name for p in tmp_path.iterdir()) == ["later.webm"]
    finally:
        for recorder in (killed, live):
            recorder.kill()
            recorder.wait(limit(30))


@contextlib.contextmanager
def small_mount(directory, options):
    """A tmpfs mounted on `directory` (root only); skips where mounting is not allowed."""
    directory.mkdir()
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", str(directory)], capture_output=True)
    if done.returncode != 0:
        pytest.skip(f"cannot mount a tmpfs here: {done.stderr.decode().strip()}")
    try:
        yield directory
    finally:
        subprocess.run(["umount", str(directory)], check=True)


def refused_targets(tmp):
    (tmp / "fifo.webm").parent.mkdir(exist_ok=True)
    os.mkfifo(tmp / "fifo.webm")
    (tmp / "kept.txt").write_text("kept")
    (tmp / "link.webm").symlink_to(tmp / "kept.txt")
    (tmp / "dir.webm").mkdir()
    return [
        (str(tmp / "missing" / "x.webm"), "No such file or directory"),
        (str(tmp / "fifo.webm"), "not a regular file"),
        (str(tmp / "link.webm"), "symbolic link"),
        (str(tmp / "dir.webm"), "Is a directory"),
        (str(tmp / "nul\0.webm"), "path holds a NUL byte"),
    ]


def assert_refused_at_the_start(browser, command, path, reason):
    refused = run(browser, command)
    assert refused.get("error") == f"Cannot record to '{path}': {reason}", refused
    assert run(browser, {"action": "recording_stop"})["error"] == "No recording in progress"


START_ACTIONS = ["recording_start", "recording_restart", "video_start"]


@pytest.mark.parametrize("action", START_ACTIONS)
def test_an_output_the_video_cannot_go_to_is_refused_at_the_start(browser, server, tmp_path, action):
    ok(run(browser, {"action": "navigate", "url": server.url("/still")}))
    for path, reason in refused_targets(tmp_path):
        assert_refused_at_the_start(browser, {"action": action, "path": path}, path, reason)
    assert (tmp_path / "kept.txt").read_text() == "kept"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["dir.webm", "fifo.webm", "kept.txt", "link.webm"]


@pytest.mark.parametrize("action", START_ACTIONS)
def test_a_read_only_folder_is_refused_at_the_start(browser, server, tmp_path, action):
    ok(run(browser, {"action": "navigate", "url": server.url("/still")}))
    with small_mount(tmp_path / "ro", "size=64k,ro") as ro:
        path = str(ro / "x.webm")
        assert_refused_at_the_start(browser, {"action": action, "path": path}, path, "Read-only file system")
        assert list(ro.iterdir()) == []


@pytest.mark.realtime
def test_a_full_disk_fails_the_stop(browser, server, tmp_path):
    # ffmpeg exits with success after its writes failed.
    ok(run(browser, {"action": "navigate", "url": server.url("/anim")}))
    with small_mount(tmp_path / "small", "size=4k") as small:
        ok(run(browser, {"action": "recording_start", "path": str(small / "full.webm")}))
        time.sleep(1)
        stopped = run(browser, {"action": "recording_stop"})
        assert not stopped["success"], stopped
        assert stopped["error"].startswith(("ffmpeg failed: ", "ffmpeg write failed: ", "Recording wrote no video: ")), \
            stopped
        assert "No space left on device" in stopped["error"] or stopped["error"].startswith("Recording wrote no video")


@pytest.mark.realtime
def test_a_recording_that_falls_behind_keeps_its_video_and_counts_the_dropped_frames(browser, server, tmp_path,
                                                                                      monkeypatch):
    # ffmpeg reads nothing for its first 0.6 s while the frames fill its pipe:
    # the ticks of that time are dropped, the rest is the video.
    real = shutil.which("ffmpeg")
    ok(run(browser, {"action": "navigate", "url": server.url("/noise")}))
    with_stub(monkeypatch, stub(tmp_path, f'[ "$1" = -version ] || sleep 0.6\nexec {real} "$@"\n'))
    video = tmp_path / "late.webm"
    ok(run(browser, {"action": "recording_start", "path": str(video)}))
    time.sleep(3)
    stopped = ok(run(browser, {"action": "recording_stop"}))
    assert stopped["droppedFrames"] > 0 and stopped["frames"] >= 2, stopped
    assert_plays_its_frames(video, stopped, 3.0)


# ffmpeg writes part of a video into the file it was given, then fails.
HALF_WRITTEN = ('[ "$1" = -version ] && exit 0\nfor a; do out=$a; done\nprintf partial > "${out#file:}"\n'
                'cat >/dev/null\necho "stub failure" >&2\nexit 1\n')


@pytest.mark.parametrize("body,error", [
    pytest.param(HALF_WRITTEN, "ffmpeg failed: stub failure", id="ffmpeg fails"),
    pytest.param(None, None, id="ffmpeg succeeds", marks=pytest.mark.realtime),
])
def test_the_video_takes_the_place_of_an_old_file_only_when_the_stop_succeeds(browser, server, tmp_path,
                                                                                monkeypatch, body, error):
    ok(run(browser, {"action": "navigate", "url": server.url("/anim")}))
    if body:
        (tmp_path / "bin").mkdir()
        with_stub(monkeypatch, stub(tmp_path / "bin", body))
    out = tmp_path / "out"
    out.mkdir()
    video = out / "v.webm"
    video.write_bytes(b"old video")
    ok(run(browser, {"action": "recording_start", "path": str(video)}))
    time.sleep(1)
    assert video.read_bytes() == b"old video"  # ffmpeg writes elsewhere meanwhile
    stopped = run(browser, {"action": "recording_stop"})
    assert [p.name for p in out.iterdir()] == ["v.webm"]
    if error:
        assert stopped.get("error") == error, stopped
        assert video.read_bytes() == b"old video"
    else:
        ok(stopped)
        assert video.stat().st_mode & 0o777 == 0o600
        decodes(video)


@pytest.mark.parametrize("action", ["recording_start", "recording_restart"])
def test_a_link_at_the_contact_sheet_path_is_refused_at_the_start_and_left_alone(browser, server, tmp_path, action):
    ok(run(browser, {"action": "navigate", "url": server.url("/anim")}))
    (tmp_path / "kept.txt").write_text("kept")
    sheet = tmp_path / "v.contact-sheet.png"
    sheet.symlink_to(tmp_path / "kept.txt")
    command = {"action": action, "path": str(tmp_path / "v.webm"), "contactSheet": True}
    assert_refused_at_the_start(browser, command, str(sheet), "symbolic link")
    assert (tmp_path / "kept.txt").read_text() == "kept"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["kept.txt", "v.contact-sheet.png"]


@pytest.mark.realtime
def test_a_contact_sheet_that_cannot_be_saved_at_the_stop_keeps_the_video(browser, server, tmp_path):
    ok(run(browser, {"action": "navigate", "url": server.url("/anim")}))
    (tmp_path / "kept.txt").write_text("kept")
    video = tmp_path / "v.webm"
    ok(run(browser, {"action": "recording_start", "path": str(video), "contactSheet": True}))
    time.sleep(1)
    (tmp_path / "v.contact-sheet.png").symlink_to(tmp_path / "kept.txt")
    stopped = ok(run(browser, {"action": "recording_stop"}))
    assert stopped["warning"] == "Failed to save contact sheet: symbolic link", stopped
    assert stopped["path"] == str(video) and stopped["contactSheetPath"] == str(tmp_path / "v.contact-sheet.png")
    assert_plays_its_frames(video, stopped, 1.0)
    assert (tmp_path / "kept.txt").read_text() == "kept"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["kept.txt", "v.contact-sheet.png", "v.webm"]
