"""The corvane program against a real engine: command lines reach the
session's host as their JSON commands and print the answer's main value,
or a summary of its data, with page text escaped and hints after the
engine's messages where a slip needs one; sessions live between commands in
hosts of their own, which end with `close`, are replaced when killed and
never take a session that a Python process owns; bad words and values are
usage errors."""

import json
import os
import re
import shutil
import signal
import socket
import stat
import subprocess
import tempfile

import pytest

import fixture_pages
from cli_program import PROGRAM, Cli, cli  # noqa: F401 (a fixture)
from conftest import alive, command_line, descendants, run, runs_chromium, wait_until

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


@pytest.fixture(scope="module")
def site():
    server = fixture_pages.PageServer({"/form": FORM, "/other": OTHER, "/read": READ, "/plain": "<p>untitled</p>",
                                       "/confirm": CONFIRM, "/escapes": ESCAPES})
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
        (["network", "requests"], re.compile(r"no requests\n|(\S+ \w+ .*\n)+")),  # this one starts recording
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


def test_close_leaves_no_process_and_no_side_file(cli, site):
    assert cli.run("open", site.url("/form")).returncode == 0
    host = cli.host_pid()
    below = descendants(host)
    assert chromium_below(host)
    assert cli.run("close").returncode == 0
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
    cli._note_hosts()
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
    assert needed <= {"libc.so.6", "libm.so.6", "ld-linux-x86-64.so.2"}, needed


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
            if (run_dir / "default.sock").exists():
                cli.run("close", env={"CORVANE_NAMESPACE": namespace})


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
