"""What the Python benchmarks share: a command runner that raises on failure,
a launched headless Chromium showing one page of the benchmark's own, and a
loopback server of fixed pages."""

import base64
import http.server
import json
import threading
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


def serve_pages(pages, other=""):
    """A server on 127.0.0.1 answering each path of `pages` with its HTML
    (any other path with `other`), running until shut down."""

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):  # noqa: N802 (the server's name)
            body = pages.get(self.path, other).encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server
