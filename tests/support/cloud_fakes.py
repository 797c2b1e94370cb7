"""Local stand-ins for the cloud browser services, for the tests and the bench.

`CloudFake(service)` serves one service's REST API on 127.0.0.1 (a free port)
and logs every request. A create starts a local headless Chromium and answers
its DevTools address; a release ends that browser. browser-use and AgentCore
connect through a relay on the same port, which checks the `apiKey` query or
the signed upgrade headers and then passes the WebSocket bytes to and from
the Chromium. AgentCore's requests and upgrades are checked by recomputing
their signature with botocore, and refused when it differs.

`fake.fail_with(kind, ...)` makes the next create fail: "status" (a status
and body), "body" (a 200 with that text), "json" (a 200 with that JSON) or
"cut" (a body shorter than its Content-Length).
"""

import http.server
import json
import os
import pathlib
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import urllib.parse

CHROMIUM = "/usr/bin/chromium"
CHROMIUM_ARGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync"]
START_SECONDS = 30
AWS_SERVICE = "bedrock-agentcore"


class Chromium:
    """A headless Chromium with DevTools on a free port, in a group of its own."""

    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix="corvane-cloud-")
        self.process = subprocess.Popen(
            [CHROMIUM, *CHROMIUM_ARGS, "--remote-debugging-port=0", f"--user-data-dir={self.profile}",
             "about:blank"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        port_file = pathlib.Path(self.profile, "DevToolsActivePort")
        deadline = time.monotonic() + START_SECONDS
        while time.monotonic() < deadline and self.process.poll() is None:
            try:
                lines = port_file.read_text().splitlines()
            except OSError:
                lines = []
            if len(lines) >= 2 and lines[1].startswith("/devtools/browser/"):
                self.port, self.path = int(lines[0]), lines[1]
                self.ws_url = f"ws://127.0.0.1:{self.port}{self.path}"
                return
            time.sleep(0.05)
        self.stop()
        raise RuntimeError("Chromium did not start")

    def alive(self):
        return self.process.poll() is None

    def stop(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait(timeout=10)
        shutil.rmtree(self.profile, ignore_errors=True)


def aws_authorization(method, path, headers, body, credentials, region):
    """The Authorization value botocore computes for the request as received.

    `path` is the request target as sent (path and query), `headers` the
    received headers (lower-case names); the signed ones are host,
    content-type, x-amz-date and, when sent, x-amz-security-token."""
    from botocore.auth import SigV4Auth
    from botocore.awsrequest import AWSRequest
    from botocore.credentials import Credentials

    signed = {name: headers[name] for name in ("host", "content-type", "x-amz-date", "x-amz-security-token")
              if name in headers}
    request = AWSRequest(method=method, url=f"https://{signed.get('host', '')}{path}", data=body, headers=signed)
    request.context["timestamp"] = signed.get("x-amz-date", "")
    access_key, secret_key, token = credentials
    auth = SigV4Auth(Credentials(access_key, secret_key, token), AWS_SERVICE, region)
    canonical = auth.canonical_request(request)
    signature = auth.signature(auth.string_to_sign(request, canonical), request)
    scope = f"{request.context['timestamp'][:8]}/{region}/{AWS_SERVICE}/aws4_request"
    return (f"AWS4-HMAC-SHA256 Credential={access_key}/{scope}, "
            f"SignedHeaders={auth.signed_headers(auth.headers_to_sign(request))}, Signature={signature}")


class CloudFake:
    """One service's fake: "browserbase", "browserless", "browser-use",
    "kernel" or "agentcore". For AgentCore, `credentials` (access key, secret
    key, token or None) and `region` are what signatures must match."""

    def __init__(self, service, api_key="test-key", credentials=None, region="us-east-1", reply_extra=None):
        self.service = service
        self.api_key = api_key
        self.credentials = credentials
        self.region = region
        self.reply_extra = reply_extra or {}
        self.requests = []
        self.refused = []
        self.browsers = {}
        self.relayed = 0
        self._failure = None
        self._lock = threading.Lock()
        self._count = 0
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _handler(self))
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.url = f"http://127.0.0.1:{self.port}"
        self._thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self._thread.start()
        if service == "browser-use":
            self.browsers["default"] = Chromium()

    def fail_with(self, kind, *args):
        self._failure = (kind, *args)

    def creates(self):
        return [r for r in self.requests if r["kind"] == "create"]

    def releases(self):
        return [r for r in self.requests if r["kind"] == "release"]

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        for browser in list(self.browsers.values()):
            browser.stop()
        self.browsers.clear()

    # ---- per request, on the server's threads

    def new_id(self):
        with self._lock:
            self._count += 1
            return f"{self.service[:2]}-{self._count}"

    def take_failure(self):
        with self._lock:
            failure, self._failure = self._failure, None
            return failure

    def signature_ok(self, method, path, headers, body):
        if not self.credentials:
            return True
        expected = aws_authorization(method, path, headers, body, self.credentials, self.region)
        if headers.get("authorization") == expected and headers.get("x-amz-security-token") == self.credentials[2]:
            return True
        self.refused.append({"method": method, "path": path, "authorization": headers.get("authorization")})
        return False


def _handler(fake):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def answer(self, status, body):
            data = body if isinstance(body, bytes) else json.dumps(body).encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(data)
            self.close_connection = True

        def received(self, kind):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else b""
            target = urllib.parse.urlsplit(self.path)
            record = {"kind": kind, "method": self.command, "path": target.path,
                      "query": urllib.parse.parse_qs(target.query, keep_blank_values=True),
                      "headers": {k.lower(): v for k, v in self.headers.items()},
                      "body": body.decode(errors="replace")}
            fake.requests.append(record)
            return record, body

        def create(self, record, body, reply):
            failure = fake.take_failure()
            if failure:
                kind = failure[0]
                if kind == "status":
                    return self.answer(failure[1], failure[2].encode())
                if kind == "body":
                    return self.answer(200, failure[1].encode())
                if kind == "json":
                    return self.answer(200, failure[1])
                if kind == "cut":
                    self.send_response(200)
                    self.send_header("Content-Length", "100")
                    self.end_headers()
                    self.wfile.write(b'{"id":')
                    self.wfile.flush()
                    self.connection.shutdown(socket.SHUT_RDWR)
                    self.close_connection = True
                    return None
            session = fake.new_id()
            browser = Chromium()
            fake.browsers[session] = browser
            return self.answer(200, {**reply(session, browser), **fake.reply_extra})

        def release(self, session):
            browser = fake.browsers.pop(session, None)
            if browser:
                browser.stop()
            self.answer(200, {})

        def do_POST(self):
            path = urllib.parse.urlsplit(self.path).path
            if fake.service == "browserbase" and path == "/v1/sessions":
                record, body = self.received("create")
                return self.create(record, body, lambda s, b: {"id": s, "connectUrl": b.ws_url})
            if fake.service == "browserbase" and path.startswith("/v1/sessions/"):
                self.received("release")
                return self.release(urllib.parse.unquote(path[len("/v1/sessions/"):]))
            if fake.service == "browserless" and path == "/session":
                record, body = self.received("create")
                return self.create(record, body, lambda s, b: {
                    "connect": b.ws_url, "stop": f"{fake.url}/session/{s}?token={fake.api_key}"})
            if fake.service == "kernel" and path == "/browsers":
                record, body = self.received("create")
                return self.create(record, body, lambda s, b: {"session_id": s, "cdp_ws_url": b.ws_url})
            self.received("other")
            self.answer(404, {"error": "not found"})

        def do_DELETE(self):
            path = urllib.parse.urlsplit(self.path).path
            for service, prefix in (("browserless", "/session/"), ("kernel", "/browsers/")):
                if fake.service == service and path.startswith(prefix):
                    self.received("release")
                    return self.release(urllib.parse.unquote(path[len(prefix):]))
            self.received("other")
            self.answer(404, {"error": "not found"})

        def do_PUT(self):
            record, body = self.received("other")
            parts = record["path"].split("/")
            if fake.service != "agentcore" or len(parts) != 5 or parts[1] != "browsers":
                return self.answer(404, {"error": "not found"})
            if not fake.signature_ok("PUT", self.path, record["headers"], body):
                return self.answer(403, {"message": "The request signature we calculated does not match"})
            if parts[4] == "start":
                record["kind"] = "create"
                return self.create(record, body, lambda s, b: {"sessionId": s})
            if parts[4] == "stop":
                record["kind"] = "release"
                return self.release(json.loads(body)["sessionId"])
            self.answer(404, {"error": "not found"})

        def do_GET(self):
            if self.headers.get("Upgrade", "").lower() != "websocket":
                self.received("other")
                return self.answer(404, {"error": "not found"})
            record, _ = self.received("upgrade")
            browser = self.upgrade_target(record)
            if browser is None:
                return self.answer(401, {"error": "refused"})
            self.relay(browser)

        def upgrade_target(self, record):
            if fake.service == "browser-use":
                if record["query"].get("apiKey") != [fake.api_key]:
                    return None
                return fake.browsers.get("default")
            if fake.service == "agentcore":
                parts = record["path"].split("/")  # /browser-streams/{browser...}/sessions/{id}/automation
                if len(parts) < 6 or parts[1] != "browser-streams" or parts[-1] != "automation":
                    return None
                if not fake.signature_ok("GET", self.path, record["headers"], b""):
                    return None
                return fake.browsers.get(parts[-2])
            return None

        def relay(self, browser):
            """Hands the upgrade on to the Chromium and passes bytes both ways."""
            upstream = socket.create_connection(("127.0.0.1", browser.port), timeout=30)
            lines = [f"GET {browser.path} HTTP/1.1", f"Host: 127.0.0.1:{browser.port}"]
            lines += [f"{k}: {v}" for k, v in self.headers.items() if k.lower() != "host"]
            upstream.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
            fake.relayed += 1
            client = self.connection
            client.settimeout(None)
            upstream.settimeout(None)

            def pump(source, sink):
                try:
                    while data := source.recv(65536):
                        sink.sendall(data)
                except OSError:
                    pass
                for end in (sink, source):
                    try:
                        end.shutdown(socket.SHUT_RDWR)
                    except OSError:
                        pass

            back = threading.Thread(target=pump, args=(upstream, client), daemon=True)
            back.start()
            pump(client, upstream)
            back.join(timeout=10)
            upstream.close()
            self.close_connection = True

    return Handler
