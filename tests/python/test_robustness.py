"""A careless or hostile caller: threads left inside commands at exit, a policy
path that is no regular file, commands too large to parse in a blink; a
hostile page: a script that never yields, a renderer that crashes."""

import json
import os
import resource
import subprocess
import sys
import textwrap
import threading
import time

import pytest

from conftest import ROOT, chromium_children, limit, run
from page_fixtures import browser, ok, page, pages  # noqa: F401 (fixtures)


def run_script(body, env=None, timeout=90):
    script = textwrap.dedent(f"""
        import json, sys, threading, time
        sys.path[:0] = [{str(ROOT / 'python')!r}, {str(ROOT / 'tests' / 'python')!r}]
        from conftest import FIRST_PAGE_COMMAND, run
        from corvane import _native
    """) + textwrap.dedent(body)
    return subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=timeout,
                          env={**os.environ, **(env or {})})


def test_daemon_thread_inside_a_command_at_exit_ends_cleanly():
    # The interpreter ends such a thread with a forced unwind when it wants
    # the lock back; the command's frames must let it pass.
    done = run_script("""
        browser = _native.NativeBrowser()
        entered = threading.Event()
        def work():
            entered.set()
            run(browser, FIRST_PAGE_COMMAND)
        threading.Thread(target=work, daemon=True).start()
        entered.wait(10)
        time.sleep(0.2)
    """)
    assert "exception not rethrown" not in done.stderr
    assert done.returncode == 0, done.stderr


def test_policy_path_that_is_a_fifo_is_refused_at_once(tmp_path):
    fifo = tmp_path / "policy.json"
    os.mkfifo(fifo)
    done = run_script("""
        browser = _native.NativeBrowser()
        print(json.dumps(run(browser, {"id": "1", "action": "session_info"})))
    """, env={"CORVANE_ACTION_POLICY": str(fifo)}, timeout=60)
    assert done.returncode == 0, done.stderr
    response = json.loads(done.stdout)
    assert response["success"] is False
    assert "Failed to read policy file: not a regular file" in response["error"]


def test_large_command_is_parsed_without_the_interpreter_lock(native):
    browser = native.NativeBrowser()
    # About 50 MB of valid JSON that is no object: all the call does is read it.
    big = "[" + ",".join(['"' + "x" * 100 + '"'] * 500_000) + "]"
    entered, finished = threading.Event(), threading.Event()
    errors = []

    def work():
        entered.set()
        try:
            browser.execute_json(big)
        except ValueError as e:
            errors.append(str(e))
        finished.set()

    worker = threading.Thread(target=work)
    worker.start()
    assert entered.wait(30)
    # This thread runs on while the other one reads, unless the read holds
    # the lock.
    turns = 0
    deadline = time.monotonic() + 60
    while not finished.is_set() and time.monotonic() < deadline:
        turns += 1
        time.sleep(0.001)
    worker.join(60)
    assert errors == ["command JSON must be an object"]
    assert turns >= 3


@pytest.mark.parametrize("script", [
    "while (true) {}",
    "(async () => { await 0; for (;;) {} })()",  # spins while its promise is awaited
])
def test_a_script_that_never_yields_is_stopped_at_its_deadline(page, script):
    cut = run(page, {"action": "evaluate", "script": script, "_timeoutMs": 1000})
    assert cut["code"] == "execution_timeout"
    # The tab answers again at once, not after the protocol's 30 s reply limit.
    started = time.monotonic()
    assert ok(run(page, {"action": "evaluate", "script": "1 + 1", "_timeoutMs": 10000}))["result"] == 2
    assert time.monotonic() - started < limit(5)
    assert ok(run(page, {"action": "title", "_timeoutMs": 10000}))


def renderers_of(pid):
    """Pids of the renderer processes below a browser process."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                ppid = int(stat.read().rsplit(")", 1)[1].split()[1])
            with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                words = cmdline.read()  # Chromium rewrites its argv into one text
        except OSError:
            continue
        children.setdefault(ppid, []).append((int(entry), b"--type=renderer" in words))
    found, todo = [], [pid]
    while todo:
        for child, renderer in children.get(todo.pop(), []):
            todo.append(child)
            if renderer:
                found.append(child)
    return found


def crash_by_url(browser, chromium):
    run(browser, {"action": "navigate", "url": "chrome://crash", "_timeoutMs": 10000})


def crash_by_kill(browser, chromium):
    for renderer in renderers_of(chromium):
        os.kill(renderer, 9)


@pytest.fixture
def no_core_files():
    """The browser this test crashes inherits no core file limit: where core
    files are on, its renderer's would land in the working directory."""
    soft, hard = resource.getrlimit(resource.RLIMIT_CORE)
    resource.setrlimit(resource.RLIMIT_CORE, (0, hard))
    yield
    resource.setrlimit(resource.RLIMIT_CORE, (soft, hard))


@pytest.mark.parametrize("crash, status", [(crash_by_url, "crashed"), (crash_by_kill, "killed")])
def test_a_crashed_renderer_is_told_at_once_and_navigate_recovers(native, pages, crash, status, no_core_files):
    others = set(chromium_children())
    launched = native.NativeBrowser()
    ok(run(launched, {"action": "navigate", "url": pages.url("/page")}))
    (chromium,) = set(chromium_children()) - others
    crash(launched, chromium)
    # A command under way when the report comes answers then, not at the
    # protocol's 30 s reply limit; later ones are refused before they start.
    started = time.monotonic()
    told = run(launched, {"action": "evaluate", "script": "1 + 1", "_timeoutMs": 20000})
    assert time.monotonic() - started < limit(10)
    assert told["error"] == (
        f"The page in this tab has crashed (renderer {status}). Load it again with `navigate` or `reload`, or open "
        "a new tab with `tab_new`, then retry `evaluate`.")
    # Every page command answers at once, not at the protocol's limit.
    for command in ({"action": "title"}, {"action": "snapshot"}, {"action": "wait", "text": "x"}):
        started = time.monotonic()
        assert "has crashed" in run(launched, {**command, "_timeoutMs": 20000})["error"]
        assert time.monotonic() - started < limit(2)
    assert len(ok(run(launched, {"action": "tab_list"}))["tabs"]) == 1
    ok(run(launched, {"action": "navigate", "url": pages.url("/page"), "_timeoutMs": 20000}))
    assert ok(run(launched, {"action": "evaluate", "script": "1 + 1", "_timeoutMs": 10000}))["result"] == 2
    del launched
