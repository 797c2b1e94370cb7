"""A short tour: create a NativeBrowser, launch the local headless Chromium,
show the session, open a page served on 127.0.0.1, print its title and its
accessibility snapshot, click its button and show what changed, close it."""

import http.server
import json
import os
import sys
import threading
from typing import Any

from corvane import _native

CHROMIUM_ARGS = [
    "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--host-resolver-rules=MAP * 127.0.0.1",  # every host name is loopback: nothing leaves the machine
]


def command(browser: _native.NativeBrowser, **fields: Any) -> dict[str, Any]:
    response: dict[str, Any] = json.loads(browser.execute_json(json.dumps(fields)))
    state = "ok" if response.get("success") else f"failed: {response.get('error')}"
    print(f"-> {fields['action']}: {state}")
    return response


PAGE = (b"<!doctype html><title>Hello from corvane</title><h1>A local page</h1>"
        b"<label>Name <input name=name></label>"
        b"<button onclick=\"document.getElementById('sent').textContent = 'sent ' + (++window.sends) + ' time(s)'\">"
        b"Send</button><a href='/'>Home</a><p id=sent>not sent yet</p><script>window.sends = 0</script>")


class PageHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self) -> None:  # noqa: N802 (the server's name)
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(PAGE)))
        self.end_headers()
        self.wfile.write(PAGE)

    def log_message(self, format: str, *args: Any) -> None:
        pass


def serve_page() -> http.server.ThreadingHTTPServer:
    """A one-page server on the loopback, on a free port."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), PageHandler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def show_session(browser: _native.NativeBrowser) -> None:
    info = command(browser, id="info", action="session_info").get("data", {})
    for key in ("session", "engine", "browserLaunched", "pageCount", "socketDir", "restoreStatus"):
        print(f"   {key:16} {info.get(key)}")


def main() -> int:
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
    server = serve_page()
    page_url = f"http://127.0.0.1:{server.server_address[1]}/"
    opened = command(browser, id="open", action="navigate", url=page_url)
    if opened.get("success"):
        print(f"   url              {opened['data']['url']}")
        print(f"   title            {opened['data']['title']}")
        # The accessibility snapshot: one line per element, references to act on.
        shot = command(browser, id="snapshot", action="snapshot")
        if shot.get("success"):
            for line in shot["data"]["snapshot"].splitlines():
                print(f"   {line}")
        # Click the button with real mouse events and read what the page made of it.
        clicked = command(browser, id="click", action="click", selector="button")
        if clicked.get("success"):
            effect = command(browser, id="effect", action="evaluate",
                             script="document.getElementById('sent').textContent")
            if effect.get("success"):
                print(f"   after the click  {effect['data']['result']}")
    if launched.get("success"):
        command(browser, id="close", action="close")
    server.shutdown()
    server.server_close()
    del browser
    print("done")
    return 0


if __name__ == "__main__":
    sys.exit(main())
