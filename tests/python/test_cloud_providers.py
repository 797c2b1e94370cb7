"""The built-in cloud browser providers against local fakes of their services
(tests/support/cloud_fakes.py): a launch that creates a remote session, drives
its browser and releases it at close; every failure of a create; the
settings each service reads from the environment; AgentCore's signed
requests and upgrade, checked with botocore; credentials from an `aws` CLI."""

import json
import pathlib
import re
import socket
import sys
import time

import pytest

from conftest import run
from page_fixtures import ok, pages  # noqa: F401 (the module-wide page server)

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
from cloud_fakes import CloudFake  # noqa: E402

KEY = "k&y/1"
CREDENTIALS = ("AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", None)
CLOUD_ENV = [
    "BROWSERBASE_API_KEY", "CORVANE_BROWSERBASE_BASE_URL",
    "BROWSERLESS_API_KEY", "BROWSERLESS_API_URL", "BROWSERLESS_BROWSER_TYPE", "BROWSERLESS_TTL",
    "BROWSERLESS_STEALTH",
    "BROWSER_USE_API_KEY", "CORVANE_BROWSER_USE_CONNECT_URL",
    "KERNEL_API_KEY", "KERNEL_ENDPOINT", "KERNEL_HEADLESS", "KERNEL_STEALTH", "KERNEL_TIMEOUT_SECONDS",
    "KERNEL_PROFILE_NAME",
    "AGENTCORE_REGION", "AWS_REGION", "AWS_DEFAULT_REGION", "AGENTCORE_BROWSER_ID", "AGENTCORE_SESSION_TIMEOUT",
    "AGENTCORE_PROFILE_ID", "CORVANE_AGENTCORE_BASE_URL",
    "AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN", "AWS_PROFILE",
    "CORVANE_PROVIDER", "CORVANE_PLUGINS",
]
NAMES = {"browserbase": "Browserbase", "browserless": "Browserless", "kernel": "Kernel", "agentcore": "AgentCore"}


def fails(response):
    assert not response["success"], response
    return response["error"]


@pytest.fixture
def cloud(monkeypatch):
    """`cloud(service, **fake_options)`: a fake of the service with the
    environment pointing at it; every fake is shut down afterwards."""
    for name in CLOUD_ENV:
        monkeypatch.delenv(name, raising=False)
    fakes = []

    def start(service, credentials=CREDENTIALS, **options):
        fake = CloudFake(service, api_key=KEY, credentials=credentials if service == "agentcore" else None,
                         **options)
        fakes.append(fake)
        if service == "browserbase":
            monkeypatch.setenv("BROWSERBASE_API_KEY", KEY)
            monkeypatch.setenv("CORVANE_BROWSERBASE_BASE_URL", fake.url)
        elif service == "browserless":
            monkeypatch.setenv("BROWSERLESS_API_KEY", KEY)
            monkeypatch.setenv("BROWSERLESS_API_URL", fake.url + "//")
        elif service == "browser-use":
            monkeypatch.setenv("BROWSER_USE_API_KEY", KEY)
            monkeypatch.setenv("CORVANE_BROWSER_USE_CONNECT_URL", f"ws://127.0.0.1:{fake.port}/")
        elif service == "kernel":
            monkeypatch.setenv("KERNEL_API_KEY", KEY)
            monkeypatch.setenv("KERNEL_ENDPOINT", fake.url + "/")
        else:
            monkeypatch.setenv("CORVANE_AGENTCORE_BASE_URL", fake.url)
            monkeypatch.setenv("AWS_ACCESS_KEY_ID", credentials[0])
            monkeypatch.setenv("AWS_SECRET_ACCESS_KEY", credentials[1])
            if credentials[2] is not None:
                monkeypatch.setenv("AWS_SESSION_TOKEN", credentials[2])
        return fake

    start.env = monkeypatch
    yield start
    for fake in fakes:
        fake.close()


def launch(native, provider):
    browser = native.NativeBrowser()
    return browser, run(browser, {"action": "launch", "provider": provider})


