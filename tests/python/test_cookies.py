"""The cookie commands against Chromium: set from keys or a list, read with
sorted keys (no sameSite the browser did not give), restricted by URL, and
cleared."""

import pytest

from conftest import release, run
from page_fixtures import ok, pages  # noqa: F401 (fixture)


@pytest.fixture(scope="module")
def browser(native):
    b = native.NativeBrowser()
    yield b
    release(b)
    del b


@pytest.fixture
def page(browser, pages):  # noqa: F811
    ok(run(browser, {"action": "cookies_clear"}))
    ok(run(browser, {"action": "navigate", "url": pages.url("/page", host="a.test")}))
    return browser


def cookies(browser, **extra):
    return ok(run(browser, {"action": "cookies_get", **extra}))["cookies"]


COOKIE_KEYS = ["domain", "expires", "httpOnly", "name", "path", "secure", "session", "size", "value"]


def test_set_answers_set_and_get_lists_the_record(page):
    assert ok(run(page, {"action": "cookies_set", "name": "sid", "value": "v1"})) == {"set": True}
    (cookie,) = cookies(page)
    assert list(cookie) == COOKIE_KEYS  # sorted, no sameSite the browser did not report
    assert (cookie["name"], cookie["value"], cookie["domain"], cookie["path"]) == ("sid", "v1", "a.test", "/")
    assert cookie["session"] is True and cookie["expires"] == -1.0


@pytest.mark.parametrize("command, expected", [
    ({"name": "lax", "value": "1", "sameSite": "Lax", "expires": None}, ("lax", "a.test", "Lax")),
    ({"name": "dom", "value": "2", "domain": "b.test", "path": "/x"}, ("dom", "b.test", None)),
    ({"cookies": [{"name": "listed", "value": "3", "url": "http://c.test/"}], "name": "ignored"}, ("listed", "c.test", None)),
    ({"cookies": {"name": "object"}, "name": "top", "value": "4"}, ("top", "a.test", None)),
])
def test_set_builds_the_cookie_from_keys_or_the_list(page, command, expected):
    ok(run(page, {"action": "cookies_set", **command}))
    everywhere = [f"http://{host}/x" for host in ("a.test", "b.test", "c.test")]
    (cookie,) = cookies(page, urls=everywhere)
    assert (cookie["name"], cookie["domain"], cookie.get("sameSite")) == expected


def test_urls_restrict_and_clear_empties(page, pages):  # noqa: F811
    ok(run(page, {"action": "cookies_set", "cookies": [
        {"name": "a", "value": "1", "url": pages.url("/", host="a.test")},
        {"name": "b", "value": "2", "url": pages.url("/", host="b.test")}]}))
    both = [pages.url("/page", host="a.test"), pages.url("/page", host="b.test")]
    assert sorted(c["name"] for c in cookies(page, urls=both)) == ["a", "b"]
    only_b = cookies(page, urls=[pages.url("/page", host="b.test"), 5])
    assert [c["name"] for c in only_b] == ["b"]
    # Without a list of texts the browser answers for the page's own address.
    for urls in ("not a list", [], [5]):
        assert [c["name"] for c in cookies(page, urls=urls)] == ["a"]
    assert ok(run(page, {"action": "cookies_clear"})) == {"cleared": True}
    assert cookies(page, urls=both) == []


def test_a_refused_cookie_is_the_commands_error(page):
    response = run(page, {"action": "cookies_set", "cookies": [{"name": "x", "value": "1"}, 5]})
    assert not response["success"]
    assert response["error"].startswith("CDP error (Network.setCookies): "), response
