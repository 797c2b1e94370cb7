"""Snapshot and URL diffs against the local Chromium: references renumbered by
a reload are no change, one added item is one addition, baselines from files
and text, and the snapshots of two local pages compared."""

import pytest

from conftest import launch_command, run
from fixture_pages import PageServer

LIST = """<!doctype html><title>List</title><h1>Items</h1>
<div id="items"><button>First</button><button>Second</button></div>
<a href="/other">Other</a>"""

OTHER = "<!doctype html><title>Other</title><h1>Other</h1><p>Plain text</p><button>Go</button>"


@pytest.fixture(scope="module")
def pages():
    server = PageServer({"/list": LIST, "/other": OTHER})
    yield server
    server.close()


def ok(response):
    assert response["success"], response
    return response["data"]


def error(response):
    assert not response["success"], response
    return response["error"]


def fresh_list(browser, pages):
    ok(run(browser, {"action": "navigate", "url": pages.url("/list")}))
    return ok(run(browser, {"action": "snapshot"}))["snapshot"]


def test_reload_renumbers_references_but_changes_nothing(browser, pages):
    baseline = fresh_list(browser, pages)
    ok(run(browser, {"action": "reload"}))
    data = ok(run(browser, {"action": "diff_snapshot", "baseline": baseline}))
    assert data["changed"] is False and data["diff"] == ""
    assert (data["additions"], data["removals"]) == (0, 0)
    assert data["unchanged"] == len(baseline.splitlines())
    # The diff's snapshot took the new document's references, numbered on.
    again = ok(run(browser, {"action": "snapshot"}))["snapshot"]
    assert again != baseline


def test_one_added_item_is_one_addition(browser, pages):
    baseline = fresh_list(browser, pages)
    ok(run(browser, {"action": "evaluate", "script":
                     "document.getElementById('items').insertAdjacentHTML('beforeend', '<button>Third</button>')"}))
    data = ok(run(browser, {"action": "diff_snapshot", "baseline": baseline}))
    assert data["changed"] is True
    assert (data["additions"], data["removals"]) == (1, 0), data
    added = [line for line in data["diff"].splitlines() if line.startswith("+") and not line.startswith("+++")]
    assert len(added) == 1 and "Third" in added[0], data["diff"]
    assert data["diff"].startswith("--- before\n+++ after\n@@ -")


def test_baseline_file_text_and_missing_file(browser, pages, tmp_path):
    baseline = fresh_list(browser, pages)
    saved = tmp_path / "baseline.txt"
    saved.write_text(baseline + "\n")  # one final line feed is not part of the baseline
    assert ok(run(browser, {"action": "diff_snapshot", "baseline": str(saved)}))["changed"] is False

    missing = str(tmp_path / "nowhere" / "baseline.txt")
    assert error(run(browser, {"action": "diff_snapshot", "baseline": missing})) == \
        f"Baseline file not found: {missing}"

    everything = ok(run(browser, {"action": "diff_snapshot"}))
    assert everything["removals"] == 0 and everything["unchanged"] == 0
    assert everything["additions"] == len(baseline.splitlines())


def test_one_line_baselines_of_text_and_of_paths(browser, pages, tmp_path):
    current = fresh_list(browser, pages)
    for text in ["version 1.2", "Total: 3.5", "release 2.0.10"]:
        data = ok(run(browser, {"action": "diff_snapshot", "baseline": text}))
        assert (data["removals"], data["additions"]) == (1, len(current.splitlines())), text
        assert f"-{text}\n" in data["diff"], data["diff"]
    for path in ["notes.txt", "shots/v2", str(tmp_path / "archive.7z")]:
        assert error(run(browser, {"action": "diff_snapshot", "baseline": path})) == f"Baseline file not found: {path}"


def test_failed_diff_snapshot_keeps_the_reference_table(browser, pages):
    baseline = fresh_list(browser, pages)
    refs = ok(run(browser, {"action": "snapshot"}))["refs"]
    assert error(run(browser, {"action": "diff_snapshot", "baseline": baseline, "selector": "#absent"}))
    # A snapshot after the failure removes nothing: the table held the last snapshot's references.
    after = ok(run(browser, {"action": "snapshot"}))
    assert after["removedRefs"] == [] and after["refs"] == refs


def test_diff_url_of_two_local_pages(browser, pages):
    first, second = pages.url("/list"), pages.url("/other")
    data = ok(run(browser, {"action": "diff_url", "url1": first, "url2": second}))
    assert (data["url1"], data["url2"]) == (first, second)
    assert 'heading "Items"' in data["snapshot1"] and 'heading "Other"' in data["snapshot2"]
    counts = data["diff"]
    assert counts["identical"] is False and counts["changed"] is True
    assert counts["additions"] > 0 and counts["deletions"] == counts["removals"] > 0
    assert "diff" not in counts
    assert ok(run(browser, {"action": "url"}))["url"] == second

    same = ok(run(browser, {"action": "diff_url", "url1": first, "url2": first}))["diff"]
    assert same["identical"] is True and (same["additions"], same["deletions"]) == (0, 0)


@pytest.mark.parametrize("keys, message", [
    ({"url2": "http://127.0.0.1/"}, "Missing 'url1' parameter"),
    ({"url1": "http://127.0.0.1/", "url2": 5}, "Missing 'url2' parameter"),
])
def test_diff_url_needs_both_addresses(browser, pages, keys, message):
    ok(run(browser, {"action": "navigate", "url": pages.url("/other")}))
    assert error(run(browser, {"action": "diff_url", **keys})) == message
    assert ok(run(browser, {"action": "url"}))["url"] == pages.url("/other")


def test_diff_url_keeps_to_the_allowed_domains(native, pages):
    browser = native.NativeBrowser()
    try:
        ok(run(browser, launch_command(allowedDomains=["127.0.0.1"])))
        ok(run(browser, {"action": "navigate", "url": pages.url("/list")}))
        outside = pages.url("/other", host="outside.test")
        for keys in ({"url1": pages.url("/other"), "url2": outside}, {"url1": outside, "url2": pages.url("/other")}):
            assert error(run(browser, {"action": "diff_url", **keys})) == \
                "Domain 'outside.test' is not in the allowed domains list"
        assert ok(run(browser, {"action": "url"}))["url"] == pages.url("/list")
    finally:
        del browser
