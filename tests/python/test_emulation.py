"""Emulation against the local Chromium: viewport and device metrics, the
device table, user agent, time zone, locale, media features, geolocation and
permissions, as a probe page sees them; and which settings new tabs get
again from the session setup."""

import json

import pytest

from conftest import run
from fixture_pages import PageServer

# What the page sees, as its title.
PROBE = """<!doctype html><meta name="viewport" content="width=device-width"><title>probe</title><script>
document.title = JSON.stringify({
  w: innerWidth, h: innerHeight, dpr: devicePixelRatio, ua: navigator.userAgent,
  tz: Intl.DateTimeFormat().resolvedOptions().timeZone, lang: Intl.NumberFormat().resolvedOptions().locale,
  dark: matchMedia('(prefers-color-scheme: dark)').matches,
  reduce: matchMedia('(prefers-reduced-motion: reduce)').matches,
  contrast: matchMedia('(prefers-contrast: more)').matches,
  print: matchMedia('print').matches,
});
</script>"""

# Reports its position (or the failure) to the server.
WHERE = """<!doctype html><title>where</title><script>
const send = (body) => fetch('/report', {method: 'POST', body: JSON.stringify(body)});
navigator.geolocation.getCurrentPosition(
  (p) => send({tag: TAG, lat: p.coords.latitude, lon: p.coords.longitude, acc: p.coords.accuracy}),
  (e) => send({tag: TAG, error: e.code}));
</script>"""

PAGES = {"/probe": PROBE}


@pytest.fixture(scope="module")
def pages():
    server = PageServer(PAGES)
    for tag in ("first", "second"):
        server.server.pages[f"/where-{tag}"] = WHERE.replace("TAG", json.dumps(tag))
    yield server
    server.close()


def ok(response):
    assert response["success"], response
    return response["data"]


def failure(response):
    assert not response["success"], response
    return response["error"]


def probe(browser, pages):
    return json.loads(ok(run(browser, {"action": "navigate", "url": pages.url("/probe")}))["title"])


def probe_new_tab(browser, pages):
    return json.loads(ok(run(browser, {"action": "tab_new", "url": pages.url("/probe")}))["title"])


def applied(data, *keys):
    return tuple(data[k] for k in keys)


def test_viewport_values_and_defaults(launched, pages):
    cases = [
        ({}, (1280, 720, 1.0, False)),
        ({"width": 1024.5, "height": 600}, (1280, 600, 1.0, False)),
        ({"width": 800, "height": 500, "deviceScaleFactor": 2, "mobile": "yes"}, (800, 500, 2.0, False)),
        ({"width": 2 ** 63, "height": 400}, (1280, 400, 1.0, False)),
    ]
    for keys, expected in cases:
        data = ok(run(launched, {"action": "viewport", **keys}))
        assert applied(data, "width", "height", "deviceScaleFactor", "mobile") == expected, keys
        seen = probe(launched, pages)
        assert (seen["w"], seen["h"], seen["dpr"]) == expected[:3], keys


def test_devices_set_metrics_and_user_agent_and_new_tabs_keep_only_the_agent(launched, pages):
    pixel = ok(run(launched, {"action": "device", "name": "Pixel 7"}))
    assert applied(pixel, "device", "width", "height", "deviceScaleFactor", "mobile") == (
        "Pixel 7", 412, 915, 2.625, True)
    seen = probe(launched, pages)
    assert (seen["w"], seen["dpr"]) == (412, 2.625)
    assert "Android 13; Pixel 7" in seen["ua"]

    for name in ("IPHONE 15", "iPhone 15", "iphone15"):
        data = ok(run(launched, {"action": "device", "name": name}))
        assert applied(data, "device", "width", "height", "deviceScaleFactor") == (name, 393, 852, 3.0)
    seen = probe(launched, pages)
    assert (seen["w"], seen["h"], seen["dpr"]) == (393, 852, 3)
    assert "iPhone OS 17_0" in seen["ua"]

    fresh = probe_new_tab(launched, pages)
    assert fresh["ua"] == seen["ua"], "the user agent is replayed on a new tab"
    assert fresh["dpr"] == 1, "the device metrics are not"

    supported = "iPhone 15, iPhone 16, iPhone 16 Pro, iPhone 17, iPad, iPad Pro, Pixel 9, Galaxy S25"
    assert failure(run(launched, {"action": "device", "name": "iPhone15 "})) == (
        f"Unknown device: iPhone15 . Supported: {supported}")
    missing = "Missing 'name' parameter"
    assert failure(run(launched, {"action": "device", "name": 5, "device": "iPad"})) == missing
    assert failure(run(launched, {"action": "device"})) == missing
    ipad = ok(run(launched, {"action": "device", "device": "iPad Air"}))
    assert applied(ipad, "width", "height", "deviceScaleFactor") == (820, 1180, 2.0)


