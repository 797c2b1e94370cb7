"""Traces and CPU profiles against the local Chromium: one recording at a
time, the file's events counted in the answer, a profile whose samples
DevTools can read, default files in a private directory, write failures."""

import json
import os
import pathlib
import signal
import stat

import pytest

from conftest import alive, chromium_children, run, wait_until
from fixture_pages import PageServer
from page_fixtures import ok

BUSY = """<!doctype html><title>Busy</title><h1>Busy</h1>
<script>
function spin(ms) { const until = performance.now() + ms; let n = 0; while (performance.now() < until) n++; return n; }
</script>"""


@pytest.fixture(scope="module")
def pages():
    server = PageServer({"/busy": BUSY})
    yield server
    server.close()


def error(response):
    assert not response["success"], response
    return response["error"]


@pytest.fixture
def page(browser, pages):
    ok(run(browser, {"action": "navigate", "url": pages.url("/busy")}))
    return browser


def test_trace_file_holds_the_counted_events(page, tmp_path):
    assert ok(run(page, {"action": "trace_start"})) == {"started": True}
    assert error(run(page, {"action": "trace_start"})) == "Tracing already active"
    assert error(run(page, {"action": "profiler_start"})) == "Profiling/tracing already active"
    ok(run(page, {"action": "evaluate", "script": "spin(50)"}))
    target = tmp_path / "trace.json"
    data = ok(run(page, {"action": "trace_stop", "path": str(target)}))
    assert data["path"] == str(target) and "warning" not in data
    written = json.loads(target.read_text())
    assert list(written) == ["traceEvents"]
    assert data["eventCount"] == len(written["traceEvents"]) > 0
    assert all("ph" in event for event in written["traceEvents"])
    assert error(run(page, {"action": "trace_stop"})) == "No tracing in progress"


def test_profile_is_a_cpu_profile_devtools_reads(page, tmp_path):
    assert ok(run(page, {"action": "profiler_start"})) == {"started": True}
    assert error(run(page, {"action": "trace_start"})) == "Tracing already active"
    ok(run(page, {"action": "evaluate", "script": "spin(1000)"}))
    target = tmp_path / "profile.json"
    data = ok(run(page, {"action": "profiler_stop", "path": str(target)}))
    written = json.loads(target.read_text())
    assert sorted(written) == ["metadata", "traceEvents"]
    assert written["metadata"] == {"clock-domain": "MAC_MACH_ABSOLUTE_TIME"}
    events = written["traceEvents"]
    assert data["eventCount"] == len(events) and "warning" not in data

    # The sampled profile as DevTools assembles it: the "Profile" event's start,
    # then each "ProfileChunk" adds call-tree nodes, samples and their time deltas.
    starts = [e for e in events if e.get("name") == "Profile"]
    chunks = [e for e in events if e.get("name") == "ProfileChunk"]
    assert starts and chunks
    profile = {"nodes": [], "startTime": starts[0]["args"]["data"]["startTime"], "samples": [], "timeDeltas": []}
    for chunk in chunks:
        data = chunk["args"]["data"]
        profile["nodes"] += data.get("cpuProfile", {}).get("nodes", [])
        profile["samples"] += data.get("cpuProfile", {}).get("samples", [])
        profile["timeDeltas"] += data.get("timeDeltas", [])
    profile["endTime"] = profile["startTime"] + sum(profile["timeDeltas"])
    assert profile["samples"] and len(profile["samples"]) == len(profile["timeDeltas"])
    ids = {node["id"] for node in profile["nodes"]}
    assert set(profile["samples"]) <= ids
    assert all("callFrame" in node for node in profile["nodes"])
    assert any(node["callFrame"].get("functionName") == "spin" for node in profile["nodes"])
    assert profile["endTime"] > profile["startTime"]
    assert error(run(page, {"action": "profiler_stop"})) == "No profiling in progress"


