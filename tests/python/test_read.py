"""read: a URL over HTTP without a browser, or the active tab's HTML, as
agent-friendly text. Against the local Chromium and pages on 127.0.0.1."""

import json

import pytest

import fixture_pages
from conftest import chromium_children, release, run
from page_fixtures import ok

PAGES = {
    "/tab": ("text/html", "<h2>T</h2><p>a &amp; b</p><script>x</script>"),
    "/docs/guide": ("text/html", "<h1>Guide</h1><p>html</p>"),
    "/docs/guide.md": ("text/markdown", "# Guide\n\nmarkdown"),
    "/llms-full.txt": ("text/markdown", "# Intro\nhello\n# API\ncalls"),
    # A documentation footer's references, list items that hold paragraphs and items whose link starts on
    # the next line.
    "/footer": ("text/html", "<h2>Steps</h2><ul>\n<li><p>First step</p></li>\n<li>\n  <p>Second &ndash; last</p>\n"
                             "  <p>More</p>\n</li>\n</ul><ul class=\"this-page-menu\">\n  <li><a href=\"bugs\">Report a Bug</a>"
                             "</li>\n  <li>\n    <a href=\"os.rst\"\n       rel=\"nofollow\">Show Source\n    </a>\n  </li>\n</ul>"
                             "<p>&copy; Copyright 2001&ndash;2024 &#8230; &eacute;t&eacute; &#x1F600; &notin; &amp;c&period;</p>"),
}


@pytest.fixture(scope="module")
def pages():
    server = fixture_pages.PageServer(PAGES)
    yield server
    server.close()


@pytest.fixture(scope="module")
def browser(native):
    b = native.NativeBrowser()
    yield b
    release(b)
    del b


def test_a_url_is_read_without_a_browser(native, pages):
    running = set(chromium_children())
    fresh = native.NativeBrowser()
    data = ok(run(fresh, {"action": "read", "url": pages.url("/docs/guide")}))
    assert data == {"content": "# Guide\n\nmarkdown", "contentType": "text/markdown",
                    "finalUrl": pages.url("/docs/guide.md"), "source": "path-markdown", "status": 200,
                    "truncated": False, "url": pages.url("/docs/guide")}
    assert set(chromium_children()) <= running
    # Without a URL and without a browser nothing is launched either.
    assert run(fresh, {"action": "read"})["error"] == "Browser not launched"
    assert set(chromium_children()) <= running
    del fresh


def test_the_active_tab_is_converted(browser, pages):
    ok(run(browser, {"action": "navigate", "url": pages.url("/tab")}))
    data = ok(run(browser, {"action": "read"}))
    assert data == {"content": "## T\n\na & b", "contentType": "text/html", "finalUrl": pages.url("/tab"),
                    "source": "active-tab-html", "truncated": False, "url": pages.url("/tab")}
    outline = ok(run(browser, {"action": "read", "outline": True}))
    assert outline["source"] == "active-tab-html-outline"
    assert outline["content"] == f"# Outline\n\nSource: {pages.url('/tab')}\n\n  - T"
    raw = ok(run(browser, {"action": "read", "raw": True}))
    assert raw["source"] == "active-tab-raw"
    assert "<script>x</script>" in raw["content"]
    # A number is no URL: the active tab is read.
    assert ok(run(browser, {"action": "read", "url": 5}))["source"] == "active-tab-html"


def test_references_and_list_paragraphs_read_alike_by_address_and_in_the_tab(browser, pages):
    expected = ("## Steps\n\n- First step\n\n- Second \u2013 last\n\nMore\n\n- Report a Bug\n\n- Show Source\n\n"
                "\u00a9 Copyright 2001\u20132024 \u2026 \u00e9t\u00e9 \U0001F600 \u2209 &c.")
    by_address = ok(run(browser, {"action": "read", "url": pages.url("/footer")}))
    assert by_address["content"] == expected
    ok(run(browser, {"action": "navigate", "url": pages.url("/footer")}))
    in_tab = ok(run(browser, {"action": "read"}))
    assert in_tab["source"] == "active-tab-html"
    assert in_tab["content"] == expected


def test_the_active_tab_url_is_fetched_for_llms(browser, pages):
    ok(run(browser, {"action": "navigate", "url": pages.url("/tab")}))
    data = ok(run(browser, {"action": "read", "llms": "full", "filter": "api"}))
    assert data["source"] == "llms-full"
    assert data["content"] == "# API\ncalls"
    assert data["url"] == pages.url("/tab")
    assert data["finalUrl"] == pages.url("/llms-full.txt")


def test_the_session_domain_filter_holds(native, pages):
    before = len(pages.seen("/docs/guide"))
    limited = native.NativeBrowser(json.dumps({"allowed_domains": "a.test"}))
    response = run(limited, {"action": "read", "url": pages.url("/docs/guide")})
    assert response["error"] == "Domain '127.0.0.1' is not in the allowed domains list"
    assert len(pages.seen("/docs/guide")) == before
    del limited