def test_time_zone_locale_and_media_are_replayed_on_new_tabs(launched, pages):
    # Values the browser refuses fail with its reply.
    for command, method in (({"timezoneId": "Mars/Olympus"}, "setTimezoneOverride"),
                            ({"locale": "!!bad"}, "setLocaleOverride")):
        action = "timezone" if "timezoneId" in command else "locale"
        refused = failure(run(launched, {"action": action, **command}))
        assert refused.startswith(f"CDP error (Emulation.{method}): "), refused

    assert ok(run(launched, {"action": "timezone", "timezone": "Europe/Berlin"}))["timezoneId"] == "Europe/Berlin"
    assert ok(run(launched, {"action": "locale", "locale": "de-DE"}))["locale"] == "de-DE"
    assert ok(run(launched, {"action": "set_media", "colorScheme": "dark", "media": "print"}))["set"] is True
    for seen in (probe(launched, pages), probe_new_tab(launched, pages)):
        assert (seen["tz"], seen["lang"], seen["dark"], seen["print"]) == ("Europe/Berlin", "de-DE", True, True)

    # A later media command replaces the whole record.
    ok(run(launched, {"action": "emulatemedia", "reducedMotion": "reduce"}))
    fresh = probe_new_tab(launched, pages)
    assert (fresh["reduce"], fresh["dark"], fresh["print"]) == (True, False, False)

    ok(run(launched, {"action": "set_media", "features": {"prefers-contrast": "more", "forced-colors": 1}}))
    assert probe(launched, pages)["contrast"] is True

    assert failure(run(launched, {"action": "timezone", "timezoneId": None, "timezone": "Asia/Tokyo"})) == (
        "Missing 'timezoneId' parameter")
    assert failure(run(launched, {"action": "locale"})) == "Missing 'locale' parameter"


def test_user_agent_and_its_alias(launched, pages):
    assert failure(run(launched, {"action": "user_agent"})) == "Missing 'userAgent' parameter"
    for action, agent in (("user_agent", "corvane-agent/1"), ("useragent", "corvane-agent/2")):
        assert ok(run(launched, {"action": action, "userAgent": agent}))["userAgent"] == agent
        assert probe(launched, pages)["ua"] == agent
        assert pages.seen("/probe")[-1]["User-Agent"] == agent
    assert probe_new_tab(launched, pages)["ua"] == "corvane-agent/2"


def test_geolocation_with_permission_reaches_pages_and_new_tabs(launched, pages):
    granted = ok(run(launched, {"action": "permissions", "permissions": ["geolocation", 7, "notifications"]}))
    assert granted["granted"] == ["geolocation", "notifications"]
    assert ok(run(launched, {"action": "permissions"}))["granted"] == []
    assert failure(run(launched, {"action": "permissions", "permissions": ["nope"]})) == (
        "CDP error (Browser.grantPermissions): Unknown permission type: nope")
    ok(run(launched, {"action": "permissions", "permissions": ["geolocation"]}))

    assert failure(run(launched, {"action": "geolocation", "longitude": 2})) == "Missing 'latitude' parameter"
    assert failure(run(launched, {"action": "geolocation", "latitude": "1"})) == "Missing 'latitude' parameter"
    assert failure(run(launched, {"action": "geolocation", "latitude": 1})) == "Missing 'longitude' parameter"
    data = ok(run(launched, {"action": "geolocation", "latitude": 48.5, "longitude": 2.25}))
    assert applied(data, "latitude", "longitude") == (48.5, 2.25)

    ok(run(launched, {"action": "navigate", "url": pages.url("/where-first")}))
    first = pages.wait_report(lambda r: r.get("tag") == "first")
    assert first == {"tag": "first", "lat": 48.5, "lon": 2.25, "acc": 1}, "accuracy 1 when none is given"

    ok(run(launched, {"action": "tab_new", "url": pages.url("/where-second")}))
    second = pages.wait_report(lambda r: r.get("tag") == "second")
    assert second == {"tag": "second", "lat": 48.5, "lon": 2.25, "acc": 1}
