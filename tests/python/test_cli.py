"""The corvane program against a real engine: command lines reach the
session's host as their JSON commands and print the answer's main value;
sessions live between commands in hosts of their own, which end with
`close`, are replaced when killed and never take a session that a Python
process owns; bad words are usage errors."""

import json
import os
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


@pytest.fixture(scope="module")
def site():
    server = fixture_pages.PageServer({"/form": FORM, "/other": OTHER})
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