def test_profile_categories_and_cross_stop(page, tmp_path):
    ok(run(page, {"action": "profiler_start", "categories": ["disabled-by-default-v8.cpu_profiler", 5, "v8"]}))
    target = tmp_path / "trace.json"
    # Either stop ends whatever is recorded; a trace file of batched events has no metadata.
    data = ok(run(page, {"action": "trace_stop", "path": str(target)}))
    written = json.loads(target.read_text())
    assert list(written) == ["traceEvents"] and data["eventCount"] == len(written["traceEvents"])
    assert ok(run(page, {"action": "trace_start"})) == {"started": True}
    ok(run(page, {"action": "trace_stop", "path": str(target)}))


@pytest.mark.parametrize("kind, directory, prefix", [
    ("trace", "traces", "trace-"),
    ("profiler", "profiles", "profile-"),
])
def test_default_files_go_to_a_private_directory(page, tmp_path, monkeypatch, kind, directory, prefix):
    monkeypatch.setenv("HOME", str(tmp_path))
    ok(run(page, {"action": f"{kind}_start"}))
    data = ok(run(page, {"action": f"{kind}_stop"}))
    folder = tmp_path / ".corvane" / "tmp" / directory
    assert os.path.dirname(data["path"]) == str(folder)
    name = os.path.basename(data["path"])
    assert name.startswith(prefix) and name.endswith(".json") and name[len(prefix):-5].isdigit()
    assert data["eventCount"] == len(json.loads(open(data["path"]).read())["traceEvents"])
    assert stat.S_IMODE(os.lstat(folder).st_mode) == 0o700
    assert stat.S_IMODE(os.lstat(data["path"]).st_mode) == 0o600


def browser_process(browser):
    """The Chromium of this engine among this process's: the one whose profile
    names the engine's DevTools port (other engines of the worker may run)."""
    port = ok(run(browser, {"action": "cdp_url"}))["cdpUrl"].split(":")[2].split("/")[0]
    for pid in chromium_children():
        args = pathlib.Path(f"/proc/{pid}/cmdline").read_bytes().decode().split("\0")
        profile = next(a.split("=", 1)[1] for a in args if a.startswith("--user-data-dir="))
        if (pathlib.Path(profile) / "DevToolsActivePort").read_text().split("\n")[0] == port:
            return pid
    raise AssertionError(f"no Chromium of this process listens on port {port}")


def kill_the_browser(browser):
    leader = browser_process(browser)
    os.killpg(leader, signal.SIGKILL)  # the browser leads its own process group
    assert wait_until(lambda: not alive(leader))


@pytest.mark.parametrize("kind", ["trace", "profiler"])
@pytest.mark.parametrize("end", [
    lambda browser: ok(run(browser, {"action": "close"})),
    kill_the_browser,
], ids=["closed", "killed"])
def test_recording_goes_with_its_browser(page, pages, tmp_path, kind, end):
    idle = {"trace": "No tracing in progress", "profiler": "No profiling in progress"}[kind]
    ok(run(page, {"action": f"{kind}_start"}))
    end(page)
    # The next command runs on a new browser, where nothing is recorded.
    assert error(run(page, {"action": f"{kind}_stop"})) == idle
    ok(run(page, {"action": "navigate", "url": pages.url("/busy")}))
    assert ok(run(page, {"action": f"{kind}_start"})) == {"started": True}
    target = tmp_path / "after.json"
    data = ok(run(page, {"action": f"{kind}_stop", "path": str(target)}))
    assert data["eventCount"] == len(json.loads(target.read_text())["traceEvents"]) > 0


def test_write_failure_ends_the_recording(page, tmp_path):
    ok(run(page, {"action": "trace_start"}))
    missing = tmp_path / "no-such-dir" / "trace.json"
    message = error(run(page, {"action": "trace_stop", "path": str(missing)}))
    assert message == f"Failed to write trace to {missing}: No such file or directory"
    # The recording is over: a new one starts.
    assert ok(run(page, {"action": "profiler_start"})) == {"started": True}
    message = error(run(page, {"action": "profiler_stop", "path": str(missing)}))
    assert message == f"Failed to write profile to {missing}: No such file or directory"
    assert error(run(page, {"action": "profiler_stop"})) == "No profiling in progress"
