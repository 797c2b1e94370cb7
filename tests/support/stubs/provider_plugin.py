#!/usr/bin/env python3
"""A browser provider plugin for the tests.

"browser.launch" starts a local headless Chromium (its own profile, DevTools on
a free port) as a plain background child, left in this plugin's process group,
and answers its DevTools address with `metadata` and a `cleanup` naming the
browser; "browser.close" ends the browser that `cleanup` names.

Usage: provider_plugin.py LOG [--direct-page]
Every request is appended to LOG as one JSON line, the `cleanup` of every
browser started to LOG.browsers.
"""

import json
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import time

CHROMIUM = "/usr/bin/chromium"
DEFAULT_ARGS = ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run"]
START_SECONDS = 30


def reply(**members):
    json.dump({"protocol": "corvane.plugin.v1", "success": True, **members}, sys.stdout)


def alive(pid):
    try:
        state = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except OSError:
        return False
    return state != "Z"


def launch(direct_page):
    profile = tempfile.mkdtemp(prefix="corvane-provider-")
    args = [a for a in os.environ.get("CORVANE_ARGS", "").split(",") if a] or DEFAULT_ARGS
    child = subprocess.Popen([CHROMIUM, *args, "--remote-debugging-port=0", f"--user-data-dir={profile}",
                              "about:blank"],
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    port_file = pathlib.Path(profile, "DevToolsActivePort")
    deadline = time.monotonic() + START_SECONDS
    lines = []
    while time.monotonic() < deadline and child.poll() is None:
        try:
            lines = port_file.read_text().splitlines()
        except OSError:
            lines = []
        if len(lines) >= 2 and lines[1].startswith("/devtools/browser/"):
            break
        time.sleep(0.05)
    else:
        child.kill()
        shutil.rmtree(profile, ignore_errors=True)
        print("Chromium did not start", file=sys.stderr)
        sys.exit(1)
    browser = {"cdpUrl": f"ws://127.0.0.1:{lines[0]}{lines[1]}",
               "metadata": {"region": "loopback", "pid": child.pid},
               "cleanup": {"pid": child.pid, "group": os.getpgid(0), "profile": profile}}
    if direct_page:
        browser["directPage"] = True
    with open(sys.argv[1] + ".browsers", "a") as started:
        started.write(json.dumps(browser["cleanup"]) + "\n")
    reply(browser=browser)


def close(cleanup):
    pid, group = cleanup["pid"], cleanup["group"]
    if alive(pid):
        os.kill(pid, signal.SIGTERM)
    deadline = time.monotonic() + 5
    while alive(pid) and time.monotonic() < deadline:
        time.sleep(0.05)
    try:
        os.killpg(group, signal.SIGKILL)  # what the browser left behind
    except OSError:
        pass
    shutil.rmtree(cleanup["profile"], ignore_errors=True)
    reply()


def main():
    request = json.load(sys.stdin)
    with open(sys.argv[1], "a") as log:
        log.write(json.dumps(request) + "\n")
    if request["type"] == "browser.launch":
        launch("--direct-page" in sys.argv[2:])
    elif request["type"] == "browser.close":
        close(request["request"])
    else:
        sys.exit(2)


if __name__ == "__main__":
    main()
