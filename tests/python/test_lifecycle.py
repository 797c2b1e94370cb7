"""Dropping a NativeBrowser closes its browser and leaves nothing behind."""

import gc
import json
import os
import pathlib
import signal
import subprocess
import sys
import textwrap
import time

from conftest import FIRST_PAGE_COMMAND, ROOT, alive, chromium_children, run, wait_until


def counts():
    return len(os.listdir("/proc/self/task")), len(os.listdir("/proc/self/fd"))


def test_drop_without_browser_returns(native):
    browser = native.NativeBrowser()
    started = time.monotonic()
    del browser
    gc.collect()
    assert time.monotonic() - started < 10


def test_drop_closes_the_browser(native):
    browser = native.NativeBrowser()
    assert run(browser, FIRST_PAGE_COMMAND)["success"]
    pids = chromium_children()
    assert pids
    del browser
    gc.collect()
    assert wait_until(lambda: not any(alive(p) for p in pids))


def test_cycles_leave_nothing_behind(native):
    run(native.NativeBrowser(), {"action": "session_info"})
    threads, fds = counts()
    for _ in range(100):
        browser = native.NativeBrowser()
        assert run(browser, {"action": "session_info"})["success"]
        del browser
    assert counts() == (threads, fds)

    for _ in range(3):  # and a few with a browser
        browser = native.NativeBrowser()
        assert run(browser, FIRST_PAGE_COMMAND)["success"]
        del browser
    assert wait_until(lambda: not chromium_children())
    assert wait_until(lambda: counts() == (threads, fds))


def test_interpreter_exit_closes_the_browser():
    script = textwrap.dedent(f"""
        import json, sys
        sys.path[:0] = [{str(ROOT / 'python')!r}, {str(ROOT / 'tests' / 'python')!r}]
        from conftest import FIRST_PAGE_COMMAND, chromium_children, run
        from corvane import _native
        kept = _native.NativeBrowser()
        assert run(kept, FIRST_PAGE_COMMAND)["success"]
        print(json.dumps(chromium_children()), flush=True)
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    pids = [int(p) for p in done.stdout.strip().strip("[]").split(",") if p.strip()]
    assert pids
    assert wait_until(lambda: not any(pathlib.Path(f"/proc/{p}").exists() and alive(p) for p in pids))


def test_failed_install_exits_with_one_and_closes_the_browser(tmp_path):
    # The installer's index is a loopback port where nothing listens.
    script = textwrap.dedent(f"""
        import atexit, json, sys
        sys.path[:0] = [{str(ROOT / 'python')!r}, {str(ROOT / 'tests' / 'python')!r}]
        from conftest import FIRST_PAGE_COMMAND, chromium_children, run
        from corvane import _native
        kept = _native.NativeBrowser()
        assert run(kept, FIRST_PAGE_COMMAND)["success"]
        print(json.dumps(chromium_children()), flush=True)
        atexit.register(lambda: print("exit hooks ran", flush=True))
        _native._run_browser_install()
        print("returned", flush=True)
    """)
    env = dict(os.environ, HOME=str(tmp_path), CORVANE_INSTALL_INDEX_URL="http://127.0.0.1:1/index.json")
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=90, env=env)
    assert done.returncode == 1, done.stderr
    lines = done.stdout.splitlines()
    assert "exit hooks ran" in lines and "returned" not in lines, done.stdout
    assert "Failed to fetch version info" in done.stderr
    pids = json.loads(lines[0])
    assert pids
    assert wait_until(lambda: not any(pathlib.Path(f"/proc/{p}").exists() and alive(p) for p in pids))


def test_a_policy_that_denies_launch_stops_the_automatic_launch(native, tmp_path, monkeypatch):
    policy = tmp_path / "policy.json"
    policy.write_text(json.dumps({"deny": ["launch"]}))
    monkeypatch.setenv("CORVANE_ACTION_POLICY", str(policy))
    browser = native.NativeBrowser()
    denied = run(browser, {"action": "launch"})
    assert not denied["success"] and denied["error"].startswith("Action 'launch' denied by policy: "), denied
    for command in [FIRST_PAGE_COMMAND, {"action": "navigate", "url": "about:blank"}]:
        response = run(browser, command)
        assert response.get("error") == denied["error"], response
        assert not chromium_children()
    assert not run(browser, {"action": "session_info"})["data"]["browserLaunched"]


def test_interpreter_exit_cancels_a_running_command():
    # A daemon thread waits 90 s; the interpreter exits a second later.
    script = textwrap.dedent(f"""
        import sys, threading, time
        sys.path[:0] = [{str(ROOT / 'python')!r}, {str(ROOT / 'tests' / 'python')!r}]
        from conftest import FIRST_PAGE_COMMAND, run
        from corvane import _native
        kept = _native.NativeBrowser()
        assert run(kept, FIRST_PAGE_COMMAND)["success"]
        threading.Thread(target=run, args=(kept, {{"action": "wait", "timeout": 90000}}), daemon=True).start()
        time.sleep(1)
    """)
    started = time.monotonic()
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert time.monotonic() - started < 30


def test_ctrl_c_cancels_the_command_of_the_main_thread():
    # Ctrl-C's handler is set here: a run started in the background inherits
    # SIGINT ignored, and the interpreter then installs none.
    script = textwrap.dedent(f"""
        import json, signal, sys, time
        signal.signal(signal.SIGINT, signal.default_int_handler)
        sys.path[:0] = [{str(ROOT / 'python')!r}, {str(ROOT / 'tests' / 'python')!r}]
        from conftest import FIRST_PAGE_COMMAND, run
        from corvane import _native
        kept = _native.NativeBrowser()
        assert run(kept, FIRST_PAGE_COMMAND)["success"]
        print("ready", flush=True)
        started = time.monotonic()
        try:
            run(kept, {{"action": "wait", "timeout": 90000}})
            print("finished", flush=True)
        except KeyboardInterrupt:
            print("interrupted", round(time.monotonic() - started, 1), flush=True)
        print(json.dumps(run(kept, {{"action": "wait", "timeout": 10}})), flush=True)
    """)
    host = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert host.stdout.readline().strip() == "ready"
        time.sleep(1)
        host.send_signal(signal.SIGINT)
        out, err = host.communicate(timeout=30)
    finally:
        host.kill()
        host.wait(10)
    lines = out.splitlines()
    assert lines[0].startswith("interrupted "), (out, err)
    assert float(lines[0].split()[1]) < 5
    assert json.loads(lines[1])["success"], lines[1]  # the session goes on


def side_files(folder):
    return sorted(path.suffix for path in folder.iterdir() if path.suffix in (".engine", ".target"))


def test_close_and_drop_remove_the_engine_and_tab_binding_files(native, tmp_path, monkeypatch):
    monkeypatch.setenv("CORVANE_SOCKET_DIR", str(tmp_path))
    browser = native.NativeBrowser()
    assert run(browser, FIRST_PAGE_COMMAND)["success"]
    assert side_files(tmp_path) == [".engine", ".target"]
    assert run(browser, {"action": "close"})["success"]
    assert side_files(tmp_path) == []
    assert run(browser, FIRST_PAGE_COMMAND)["success"]  # a new browser writes them again
    assert side_files(tmp_path) == [".engine", ".target"]
    del browser
    gc.collect()
    assert side_files(tmp_path) == []
