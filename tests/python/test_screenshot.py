"""Screenshots against the local Chromium: viewport, full page, element and
cross-site frame pictures, numbered annotations, change observation and the
pixel diff against a baseline file."""

import json
import os
import stat
import struct
import threading
import time
import zlib

import pytest

from conftest import CHROMIUM_ARGS, launch_command, run
from fixture_pages import PageServer

PLAIN = "<!doctype html><style>body{margin:0}</style>"

# Two halves of the viewport; the bottom one can be repainted.
HALVES = PLAIN + """<title>Halves</title>
<div style="height:50vh;background:#f00"></div><div id="bottom" style="height:50vh;background:#00f"></div>"""

# A white page with one 100 x 100 block and a box of known size.
BLOCK = PLAIN + """<title>Block</title>
<div id="block" style="position:absolute;left:40px;top:30px;width:100px;height:100px;background:#0c0"></div>
<div id="box" style="position:absolute;left:200px;top:150px;width:120px;height:70px;background:#123456"></div>"""

TALL = PLAIN + "<title>Tall</title><div style='height:3000px;background:#eee'></div>"

# A box far down the page, to be shot after scrolling to it.
LOW = PLAIN + """<title>Low</title><div style="height:2000px"></div>
<div id="low" style="width:100px;height:50px;background:#f00"></div><div style="height:2000px"></div>"""

BUTTONS = PLAIN + """<title>Buttons</title>
<button id="one" style="position:absolute;left:20px;top:40px;width:100px;height:30px">One</button>
<a id="two" href="#x" style="position:absolute;left:200px;top:100px;display:block;width:80px;height:20px">Two</a>
<input id="three" style="position:absolute;left:50px;top:300px;width:150px;height:24px">"""

GREEN = PLAIN + "<title>Green</title><div style='height:100vh;background:#0f0'></div>"

INSIDE = PLAIN + """<title>Inside</title>
<button style="position:absolute;left:30px;top:20px;width:90px;height:40px">Inside</button>"""


def framed(port):
    return PLAIN + f"""<title>Framed</title><div style="height:20px"></div>
<iframe id="f" src="http://b.test:{port}/green" style="position:absolute;left:50px;top:60px;width:200px;
height:100px;border:0"></iframe>"""


def framed_button(port):
    return PLAIN + f"""<title>Framed button</title>
<button style="position:absolute;left:10px;top:10px;width:60px;height:20px">Outside</button>
<iframe src="http://b.test:{port}/inside" style="position:absolute;left:100px;top:80px;width:300px;height:150px;
border:0"></iframe>"""


@pytest.fixture(scope="module")
def pages():
    server = PageServer({"/halves": HALVES, "/block": BLOCK, "/tall": TALL, "/buttons": BUTTONS, "/green": GREEN,
                         "/inside": INSIDE,
                         "/low": LOW})
    server.server.pages["/framed"] = framed(server.port)
    server.server.pages["/framed-button"] = framed_button(server.port)
    yield server
    server.close()


@pytest.fixture
def home(tmp_path, monkeypatch):
    """A home of its own: default pictures go below it."""
    monkeypatch.setenv("HOME", str(tmp_path))
    return tmp_path


def ok(response):
    assert response["success"], response
    return response["data"]


def evaluate(browser, script):
    return ok(run(browser, {"action": "evaluate", "script": script}))["result"]


def shoot(browser, **keys):
    return ok(run(browser, {"action": "screenshot", **keys}))