@pytest.mark.parametrize("service", ["browserbase", "browserless", "browser-use", "kernel", "agentcore"])
def test_a_cloud_browser_is_created_driven_and_released(native, pages, cloud, service, capfd):
    fake = cloud(service)
    browser, launched = launch(native, service.upper())
    try:
        ok(launched)
        ok(run(browser, {"action": "navigate", "url": pages.url("/page")}))
        assert ok(run(browser, {"action": "title"}))["title"] == "Page"
        ok(run(browser, {"action": "close"}))
    finally:
        del browser

    creates, releases = fake.creates(), fake.releases()
    if service == "browser-use":
        assert creates == [] and releases == []
        assert [r["query"]["apiKey"] for r in fake.requests] == [[KEY]]  # the key arrives intact
        return
    assert len(creates) == 1 and len(releases) == 1, fake.requests
    create, release = creates[0], releases[0]
    session = next(iter(fake.browsers), None)
    assert session is None  # released: its Chromium was ended
    if service == "browserbase":
        assert (create["method"], create["path"], create["body"]) == ("POST", "/v1/sessions", "{}")
        assert create["headers"]["x-bb-api-key"] == KEY
        assert create["headers"]["content-type"] == "application/json"
        assert (release["method"], release["path"]) == ("POST", "/v1/sessions/br-1")
        assert release["headers"]["x-bb-api-key"] == KEY
        assert json.loads(release["body"]) == {"status": "REQUEST_RELEASE"}
    elif service == "browserless":
        assert (create["method"], create["path"], create["query"]) == ("POST", "/session", {"token": [KEY]})
        assert json.loads(create["body"]) == {"browser": "chromium", "stealth": True, "ttl": 300000}
        assert (release["method"], release["path"], release["body"]) == ("DELETE", "/session/br-1", "")
    elif service == "kernel":
        assert (create["method"], create["path"]) == ("POST", "/browsers")
        assert create["headers"]["authorization"] == f"Bearer {KEY}"
        assert json.loads(create["body"]) == {"headless": True, "stealth": False, "timeout_seconds": 300}
        assert (release["method"], release["path"]) == ("DELETE", "/browsers/ke-1")
        assert release["headers"]["authorization"] == f"Bearer {KEY}"
    else:
        assert (create["method"], create["path"]) == ("PUT", "/browsers/aws.browser.v1/sessions/start")
        body = json.loads(create["body"])
        assert re.fullmatch(r"corvane-[0-9a-f]{8}", body.pop("name"))
        assert body == {"sessionTimeoutSeconds": 3600}
        assert (release["method"], release["path"]) == ("PUT", "/browsers/aws.browser.v1/sessions/stop")
        assert json.loads(release["body"]) == {"sessionId": "ag-1"}
        assert fake.refused == [] and fake.relayed == 1
        live_view = ("https://us-east-1.console.aws.amazon.com/bedrock-agentcore/browser/aws.browser.v1/"
                     "session/ag-1#")
        assert launched["data"]["agentCoreSessionId"] == "ag-1"
        assert launched["data"]["agentCoreLiveViewUrl"] == live_view
        assert f"Session: ag-1\nLive View: {live_view}\n" in capfd.readouterr().err


FAILURES = [
    ("status", (401, "bad key"), "{} API error (401): bad key"),
    ("body", ("not json",), "Invalid {} response: "),
    ("cut", (), "Failed to read {} response: "),
]


@pytest.mark.parametrize("service", ["browserbase", "browserless", "kernel", "agentcore"])
@pytest.mark.parametrize("kind,args,expected", FAILURES)
def test_a_failed_create_names_the_service(native, cloud, service, kind, args, expected):
    fake = cloud(service)
    fake.fail_with(kind, *args)
    _, response = launch(native, service)
    error = fails(response)
    assert error.startswith(expected.format(NAMES[service])), error
    if kind == "status":
        assert error == expected.format(NAMES[service])
    assert KEY not in error and "k%26y" not in error


@pytest.mark.parametrize("service", ["browserbase", "browserless", "kernel", "agentcore"])
def test_a_service_that_is_down_fails_the_request(native, cloud, service):
    fake = cloud(service)
    fake.close()
    _, response = launch(native, service)
    error = fails(response)
    assert error.startswith(f"{NAMES[service]} request failed: "), error
    assert KEY not in error and "k%26y" not in error


