"""A small HTTP server on 127.0.0.1 for the page, wait and script tests: fixed
pages by path, a script and a stylesheet, and a resource that answers late;
the module-wide browser, the server and a fresh page as fixtures."""

import pytest

import fixture_pages
from conftest import release, run

PAGES = {
    "/page": ("text/html", "<title>Page</title><h1>Hello</h1><p id='p'>some text</p>"),
    "/frames": ("text/html", "<title>Top</title><p>top</p>"
                             "<iframe name='alpha' src='/child-a'></iframe>"
                             "<iframe id='b' src='/child-b?x=1'></iframe>"),
    "/child-a": ("text/html", "<title>A</title><p>in alpha</p><iframe name='inner' src='/child-c'></iframe>"),
    "/child-b": ("text/html", "<title>B</title><p>in beta</p>"),
    "/child-c": ("text/html", "<title>C</title><p>in inner</p>"),
    "/hang": ("text/html", "<title>Hang</title><img src='/late'>"),
    "/script.js": ("text/javascript", "window.fromUrl = 42;"),
    "/style.css": ("text/css", "body { color: rgb(1, 2, 3); }"),
}

LATE_SECONDS = 8


class PageServer(fixture_pages.PageServer):
    def __init__(self):
        super().__init__(PAGES, delays={"/late": LATE_SECONDS})

    def stop(self):
        self.close()


@pytest.fixture(scope="module")
def browser(native):
    """One browser for the module: each test opens its own page first."""
    b = native.NativeBrowser()
    yield b
    release(b)
    del b


@pytest.fixture(scope="module")
def pages():
    server = PageServer()
    yield server
    server.stop()


@pytest.fixture
def page(browser, pages):
    ok(run(browser, {"action": "navigate", "url": pages.url("/page")}))
    return browser


# Keys the response envelope adds to every data object.
ENVELOPE = {"lifecycle", "refGeneration", "targetId"}


def ok(response):
    """The data of a successful response without the envelope's own keys."""
    assert response["success"], response
    return {key: value for key, value in response["data"].items() if key not in ENVELOPE}
