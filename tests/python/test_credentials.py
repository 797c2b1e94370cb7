"""The credential vault's commands and the login command against real
Chromium, each test with its own temporary HOME: profiles saved, shown, listed
and deleted without a password ever coming back, and a login form filled and
submitted from a stored profile."""

import json
import os
import pathlib
import stat
import sys
import textwrap
import time

import pytest

import fixture_pages
from conftest import run
from page_fixtures import browser, ok  # noqa: F401 (the module-wide browser)

PASSWORD = "pw-Secret-42"
KEY = "0123456789abcdef" * 4
OTHER_KEY = "fedcba9876543210" * 4

LOGIN_PAGE = """<title>Login</title>
<form method="post" action="/welcome">
  <input type="email" name="email" id="email">
  <input type="password" name="pass" id="pass">
  <button type="submit">Sign in</button>
</form>"""

PAGES = {
    "/login": LOGIN_PAGE,
    "/welcome": "<title>Welcome</title><p>in</p>",
    # The server shows the form again (a wrong password), the form does not
    # submit, and a page that takes the login in place.
    "/retry": LOGIN_PAGE.replace('action="/welcome"', 'action="/retry"'),
    "/stay": LOGIN_PAGE.replace("<form ", '<form onsubmit="event.preventDefault()" '),
    "/inplace": LOGIN_PAGE.replace("<form ", '<form onsubmit="event.preventDefault(); this.remove()" '),
}


@pytest.fixture(scope="module")
def pages():
    server = fixture_pages.PageServer(PAGES)
    yield server
    server.close()


@pytest.fixture
def home(tmp_path, monkeypatch):
    monkeypatch.setenv("HOME", str(tmp_path))
    monkeypatch.delenv("CORVANE_ENCRYPTION_KEY", raising=False)
    return tmp_path


def fails(response):
    assert not response["success"], response
    return response["error"]


def no_password_in(*responses):
    for response in responses:
        assert PASSWORD not in json.dumps(response)


def save(browser, name="site", **extra):
    command = {"action": "auth_save", "name": name, "url": "https://example.test/login", "username": "ada",
               "password": PASSWORD}
    command.update(extra)
    response = run(browser, command)
    no_password_in(response)
    return response


def test_the_first_save_makes_the_key_file_and_says_so_once(native, home, capfd):
    browser = native.NativeBrowser()
    assert ok(save(browser)) == {"saved": "site"}
    err = capfd.readouterr().err
    key_file = home / ".corvane" / ".encryption-key"
    assert err.count("[corvane] Auto-generated encryption key at") == 1
    assert f"at {key_file} -- back up this file or set CORVANE_ENCRYPTION_KEY" in err
    text = key_file.read_bytes()
    assert len(text) == 65 and text.endswith(b"\n") and all(c in b"0123456789abcdef" for c in text[:64])
    assert stat.S_IMODE(key_file.stat().st_mode) == 0o600
    for folder in (home / ".corvane", home / ".corvane" / "auth"):
        assert stat.S_IMODE(folder.stat().st_mode) == 0o700

    profile_file = home / ".corvane" / "auth" / "site.json"
    payload = json.loads(profile_file.read_text())
    assert list(payload) == ["authTag", "data", "encrypted", "iv", "version"]
    assert len(payload["iv"]) == 16 and len(payload["authTag"]) == 24
    assert stat.S_IMODE(profile_file.stat().st_mode) == 0o600
    assert PASSWORD not in profile_file.read_text()

    ok(save(browser))
    assert "Auto-generated" not in capfd.readouterr().err
    assert key_file.read_bytes() == text
    # None of the vault's commands starts a browser.
    assert not ok(run(browser, {"action": "session_info"}))["browserLaunched"]


@pytest.mark.parametrize("command,error", [
    ({"action": "auth_save", "name": "n", "username": "u"}, "Missing 'url'"),
    ({"action": "auth_save", "name": 42, "url": "u", "username": "u", "password": "p"}, "Missing 'name'"),
    ({"action": "auth_save", "name": "n", "url": "u", "username": "u"}, "Missing 'password'"),
    ({"action": "credentials_set", "name": "n", "password": "p"}, "Missing 'username'"),
    ({"action": "credentials_get"}, "Missing 'name'"),
    ({"action": "auth_save", "name": "a/b", "url": "", "username": "u", "password": "p"},
     "Invalid profile name 'a/b'. Must match /^[a-zA-Z0-9_-]+$/"),
    ({"action": "auth_show", "name": "nobody"}, "Auth profile 'nobody' not found"),
    ({"action": "credentials_delete", "name": "nobody"}, "Auth profile 'nobody' not found"),
    ({"action": "auth_delete", "name": "a.b"}, "Invalid profile name 'a.b'. Must match /^[a-zA-Z0-9_-]+$/"),
])
def test_bad_commands_fail_and_write_nothing(browser, home, command, error):
    assert fails(run(browser, command)) == error
    assert not (home / ".corvane").exists()