def png_image(path):
    """(width, height, pixel(x, y) -> (r, g, b, a)) of an 8-bit RGB or RGBA PNG."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, idat = 8, b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and colour in (2, 6) and interlace == 0
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    size = 4 if colour == 6 else 3
    raw, stride = zlib.decompress(idat), width * size
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - size] if i >= size else 0
            up, corner = previous[i], previous[i - size] if i >= size else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xff
            elif kind == 2:
                line[i] = (line[i] + up) & 0xff
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xff
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xff
        rows.append(bytes(line))
        previous = line

    def pixel(x, y):
        value = tuple(rows[y][x * size:(x + 1) * size])
        return value if size == 4 else value + (255,)
    return width, height, pixel


def near(colour, expected, tolerance=8):
    return all(abs(a - b) <= tolerance for a, b in zip(colour[:3], expected))


def viewport(browser):
    return evaluate(browser, "[innerWidth, innerHeight]")


def test_viewport_default_file_is_private_and_unique(browser, pages, home):
    ok(run(browser, {"action": "navigate", "url": pages.url("/halves")}))
    first = shoot(browser)
    second = shoot(browser)
    folder = home / ".corvane" / "tmp" / "screenshots"
    for data in (first, second):
        assert os.path.dirname(data["path"]) == str(folder), data
        assert os.path.basename(data["path"]).startswith("screenshot-") and data["path"].endswith(".png")
        assert data["origin"] == pages.url("/halves")
        assert data["frameId"] is None and isinstance(data["targetId"], str)
    assert first["path"] != second["path"]
    for level in (home / ".corvane", home / ".corvane" / "tmp", folder):
        assert stat.S_IMODE(os.lstat(level).st_mode) == 0o700, level
    width, height, pixel = png_image(first["path"])
    assert [width, height] == viewport(browser)
    assert near(pixel(5, 5), (255, 0, 0)) and near(pixel(5, height - 5), (0, 0, 255))

    # A planted link where the private folder should be is refused, not followed.
    elsewhere = home / "elsewhere"
    elsewhere.mkdir()
    (home / ".corvane" / "tmp" / "screenshots").rename(home / "moved")
    os.symlink(elsewhere, folder)
    refused = run(browser, {"action": "screenshot"})
    assert not refused["success"] and "symbolic link" in refused["error"], refused
    assert list(elsewhere.iterdir()) == []


def test_full_page_element_and_explicit_path(browser, pages, tmp_path):
    ok(run(browser, {"action": "navigate", "url": pages.url("/tall")}))
    full = shoot(browser, fullPage=True, path=str(tmp_path / "full.png"))
    assert full["path"] == str(tmp_path / "full.png")
    width, height, _ = png_image(full["path"])
    assert (width, height) == (viewport(browser)[0], 3000)
    # At two device pixels per CSS pixel the picture is the CSS page, doubled.
    ok(run(browser, {"action": "viewport", "width": 400, "height": 300, "deviceScaleFactor": 2}))
    sharp = shoot(browser, fullPage=True, path=str(tmp_path / "sharp.png"))
    assert png_image(sharp["path"])[:2] == (800, 6000)
    ok(run(browser, {"action": "viewport", "width": 800, "height": 600}))

    ok(run(browser, {"action": "navigate", "url": pages.url("/block")}))
    element = shoot(browser, selector="#box", screenshotDir=str(tmp_path / "made" / "here"))
    assert os.path.dirname(element["path"]) == str(tmp_path / "made" / "here")
    width, height, pixel = png_image(element["path"])
    assert (width, height) == (120, 70)
    assert all(near(pixel(x, y), (0x12, 0x34, 0x56)) for x, y in ((0, 0), (119, 69), (60, 35)))

    # Scrolled to: the clip is the element's place in the document.
    ok(run(browser, {"action": "navigate", "url": pages.url("/low")}))
    assert evaluate(browser, "document.getElementById('low').scrollIntoView(); scrollY") > 1000
    low = shoot(browser, selector="#low", path=str(tmp_path / "low.png"))
    width, height, pixel = png_image(low["path"])
    assert (width, height) == (100, 50) and near(pixel(50, 25), (255, 0, 0)), pixel(50, 25)

    jpeg = shoot(browser, format="jpeg", quality=50, path=str(tmp_path / "page.jpg"))
    assert open(jpeg["path"], "rb").read(3) == b"\xff\xd8\xff"
    missing = run(browser, {"action": "screenshot", "selector": "#nothing"})
    assert not missing["success"] and "#nothing" in missing["error"], missing
    nowhere = run(browser, {"action": "screenshot", "path": str(tmp_path / "absent" / "x.png")})
    assert nowhere["error"].startswith(f"Failed to save screenshot to {tmp_path / 'absent' / 'x.png'}: "), nowhere


def test_cross_site_frame_shot_matches_its_box(browser, pages, tmp_path):
    ok(run(browser, launch_command(args=CHROMIUM_ARGS + ["--site-per-process",
                                                        "--host-resolver-rules=MAP *.test 127.0.0.1"])))
    ok(run(browser, {"action": "navigate", "url": pages.url("/framed", host="a.test")}))
    refused = run(browser, {"action": "frame", "selector": "#f"})
    deadline = time.monotonic() + 10
    while not refused["success"] and time.monotonic() < deadline:
        time.sleep(0.1)
        refused = run(browser, {"action": "frame", "selector": "#f"})
    selected = ok(refused)
    shot = {}
    while time.monotonic() < deadline:
        shot = run(browser, {"action": "screenshot", "path": str(tmp_path / "frame.png")})
        if shot["success"] and near(png_image(shot["data"]["path"])[2](100, 50), (0, 255, 0)):
            break
        time.sleep(0.1)
    data = ok(shot)
    assert data["frameId"] == selected["frameId"]
    assert data["origin"] == pages.url("/green", host="b.test")
    width, height, pixel = png_image(data["path"])
    assert (width, height) == (200, 100)
    assert all(near(pixel(x, y), (0, 255, 0)) for x, y in ((0, 0), (199, 99), (100, 50)))

    # A selected frame is no page capture.
    full = run(browser, {"action": "screenshot", "fullPage": True, "annotate": True})
    assert full["error"] == "Frame screenshots capture the rendered frame rectangle. fullPage is a page capture option"
    annotated = run(browser, {"action": "screenshot", "annotate": True})
    assert annotated["error"] == "Annotated frame screenshots require selector-scoped page capture"
    ok(run(browser, {"action": "mainframe"}))

    # A box inside the out-of-process frame is placed in the page: the frame's
    # corner plus the element's place in the frame.
    ok(run(browser, {"action": "navigate", "url": pages.url("/framed-button", host="a.test")}))
    boxes = {}
    while time.monotonic() < deadline + 10 and "Inside" not in boxes:
        data = shoot(browser, annotate=True, path=str(tmp_path / "framed.png"))
        boxes = {a["name"]: a["box"] for a in data.get("annotations", []) if "name" in a}
        time.sleep(0.1)
    assert boxes == {"Outside": {"x": 10, "y": 10, "width": 60, "height": 20},
                     "Inside": {"x": 130, "y": 100, "width": 90, "height": 40}}, boxes
    ok(run(browser, {"action": "close"}))


def test_annotations_number_the_element_boxes_and_leave_nothing(browser, pages, tmp_path):
    ok(run(browser, {"action": "navigate", "url": pages.url("/buttons")}))
    data = shoot(browser, annotate=True, path=str(tmp_path / "annotated.png"))
    boxes = evaluate(browser, """JSON.stringify(['one', 'two', 'three'].map((id) => {
        const r = document.getElementById(id).getBoundingClientRect();
        return [r.x, r.y, r.width, r.height].map(Math.round); }))""")
    annotations = data["annotations"]
    assert [a["role"] for a in annotations] == ["button", "link", "textbox"], annotations
    assert [[a["box"][k] for k in ("x", "y", "width", "height")] for a in annotations] == json.loads(boxes)
    assert [a["number"] for a in annotations] == [int(a["ref"][1:]) for a in annotations]
    assert annotations[0]["name"] == "One" and annotations[1]["name"] == "Two" and "name" not in annotations[2]
    # The references are those of the fresh snapshot: they act on the same elements.
    assert ok(run(browser, {"action": "snapshot", "interactive": True}))["refs"][annotations[0]["ref"]]["name"] == "One"

    # The overlay was in the picture (the box border is red) and is gone now.
    _, _, pixel = png_image(data["path"])
    x, y = annotations[1]["box"]["x"] + 60, annotations[1]["box"]["y"]  # the top border of the link's box
    assert near(pixel(x, y), (255, 51, 51), 30), pixel(x, y)
    assert evaluate(browser, "document.getElementById('__corvane_annotations__') === null") is True

    # Scoped to an element: only what overlaps it, relative to its corner.
    scoped = shoot(browser, annotate=True, selector="#one", path=str(tmp_path / "scoped.png"))
    assert [(a["role"], a["box"]["x"], a["box"]["y"]) for a in scoped["annotations"]] == [("button", 0, 0)]


def test_if_changed_observes_the_page(browser, pages, home):
    ok(run(browser, {"action": "navigate", "url": pages.url("/halves")}))
    folder = home / ".corvane" / "tmp" / "screenshots"
    first = shoot(browser, ifChanged=True)
    assert (first["changed"], first["revision"], first["pixelChangeRatio"], first["threshold"]) == (True, 1, 1.0, 0.0)
    assert os.path.exists(first["path"])
    second = shoot(browser, ifChanged=True)
    assert (second["changed"], second["revision"], second["pixelChangeRatio"]) == (False, 2, 0.0)
    assert "path" not in second
    assert len(list(folder.iterdir())) == 1

    # Other options keep their own observation.
    assert shoot(browser, ifChanged=True, fullPage=True)["revision"] == 1

    evaluate(browser, "document.getElementById('bottom').style.background = '#0f0'; "
                      "new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)))")
    held = shoot(browser, ifChanged=True, threshold=0.9)
    assert held["changed"] is False and 0.45 < held["pixelChangeRatio"] < 0.55, held
    third = shoot(browser, ifChanged=True, threshold=0.25)
    assert third["changed"] is True and third["revision"] == 4 and 0.45 < third["pixelChangeRatio"] < 0.55, third
    assert os.path.exists(third["path"]) and len(list(folder.iterdir())) == 3


def test_pixel_diff_against_a_baseline(browser, pages, tmp_path):
    ok(run(browser, {"action": "navigate", "url": pages.url("/block")}))
    baseline = shoot(browser, path=str(tmp_path / "baseline.png"))["path"]
    output = tmp_path / "diff.png"
    same = ok(run(browser, {"action": "diff_screenshot", "baseline": baseline, "output": str(output)}))
    width, height, _ = png_image(baseline)
    assert same["match"] is True and same["differentPixels"] == 0 and same["mismatchPercentage"] == 0.0
    assert same["totalPixels"] == width * height
    assert same["diffPath"] is None and same["dimensionMismatch"] is None
    assert not output.exists()

    evaluate(browser, "document.getElementById('block').style.background = '#00f'; "
                      "new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)))")
    changed = ok(run(browser, {"action": "diff_screenshot", "baseline": baseline, "output": str(output)}))
    assert changed["match"] is False and changed["differentPixels"] == 10000, changed
    assert changed["mismatchPercentage"] == pytest.approx(10000 / (width * height) * 100)
    assert changed["diffPath"] == str(output)
    _, _, pixel = png_image(output)
    assert pixel(90, 80) == (255, 0, 0, 255) and pixel(5, 5) == (76, 76, 76, 255)

    element = ok(run(browser, {"action": "diff_screenshot", "baseline": baseline, "selector": "#block"}))
    assert element["dimensionMismatch"] == {"expected": {"width": width, "height": height},
                                            "actual": {"width": 100, "height": 100}}
    assert element["diffPath"] is None

    missing = run(browser, {"action": "diff_screenshot"})
    assert missing["error"] == "Missing 'baseline' parameter"
    absent = run(browser, {"action": "diff_screenshot", "baseline": str(tmp_path / "absent.png")})
    assert absent["error"].startswith("Failed to read baseline: "), absent
    (tmp_path / "text.png").write_text("not a picture")
    garbage = run(browser, {"action": "diff_screenshot", "baseline": str(tmp_path / "text.png")})
    assert garbage["error"] == "Failed to decode baseline image: Unsupported image format"


def test_an_element_below_the_fold_is_pictured(browser, pages, tmp_path):
    ok(run(browser, {"action": "navigate", "url": pages.url("/low")}))
    assert evaluate(browser, "scrollY") == 0
    low = shoot(browser, selector="#low", path=str(tmp_path / "low.png"))
    width, height, pixel = png_image(low["path"])
    assert (width, height) == (100, 50) and near(pixel(50, 25), (255, 0, 0)), pixel(50, 25)

    # The comparison pictures the element too, so a change shows.
    evaluate(browser, "scrollTo(0, 0); document.getElementById('low').style.background = '#00f'; "
                      "new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)))")
    changed = ok(run(browser, {"action": "diff_screenshot", "baseline": low["path"], "selector": "#low"}))
    assert changed["match"] is False and changed["differentPixels"] == 100 * 50, changed


def write_bounded(browser, command, fifo):
    """Runs the command in a thread; one stuck in the FIFO's open is let go by a reader."""
    answer = {}
    worker = threading.Thread(target=lambda: answer.update(run(browser, command)))
    worker.start()
    worker.join(10)
    if worker.is_alive():
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        while worker.is_alive():
            try:
                os.read(reader, 1 << 16)
            except BlockingIOError:
                pass
            worker.join(0.05)
        os.close(reader)
        return None
    return answer


@pytest.mark.parametrize("command,message", [
    ({"action": "screenshot", "selector": "#block"}, "Failed to save screenshot to {path}: {reason}"),
    ({"action": "pdf"}, "Failed to save PDF: {reason}"),
])
def test_output_paths_must_be_regular_files(browser, pages, tmp_path, command, message):
    ok(run(browser, {"action": "navigate", "url": pages.url("/block")}))
    fifo = tmp_path / "out.fifo"
    os.mkfifo(fifo)
    cases = [(str(fifo), "not a regular file"), ("/dev/null", "not a regular file"), (str(tmp_path), "Is a directory"),
             (str(tmp_path / "cut") + "\0.png", "path holds a NUL byte")]
    for path, reason in cases:
        answer = write_bounded(browser, {**command, "path": path}, fifo)
        assert answer is not None, f"{path} blocked the command"
        assert answer == {**answer, "success": False, "error": message.format(path=path, reason=reason)}, answer
    assert os.listdir(tmp_path) == ["out.fifo"]
    # The session goes on.
    assert evaluate(browser, "1 + 1") == 2
