"""The corvane program against a real engine: command lines reach the
session's host as their JSON commands and print the answer's main value,
or a summary of its data, with page text escaped and hints after the
engine's messages where a slip needs one; sessions live between commands in
hosts of their own, which outlive `close` and their browser, hold up
against stray clients, are replaced when killed and never take a session
that a Python process owns; bad words and values are usage errors."""

import itertools
import json
import os
import pathlib
import re
import select
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import threading
import time

import pytest

import fixture_pages
from cli_program import PROGRAM, Cli, cli  # noqa: F401 (a fixture)
from conftest import alive, command_line, descendants, limit, run, runs_chromium, wait_until

FORM = """<!doctype html><title>Form page</title>
<input id="name" aria-label="Name"><button onclick="document.title = 'Clicked ' + document.getElementById('name').value">Go</button>"""
OTHER = "<!doctype html><title>Other page</title><a href='/form'>To the form</a>"
READ = """<!doctype html><title>Read page</title>
<h1>Orders</h1><p>Orders over <a href="/other">forty</a> euros ship free.</p>
<input id="name" aria-label="Name"><input type="checkbox" id="agree" aria-label="Agree" checked>
<button id="go" style="position: absolute; left: 10px; top: 300px; width: 80px; height: 30px;
 box-sizing: border-box">Go</button>
<iframe name="side" src="/other"></iframe>
<ul>""" + "".join(f"<li>Item {n}</li>" for n in range(30)) + """</ul>
<script>document.cookie = "flavour=oat"; localStorage.setItem("theme", "dark"); console.log("ready", 3);
setTimeout(() => { throw new Error("late failure"); }, 0);</script>"""
CONFIRM = "<!doctype html><title>Confirm</title><button id=ask onclick=\"confirm('Sure?')\">Ask</button>"
ESCAPES = "<!doctype html><title>Escapes</title><p id=text>a\x1b[31mred\u009b1m</p>"
UPLOAD = "<!doctype html><title>Upload</title><input type=file id=photo aria-label=Photo>"
FIND = ("<!doctype html><title>Find</title><label>Email <input id=email></label><button>Other</button>"
        "<button>Sign in</button><a href='#help'>Help</a><table><tr><th>x</th></tr></table>")