def test_profiles_are_shown_listed_and_deleted_without_their_password(browser, home, monkeypatch):
    monkeypatch.setenv("CORVANE_ENCRYPTION_KEY", f"  {KEY.upper()}\n")
    responses = [save(browser, usernameSelector="#email", submitSelector="#go"),
                 run(browser, {"action": "credentials_set", "name": "bare", "username": "bob", "password": ""})]
    assert ok(run(browser, {"action": "auth_show", "name": "site"})) == {"profile": {
        "name": "site", "url": "https://example.test/login", "username": "ada", "usernameSelector": "#email",
        "passwordSelector": None, "submitSelector": "#go"}}
    assert ok(run(browser, {"action": "credentials_get", "name": "bare"})) == {
        "hasPassword": True, "name": "bare", "url": "", "username": "bob"}
    # Saving over a profile with credentials_set drops its selectors.
    responses.append(run(browser, {"action": "credentials_set", "name": "site", "username": "ada",
                                   "password": PASSWORD, "url": "https://example.test/login"}))
    shown = ok(run(browser, {"action": "auth_show", "name": "site"}))["profile"]
    assert shown["usernameSelector"] is None and shown["submitSelector"] is None

    # A profile under another key is listed as one that could not be opened.
    monkeypatch.setenv("CORVANE_ENCRYPTION_KEY", OTHER_KEY)
    responses.append(save(browser, name="foreign"))
    monkeypatch.setenv("CORVANE_ENCRYPTION_KEY", KEY)
    listed = ok(run(browser, {"action": "auth_list"}))
    assert listed == ok(run(browser, {"action": "credentials_list"}))
    assert sorted(listed["profiles"], key=lambda p: p["name"]) == [
        {"name": "bare", "url": "", "username": "bob"},
        {"error": "Failed to decrypt", "name": "foreign"},
        {"name": "site", "url": "https://example.test/login", "username": "ada"},
    ]
    assert ok(run(browser, {"action": "auth_delete", "name": "foreign"})) == {"deleted": "foreign"}
    assert ok(run(browser, {"action": "credentials_delete", "name": "bare"})) == {"deleted": "bare"}
    assert [p["name"] for p in ok(run(browser, {"action": "credentials_list"}))["profiles"]] == ["site"]
    no_password_in(*responses, listed)

    # An empty key variable is a malformed key, not an absent one; only a
    # passphrase is told that state files are encrypted with it.
    for value, error in [
        ("", "CORVANE_ENCRYPTION_KEY is empty. Set it to a 64-character hex string (256 bits) for login profiles, "
             "generated with: openssl rand -hex 32, or unset it to use the key file."),
        ("a passphrase", "CORVANE_ENCRYPTION_KEY should be a 64-character hex string (256 bits) for login profiles: "
                         "state files take a passphrase and are encrypted with this one, login profiles are not. "
                         "Generate one with: openssl rand -hex 32"),
    ]:
        monkeypatch.setenv("CORVANE_ENCRYPTION_KEY", value)
        assert fails(run(browser, {"action": "auth_show", "name": "site"})) == error
    assert not (home / ".corvane" / ".encryption-key").exists()


def login_profile(browser, pages, name="site", host="127.0.0.1", **extra):
    command = {"action": "auth_save", "name": name, "url": pages.url("/login", host), "username": "ada@example.test",
               "password": PASSWORD}
    command.update(extra)
    ok(run(browser, command))


def field_values(browser):
    return [ok(run(browser, {"action": "inputvalue", "selector": s}))["value"] for s in ("#email", "#pass")]


def test_login_fills_and_submits_the_stored_profile(browser, pages, home):
    login_profile(browser, pages)
    ok(run(browser, {"action": "navigate", "url": "about:blank"}))  # the browser runs before the clock starts
    started = time.monotonic()
    response = run(browser, {"action": "auth_login", "name": "site"})
    elapsed = time.monotonic() - started
    assert ok(response) == {"loggedIn": True, "name": "site"}
    no_password_in(response)
    assert ("/welcome", f"email=ada%40example.test&pass={PASSWORD}") in pages.posts()
    # The answer may come at the form's navigation, before the new page has loaded.
    ok(run(browser, {"action": "waitforurl", "url": "*/welcome", "timeout": 5000}))
    # The navigation the click started was seen, not waited out (10 s).
    assert elapsed < 8


@pytest.mark.parametrize("path, logged_in", [
    ("/login", True), ("/inplace", True), ("/retry", False), ("/stay", False)])
def test_login_is_reported_only_on_evidence(browser, pages, home, path, logged_in):
    login_profile(browser, pages)
    response = ok(run(browser, {"action": "auth_login", "name": "site", "url": pages.url(path), "timeout": 1500}))
    if logged_in:
        assert response == {"loggedIn": True, "name": "site"}
    else:
        assert response == {"loggedIn": False, "name": "site", "reason": (
            "the login form is still shown after submitting it (wrong credential, or a form that did not submit)")}
    no_password_in(response)


