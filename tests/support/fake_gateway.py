"""A fake AI model gateway for tests: an OpenAI-compatible chat-completions
server on 127.0.0.1 (a free port) built on the standard library.

Each POST to /v1/chat/completions takes the next scripted reply: a streamed
event stream of chunks with pauses (text, indexed tool-call fragments, then
"[DONE]"), a plain JSON body (the non-streaming summary call), or an error
status. GET /v1/models answers the configured model list. Every request is
recorded with its headers and parsed body.
"""

import json
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def text_chunk(text):
    return {"choices": [{"delta": {"content": text}}]}


def tool_chunk(index, arguments, call_id=None, name=None):
    fragment = {"index": index, "function": {"arguments": arguments}}
    if call_id is not None:
        fragment["id"] = call_id
    if name is not None:
        fragment["function"]["name"] = name
    return {"choices": [{"delta": {"tool_calls": [fragment]}}]}


class Reply:
    """One scripted answer. `chunks` are JSON objects (or raw "data: " payload
    texts) sent as events; `first_delay` comes before the first, `delay`
    before each later one."""

    def __init__(self, chunks=None, status=200, body=None, first_delay=0.0, delay=0.0, done=True):
        self.chunks = chunks or []
        self.status = status
        self.body = body
        self.first_delay = first_delay
        self.delay = delay
        self.done = done

    @staticmethod
    def text(*pieces, **kwargs):
        return Reply([text_chunk(p) for p in pieces], **kwargs)

    @staticmethod
    def tool_call(call_id, command, **kwargs):
        arguments = json.dumps({"command": command})
        middle = len(arguments) // 2
        return Reply([tool_chunk(0, arguments[:middle], call_id, "corvane"), tool_chunk(0, arguments[middle:])], **kwargs)

    @staticmethod
    def summary(text, status=200):
        return Reply(status=status, body=json.dumps({"choices": [{"message": {"content": text}}]}))

    @staticmethod
    def error(status, body):
        return Reply(status=status, body=body)


class FakeGateway:
    def __init__(self):
        self.replies = []
        self.requests = []
        self.models = {"data": [{"id": "fake-model", "object": "model"}]}
        self._lock = threading.Lock()
        gateway = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _record(self, body):
                try:
                    parsed = json.loads(body) if body else None
                except ValueError:
                    parsed = None
                with gateway._lock:
                    gateway.requests.append(
                        {"method": self.command, "path": self.path, "headers": dict(self.headers), "body": parsed})

            def do_GET(self):
                self._record(b"")
                if self.path != "/v1/models":
                    return self._plain(404, b"{}")
                self._plain(200, json.dumps(gateway.models).encode())

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                self._record(body)
                with gateway._lock:
                    reply = gateway.replies.pop(0) if gateway.replies else Reply.text("(no scripted reply)")
                if reply.body is not None:
                    time.sleep(reply.first_delay)
                    return self._plain(reply.status, reply.body.encode())
                self.send_response(reply.status)
                self.send_header("Content-Type", "text/event-stream")
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.flush()
                for i, chunk in enumerate(reply.chunks):
                    time.sleep(reply.first_delay if i == 0 else reply.delay)
                    payload = chunk if isinstance(chunk, str) else json.dumps(chunk)
                    self.wfile.write(f"data: {payload}\n\n".encode())
                    self.wfile.flush()
                if reply.done:
                    self.wfile.write(b"data: [DONE]\n\n")
                self.wfile.flush()
                self.close_connection = True

            def _plain(self, status, data):
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    @property
    def url(self):
        return f"http://127.0.0.1:{self.server.server_address[1]}"

    def script(self, *replies):
        with self._lock:
            self.replies.extend(replies)

    def chat_requests(self):
        with self._lock:
            return [r for r in self.requests if r["path"] == "/v1/chat/completions"]

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()