# Every bidirectional control, which would reorder what a terminal shows.
BIDI = "\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069\u200e\u200f"
BIDI_PAGE = f"""<!doctype html><meta charset=utf-8><title>T{BIDI}</title><p id=text>p{BIDI}</p><script>
document.cookie = "k=v{BIDI}"; console.log("c{BIDI}"); setTimeout(() => {{ throw new Error("e{BIDI}"); }}, 0);
</script>"""
# Two pages with a button of the same name.
LEAVING = """<!doctype html><title>Leaving</title><a href="/arrived">Away</a>
<button onclick="document.title = 'leaving pressed'">Same</button>"""
ARRIVED = "<!doctype html><title>Arrived</title><button onclick=\"document.title = 'arrived pressed'\">Same</button>"
# A glossary the server sends in two halves, a second apart, and a page that leads to it.
TERMS = "".join(f"<dt>term {n}</dt><dd>meaning {n}</dd>" for n in range(40))
GLOSSARY = fixture_pages.Halves("<!doctype html><title>Glossary</title><dl>" + TERMS[:len(TERMS) // 2],
                                TERMS[len(TERMS) // 2:] + "</dl>", 1)
INDEX = ("<!doctype html><title>Index</title><a href='/glossary'>Glossary</a>"
         "<form action='/glossary'><input name='q' aria-label='Query'></form>")
# A link and a form that lead where the address's `to` says.
AWAY = """<!doctype html><title>Away</title><a id="away">Away</a><form id="ask"><input id="q" name="q" aria-label="Q"></form>
<script>const to = new URLSearchParams(location.search).get("to"); away.href = to; ask.action = to;</script>"""
STALE = ("Unknown ref: {}\nHint: references come from the last snapshot and end when the page changes; take a new "
         "one (corvane snapshot -i) and use its references\n")


@pytest.fixture(scope="module")
def site():
    server = fixture_pages.PageServer({"/form": FORM, "/other": OTHER, "/read": READ, "/plain": "<p>untitled</p>",
                                       "/confirm": CONFIRM, "/escapes": ESCAPES, "/bidi": BIDI_PAGE,
                                       "/started": "started", "/upload": UPLOAD, "/find": FIND,
                                       "/leaving": LEAVING, "/arrived": ARRIVED, "/index": INDEX,
                                       "/glossary": GLOSSARY, "/away": AWAY})
    yield server
    server.close()


def chromium_below(pid):
    return [p for p in descendants(pid) if runs_chromium(command_line(p))]


def test_lines_reach_the_host_as_their_commands_and_print_the_main_value(cli, site, tmp_path):
    steps = [
        (["open", site.url("/form")], {"action": "navigate", "url": site.url("/form")}, "Form page\n"),
        (["snapshot", "-i"], {"action": "snapshot", "interactive": True}, None),
        (["fill", "#name", "Ada Lovelace"], {"action": "fill", "selector": "#name", "value": "Ada Lovelace"}, None),
        (["find", "role", "button", "click", "--name", "Go"],
         {"action": "getbyrole", "role": "button", "subaction": "click", "name": "Go"}, None),
        (["get", "title"], {"action": "title"}, "Clicked Ada Lovelace\n"),
        (["eval", "1 + 2"], {"action": "evaluate", "script": "1 + 2"}, "3\n"),
        (["set", "viewport", "800", "600"], {"action": "viewport", "width": 800, "height": 600}, None),
        (["screenshot", "shot.png"], {"action": "screenshot", "path": "shot.png"}, None),
        (["close"], {"action": "close"}, None),
    ]
    for words, command, printed in steps:
        done = cli.run(*words)
        assert done.returncode == 0, (words, done.stderr)
        assert cli.exchanges()[-1][0] == command
        if printed is not None:
            assert done.stdout == printed, words
    snapshot = cli.answer("snapshot")["snapshot"]
    assert 'textbox "Name" [ref=e1]' in snapshot and 'button "Go" [ref=e2]' in snapshot
    # Relative paths are the caller's.
    assert (tmp_path / "shot.png").read_bytes()[:4] == b"\x89PNG"
    whole = cli.run("--json", "get", "url")
    assert json.loads(whole.stdout)["data"]["url"] == "about:blank"


def test_failures_print_the_engine_message_and_exit_non_zero(cli, site):
    assert cli.run("open", site.url("/form")).returncode == 0
    done = cli.run("click", "#missing", "--count", "1")
    assert done.returncode == 1 and done.stdout == ""
    assert "Element not found" in done.stderr or "#missing" in done.stderr
    assert cli.run("close").returncode == 0


@pytest.mark.parametrize("words, named", [
    (["opne", "https://a.test"], ["'opne'", "'open <url>'"]),
    (["snapshot", "--interactiv"], ["'--interactiv'", "'--interactive'"]),
    (["fill", "@e1"], ["<value>"]),
    (["get", "titel"], ["'get titel'", "'get title'"]),
    (["--engine", "nosuch", "session"], ["'--engine'", '"chrome" or "lightpanda"', "'nosuch'"]),
    (["--input-mode", "warp", "get", "url"], ["'--input-mode'", '"instant", "smooth" or "human"', "'warp'"]),
    (["wait", "--timeout", "-1"], ["'--timeout'", "a whole number of milliseconds", "'-1'"]),
    (["wait", "--timeout", "1e12"], ["'--timeout'", "a whole number of milliseconds", "'1e12'"]),
    (["--session", "", "get", "url"], ["Invalid session name ''"]),
    (["scroll", "sideways"], ["[direction]", '"up", "down", "left" or "right"', "'sideways'"]),
    (["wait", "#x", "--state", "shown"], ["'--state'", '"visible", "hidden", "attached" or "detached"', "'shown'"]),
    (["screenshot", "--format", "gif"], ["'--format'", '"png" or "jpeg"', "'gif'"]),
    (["screenshot", "x.gif"], ["'x.gif'", "png file", ".png", "--format jpeg: .jpg or .jpeg"]),
    (["record", "start", "x.webm", "--fps", "61"], ["'--fps'", "a whole number from 1 to 60", "'61'"]),
    (["set", "viewport", "0", "0"], ["<width>", "a whole number from 1", "'0'"]),
    (["snapshot", "-d", "-1"], ["'-d'", "a whole number from 0", "'-1'"]),
    (["snapshot", "-d", "1.5"], ["'-d'", "a whole number from 0", "'1.5'"]),
])
def test_bad_words_are_usage_errors_and_start_nothing(cli, words, named):
    done = cli.run(*words)
    assert done.returncode == 2, done.stderr
    assert all(part in done.stderr for part in named), done.stderr
    assert not list(cli.socket_dir.glob("*.sock")) if cli.socket_dir.exists() else True


@pytest.mark.parametrize("word", ["--help", "-h", "help"])
def test_help_prints_the_usage_and_starts_nothing(cli, word):
    done = cli.run(word)
    assert done.returncode == 0 and done.stderr == ""
    assert done.stdout.startswith("usage: corvane ")
    assert "--session <name>" in done.stdout and " snapshot " in done.stdout
    assert "skills/core/references/commands.md" in done.stdout
    assert not cli.socket_dir.exists() or not list(cli.socket_dir.iterdir())


@pytest.mark.parametrize("words, env", [
    (["--session", "my session", "get", "title"], {}),
    (["get", "title"], {"CORVANE_SESSION": "a/b"}),
])
def test_a_bad_session_name_is_a_usage_error_before_any_host(cli, words, env):
    done = cli.run(*words, env=env)
    name = "my session" if not env else "a/b"
    assert done.returncode == 2
    assert done.stderr == (f"corvane: Invalid session name '{name}'. Only alphanumeric characters, hyphens, and "
                           "underscores are allowed.\n")
    assert not cli.socket_dir.exists() or not list(cli.socket_dir.iterdir())


def test_a_read_value_is_printed(cli, site):
    assert cli.run("open", site.url("/form")).returncode == 0
    assert cli.run("fill", "#name", "Ada").returncode == 0
    assert cli.run("get", "value", "#name").stdout == "Ada\n"
    assert cli.run("close").returncode == 0


@pytest.fixture
def home_cli(tmp_path):
    """The program with a home of the test's own, for what the engine keeps there."""
    (tmp_path / "home").mkdir()
    runner = Cli(tmp_path, env={"HOME": str(tmp_path / "home")})
    yield runner
    runner.close()


def test_each_read_command_prints_its_value_or_a_summary(home_cli, site, tmp_path):
    cli, read, other = home_cli, site.url("/read"), site.url("/other")
    home = tmp_path / "home"
    port = site.port
    steps = [
        (["open", site.url("/plain")], f"{site.url('/plain')}\n"),  # a page without a title: its address
        (["open", read], "Read page\n"),
        (["tab"], re.compile(rf'\* t1 ".*" {read}\n')),
        (["tab", "new", other], f"t2 {other}\n"),
        (["tab", "list"], re.compile(rf'  t1 ".*" {read}\n\* t2 ".*" {other}\n')),
        (["tab", "switch", "t1"], f't1 "Read page" {read}\n'),
        (["get", "count", "input"], "2\n"),
        (["get", "box", "#go"], "x=10 y=300 width=80 height=30\n"),
        (["is", "visible", "#go"], "true\n"),
        (["is", "checked", "#agree"], "true\n"),
        (["dialog", "status"], "no dialog\n"),
        (["console"], re.compile(r"(\[\w+\] .*\n)*\[log\] ready 3\n(\[\w+\] .*\n)*")),
        (["errors"], re.compile(r".*late failure.*", re.S)),
        (["network", "requests"], re.compile(r"no requests \(the session records them .*\n|(\S+ \w+ .*\n)+")),
        (["reload"], f"{read}\n"),
        (["network", "requests", "--filter", "/read"], re.compile(rf"(\S+ GET 200 Document {read}\n)+")),
        (["cookies"], "flavour=oat domain=127.0.0.1 path=/ session\n"),
        (["storage", "local"], "theme=dark\n"),
        (["state", "list"], f"no state files in {home}/.corvane/sessions\n"),
        (["state", "save", "state.json"], "state.json\n"),
        (["state", "show", "state.json"], "1 cookies, 1 origins\n"),
        (["frame", "list"], re.compile(rf"\S+ {read} \(main\)\n  \S+ name=side {other}\n")),
        (["auth", "save", "shop", "--url", read, "--username", "ada", "--password", "pw"], "saved=shop\n"),
        (["auth", "list"], f"shop ada {read}\n"),
        (["auth", "show", "shop"], f"name=shop url={read} username=ada\n"),
        (["session"], re.compile(r"(\w+=.*\n)*browserLaunched=true\n(\w+=.*\n)*session=default\n(\w+=.*\n)*")),
        (["diff", "snapshot"], re.compile(r'--- before\n\+\+\+ after\n.*\+- heading "Orders" \[level=1\]\n.*', re.S)),
        (["wait", "--url", "**/read", "--timeout", "5000"], f"{read}\n"),  # the address, not the pattern
        (["screenshot", "--annotate", "marked.png"],
         re.compile(r'marked\.png\n(\[\d+\] @e\d+ \w+( ".*")? x=\d+ y=\d+ width=\d+ height=\d+\n)+')),
        (["snapshot", "--delta"],
         re.compile(r'full outline, revision 1: the first delta snapshot of this tab\n- heading "Orders".*', re.S)),
        (["fill", "#name", "Ada"], "filled=#name\n"),
        (["snapshot", "--delta"],
         re.compile(r'delta from revision 1 to 2: line \d+ replaced by 2 lines\n- textbox "Name" \[ref=e\d+\]: Ada\n'
                    r'  - StaticText "Ada"\n')),
        (["snapshot", "--delta"], "unchanged since revision 2 (now revision 3)\n"),
        (["snapshot", "-i", "--delta"], re.compile(r"full outline, revision 4: the page's address or the snapshot "
                                                   r"options changed since the last delta snapshot, .*", re.S)),
    ]
    for words, expected in steps:
        done = cli.run(*words)
        assert done.returncode == 0, (words, done.stderr)
        if isinstance(expected, str):
            assert done.stdout == expected, words
        else:
            assert expected.fullmatch(done.stdout), (words, done.stdout)
    assert "[1] @e1 heading \"Orders\"" in cli.run("screenshot", "--annotate").stdout
    assert cli.run("close").returncode == 0


@pytest.mark.parametrize("options, shown", [
    ([], "Read page\n\n# Orders\n"),
    (["--outline"], "# Outline\n"),
    (["--raw"], "<h1>Orders</h1>"),
    (["--filter", "forty"], "forty euros"),
])
def test_read_prints_the_pages_markdown(cli, site, options, shown):
    done = cli.run("read", site.url("/read"), *options)
    assert done.returncode == 0, done.stderr
    assert shown in done.stdout and site.url("/read") + "\n" != done.stdout


def test_dialog_status_names_an_open_dialog(cli, site):
    assert cli.run("open", site.url("/confirm")).returncode == 0
    clicked = cli.run("click", "#ask")
    assert clicked.returncode == 0 and "A JavaScript confirm dialog is blocking the page" in clicked.stderr
    assert cli.run("dialog", "status").stdout == 'confirm dialog: "Sure?"\n'
    assert cli.run("dialog", "dismiss").stdout == "accepted=false handled=true\n"
    assert cli.run("dialog", "status").stdout == "no dialog\n"
    assert cli.run("close").returncode == 0


@pytest.mark.realtime
def test_record_stop_prints_the_file_and_its_frames(cli, site, tmp_path):
    assert cli.run("open", site.url("/read")).returncode == 0
    assert cli.run("record", "start", "clip.webm").stdout == "clip.webm\ncontactSheet=false cursor=false fps=30\n"
    assert cli.run("wait", "--timeout", "500").stdout == "waited 500 ms\n"
    done = cli.run("record", "stop")
    assert re.fullmatch(r"clip\.webm\ncapturedFrames=\d+ droppedFrames=\d+ fps=30 frames=[1-9]\d*\n", done.stdout), done.stdout
    assert (tmp_path / "clip.webm").stat().st_size > 0
    assert cli.run("close").returncode == 0


def test_messages_that_leave_a_slip_without_a_way_on_get_a_hint(cli, site):
    done = cli.run("open", "example.com")
    assert done.returncode == 1 and done.stdout == ""
    assert done.stderr == ("CDP error (Page.navigate): Cannot navigate to invalid URL\n"
                           "Hint: write the address with its scheme: corvane open https://example.com\n")
    assert cli.run("open", site.url("/confirm")).returncode == 0
    done = cli.run("click", "@e68")
    assert done.returncode == 1
    assert done.stderr == ("Unknown ref: e68\nHint: references come from the last snapshot and end when the page "
                           "changes; take a new one (corvane snapshot -i) and use its references\n")
    assert cli.run("click", "#ask").returncode == 0
    done = cli.run("get", "text", "body")
    assert done.returncode == 1
    assert done.stderr == ('A JavaScript confirm dialog is blocking the page: "Sure?". Resolve it with `dialog accept` '
                           "or `dialog dismiss`, then retry `gettext`.\n"
                           "Hint: `gettext` is `corvane get text` on the command line\n")
    assert cli.run("dialog", "accept").returncode == 0
    assert cli.run("get", "text", "body").stdout == "Ask\n"
    assert cli.run("close").returncode == 0


def test_an_upload_sends_the_file_the_callers_relative_name_names(cli, site, tmp_path):
    (tmp_path / "photo.jpg").write_bytes(bytes(79))
    assert cli.run("open", site.url("/upload")).returncode == 0
    ref = re.search(r'button "Photo" \[ref=(e\d+)\]', cli.run("snapshot", "-i").stdout).group(1)
    done = cli.run("upload", f"@{ref}", "./photo.jpg")
    assert (done.returncode, done.stdout) == (0, "selector=@" + ref + " uploaded=1\n"), done.stderr
    assert cli.run("eval", "photo.files[0].name + ' ' + photo.files[0].size").stdout == "photo.jpg 79\n"
    assert cli.run("close").returncode == 0


def test_find_fails_without_a_match_and_names_what_it_acted_on_as_the_snapshot_does(cli, site):
    assert cli.run("open", site.url("/find")).returncode == 0
    steps = [
        (["find", "td"], 1, "", "No element matches 'td'\n"),
        (["find", "label", "Email", "fill", "x"], 0, 'filled="textbox \\"Email\\""\n', ""),
        (["find", "text", "Help", "hover"], 0, 'hovered="link \\"Help\\""\n', ""),
        (["snapshot", "-i"], 0, None, ""),
        (["find", "role", "button", "click", "--name", "Sign in"], 0, "clicked=@{Sign in}\n", ""),
        (["find", "label", "Email", "fill", "y"], 0, "filled=@{Email}\n", ""),
    ]
    refs = {}
    for words, status, out, err in steps:
        done = cli.run(*words)
        assert (done.returncode, done.stderr) == (status, err), words
        if out is None:
            refs = dict(re.findall(r'"([^"]+)" \[ref=(e\d+)\]', done.stdout))
        else:
            assert done.stdout == out.replace("{Sign in}", refs.get("Sign in", "?")).replace(
                "{Email}", refs.get("Email", "?")), words
    assert cli.run("close").returncode == 0


def test_messages_say_the_way_on_in_the_programs_words(cli, site):
    address = site.url("/read")
    bare = address.removeprefix("http://")
    steps = [
        (["read", bare], 1, [f"Hint: write the address with its scheme: corvane read {address}\n"]),
        (["open", address], 0, []),
        (["network", "request", "1"], 1, ["Request not found\nHint: request ids come from `corvane network requests`"]),
        (["network", "requests"], 0, []),
        (["network", "body", address, "--timeout", "500"], 1,
         [f"Timeout waiting for response matching '{address}'\nHint: `network body` waits for a new response"]),
        (["download", "wait", "--timeout", "300"], 1, ["Timeout waiting for download\n"]),
        (["removeinitscript", "nosuch"], 1, ["No init script 'nosuch': the identifiers are those that addinitscript"]),
        (["frame", "find", "--name", "nosuch"], 1, ["Hint: `corvane frame list` lists the frames"]),
        (["clipboard", "read"], 1, ["Hint: grant the page the clipboard first: corvane set permissions "
                                    "clipboardReadWrite clipboardSanitizedWrite\n"]),
        (["click", "button["], 1, ["Evaluation error: SyntaxError: "]),
        (["click", "@"], 1, ["Evaluation error: SyntaxError: "]),
    ]
    for words, status, parts in steps:
        done = cli.run(*words)
        assert done.returncode == status, (words, done.stderr)
        assert all(part in done.stderr for part in parts), (words, done.stderr)
        assert "CDP error" not in done.stderr and "    at " not in done.stderr, (words, done.stderr)
        assert "element" not in done.stderr or words[0] == "click", (words, done.stderr)
        if words == ["network", "requests"]:  # the first: nothing recorded before it
            assert done.stdout == ("no requests (the session records them from its first `corvane network requests` "
                                   "on: load or use the page, then list them again)\n")
    assert cli.run("close").returncode == 0


@pytest.mark.parametrize("between, title", [
    ([["click", "{Away}"], ["wait", "--load", "load"]], None),
    ([["eval", "setTimeout(() => location.href = '/arrived')"]], None),
    ([["eval", "history.pushState(null, '', '/leaving?pushed')"]], "leaving pressed"),
    ([["tab", "new"], ["tab", "close"]], "leaving pressed"),
])
def test_an_old_reference_names_its_own_pages_element_or_none(cli, site, between, title):
    assert cli.run("open", site.url("/leaving")).returncode == 0
    refs = dict(re.findall(r'"(\w+)" \[ref=(e\d+)\]', cli.run("snapshot", "-i").stdout))
    for words in between:
        assert cli.run(*[word.format(**refs) for word in words]).returncode == 0
    if not title:
        assert wait_until(lambda: cli.run("get", "title").stdout == "Arrived\n")
    done = cli.run("click", f"@{refs['Same']}")
    if title:
        assert done.returncode == 0, done.stderr
        assert wait_until(lambda: cli.run("get", "title").stdout == f"{title}\n")
    else:
        assert (done.returncode, done.stdout, done.stderr) == (1, "", STALE.format(refs["Same"]))
        assert cli.run("get", "title").stdout == "Arrived\n", "nothing was clicked"


@pytest.mark.parametrize("lines", [
    [["click", "{Glossary}"]],
    [["fill", "{Query}", "x"], ["press", "Enter"]],
    [["eval", "setTimeout(() => location.href = '/glossary')"]],
])
def test_a_read_after_a_navigation_sees_the_whole_new_document(cli, site, lines):
    assert cli.run("open", site.url("/index")).returncode == 0
    refs = dict(re.findall(r'"(\w+)" \[ref=(e\d+)\]', cli.run("snapshot", "-i").stdout))
    for words in lines:
        assert cli.run(*[word.format(**refs) for word in words]).returncode == 0
    # A script's navigation is not waited for: the read comes once the address has changed.
    assert wait_until(lambda: "/glossary" in cli.run("get", "url").stdout)
    assert cli.run("get", "count", "dt").stdout == "40\n"
    assert cli.run("get", "title").stdout == "Glossary\n"


@pytest.mark.parametrize("env, words", [
    ({"CORVANE_DEFAULT_TIMEOUT": "1500"}, []),
    ({}, ["--timeout", "1500"]),
    ({}, ["--wait-until", "none"]),  # answered at once, the navigation left to go on
])
def test_an_address_that_never_answers_ends_at_the_time_out_and_the_tab_answers_from_its_page(cli, site, silent, env,
                                                                                               words):
    assert cli.run("open", site.url("/form"), env=env).returncode == 0
    done = cli.run("open", silent, *words, env=env)
    if "none" in words:
        assert (done.returncode, done.stdout, done.stderr) == (0, silent + "\n", "")
    else:
        assert (done.returncode, done.stdout) == (1, "")
        assert done.stderr == (
            f"Navigation to {silent} timed out after 1500 ms: the server took the connection but sent no answer. The "
            "navigation was stopped and the tab keeps the page it had; `open` another address, or this one again "
            "with a longer time-out.\n")
    assert cli.run("get", "url", env=env).stdout == site.url("/form") + "\n"
    assert cli.run("get", "title", env=env).stdout == "Form page\n"
    assert cli.run("open", site.url("/other"), env=env).stdout == "Other page\n"


@pytest.mark.parametrize("lines, asked", [
    ([["open", "{silent}", "--wait-until", "none"]], ""),
    ([["click", "#away"]], ""),
    ([["eval", "location.href = '{silent}'"]], ""),
    ([["fill", "#q", "x"], ["press", "Enter"]], "?q=x"),  # a form's submission
])
def test_a_tab_whose_navigation_waits_for_its_server_answers_its_address_and_title_and_refuses_the_rest_at_once(
        cli, site, silent_server, lines, asked):
    def run(*words):  # a click follows its navigation for the session's default time-out
        return cli.run(*words, env={"CORVANE_DEFAULT_TIMEOUT": "2000"})
    away = site.url(f"/away?to={silent_server.url}")
    assert run("open", away).stdout == "Away\n"
    for words in lines:
        assert run(*[word.format(silent=silent_server.url) for word in words]).returncode == 0, words
    assert wait_until(silent_server.taken)
    assert run("get", "url").stdout == away + "\n"
    assert run("get", "title").stdout == "Away\n"
    waiting = (f"The page is still waiting for {silent_server.url}{asked} to answer its navigation, and the browser runs "
               "nothing in it until then, so `{}` cannot reach it. `open` another address, or wait for it with `wait "
               "--load load`.\n")
    for words, action in [(["snapshot"], "snapshot"), (["get", "text", "body"], "gettext"), (["click", "#away"], "click")]:
        done = run(*words)
        assert (done.returncode, done.stdout) == (1, ""), words
        assert done.stderr.startswith(waiting.format(action)), done.stderr
    done = run("wait", "--load", "load", "--timeout", "1500")
    assert (done.returncode, done.stderr) == (1, (
        f"Wait timed out after 1500ms: the page is still waiting for {silent_server.url}{asked} to answer its "
        "navigation, and the browser runs nothing in it until then. `open` another address, or wait longer for it.\n"))
    # Another address ends the wait; changes within its document wait for nothing.
    assert run("open", site.url("/other")).stdout == "Other page\n"
    assert run("eval", "history.pushState(null, '', '/other?pushed'); location.hash = 'part'").returncode == 0
    assert run("get", "url").stdout == site.url("/other?pushed#part") + "\n"
    assert run("get", "text", "a").stdout == "To the form\n"


def test_text_from_the_page_is_printed_with_its_control_characters_escaped(cli, site):
    assert cli.run("open", site.url("/escapes")).returncode == 0
    for words, shown in [
        (["get", "text", "#text"], "a\\u001b[31mred\\u009b1m\n"),
        (["eval", "'x\\x1b]0;title\\x07' + 'y\\u0085'"], "x\\u001b]0;title\\u0007y\\u0085\n"),
        (["eval", "document.title = 'T\\u009b2J'; document.title"], "T\\u009b2J\n"),
        (["get", "title"], "T\\u009b2J\n"),
        (["snapshot"], '- paragraph\n  - StaticText "a\\u001b[31mred\\u009b1m"\n'),
        (["eval", "'two\\nlines\\there'"], "two\nlines\there\n"),  # text of many lines keeps them
    ]:
        done = cli.run(*words)
        assert done.returncode == 0 and done.stdout == shown, (words, done.stdout)
    failed = cli.run("eval", "throw new Error('bad\\x1b[2J')")
    assert failed.returncode == 1 and failed.stderr.startswith("Evaluation error: Error: bad\\u001b[2J\n")
    whole = cli.run("--json", "get", "text", "#text").stdout
    assert "\x1b" not in whole and "\u009b" not in whole
    assert json.loads(whole)["data"]["text"] == "a\x1b[31mred\u009b1m"
    assert cli.run("close").returncode == 0


def test_bidirectional_controls_from_the_page_are_printed_escaped(cli, site):
    escaped = "".join(f"\\u{ord(c):04x}" for c in BIDI)
    page = site.url("/bidi")
    assert cli.run("open", page).returncode == 0
    for words, shown in [
        (["get", "title"], f"T{escaped}\n"),
        (["get", "text", "#text"], f"p{escaped}\n"),
        (["eval", "document.title"], f"T{escaped}\n"),
        (["eval", "[document.title]"], f'["T{escaped}"]\n'),
        (["console"], re.compile(rf"(\[\w+\] .*\n)*\[log\] c{re.escape(escaped)}\n(\[\w+\] .*\n)*")),
        (["errors"], re.compile(rf".*Error: e{re.escape(escaped)}.*", re.S)),
        (["cookies"], re.compile(rf"k=v{re.escape(escaped)} domain=.*\n")),
        (["tab", "list"], f'* t1 "T{escaped}" {page}\n'),
        (["--json", "get", "title"], re.compile(rf'.*"title":"T{re.escape(escaped)}".*\n')),
    ]:
        done = cli.run(*words)
        assert done.returncode == 0, (words, done.stderr)
        assert shown == done.stdout if isinstance(shown, str) else shown.fullmatch(done.stdout), (words, done.stdout)
    failed = cli.run("eval", f"throw new Error('x{BIDI}')")
    assert failed.returncode == 1 and failed.stderr.startswith(f"Evaluation error: Error: x{escaped}\n"), failed.stderr
    assert cli.run("close").returncode == 0


def test_a_command_from_a_directory_that_is_gone_does_not_run_elsewhere(cli, tmp_path):
    assert cli.run("session").returncode == 0
    # The program cannot name a directory it cannot read.
    gone = tmp_path / "gone"
    gone.mkdir()
    done = subprocess.run(["bash", "-c", f'cd "{gone}" && rmdir "{gone}" && exec "$0" eval 1', str(PROGRAM)],
                          env=cli.env, capture_output=True, text=True, timeout=60)
    assert done.returncode == 1 and "cannot read the current directory" in done.stderr, done.stderr
    # The host refuses a directory it cannot enter instead of running the command in another.
    with socket.socket(socket.AF_UNIX) as connection:
        connection.connect(str(cli.socket_dir / "default.sock"))
        envelope = {"command": {"action": "evaluate", "script": "globalThis.ran = true"}, "cwd": str(gone)}
        connection.sendall(json.dumps(envelope).encode() + b"\n")
        reply = json.loads(connection.makefile().readline())
    assert reply["success"] is False
    assert f"Cannot run the command in the caller's directory '{gone}'" in reply["error"]
    assert cli.run("eval", "typeof globalThis.ran").stdout == "undefined\n"
    assert cli.run("close").returncode == 0


def test_version_is_the_modules(cli, native):
    done = cli.run("--version")
    assert done.returncode == 0 and done.stdout.strip() == native.__corvane_version__


def test_two_sessions_keep_their_own_browsers_and_references(cli, site):
    assert cli.run("--session", "one", "open", site.url("/form")).returncode == 0
    assert cli.run("--session", "two", "open", site.url("/other")).returncode == 0
    one, two = cli.host_pid("one"), cli.host_pid("two")
    assert one and two and one != two
    assert chromium_below(one) and chromium_below(two)
    assert not set(chromium_below(one)) & set(chromium_below(two))
    assert '- link "To the form" [ref=e1]' in cli.run("--session", "two", "snapshot", "-i").stdout
    assert 'textbox "Name" [ref=e1]' in cli.run("--session", "one", "snapshot", "-i").stdout
    assert cli.run("get", "title", env={"CORVANE_SESSION": "two"}).stdout == "Other page\n"
    assert cli.run("--session", "one", "get", "title", env={"CORVANE_SESSION": "two"}).stdout == "Form page\n"
    # Each session's e1 is its own page's element.
    assert cli.run("--session", "one", "fill", "@e1", "x").returncode == 0
    assert cli.run("--session", "two", "click", "@e1").returncode == 0
    assert wait_until(lambda: cli.run("--session", "two", "get", "title").stdout == "Form page\n")
    assert cli.run("--session", "one", "eval", "document.getElementById('name').value").stdout == "x\n"


def test_close_ends_the_browser_and_the_host_ends_on_its_signal_leaving_nothing(cli, site):
    assert cli.run("open", site.url("/form")).returncode == 0
    host = cli.host_pid()
    browsers = chromium_below(host)
    assert browsers
    assert cli.run("close").returncode == 0
    assert wait_until(lambda: not any(alive(p) for p in browsers), 20)
    # The host keeps the session (its settings, logs and policy) for the next command.
    assert json.loads(cli.run("--json", "session").stdout)["data"]["browserLaunched"] is False
    assert cli.host_pid() == host and alive(host)
    below = descendants(host)
    os.kill(host, signal.SIGTERM)
    assert wait_until(lambda: not alive(host) and not any(alive(p) for p in below), 20)
    assert sorted(p.name for p in cli.socket_dir.iterdir()) == []


def test_a_killed_host_is_replaced_on_the_next_command(cli, site):
    assert cli.run("open", site.url("/form")).returncode == 0
    host = cli.host_pid()
    browsers = chromium_below(host)
    os.kill(host, signal.SIGKILL)
    assert wait_until(lambda: not alive(host) and not any(alive(p) for p in browsers), 20)  # the reaper's work
    done = cli.run("open", site.url("/other"))
    assert done.returncode == 0, done.stderr
    assert "is gone" in done.stderr and "'default'" in done.stderr
    assert cli.host_pid() not in (None, host)
    assert cli.run("get", "title").stdout == "Other page\n"


def test_commands_at_once_are_served_in_turn_by_one_host(cli, site):
    first = subprocess.Popen([str(PROGRAM), "open", site.url("/form")], env=cli.env, stderr=subprocess.PIPE,
                             text=True)
    second = subprocess.Popen([str(PROGRAM), "get", "url"], env=cli.env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
    assert first.wait(120) == 0, first.stderr.read()
    assert second.wait(120) == 0, second.stderr.read()
    cli.note_hosts()
    assert len(cli.hosts) == 1
    assert [command["action"] for command, _ in cli.exchanges()] in (["navigate", "url"], ["url", "navigate"])


def test_a_session_that_python_owns_is_observable_only(cli, native, monkeypatch):
    monkeypatch.setenv("CORVANE_SOCKET_DIR", str(cli.socket_dir))
    browser = native.NativeBrowser(json.dumps({"session": "owned", "dashboard": True}))
    try:
        for words in (["get", "title"], ["close"]):
            done = cli.run("--session", "owned", *words)
            assert done.returncode == 1
            assert "Session 'owned' is owned by pycorvane and is observable-only" in done.stderr
        assert (cli.socket_dir / "owned.sock").exists()  # nothing detached the Python owner
        assert not [p for p in cli.socket_dir.glob("*.log")]  # no host was started
    finally:
        run(browser, {"action": "close"})
        del browser


def test_the_program_loads_no_shared_library_beyond_the_c_library():
    dynamic = subprocess.run(["readelf", "-d", str(PROGRAM)], capture_output=True, text=True, check=True).stdout
    needed = {line.split("[", 1)[1].rstrip("]") for line in dynamic.splitlines() if "(NEEDED)" in line}
    assert needed <= {"libc.so.6", "ld-linux-x86-64.so.2"}, needed


@pytest.mark.parametrize("namespace, directory", [
    ("Team Ünïcode", "team-ünïcode"),
    ("ΣΊΣΥΦΟΣ", "σίσυφοσ"),
    ("İstanbul", "i\u0307stanbul"),
    ("数据 ٣", "数据-٣"),
])
def test_a_non_ascii_namespace_names_the_hosts_directory(namespace, directory):
    # The program finds the host where the engine put it: one directory name.
    # A short directory of its own: a socket path holds 107 bytes.
    with tempfile.TemporaryDirectory(prefix="cv") as short:
        cli = Cli(short)
        run_dir = cli.socket_dir / "namespaces" / directory / "run"
        try:
            done = cli.run("--json", "session", env={"CORVANE_NAMESPACE": namespace})
            assert done.returncode == 0, done.stderr
            assert (run_dir / "default.pid").is_file()
            assert [p.name for p in (cli.socket_dir / "namespaces").iterdir()] == [directory]
        finally:
            cli.close()


@pytest.mark.parametrize("in_place", ["an earlier log", "a link", "a FIFO"])
def test_the_hosts_log_is_a_private_file_never_reached_through_what_is_in_its_place(cli, tmp_path, in_place):
    cli.socket_dir.mkdir(mode=0o700)
    log = cli.socket_dir / "default.log"
    outside = tmp_path / "outside"
    outside.write_text("kept")
    if in_place == "an earlier log":
        log.write_text("old lines")
        log.chmod(0o644)
    elif in_place == "a link":
        log.symlink_to(outside)
    else:
        os.mkfifo(log, 0o600)
    done = cli.run("session", timeout=60)
    assert done.returncode == 0, done.stderr
    assert outside.read_text() == "kept"
    kind = os.lstat(log).st_mode
    if in_place == "an earlier log":
        assert stat.S_ISREG(kind) and stat.S_IMODE(kind) == 0o600
        assert "old lines" not in log.read_text()
    else:
        assert stat.S_ISLNK(kind) if in_place == "a link" else stat.S_ISFIFO(kind)
    assert cli.run("close").returncode == 0


def test_a_host_that_dies_before_it_serves_is_reported_with_its_log(tmp_path):
    # The program beside a host that writes to its log and dies.
    programs = tmp_path / "bin"
    programs.mkdir()
    shutil.copy(PROGRAM, programs / "corvane")
    host = programs / "corvane-host"
    host.write_text('#!/bin/sh\necho "engine trouble" > "$CORVANE_SOCKET_DIR/default.log"\nkill -KILL $$\n')
    host.chmod(0o755)
    socket_dir = tmp_path / "run"
    done = subprocess.run([str(programs / "corvane"), "session"], capture_output=True, text=True, timeout=60,
                          env={**os.environ, "CORVANE_SOCKET_DIR": str(socket_dir)})
    assert done.returncode == 1
    assert "the session host ended before it served" in done.stderr
    assert f"(the host's log: {socket_dir / 'default.log'})" in done.stderr


# The host, probed as stray local clients would: short deadlines so that the
# tests see them pass.
STRAY_LIMITS = "request_ms=1000,answer_ms=1000,answer_ms_per_mib=0"
LARGE = "'x'.repeat(8e6)"


def read_to_end(connection):
    """What the host wrote before it closed. A host that closes with bytes of
    the client's still unread resets the connection once they are read."""
    data = b""
    try:
        while chunk := connection.recv(1 << 20):
            data += chunk
    except ConnectionResetError:
        pass
    return data


def hung_up(connection):
    """The host closed its end (whatever still waits to be read)."""
    watch = select.poll()
    watch.register(connection, select.POLLRDHUP)
    return any(events & (select.POLLHUP | select.POLLRDHUP) for _, events in watch.poll(0))


def socket_inodes(pid):
    found = set()
    for fd in pathlib.Path(f"/proc/{pid}/fd").iterdir():
        try:
            target = os.readlink(fd)
        except OSError:
            continue
        if target.startswith("socket:"):
            found.add(target)
    return found


class SlowSender:
    """A client that sends its request a byte at a time and never ends its line."""

    def __init__(self, cli):
        self.connection = cli.connect()
        self.stop = threading.Event()
        threading.Thread(target=self._trickle, daemon=True).start()

    def _trickle(self):
        for byte in itertools.cycle(b'{"command": {"action": "url"}'):
            if self.stop.wait(0.1):
                return
            try:
                self.connection.send(bytes([byte]))
            except OSError:
                return

    def cut_off(self):
        """What the host answered when it cut the client off."""
        answer = read_to_end(self.connection)
        self.stop.set()
        return json.loads(answer)


class NonReader:
    """A client that asks for a large answer and never reads it."""

    def __init__(self, cli):
        self.connection = cli.connect()
        self.connection.sendall(json.dumps({"command": {"action": "evaluate", "script": LARGE}}).encode() + b"\n")

    def cut_off(self):
        assert wait_until(lambda: hung_up(self.connection), 30)
        return read_to_end(self.connection)


def start_fetching(cli, site, *words):
    """The program running the command of `words`, once the page has fetched
    /started for it (the site serves the whole module: earlier tests fetched
    it too)."""
    fetched = len(site.seen("/started"))
    process = cli.start(*words)
    assert wait_until(lambda: len(site.seen("/started")) > fetched, 30)
    return process


class StoppedClient:
    """The program stopped (as by Ctrl-Z) while its large answer is on the way."""

    def __init__(self, cli, site):
        self.host = cli.host_pid()
        self.before = socket_inodes(self.host)
        self.process = start_fetching(
            cli, site, "eval", f"fetch('/started').then(() => new Promise(r => setTimeout(() => r({LARGE}), 1000)))")
        os.kill(self.process.pid, signal.SIGSTOP)

    def cut_off(self):
        # The host dropped the connection (the other client's is closed too).
        assert wait_until(lambda: socket_inodes(self.host) <= self.before, 30)
        os.kill(self.process.pid, signal.SIGCONT)
        out, err = self.process.communicate(timeout=limit(60))
        return self.process.returncode, err


@pytest.mark.parametrize("stray, cut", [
    (SlowSender, lambda answer: answer == {"error": "Invalid command request: no complete line within 1000 ms",
                                           "success": False}),
    (NonReader, lambda data: 0 < len(data) < 8_000_000 and not data.endswith(b"\n")),
    (StoppedClient, lambda ended: ended[0] == 1 and "ended during the command" in ended[1]),
])
def test_a_stray_client_holds_no_other_clients_command_and_is_cut_off_at_its_deadline(cli, site, stray, cut):
    cli.env["CORVANE_CLI_TEST_LIMITS"] = STRAY_LIMITS
    assert cli.run("open", site.url("/form")).returncode == 0
    held = stray(cli, site) if stray is StoppedClient else stray(cli)
    try:
        done = cli.run("get", "title", timeout=limit(60))
        assert done.returncode == 0 and done.stdout == "Form page\n", done.stderr
        assert cut(held.cut_off())
    finally:
        if stray is StoppedClient and held.process.poll() is None:
            os.kill(held.process.pid, signal.SIGCONT)
            held.process.kill()
    assert cli.run("get", "url").stdout == site.url("/form") + "\n"


def test_a_client_that_never_ends_its_request_holds_nothing_meanwhile(cli, site):
    cli.env["CORVANE_CLI_TEST_LIMITS"] = "request_ms=600000"
    assert cli.run("open", site.url("/form")).returncode == 0
    slow = SlowSender(cli)
    for words, printed in [(["get", "title"], "Form page\n"), (["eval", "1 + 1"], "2\n")]:
        assert cli.run(*words, timeout=limit(60)).stdout == printed
    assert not hung_up(slow.connection)  # still being read
    slow.stop.set()


# A command that runs until it is cancelled, once the page has fetched /started.
HANGS = "fetch('/started').then(() => new Promise(() => {}))"


def test_a_signal_cancels_the_running_command_and_sends_the_waiting_one_to_a_new_host(cli, site):
    assert cli.run("open", site.url("/form")).returncode == 0
    host = cli.host_pid()
    before = socket_inodes(host)
    running = start_fetching(cli, site, "eval", HANGS)
    waiting = cli.start("get", "url")
    assert wait_until(lambda: len(socket_inodes(host) - before) == 2, 30)
    os.kill(host, signal.SIGTERM)
    out, err = running.communicate(timeout=limit(60))
    assert running.returncode == 1 and "Browser dispatch cancelled" in err, err
    out, err = waiting.communicate(timeout=limit(60))
    assert waiting.returncode == 0 and out == "about:blank\n", err
    assert cli.host_pid() not in (None, host) and not alive(host)


@pytest.mark.parametrize("words, ending", [
    (["eval", HANGS], signal.SIGINT),
    (["wait", "--fn", "fetch('/started') && false", "--timeout", "20000"], signal.SIGKILL),
    (["wait", "--fn", "fetch('/started') && false", "--timeout", "20000"], signal.SIGHUP),
], ids=["eval, interrupted", "wait, killed", "wait, its terminal closed"])
def test_the_command_of_a_client_that_ended_is_cancelled_and_the_next_one_runs(cli, site, words, ending):
    assert cli.run("open", site.url("/form")).returncode == 0
    client = start_fetching(cli, site, *words)
    os.kill(client.pid, ending)
    client.communicate(timeout=limit(60))
    done = cli.run("get", "title", timeout=limit(60))
    assert done.returncode == 0 and done.stdout == "Form page\n", done.stderr
    [(command, ended)] = [(command, answer) for command, answer in cli.exchanges()
                          if command["action"] in ("evaluate", "wait")]
    assert not ended["success"] and "Browser dispatch cancelled" in ended["error"], ended


@pytest.mark.parametrize("sent", [b"", b'{"command": '], ids=["idle", "requests begun"])
def test_connections_past_the_cap_never_hold_a_command_back(cli, site, sent):
    cli.env["CORVANE_CLI_TEST_LIMITS"] = "request_ms=600000,silence_ms=5000"
    assert cli.run("open", site.url("/form")).returncode == 0
    held = []
    try:
        for _ in range(100):
            held.append(cli.connect())
            held[-1].sendall(sent)
        done = cli.run("get", "title", timeout=limit(60))
        if sent:
            # Every place is a client's that has begun its request: refused at once.
            assert done.returncode == 1, done.stdout
            assert done.stderr.startswith("The host of session 'default' already serves 64 clients, the most it "
                                          "serves at once, and none of them is idle: this command was not taken and "
                                          "did not run."), done.stderr
            assert json.loads(read_to_end(held[-1]))["error"].startswith("The host of session 'default' already")
            assert not hung_up(held[0])
        else:
            # Those that sent nothing for longest made room, and were told so.
            assert done.returncode == 0 and done.stdout == "Form page\n", done.stderr
            answer = json.loads(read_to_end(held[0]))
            assert not answer["success"] and "it was closed to make room for a new one" in answer["error"], answer
            assert not hung_up(held[-1])
    finally:
        for connection in held:
            connection.close()
    done = cli.run("get", "url")
    assert done.stdout == site.url("/form") + "\n", done.stderr


@pytest.mark.parametrize("taken, said", [
    (False, "sent nothing for 1500 ms: it is stopped or hung, and it did not take the command, which did not run."),
    (True, "sent nothing for 1500 ms, not even its heartbeat: it is stopped or hung, and the command may or may "
           "not have run."),
], ids=["before it took the command", "while the command ran"])
def test_the_program_says_whether_a_host_that_stopped_had_taken_its_command(cli, site, taken, said):
    cli.env["CORVANE_CLI_TEST_LIMITS"] = "silence_ms=1500"
    assert cli.run("open", site.url("/form")).returncode == 0
    host = cli.host_pid()
    if taken:
        client = start_fetching(cli, site, "eval", HANGS)
        os.kill(host, signal.SIGSTOP)
    else:
        os.kill(host, signal.SIGSTOP)
        client = cli.start("get", "title")
    try:
        out, err = client.communicate(timeout=limit(60))
    finally:
        os.kill(host, signal.SIGCONT)
    assert client.returncode == 1 and f"the host of session 'default' (pid {host}) {said}" in err, err


def fake_host(cli, behaviour, finished):
    """A listener in the session's place that accepts one command and then
    behaves so, until `finished` is set."""
    cli.socket_dir.mkdir(mode=0o700)
    (cli.socket_dir / "default.pid").write_text(str(os.getpid()))
    listener = socket.socket(socket.AF_UNIX)
    listener.bind(str(cli.socket_dir / "default.sock"))
    listener.listen()

    def serve():
        connection, _ = listener.accept()
        with connection:
            connection.makefile("rb").readline()
            behaviour(connection)
            finished.wait(limit(60))

    threading.Thread(target=serve, daemon=True).start()
    return listener


def never_answers(connection):
    pass


def answers_late_with_heartbeats(connection):
    for _ in range(12):
        time.sleep(0.1)
        connection.sendall(b" ")
    connection.sendall(b'{"data": {"title": "Late"}, "success": true}\n')


@pytest.mark.parametrize("behaviour, status, printed", [
    (never_answers, 1, ["the host of session 'default' (pid {pid}) sent nothing for 500 ms",
                        "Its log: {log}.", "End it with `kill -KILL {pid}`"]),
    (answers_late_with_heartbeats, 0, ["Late"]),
])
def test_the_program_gives_up_on_a_silent_host_but_not_on_one_that_keeps_its_heartbeat(cli, behaviour, status,
                                                                                       printed):
    cli.env["CORVANE_CLI_TEST_LIMITS"] = "silence_ms=500"
    finished = threading.Event()
    with fake_host(cli, behaviour, finished):
        done = cli.run("get", "title", timeout=limit(60))
        finished.set()
    assert done.returncode == status, done.stderr
    shown = done.stderr if status else done.stdout
    for part in printed:
        assert part.format(pid=os.getpid(), log=cli.socket_dir / "default.log") in shown, shown


def test_a_command_longer_than_the_silence_limit_runs_to_its_end(cli):
    cli.env["CORVANE_CLI_TEST_LIMITS"] = "silence_ms=500,heartbeat_ms=100"
    done = cli.run("eval", "new Promise(r => setTimeout(() => r('waited'), 2000))", timeout=limit(60))
    assert done.returncode == 0 and done.stdout == "waited\n", done.stderr


def test_the_allowed_domain_list_survives_a_killed_browser_and_close(cli, site):
    blocked = site.url("/other", host="localhost")
    assert cli.run("open", site.url("/form"), env={"CORVANE_ALLOWED_DOMAINS": "127.0.0.1"}).returncode == 0
    host = cli.host_pid()
    browsers = chromium_below(host)
    for pid in browsers:
        os.kill(pid, signal.SIGKILL)
    assert wait_until(lambda: not any(alive(p) for p in browsers), 20)
    assert wait_until(lambda: not json.loads(cli.run("--json", "session").stdout)["data"]["browserLaunched"], 30)
    for step in ("after its browser died", "after close"):
        refused = cli.run("open", blocked)
        assert refused.returncode == 1 and "Domain 'localhost' is not in the allowed domains list" in refused.stderr, \
            (step, refused.stderr)
        assert cli.run("open", site.url("/other")).stdout == "Other page\n", step
        assert cli.host_pid() == host, step
        assert cli.run("close").returncode == 0


def test_the_engine_option_decides_the_browser_the_host_launches(cli, site):
    lightpanda = pathlib.Path(__file__).parents[1] / "support/stubs/lightpanda-exit/lightpanda"  # exits at once
    done = cli.run("--engine", "lightpanda", "open", site.url("/form"),
                   env={"CORVANE_EXECUTABLE_PATH": str(lightpanda), "CORVANE_ARGS": ""})
    assert done.returncode == 1 and "Lightpanda exited before CDP became ready" in done.stderr, done.stderr


def test_a_start_setting_given_later_with_another_value_is_refused_before_the_command_runs(cli):
    assert cli.run("session", env={"CORVANE_ALLOWED_DOMAINS": "127.0.0.1"}).returncode == 0
    host = cli.host_pid()
    cases = [
        ({}, [], None),
        ({"CORVANE_ALLOWED_DOMAINS": " 127.0.0.1,"}, [], None),
        ({"CORVANE_ALLOWED_DOMAINS": "localhost"}, [],
         'CORVANE_ALLOWED_DOMAINS is "127.0.0.1" in the host and "localhost" here '
         "(`corvane launch --allowed-domains <hosts>` sets it)"),
        ({"CORVANE_HEADED": "1"}, [], 'CORVANE_HEADED is unset in the host and "1" here'),
        ({}, ["--engine", "lightpanda"], '--engine is "chrome" in the host and "lightpanda" here'),
    ]
    for env, words, refused in cases:
        done = cli.run(*words, "eval", "globalThis.ran = (globalThis.ran || 0) + 1", env=env)
        if refused is None:
            assert done.returncode == 0, (env, done.stderr)
            continue
        assert done.returncode == 1, env
        assert done.stderr.startswith(f"The host of session 'default' (pid {host}) keeps the settings it started "
                                      "with and does not read them again: "), done.stderr
        assert refused in done.stderr and f"`kill {host}`" in done.stderr, done.stderr
    assert cli.run("eval", "globalThis.ran").stdout == "2\n"  # only the two taken ran


def test_a_relayed_command_runs_in_the_folder_of_the_sessions_last_command(cli, site, tmp_path):
    for folder in ("first", "second"):
        (tmp_path / folder / "shots").mkdir(parents=True)
        assert cli.run("open", site.url("/form"), cwd=tmp_path / folder).returncode == 0
        # What the dashboard's relay sends: a bare command, no folder.
        with cli.connect() as relay:
            relay.sendall(json.dumps({"action": "screenshot", "path": "shots/relayed.png", "id": "dash-1"}).encode()
                          + b"\n")
            answer = json.loads(read_to_end(relay))
        assert answer["success"], answer
        assert (tmp_path / folder / "shots/relayed.png").read_bytes()[:4] == b"\x89PNG"