def test_login_refuses_a_url_on_another_origin_before_typing(browser, pages, home):
    login_profile(browser, pages)
    ok(run(browser, {"action": "navigate", "url": pages.url("/login")}))
    posts = len(pages.posts())
    other = pages.url("/login", "localhost")
    error = fails(run(browser, {"action": "auth_login", "name": "site", "url": other}))
    assert error == (f"Login URL origin http://localhost:{pages.port} does not match credential origin "
                     f"http://127.0.0.1:{pages.port}")
    assert field_values(browser) == ["", ""]
    assert len(pages.posts()) == posts
    # The same origin may name another page.
    assert ok(run(browser, {"action": "auth_login", "name": "site", "url": pages.url("/login?next=1")}))["loggedIn"]


def test_login_without_navigating_checks_the_open_page(browser, pages, home):
    login_profile(browser, pages, name="elsewhere", host="localhost")
    login_profile(browser, pages, name="here")
    ok(run(browser, {"action": "navigate", "url": pages.url("/login")}))
    error = fails(run(browser, {"action": "auth_login", "name": "elsewhere", "noNavigate": True}))
    assert error == (f"Current page origin http://127.0.0.1:{pages.port} does not match credential origin "
                     f"http://localhost:{pages.port}")
    assert field_values(browser) == ["", ""]
    assert ok(run(browser, {"action": "auth_login", "name": "here", "noNavigate": True}))["loggedIn"]
    ok(run(browser, {"action": "waitforurl", "url": "*/welcome", "timeout": 5000}))

    ok(run(browser, {"action": "navigate", "url": "about:blank"}))
    assert fails(run(browser, {"action": "auth_login", "name": "here", "noNavigate": True})) == (
        "auth login --no-navigate requires an existing active HTTP(S) browser page; open the login page first")


def test_login_failures_name_no_secret(browser, pages, home):
    ok(run(browser, {"action": "credentials_set", "name": "nourl", "username": "u", "password": PASSWORD}))
    assert fails(run(browser, {"action": "auth_login"})) == "Missing 'name'"
    assert fails(run(browser, {"action": "auth_login", "name": "nourl"})) == "Credential has no URL"
    assert fails(run(browser, {"action": "auth_login", "name": "absent"})) == "Auth profile 'absent' not found"
    login_profile(browser, pages, name="wrongfield", usernameSelector="#nope")
    response = run(browser, {"action": "auth_login", "name": "wrongfield", "timeout": 300})
    assert fails(response) == "Timed out waiting for username selector '#nope'"
    no_password_in(response)


PLUGIN = textwrap.dedent("""
    import json, sys
    request = json.load(sys.stdin)
    reply = json.loads(sys.argv[1])
    if reply.get("echo"):
        reply["credential"]["username"] = json.dumps(request)
    print(json.dumps(reply))
""")


@pytest.mark.parametrize("members,error", [
    ({"credential": {"username": "u", "password": "p"}}, "Credential has no URL"),
    ({"credential": {"username": "", "password": "p", "url": "http://127.0.0.1/"}},
     "Credential plugin 'vault' returned an incomplete credential"),
    ({}, "Credential plugin 'vault' returned no credential"),
    ({"data": {"username": "u", "password": "p", "url": "http://127.0.0.1/"}},
     "Credential plugin 'vault' returned no credential"),
])
def test_a_credential_plugin_is_judged_by_its_reply(browser, pages, home, tmp_path, members, error):
    script = tmp_path / "plugin.py"
    script.write_text(PLUGIN)
    reply = {"protocol": "corvane.plugin.v1", "success": True, **members}
    plugins = [{"name": "vault", "command": sys.executable, "args": [str(script), json.dumps(reply)],
                "capabilities": ["credential.read"]}]
    response = run(browser, {"action": "auth_login", "name": "p", "credentialProvider": "vault",
                             "plugins": plugins})
    assert fails(response) == error
    assert fails(run(browser, {"action": "auth_login", "name": "p", "credentialProvider": "other",
                               "plugins": plugins})) == "Credential plugin 'other' is not configured"


def test_a_credential_plugin_fills_the_login_form(browser, pages, home, tmp_path):
    log = tmp_path / "requests.log"
    credential = {"username": "ada@example.test", "password": PASSWORD, "url": pages.url("/login"), "otp": "123"}
    settings = {"log": str(log), "reply": json.dumps({"protocol": "corvane.plugin.v1", "success": True,
                                                      "credential": credential})}
    plugins = [{"name": "vault", "command": sys.executable, "capabilities": ["credential.read"],
                "args": [str(pathlib.Path(__file__).parents[1] / "support" / "stubs" / "reply_plugin.py"),
                         json.dumps(settings)]}]
    posts = len(pages.posts())
    response = run(browser, {"action": "auth_login", "name": "site", "credentialProvider": "vault",
                             "credentialItem": "item-7", "plugins": plugins})
    assert ok(response) == {"loggedIn": True, "name": "site"}
    no_password_in(response)
    assert pages.posts()[posts:] == [("/welcome", f"email=ada%40example.test&pass={PASSWORD}")]
    (sent,) = [json.loads(line) for line in log.read_text().splitlines()]
    assert sent == {"capability": "credential.read", "protocol": "corvane.plugin.v1", "type": "credential.resolve",
                    "request": {"itemRef": "item-7", "profileName": "site", "url": None}}
