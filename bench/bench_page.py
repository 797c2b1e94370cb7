"""What the Python benchmarks share: a command runner that raises on failure,
and a launched headless Chromium showing one page of the benchmark's own."""

import base64
import json
import time

from corvane import _native

CHROMIUM_ARGS = [
    "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
]


def run(browser, command):
    response = json.loads(browser.execute_json(json.dumps(command)))
    if not response["success"]:
        raise RuntimeError(response["error"])
    return response["data"]


def browser_on(page, *setup):
    """A browser showing `page` (HTML text) after the `setup` commands, warmed up."""
    browser = _native.NativeBrowser()
    run(browser, {"action": "launch", "headless": True, "executablePath": "/usr/bin/chromium",
                  "args": CHROMIUM_ARGS})
    run(browser, {"action": "navigate", "url": "data:text/html;base64," + base64.b64encode(page.encode()).decode()})
    for command in setup:
        run(browser, command)
    time.sleep(2)  # a fresh browser answers slowly for a second or two
    return browser
