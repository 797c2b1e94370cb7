"""The accessibility audit against the local Chromium: rules reported from the
top document and from a cross-site frame in its own renderer, the selector
and tag options, node lists cut to ten, and a page that meddles with
`window.axe`."""

import pytest

from conftest import CHROMIUM_ARGS, launch_command, release, run
from fixture_pages import PageServer

MISSING_ALT = '<img src="/none.png" width="10" height="10">'
EMPTY_BUTTON = "<button></button>"

PAGES = {
    "/bad": f"<!doctype html><html lang=en><title>Bad</title><main><h1>Bad</h1>{MISSING_ALT}{EMPTY_BUTTON}</main>",
    "/good": "<!doctype html><html lang=en><title>Good</title><main><h1>Good</h1><p>fine</p></main>",
    "/many": "<!doctype html><html lang=en><title>Many</title><main><h1>Many</h1>"
             + MISSING_ALT * 25 + "</main>",
    # Locks `window.axe`, counts every touch of it and reports when the page goes.
    "/locked": "<!doctype html><html lang=en><title>Locked</title><script>"
               "let touched = 0;"
               "Object.defineProperty(window, 'axe', {get() { touched++; return 'page'; }, configurable: false});"
               "addEventListener('pagehide', () => navigator.sendBeacon('/report',"
               " JSON.stringify({tag: 'locked', touched})));"
               "</script><main><h1>Locked</h1>" + MISSING_ALT + "</main>",
    "/inner": f"<!doctype html><html lang=en><title>Inner</title><main><h1>Inner</h1>{MISSING_ALT}</main>",
}


@pytest.fixture(scope="module")
def pages():
    server = PageServer(PAGES)
    server.server.pages["/outer"] = (
        "<!doctype html><html lang=en><title>Outer</title><main><h1>Outer</h1>"
        f'<iframe title="inner" src="{server.url("/inner", "b.test")}"></iframe></main>')
    yield server
    server.close()


@pytest.fixture(scope="module")
def browser(native):
    b = native.NativeBrowser()
    # The test flags map every host to loopback; b.test is another site than a.test.
    args = CHROMIUM_ARGS + ["--site-per-process"]
    launched = run(b, launch_command(args=args))
    assert launched["success"], launched
    yield b
    release(b)
    del b


def ok(response):
    assert response["success"], response
    return response["data"]


def rule(report, group, rule_id):
    found = [entry for entry in report[group] if entry["id"] == rule_id]
    return found[0] if found else None


def test_reports_missing_alt_text_and_empty_button(browser, pages):
    report = ok(run(browser, {"action": "a11y", "url": pages.url("/bad")}))
    assert report["axeVersion"] == "4.12.1"
    assert report["url"] == pages.url("/bad")
    assert set(report["counts"]) == {"violations", "incomplete", "passes", "inapplicable"}
    assert report["counts"]["violations"] == len(report["violations"])
    image = rule(report, "violations", "image-alt")
    button = rule(report, "violations", "button-name")
    assert image and button, [entry["id"] for entry in report["violations"]]
    assert image["nodeCount"] == 1 and image["nodes"][0]["target"] == ["img"]
    assert image["nodes"][0]["html"].startswith("<img")
    assert image["nodes"][0]["failureSummary"]
    assert image["impact"] == "critical"
    assert "wcag2a" in image["tags"] and image["helpUrl"].startswith("https://")
    assert set(image) == {"id", "impact", "help", "helpUrl", "tags", "nodeCount", "nodes"}

    clean = ok(run(browser, {"action": "a11y", "url": pages.url("/good")}))
    assert clean["violations"] == []


def test_cross_site_frame_is_audited(browser, pages):
    report = ok(run(browser, {"action": "a11y", "url": pages.url("/outer", "a.test")}))
    image = rule(report, "violations", "image-alt")
    assert image, report["violations"]
    # The node's path crosses the frame: the owner in the top document, then the image.
    assert image["nodes"][0]["target"] == ["iframe", "img"]
    assert report["url"] == pages.url("/outer", "a.test")


def test_selector_limits_the_top_document(browser, pages):
    ok(run(browser, {"action": "navigate", "url": pages.url("/bad")}))
    only_button = ok(run(browser, {"action": "a11y", "selector": "button"}))
    assert rule(only_button, "violations", "button-name")
    assert rule(only_button, "violations", "image-alt") is None

    for selector, error in (("#missing", "No element matches selector: #missing"),
                            ("[[[", "Invalid selector: [[[")):
        failed = run(browser, {"action": "a11y", "selector": selector})
        assert not failed["success"]
        assert failed["error"] == error


def test_tags_select_rules_and_odd_tag_values_select_all(browser, pages):
    ok(run(browser, {"action": "navigate", "url": pages.url("/bad")}))
    everything = ok(run(browser, {"action": "a11y"}))
    texts = ok(run(browser, {"action": "a11y", "tags": " cat.text-alternatives ,, "}))
    assert rule(texts, "violations", "image-alt")
    assert rule(texts, "violations", "button-name") is None
    for entry in texts["violations"] + texts["incomplete"]:
        assert "cat.text-alternatives" in entry["tags"], entry["id"]
    total = sum(everything["counts"].values())
    assert sum(texts["counts"].values()) < total
    for odd in (" , ,", ["wcag2a"]):
        unfiltered = ok(run(browser, {"action": "a11y", "tags": odd}))
        assert sum(unfiltered["counts"].values()) == total, odd


def test_nodes_are_cut_to_ten(browser, pages):
    report = ok(run(browser, {"action": "a11y", "url": pages.url("/many")}))
    image = rule(report, "violations", "image-alt")
    assert image["nodeCount"] == 25
    assert len(image["nodes"]) == 10


def test_a_locked_page_axe_property_does_not_reach_the_audit(browser, pages):
    report = ok(run(browser, {"action": "a11y", "url": pages.url("/locked")}))
    assert report["axeVersion"] == "4.12.1"
    assert rule(report, "violations", "image-alt")
    again = ok(run(browser, {"action": "a11y"}))
    assert again["counts"] == report["counts"]
    ok(run(browser, {"action": "navigate", "url": pages.url("/good")}))
    # The page's own property was never read nor written: the audit ran in another world.
    assert pages.wait_report(lambda r: r.get("tag") == "locked") == {"tag": "locked", "touched": 0}


def test_failed_navigation_fails_the_audit(browser, pages):
    failed = run(browser, {"action": "a11y", "url": "http://127.0.0.1:1/"})
    assert not failed["success"]
    assert "Navigation failed" in failed["error"] or "net::" in failed["error"], failed