MISSING = [
    # service, reply, error, release expected (path) after the failure
    ("browserbase", {"id": "s 1"}, "Browserbase response missing connectUrl", "/v1/sessions/s%201"),
    ("browserbase", {"id": 7, "connectUrl": 5}, "Browserbase response missing connectUrl", "/v1/sessions/7"),
    ("browserbase", [], "Browserbase response missing connectUrl", None),
    ("browserless", {"stop": "STOP"}, "Browserless response missing 'connect' URL", "/session/left"),
    ("browserless", {"connect": "ws://127.0.0.1:1/x"}, "Browserless response missing 'stop' URL", None),
    ("kernel", {"id": 7}, "Kernel response missing cdp_ws_url, connectUrl, connect_url, cdpUrl, or cdp_url",
     "/browsers/7"),
    ("kernel", {"session_id": "a/b", "cdp_ws_url": None, "connectUrl": "wss://x"},
     "Kernel response missing cdp_ws_url, connectUrl, connect_url, cdpUrl, or cdp_url", "/browsers/a%2Fb"),
    ("kernel", {}, "Kernel response missing cdp_ws_url, connectUrl, connect_url, cdpUrl, or cdp_url", None),
    ("agentcore", {"sessionId": 5}, "AgentCore response missing sessionId", None),
    ("agentcore", {"browserIdentifier": "b"}, "AgentCore response missing sessionId", None),
]


@pytest.mark.parametrize("service,reply,expected,release", MISSING)
def test_a_reply_without_a_key_fails_and_releases_what_was_created(native, cloud, service, reply, expected,
                                                                   release):
    fake = cloud(service)
    if reply == {"stop": "STOP"}:
        reply = {"stop": f"{fake.url}/session/left"}
    fake.fail_with("json", reply)
    _, response = launch(native, service)
    assert fails(response) == expected
    releases = fake.releases()
    if release is None:
        assert [r for r in fake.requests if r["kind"] != "create"] == []
    else:
        assert [r["path"] for r in releases] == [release]  # the target as sent


def test_a_kernel_reply_with_a_numeric_id_and_an_alternative_url_key(native, cloud):
    fake = cloud("kernel")
    fake.fail_with("json", {"id": 7, "cdpUrl": "ws://127.0.0.1:1/devtools/browser/x"})
    _, response = launch(native, "kernel")
    fails(response)  # nothing listens at that address: the connection fails and the session is released
    assert [(r["method"], r["path"]) for r in fake.releases()] == [("DELETE", "/browsers/7")]


BROWSERLESS_SETTINGS = [
    ({}, {"browser": "chromium", "stealth": True, "ttl": 300000}),
    ({"BROWSERLESS_TTL": "+5", "BROWSERLESS_STEALTH": "TRUE", "BROWSERLESS_BROWSER_TYPE": "chrome"},
     {"browser": "chrome", "stealth": True, "ttl": 5}),
    ({"BROWSERLESS_TTL": "-5", "BROWSERLESS_STEALTH": "yes"}, {"browser": "chromium", "stealth": False, "ttl": 300000}),
    ({"BROWSERLESS_TTL": "5s"}, {"browser": "chromium", "stealth": True, "ttl": 300000}),
    ({"BROWSERLESS_TTL": ""}, {"browser": "chromium", "stealth": True, "ttl": 300000}),
    ({"BROWSERLESS_TTL": "18446744073709551616"}, {"browser": "chromium", "stealth": True, "ttl": 300000}),
]
KERNEL_SETTINGS = [
    ({}, {"headless": True, "stealth": False, "timeout_seconds": 300}),
    ({"KERNEL_HEADLESS": "TRUE", "KERNEL_STEALTH": "1", "KERNEL_TIMEOUT_SECONDS": "+60", "KERNEL_PROFILE_NAME": "p"},
     {"headless": True, "stealth": True, "timeout_seconds": 60, "profile": "p"}),
    ({"KERNEL_HEADLESS": "yes", "KERNEL_TIMEOUT_SECONDS": "x", "KERNEL_PROFILE_NAME": ""},
     {"headless": False, "stealth": False, "timeout_seconds": 300}),
]


@pytest.mark.parametrize("service,settings,body", [("browserless", *c) for c in BROWSERLESS_SETTINGS]
                         + [("kernel", *c) for c in KERNEL_SETTINGS])
def test_the_create_body_follows_the_environment(native, cloud, service, settings, body):
    fake = cloud(service)
    for name, value in settings.items():
        cloud.env.setenv(name, value)
    fake.fail_with("json", {})
    fails(launch(native, service)[1])
    (create,) = fake.creates()
    assert json.loads(create["body"]) == body
    assert create["path"] == ("/session" if service == "browserless" else "/browsers")  # one "/" before it


