"""A page server on 127.0.0.1 for the end-to-end tests: fixed pages by path
(HTML text, or a content type and body, optionally with a status and response
headers, or a page sent in two halves), paths that answer late, and reports
that pages POST to /report, kept in arrival order; other POSTs are kept as
(path, body) and answered with the page of their path when there is one."""

import http.server
import json
import sys
import threading
import time


class Halves:
    """An HTML page sent in two halves with a pause between them: the browser
    parses the first while the second is on its way."""

    def __init__(self, first, second, pause):
        self.first, self.second, self.pause = first.encode(), second.encode(), pause


class _Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):  # noqa: N802 (the server's name)
        path = self.path.split("?")[0]
        self.server.seen.append((path, dict(self.headers)))
        if path in self.server.delays:
            time.sleep(self.server.delays[path])
        page = self.server.pages.get(path)
        if page is None:
            self.send_error(404)
            return
        if isinstance(page, Halves):
            self._answer_in_halves(page)
            return
        if not isinstance(page, tuple):
            page = ("text/html; charset=utf-8", page)
        kind, body, status, headers = page + (200, {})[len(page) - 2:]
        self._answer(body.encode(), kind, status, headers)

    def do_POST(self):  # noqa: N802
        length = int(self.headers.get("Content-Length", "0"))
        data = self.rfile.read(length)
        if self.path.startswith("/report"):
            with self.server.lock:
                self.server.reports.append(json.loads(data or b"null"))
            self._answer(b"")
            return
        with self.server.lock:
            self.server.posts.append((self.path, data.decode()))
        page = self.server.pages.get(self.path.split("?")[0], "")
        self._answer(page.encode() if isinstance(page, str) else page[1].encode())

    def _answer(self, data, kind="text/html; charset=utf-8", status=200, headers=None):
        self.send_response(status)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def _answer_in_halves(self, page):
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(page.first) + len(page.second)))
        self.end_headers()
        self.wfile.write(page.first)
        self.wfile.flush()
        time.sleep(page.pause)
        self.wfile.write(page.second)

    def log_message(self, *args):
        pass


class _Server(http.server.ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        # A browser that closed its connection before the answer was written
        # (a favicon, a page navigated away) is no fault of the test's.
        if not isinstance(sys.exc_info()[1], ConnectionError):
            super().handle_error(request, client_address)


class PageServer:
    def __init__(self, pages, delays=None):
        self.server = _Server(("127.0.0.1", 0), _Handler)
        self.server.daemon_threads = True
        self.server.pages = pages
        self.server.delays = delays or {}
        self.server.seen = []
        self.server.reports = []
        self.server.posts = []
        self.server.lock = threading.Lock()
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    @property
    def port(self):
        return self.server.server_address[1]

    def url(self, path, host="127.0.0.1"):
        return f"http://{host}:{self.port}{path}"

    def seen(self, path):
        """The request headers of every GET of `path`, in order."""
        return [headers for p, headers in self.server.seen if p == path]

    def posts(self):
        """The (path, body) of every POST but reports, in order."""
        with self.server.lock:
            return list(self.server.posts)

    def wait_report(self, predicate, seconds=10):
        """The first report that satisfies `predicate`, waiting at most `seconds`."""
        deadline = time.monotonic() + seconds
        while True:
            with self.server.lock:
                for report in self.server.reports:
                    if predicate(report):
                        return report
            if time.monotonic() > deadline:
                return None
            time.sleep(0.05)

    def close(self):
        self.server.shutdown()
        self.server.server_close()
