"""The chat endpoint's event stream beside its floor, in one run: a fake
gateway streams a paced reply (the first chunk after 100 ms, then 200 chunks
5 ms apart) and the run alternates

- a raw client that posts the chat request to the gateway itself and reads
  the event stream: time to its first chunk and to the stream's end;
- a dashboard client that posts a one-message conversation to the engine's
  /api/chat: time to the first `text-delta` event and to `data: [DONE]`.

Both clock from the moment the request is sent. Prints medians, the ratios
and the load average.

    PYTHONPATH=python python3 bench/chat_stream_bench.py [rounds, default 15]
"""

import json
import os
import pathlib
import socket
import statistics
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "python"))
sys.path.insert(0, str(ROOT / "tests" / "support"))

from corvane import _native  # noqa: E402
from fake_gateway import FakeGateway, Reply  # noqa: E402

CHUNKS = 201
FIRST_DELAY = 0.100
DELAY = 0.005


def paced():
    return Reply.text(*[f"w{i} " for i in range(CHUNKS)], first_delay=FIRST_DELAY, delay=DELAY)


def timed_post(port, target, body, first_marker, end_marker):
    """Seconds from the request to the first `first_marker` and to `end_marker`."""
    head = f"POST {target} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Type: application/json\r\n" \
           f"Authorization: Bearer k\r\nContent-Length: {len(body)}\r\n\r\n"
    with socket.create_connection(("127.0.0.1", port), timeout=30) as conn:
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        start = time.perf_counter()
        conn.sendall(head.encode() + body)
        received = b""
        first = None
        while True:
            chunk = conn.recv(65536)
            if not chunk:
                break
            received += chunk
            if first is None and first_marker in received:
                first = time.perf_counter() - start
            if end_marker in received:
                return first, time.perf_counter() - start
    raise RuntimeError("the stream ended early")


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 15
    os.environ["CORVANE_SOCKET_DIR"] = tempfile.mkdtemp(prefix="corvane-bench-")
    with FakeGateway() as gateway:
        gateway_port = gateway.server.server_address[1]
        os.environ["AI_GATEWAY_URL"] = gateway.url
        os.environ["AI_GATEWAY_API_KEY"] = "k"
        browser = _native.NativeBrowser()
        enabled = json.loads(browser.execute_json(json.dumps({"id": "1", "action": "stream_enable", "port": 0})))
        port = enabled["data"]["port"]
        conversation = json.dumps({"messages": [{"role": "user", "parts": [{"type": "text", "text": "go"}]}]}).encode()
        raw_request = json.dumps({"messages": [{"content": "go", "role": "user"}], "model": "m", "stream": True}).encode()

        raw, engine = [], []
        for i in range(rounds + 1):
            gateway.script(paced())
            r = timed_post(gateway_port, "/v1/chat/completions", raw_request, b"data: ", b"data: [DONE]")
            gateway.script(paced())
            e = timed_post(port, "/api/chat", conversation, b'"type":"text-delta"', b"data: [DONE]")
            if i:  # the first round warms the connection pool and the prompt
                raw.append(r)
                engine.append(e)
        browser.execute_json(json.dumps({"id": "2", "action": "stream_disable"}))

    def median(rows, k):
        return statistics.median(row[k] for row in rows) * 1000

    first_raw, first_engine = median(raw, 0), median(engine, 0)
    end_raw, end_engine = median(raw, 1), median(engine, 1)
    print(f"load average: {os.getloadavg()[0]:.2f} {os.getloadavg()[1]:.2f} {os.getloadavg()[2]:.2f}; {rounds} rounds")
    print(f"first chunk   raw {first_raw:8.2f} ms   /api/chat first text-delta {first_engine:8.2f} ms   "
          f"ratio {first_engine / first_raw:.3f}")
    print(f"stream end    raw {end_raw:8.2f} ms   /api/chat [DONE]           {end_engine:8.2f} ms   "
          f"ratio {end_engine / end_raw:.3f}")


if __name__ == "__main__":
    main()