def test_an_unsupported_browserless_browser_type_sends_nothing(native, cloud):
    fake = cloud("browserless")
    cloud.env.setenv("BROWSERLESS_BROWSER_TYPE", "Chrome")
    assert fails(launch(native, "browserless")[1]) == \
        'BROWSERLESS_BROWSER_TYPE "Chrome" is not supported. Only chromium, chrome are allowed.'
    assert fake.requests == []


def test_kernel_without_a_key_creates_unauthenticated_and_releases_nothing(native, cloud):
    fake = cloud("kernel")
    cloud.env.delenv("KERNEL_API_KEY")
    fake.fail_with("json", {"session_id": "k1"})
    fails(launch(native, "kernel")[1])
    (create,) = fake.creates()
    assert "authorization" not in create["headers"]
    assert fake.releases() == []


@pytest.mark.parametrize("variable,message", [
    ("BROWSERBASE_API_KEY", "BROWSERBASE_API_KEY environment variable is not set"),
    ("BROWSERLESS_API_KEY", "BROWSERLESS_API_KEY environment variable is not set"),
    ("BROWSER_USE_API_KEY", "BROWSER_USE_API_KEY environment variable is not set"),
])
def test_a_missing_key_is_named(native, cloud, variable, message):
    cloud("kernel")  # clears the environment
    provider = {"BROWSERBASE_API_KEY": "browserbase", "BROWSERLESS_API_KEY": "BrowserLess",
                "BROWSER_USE_API_KEY": "BrowserUse"}[variable]
    assert fails(launch(native, provider)[1]) == message


AGENTCORE_SETTINGS = [
    # environment, region signed, browser id in the paths, body beyond the name
    ({"AWS_REGION": "eu-west-1"}, "eu-west-1", "aws.browser.v1", {"sessionTimeoutSeconds": 3600}),
    ({"AGENTCORE_REGION": "", "AWS_REGION": "eu-west-1", "AGENTCORE_SESSION_TIMEOUT": "abc",
      "AGENTCORE_PROFILE_ID": ""}, "", "aws.browser.v1", {"sessionTimeoutSeconds": 3600}),
    ({"AWS_DEFAULT_REGION": "ap-south-1", "AGENTCORE_SESSION_TIMEOUT": "+90", "AGENTCORE_PROFILE_ID": "p1"},
     "ap-south-1", "aws.browser.v1", {"sessionTimeoutSeconds": 90, "profileConfiguration": {"profileIdentifier": "p1"}}),
    ({"AGENTCORE_BROWSER_ID": "a/b"}, "us-east-1", "a%2Fb", {"sessionTimeoutSeconds": 3600}),
]


@pytest.mark.parametrize("settings,region,browser_id,body", AGENTCORE_SETTINGS)
def test_agentcore_reads_its_environment(native, cloud, settings, region, browser_id, body):
    fake = cloud("agentcore", region=region)
    for name, value in settings.items():
        cloud.env.setenv(name, value)
    fake.fail_with("json", {"sessionTimeoutSeconds": 1})
    assert fails(launch(native, "agentcore")[1]) == "AgentCore response missing sessionId"
    (create,) = fake.creates()
    assert fake.refused == []  # signed for that region
    assert f"/{region}/bedrock-agentcore/aws4_request" in create["headers"]["authorization"]
    assert create["path"] == f"/browsers/{browser_id}/sessions/start"
    sent = json.loads(create["body"])
    sent.pop("name")
    assert sent == body


@pytest.mark.parametrize("token", [None, "FwoGZXIvYXdzEJr//token+/="])
def test_agentcore_signs_every_request_and_the_upgrade(native, pages, cloud, token, capfd):
    fake = cloud("agentcore", credentials=(*CREDENTIALS[:2], token), region="eu-west-1")
    cloud.env.setenv("AWS_REGION", "eu-west-1")
    cloud.env.setenv("AGENTCORE_BROWSER_ID", "a/b")
    browser, launched = launch(native, "agentcore")
    try:
        ok(launched)
        ok(run(browser, {"action": "navigate", "url": pages.url("/page")}))
        assert ok(run(browser, {"action": "title"}))["title"] == "Page"
        (upgrade,) = [r for r in fake.requests if r["kind"] == "upgrade"]
        assert upgrade["path"] == "/browser-streams/a/b/sessions/ag-1/automation"
        assert ("x-amz-security-token" in upgrade["headers"]) == (token is not None)
        # the relay refuses an upgrade that is not signed, or signed for another request
        assert _upgrade_status(fake, upgrade["path"], {}) == 401
        forged = dict(upgrade["headers"])
        forged["x-amz-date"] = "20200101T000000Z"
        assert _upgrade_status(fake, upgrade["path"], forged) == 401
        ok(run(browser, {"action": "close"}))
    finally:
        del browser
    assert [r["path"] for r in fake.releases()] == ["/browsers/a%2Fb/sessions/stop"]
    assert len(fake.refused) == 2 and fake.relayed == 1
    assert "Session: ag-1\n" in capfd.readouterr().err


