"""The WebMCP context step on a heavy page: `url` from Python, in
microseconds (median and 90th percentile), on a page that declares 512 tools
just under the 2 MiB page bound, in a browser launched with WebMCP
observation against the same page in one launched without it, in
alternating batches of one run. The first should stay within 1.1 times the
second: a response whose tools did not change reports nothing and copies
nothing.

    PYTHONPATH=python python3 bench/webmcp_context_bench.py
"""

import http.server
import json
import os
import statistics
import sys
import threading
import time

from corvane import _native

CHROMIUM = "/usr/bin/chromium"
CHROMIUM_ARGS = [
    "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--host-resolver-rules=MAP * 127.0.0.1",  # every host name is loopback: nothing leaves the machine
]
BATCHES = 20
BATCH = 50
TOOLS = int(os.environ.get("WEBMCP_BENCH_TOOLS", "512"))

# 512 tools of about 4,000 bytes each: just under the 2 MiB page bound.
PAGE = """<!doctype html><title>Tools</title><script>
const mc = document.modelContext;
for (let i = 0; i < %d; i++) {
  mc.registerTool({name: "tool" + i, description: "d".repeat(3890),
                   inputSchema: {type: "object", properties: {a: {type: "number"}}},
                   execute: () => ({content: [{type: "text", text: "ok"}]})});
}
</script>""" % TOOLS


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):  # noqa: N802 (the server's name)
        body = PAGE.encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def run(browser, command):
    return json.loads(browser.execute_json(json.dumps(command)))


def launch(webmcp, url):
    browser = _native.NativeBrowser()
    launched = run(browser, {"action": "launch", "headless": True, "executablePath": CHROMIUM,
                             "args": CHROMIUM_ARGS, "webmcp": webmcp})
    if not launched.get("success"):
        sys.exit(f"launch failed: {launched.get('error')}")
    navigated = run(browser, {"action": "navigate", "url": url})
    if not navigated.get("success"):
        sys.exit(f"navigate failed: {navigated.get('error')}")
    return browser, navigated


def timed_batch(browser, samples):
    command = json.dumps({"action": "url"})
    for _ in range(BATCH):
        start = time.perf_counter_ns()
        browser.execute_json(command)
        samples.append((time.perf_counter_ns() - start) / 1000)


def report(name, samples):
    ordered = sorted(samples)
    median, p90 = statistics.median(ordered), ordered[int(len(ordered) * 0.9)]
    print(f"{name:40} median {median:9.1f} us   p90 {p90:9.1f} us")
    return median


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{server.server_address[1]}/tools"
    observed, first = launch(True, url)
    plain, _ = launch(False, url)
    # The tools arrive with the page; wait until the registry holds them all.
    deadline = time.monotonic() + 10
    listed = run(observed, {"action": "webmcp_list"})
    while len(listed.get("data", {}).get("tools", [])) < TOOLS and time.monotonic() < deadline:
        listed = run(observed, {"action": "webmcp_list"})
    count = len(listed.get("data", {}).get("tools", []))
    if not listed.get("success"):
        sys.exit(f"webmcp_list failed: {listed.get('error')}")
    context = first.get("data", {}).get("webmcp", {})
    print(f"tools listed: {count}; first context toolCount: {context.get('toolCount')}; "
          f"load average: {os.getloadavg()[0]:.2f}")
    for browser in (observed, plain):  # warm up
        timed_batch(browser, [])
    samples = {"observed": [], "plain": []}
    for _ in range(BATCHES):
        timed_batch(observed, samples["observed"])
        timed_batch(plain, samples["plain"])
    with_webmcp = report("url, 512 tools, WebMCP on", samples["observed"])
    without = report("url, 512 tools, WebMCP off", samples["plain"])
    print(f"ratio WebMCP on / off: {with_webmcp / without:.2f}; load average {os.getloadavg()[0]:.2f}")
    for browser in (observed, plain):
        run(browser, {"action": "close"})
    server.shutdown()


if __name__ == "__main__":
    main()
