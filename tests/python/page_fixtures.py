"""A small HTTP server on 127.0.0.1 for the page, wait and script tests: fixed
pages by path, a script and a stylesheet, and a resource that answers late."""

import http.server
import threading
import time

PAGES = {
    "/page": ("text/html", "<title>Page</title><h1>Hello</h1><p id='p'>some text</p>"),
    "/frames": ("text/html", "<title>Top</title><p>top</p>"
                             "<iframe name='alpha' src='/child-a'></iframe>"
                             "<iframe id='b' src='/child-b?x=1'></iframe>"),
    "/child-a": ("text/html", "<title>A</title><p>in alpha</p><iframe name='inner' src='/child-c'></iframe>"),
    "/child-b": ("text/html", "<title>B</title><p>in beta</p>"),
    "/child-c": ("text/html", "<title>C</title><p>in inner</p>"),
    "/hang": ("text/html", "<title>Hang</title><img src='/late'>"),
    "/script.js": ("text/javascript", "window.fromUrl = 42;"),
    "/style.css": ("text/css", "body { color: rgb(1, 2, 3); }"),
}

LATE_SECONDS = 8


class _Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):  # noqa: N802 (the server's name)
        path = self.path.split("?")[0]
        if path == "/late":
            time.sleep(LATE_SECONDS)
        found = PAGES.get(path)
        if found is None:
            self.send_error(404)
            return
        kind, body = found
        data = body.encode()
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


class PageServer:
    def __init__(self):
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Handler)
        self.server.daemon_threads = True
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path):
        return f"http://127.0.0.1:{self.server.server_address[1]}{path}"

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


# Keys the response envelope adds to every data object.
ENVELOPE = {"lifecycle", "refGeneration", "targetId"}


def ok(response):
    """The data of a successful response without the envelope's own keys."""
    assert response["success"], response
    return {key: value for key, value in response["data"].items() if key not in ENVELOPE}