def _upgrade_status(fake, path, headers):
    lines = [f"GET {path} HTTP/1.1", f"Host: 127.0.0.1:{fake.port}", "Upgrade: websocket", "Connection: Upgrade",
             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==", "Sec-WebSocket-Version: 13"]
    lines += [f"{k}: {v}" for k, v in headers.items()
              if k in ("host", "x-amz-date", "authorization", "x-amz-security-token", "content-type")]
    with socket.create_connection(("127.0.0.1", fake.port), timeout=10) as conn:
        conn.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        return int(conn.recv(4096).split(b" ", 2)[1])


def test_agentcore_refuses_a_wrong_signature(native, cloud):
    fake = cloud("agentcore")
    cloud.env.setenv("AWS_SECRET_ACCESS_KEY", "another secret")
    error = fails(launch(native, "agentcore")[1])
    assert error.startswith("AgentCore API error (403): "), error
    assert len(fake.refused) == 1 and fake.browsers == {}


def test_agentcore_takes_credentials_from_the_aws_cli(native, pages, cloud, tmp_path):
    fake = cloud("agentcore", credentials=(*CREDENTIALS[:2], "T0k"))
    for name in ("AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN"):
        cloud.env.delenv(name, raising=False)
    cli = tmp_path / "aws"
    cli.write_text("#!/bin/sh\necho \"$@\" >> \"$0.args\"\n"
                   f"printf 'export AWS_ACCESS_KEY_ID={CREDENTIALS[0]}\\r\\n"
                   f"export AWS_SECRET_ACCESS_KEY={CREDENTIALS[1]}\\r\\nexport AWS_SESSION_TOKEN=T0k\\r\\n'\n")
    cli.chmod(0o700)
    cloud.env.setenv("PATH", f"{tmp_path}:/usr/bin:/bin")
    cloud.env.setenv("AWS_PROFILE", "dev")
    browser, launched = launch(native, "agentcore")
    try:
        ok(launched)
        ok(run(browser, {"action": "close"}))
    finally:
        del browser
    assert fake.refused == [] and len(fake.releases()) == 1
    calls = (tmp_path / "aws.args").read_text().splitlines()
    assert set(calls) == {"configure export-credentials --format env --profile dev"}


def test_agentcore_reports_a_failing_aws_cli(native, cloud, tmp_path):
    fake = cloud("agentcore")
    cloud.env.delenv("AWS_SECRET_ACCESS_KEY")
    cli = tmp_path / "aws"
    cli.write_text("#!/bin/sh\necho 'The SSO session has expired' >&2\nexit 255\n")
    cli.chmod(0o700)
    cloud.env.setenv("PATH", f"{tmp_path}:/usr/bin:/bin")
    assert fails(launch(native, "agentcore")[1]) == \
        "AWS CLI failed: The SSO session has expired. Run 'aws sso login' or set credentials"
    assert fake.requests == []


def test_a_release_that_never_answers_does_not_hold_up_close(native, cloud):
    fake = cloud("browserbase")
    browser, launched = launch(native, "browserbase")
    try:
        ok(launched)
        fake.server.shutdown()  # the port stays open, but nothing answers any more
        started = time.monotonic()
        ok(run(browser, {"action": "close"}))
        assert time.monotonic() - started < 30
    finally:
        del browser


def test_a_failed_browser_use_connection_does_not_show_the_key(native, cloud):
    cloud("browser-use")
    cloud.env.setenv("CORVANE_BROWSER_USE_CONNECT_URL", "ws://127.0.0.1:9/")  # nothing listens there
    error = fails(launch(native, "browser-use")[1])
    assert KEY not in error and "k%26y" not in error and "apiKey" not in error, error
