"""`url` on the WebDriver backend from Python, in milliseconds (median and
90th percentile), interleaved round by round with raw clients that send the
same request (a new connection, GET /session/{id}/url, read to the end of the
reply's framing):

- engine: `url` through corvane._native, Safari launched with the stub
  safaridriver (tests/support/stubs), which passes requests to chromedriver;
- raw, same path: the request to the stub's port, as the engine sends it;
- raw, chromedriver: the request straight to the chromedriver behind it.

The goal is the engine within 1.2x of the raw client on the same path.

    PYTHONPATH=python python3 bench/webdriver_bench.py [rounds]
"""

import json
import os
import pathlib
import socket
import statistics
import sys
import tempfile
import time

from corvane import _native

STUBS = pathlib.Path(__file__).resolve().parents[1] / "tests" / "support" / "stubs"


def raw_get(port, path):
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n\r\n".encode())
        data = b""
        while b"\r\n\r\n" not in data:
            data += s.recv(65536)
        head, body = data.split(b"\r\n\r\n", 1)
        length = int([line.split(b":")[1] for line in head.split(b"\r\n")
                      if line.lower().startswith(b"content-length")][0])
        while len(body) < length:
            body += s.recv(65536)
    return json.loads(body)


def summary(name, samples):
    ordered = sorted(samples)
    p90 = ordered[int(len(ordered) * 0.9)]
    print(f"{name:24} median {statistics.median(ordered):7.2f} ms   p90 {p90:7.2f} ms")
    return statistics.median(ordered)


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    scratch = tempfile.mkdtemp(prefix="corvane-wd-bench-")
    log = pathlib.Path(scratch) / "stubs.log"
    os.environ["WEBDRIVER_STUB_LOG"] = str(log)
    os.environ["CORVANE_SOCKET_DIR"] = os.path.join(scratch, "sockets")
    os.environ["PATH"] = f"{STUBS / 'safaridriver'}:{os.environ['PATH']}"

    browser = _native.NativeBrowser()
    run = lambda command: json.loads(browser.execute_json(json.dumps(command)))  # noqa: E731
    launched = run({"action": "launch", "provider": "safari"})
    assert launched["success"], launched
    front = launched["data"]["port"]
    assert run({"action": "navigate", "url": "data:text/html,<title>bench</title>"})["success"]
    assert run({"action": "url"})["success"]
    entries = [json.loads(line) for line in log.read_text().splitlines()]
    driver = next(e["chromedriver"] for e in entries if "chromedriver" in e)
    session = next(e["request"].split("/")[2] for e in entries if e.get("request", "").endswith("/url"))
    path = f"/session/{session}/url"

    engine, same_path, direct = [], [], []
    for _ in range(rounds):
        started = time.perf_counter()
        answer = run({"action": "url"})
        engine.append((time.perf_counter() - started) * 1000)
        assert answer["success"], answer
        started = time.perf_counter()
        raw_get(front, path)
        same_path.append((time.perf_counter() - started) * 1000)
        started = time.perf_counter()
        raw_get(driver, path)
        direct.append((time.perf_counter() - started) * 1000)

    print(f"load average: {os.getloadavg()}")
    e = summary("engine url", engine)
    r = summary("raw, same path", same_path)
    summary("raw, chromedriver", direct)
    print(f"engine / raw same path: {e / r:.2f}")
    run({"action": "close"})
    del browser


if __name__ == "__main__":
    main()
