"""The least a frontend relay can do, as a process of its own: one frontend
WebSocket on 127.0.0.1, a session of its own on the browser's first page over
its own connection, and the proxy's traffic between them (each frontend
message re-encoded with the session id set and its id renumbered, each
message of the session re-encoded without it and with the frontend's id
back). inspect_bench.py runs it for the floor of the proxied round trip.

    python3 bench/inspect_relay_floor.py CDP_URL   (prints its port)
"""

import base64
import hashlib
import json
import os
import select
import socket
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from python_round_trip_bench import MinimalWebSocket  # noqa: E402

ACCEPT_GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def encode(message):
    return json.dumps(message, sort_keys=True, separators=(",", ":"))


class FrontendSide:
    """The server end of the frontend's WebSocket: masked text in, unmasked out."""

    def __init__(self, sock):
        self.sock = sock
        self.pending = b""
        while b"\r\n\r\n" not in self.pending:
            self.pending += sock.recv(4096)
        head, self.pending = self.pending.split(b"\r\n\r\n", 1)
        key = next(line.split(b":", 1)[1].strip() for line in head.split(b"\r\n")
                   if line.lower().startswith(b"sec-websocket-key:"))
        accept = base64.b64encode(hashlib.sha1(key + ACCEPT_GUID).digest())
        sock.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")

    def frames(self):
        """The complete frames now buffered, after one read."""
        chunk = self.sock.recv(65536)
        if not chunk:
            raise EOFError
        self.pending += chunk
        out = []
        while len(self.pending) >= 6:
            size, at = self.pending[1] & 0x7F, 2
            if size == 126:
                size, at = struct.unpack("!H", self.pending[2:4])[0], 4
            elif size == 127:
                size, at = struct.unpack("!Q", self.pending[2:10])[0], 10
            if len(self.pending) < at + 4 + size:
                break
            mask, body = self.pending[at:at + 4], self.pending[at + 4:at + 4 + size]
            out.append(bytes(b ^ mask[i % 4] for i, b in enumerate(body)).decode())
            self.pending = self.pending[at + 4 + size:]
        return out

    def send(self, text):
        payload = text.encode()
        size = len(payload)
        if size < 126:
            header = struct.pack("!BB", 0x81, size)
        elif size < 65536:
            header = struct.pack("!BBH", 0x81, 126, size)
        else:
            header = struct.pack("!BBQ", 0x81, 127, size)
        self.sock.sendall(header + payload)


def main():
    browser = MinimalWebSocket(sys.argv[1])
    session = browser.page_session()
    listener = socket.create_server(("127.0.0.1", 0))
    print(listener.getsockname()[1], flush=True)
    accepted, _ = listener.accept()
    accepted.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    frontend = FrontendSide(accepted)
    original, next_id = {}, -(1 << 30)
    while True:
        ready, _, _ = select.select([accepted, browser.sock], [], [])
        if accepted in ready:
            try:
                texts = frontend.frames()
            except EOFError:
                return
            for text in texts:
                message = json.loads(text)
                message["sessionId"] = session
                original[next_id], message["id"] = message["id"], next_id
                next_id -= 1
                browser._send(encode(message))
        if browser.sock in ready:
            browser.pending += browser.sock.recv(65536)
            while len(browser.pending) >= 2 and len(browser.pending) >= 2 + (browser.pending[1] & 0x7F):
                _, payload = browser._receive()
                message = json.loads(payload)
                if message.pop("sessionId", None) != session:
                    continue
                if "id" in message:
                    message["id"] = original.pop(message["id"], message["id"])
                frontend.send(encode(message))


if __name__ == "__main__":
    main()
