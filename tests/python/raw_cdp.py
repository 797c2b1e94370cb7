"""A second DevTools connection of the test's own, for what the engine has no
command for yet (trusted input events): a minimal WebSocket client on the
browser's loopback endpoint, one command at a time."""

import base64
import json
import os
import socket
import struct
import time
import urllib.parse


class RawCdp:
    def __init__(self, ws_url, seconds=10):
        parsed = urllib.parse.urlparse(ws_url)
        assert parsed.hostname in ("127.0.0.1", "localhost", "::1"), ws_url
        self.sock = socket.create_connection((parsed.hostname, parsed.port), timeout=seconds)
        key = base64.b64encode(os.urandom(16)).decode()
        request = (f"GET {parsed.path} HTTP/1.1\r\nHost: {parsed.hostname}:{parsed.port}\r\n"
                   f"Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                   f"Sec-WebSocket-Version: 13\r\n\r\n")
        self.sock.sendall(request.encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(1)
            assert chunk, "handshake closed"
            head += chunk
        assert head.startswith(b"HTTP/1.1 101"), head
        self.next_id = 1

    def _read_exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            assert chunk, "connection closed"
            data += chunk
        return data

    def _read_message(self):
        message = b""
        while True:
            first, second = self._read_exact(2)
            length = second & 0x7F
            if length == 126:
                length = struct.unpack(">H", self._read_exact(2))[0]
            elif length == 127:
                length = struct.unpack(">Q", self._read_exact(8))[0]
            payload = self._read_exact(length)
            opcode = first & 0x0F
            if opcode in (0x9, 0xA):  # ping, pong
                continue
            message += payload
            if first & 0x80:
                return message

    def _write_message(self, text):
        data = text.encode()
        mask = os.urandom(4)
        header = bytes([0x81])
        if len(data) < 126:
            header += bytes([0x80 | len(data)])
        elif len(data) < 65536:
            header += bytes([0x80 | 126]) + struct.pack(">H", len(data))
        else:
            header += bytes([0x80 | 127]) + struct.pack(">Q", len(data))
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(data))
        self.sock.sendall(header + mask + masked)

    def send(self, method, params=None, session_id=None):
        """The command's result; events in between are skipped."""
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session_id:
            message["sessionId"] = session_id
        self.next_id += 1
        self._write_message(json.dumps(message))
        while True:
            reply = json.loads(self._read_message())
            if reply.get("id") == message["id"]:
                assert "error" not in reply, reply
                return reply.get("result", {})

    def attach_page(self, url_prefix):
        """A flat session on the page whose URL starts with `url_prefix`."""
        for target in self.send("Target.getTargets")["targetInfos"]:
            if target["type"] == "page" and target["url"].startswith(url_prefix):
                return self.send("Target.attachToTarget", {"targetId": target["targetId"], "flatten": True})["sessionId"]
        raise AssertionError(f"no page at {url_prefix}")

    def evaluate(self, session_id, expression):
        result = self.send("Runtime.evaluate", {"expression": expression, "returnByValue": True}, session_id)
        return result["result"].get("value")

    def wait_for(self, session_id, expression, seconds=10):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.evaluate(session_id, expression):
                return True
            time.sleep(0.05)
        return False

    def click(self, session_id, x, y):
        for kind in ("mousePressed", "mouseReleased"):
            self.send("Input.dispatchMouseEvent",
                      {"type": kind, "x": x, "y": y, "button": "left", "buttons": 1 if kind == "mousePressed" else 0,
                       "clickCount": 1}, session_id)

    def close(self):
        self.sock.close()
