"""A short tour: create a NativeBrowser, launch the local headless Chromium,
show the session, close it."""

import json
import os
import sys

from corvane import _native

CHROMIUM_ARGS = [
    "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
]


def command(browser, **fields):
    response = json.loads(browser.execute_json(json.dumps(fields)))
    state = "ok" if response.get("success") else f"failed: {response.get('error')}"
    print(f"-> {fields['action']}: {state}")
    return response


def show_session(browser):
    info = command(browser, id="info", action="session_info").get("data", {})
    for key in ("session", "engine", "browserLaunched", "pageCount", "socketDir", "restoreStatus"):
        print(f"   {key:16} {info.get(key)}")


def main():
    print(f"corvane {_native.__corvane_version__}")
    chromium = _native.find_chrome_executable()
    print(f"browser executable: {chromium}")
    if chromium is None:
        print("no Chromium found; install one with corvane._native._run_browser_install()")
        return 1
    # Used when a page command launches the browser on demand.
    os.environ.setdefault("CORVANE_EXECUTABLE_PATH", chromium)
    os.environ.setdefault("CORVANE_ARGS", ",".join(CHROMIUM_ARGS))
    browser = _native.NativeBrowser()
    # The launcher gives the browser a fresh temporary profile.
    launched = command(browser, id="launch", action="launch", headless=True, executablePath=chromium,
                       args=CHROMIUM_ARGS)
    if not launched.get("success"):
        print("   (launching on demand through the first page command instead)")
        launched = command(browser, id="pause", action="pause")
    show_session(browser)
    if launched.get("success"):
        command(browser, id="close", action="close")
    del browser
    print("done")
    return 0


if __name__ == "__main__":
    sys.exit(main())
