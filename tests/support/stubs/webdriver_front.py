"""A W3C WebDriver front on 127.0.0.1 for a chromedriver that it starts: the
stand-in for safaridriver and Appium. A new-session request is logged and its
capabilities are replaced by those of a headless Chromium; every other request
is passed on as it came.

Settings (environment):
  WEBDRIVER_STUB_LOG      file that gets one JSON line per start, request and
                          new-session capabilities
  WEBDRIVER_STUB_SESSION  "refuse": new sessions fail with a W3C error
"""

import os
import socket
import sys

CHROMEDRIVER = "/usr/bin/chromedriver"
CHROMIUM = "/usr/bin/chromium"
CHROMIUM_ARGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--touch-events=enabled", "--host-resolver-rules=MAP * 127.0.0.1"]


def log(entry):
    import json
    path = os.environ.get("WEBDRIVER_STUB_LOG")
    if path:
        with open(path, "a") as f:
            f.write(json.dumps(entry) + "\n")


def listen(name, argv):
    """The socket on 127.0.0.1 and the port after "--port": bound and
    listening at once, before the slow imports of the server."""
    log({"program": name, "argv": argv[1:], "pid": os.getpid()})
    port = option(argv, "--port")
    if port is None:
        sys.exit("usage: --port N")
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", int(port)))
    listener.listen(64)
    return listener


def serve(listener, name):
    import http.client
    import http.server
    import json
    import re
    import subprocess
    import threading

    class Driver:
        """chromedriver on a port of its own, started in the background."""

        def __init__(self):
            self.port = None
            self.ready = threading.Event()
            threading.Thread(target=self._start, daemon=True).start()

        def _start(self):
            # chromedriver takes a free port on [::1], then the same one on
            # 127.0.0.1, and exits ("IPv4 port not available") when another
            # server already listens there: it is then started anew.
            for _ in range(5):
                process = subprocess.Popen([CHROMEDRIVER, "--port=0"], stdout=subprocess.PIPE,
                                           stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
                clash = False
                for line in process.stdout:
                    found = re.search(rb"started successfully on port (\d+)", line)
                    clash = clash or b"port not available" in line
                    if found:
                        self.port = int(found.group(1))
                        log({"chromedriver": self.port})
                        break
                if self.port is not None or not clash:
                    break
                process.wait()
            self.ready.set()
            for _ in process.stdout:
                pass

    driver = Driver()

    class Front(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def answer(self, status, body):
            self.send_response(status)
            self.send_header("Content-Type", "application/json; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)
            self.close_connection = True

        def forward(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else None
            log({"program": name, "request": f"{self.command} {self.path}"})
            if self.command == "POST" and self.path == "/session":
                asked = json.loads(body or b"{}")
                log({"program": name, "capabilities": asked.get("capabilities")})
                if os.environ.get("WEBDRIVER_STUB_SESSION") == "refuse":
                    error = {"value": {"error": "session not created", "message": "refused by the stub",
                                       "stacktrace": ""}}
                    return self.answer(500, json.dumps(error).encode())
                body = json.dumps({"capabilities": {"alwaysMatch": {
                    "goog:chromeOptions": {"binary": CHROMIUM, "args": CHROMIUM_ARGS}}}}).encode()
            driver.ready.wait(30)
            if driver.port is None:
                return self.answer(500, b'{"value":{"error":"unknown error","message":"no chromedriver"}}')
            connection = http.client.HTTPConnection("127.0.0.1", driver.port, timeout=120)
            headers = {"Content-Type": "application/json"} if body is not None else {}
            connection.request(self.command, self.path, body=body, headers=headers)
            reply = connection.getresponse()
            self.answer(reply.status, reply.read())
            connection.close()

        do_GET = do_POST = do_DELETE = forward

    server = http.server.ThreadingHTTPServer(listener.getsockname(), Front, bind_and_activate=False)
    server.socket.close()
    server.socket = listener
    server.daemon_threads = True
    server.serve_forever()


def option(argv, name):
    """The value after `name` in argv, or None."""
    if name in argv and argv.index(name) + 1 < len(argv):
        return argv[argv.index(name) + 1]
    return None
