"""The web storage commands against Chromium: both areas, texts that need
quoting, the other area untouched, the refusals, and storage that throws."""

import pytest

from conftest import run
from page_fixtures import browser, ok, page, pages  # noqa: F401 (fixtures)

KEY = 'k"\n'
VALUE = "</script>'"


def fails(response):
    assert not response["success"], response
    return response["error"]


@pytest.mark.parametrize("area, other", [("local", "session"), ("session", "local")])
def test_round_trip_leaves_the_other_area_alone(page, area, other):  # noqa: F811
    for kind in (area, other):
        ok(run(page, {"action": "storage_clear", "type": kind}))
    assert ok(run(page, {"action": "storage_set", "type": area, "key": KEY, "value": VALUE})) == {"set": True}
    assert ok(run(page, {"action": "storage_get", "type": area, "key": KEY})) == {"key": KEY, "value": VALUE}
    ok(run(page, {"action": "storage_set", "type": area, "key": "a", "value": "1"}))
    assert ok(run(page, {"action": "storage_get", "type": area})) == {"data": {"a": "1", KEY: VALUE}}
    assert ok(run(page, {"action": "storage_get", "type": other, "key": KEY})) == {"key": KEY, "value": None}
    ok(run(page, {"action": "storage_set", "type": other, "key": "o", "value": "2"}))
    assert ok(run(page, {"action": "storage_clear", "type": area})) == {"cleared": True}
    assert ok(run(page, {"action": "storage_get", "type": area})) == {"data": {}}
    assert ok(run(page, {"action": "storage_get", "type": other})) == {"data": {"o": "2"}}


@pytest.mark.parametrize("type_value", ["local", "Session", "sessionStorage", 5, None])
def test_only_session_picks_session_storage(page, type_value):  # noqa: F811
    ok(run(page, {"action": "storage_clear"}))
    command = {"action": "storage_set", "key": "t", "value": "local"}
    if type_value is not None:
        command["type"] = type_value
    ok(run(page, command))
    assert ok(run(page, {"action": "storage_get", "key": "t"}))["value"] == "local"
    assert ok(run(page, {"action": "storage_get", "key": 5})) == {"data": {"t": "local"}}


@pytest.mark.parametrize("command, error", [
    ({}, "Missing 'key' parameter"),
    ({"value": "v"}, "Missing 'key' parameter"),
    ({"key": "k"}, "Missing 'value' parameter"),
    ({"key": "k", "value": 5}, "Missing 'value' parameter"),
])
def test_set_refusals(page, command, error):  # noqa: F811
    assert fails(run(page, {"action": "storage_set", **command})) == error


@pytest.mark.parametrize("command", [
    {"action": "storage_get", "key": "k"},
    {"action": "storage_get"},
    {"action": "storage_set", "key": "k", "value": "v"},
    {"action": "storage_clear", "type": "session"},
])
def test_storage_that_throws_is_a_storage_error(browser, command):  # noqa: F811
    ok(run(browser, {"action": "navigate", "url": "data:text/html,<p>no storage</p>"}))
    # What the page threw, not the protocol's bare "Uncaught", nor its stack.
    error = fails(run(browser, command))
    assert error.startswith("Storage error: SecurityError: Failed to read the ")
    assert "\n" not in error and "    at " not in error
