// The floor of the `content` command: a bare DevTools client (npm's `ws`)
// sending the command's own traffic to a Chromium of its own on the same
// page: one Runtime.evaluate of the document's outerHTML by value on a
// flattened page session, then the target's info for its address.
//   node bench/content_floor.js URL REPS      (one JSON line)
const { spawn } = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");
const WebSocket = require("ws");

const [url, reps] = [process.argv[2], Number(process.argv[3] || 5)];
const CHROME_ARGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync"];

async function devtoolsUrl(profile) {
  const file = path.join(profile, "DevToolsActivePort");
  for (let i = 0; i < 300; ++i) {
    if (fs.existsSync(file)) {
      const [port, rest] = fs.readFileSync(file, "utf8").split("\n");
      if (rest) return `ws://127.0.0.1:${port}${rest}`;
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error("no DevToolsActivePort");
}

(async () => {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "content-floor-"));
  const chrome = spawn(process.env.CHROME || "/usr/bin/chromium",
    [...CHROME_ARGS, "--remote-debugging-port=0", `--user-data-dir=${profile}`, "about:blank"],
    { stdio: "ignore", detached: true });  // its own group: the wrapper script and the browser end together
  try {
    const socket = new WebSocket(await devtoolsUrl(profile), { perMessageDeflate: false, maxPayload: 1 << 30 });
    await new Promise((resolve, reject) => { socket.once("open", resolve); socket.once("error", reject); });
    let next = 0;
    const waiting = new Map();
    const events = [];
    socket.on("message", (data) => {
      const message = JSON.parse(data);
      if (message.id !== undefined) waiting.get(message.id)(message);
      else events.push(message);
    });
    const send = (method, params = {}, sessionId) => new Promise((resolve) => {
      const id = ++next;
      waiting.set(id, resolve);
      socket.send(JSON.stringify(sessionId ? { id, method, params, sessionId } : { id, method, params }));
    });
    const { result: { targetInfos } } = await send("Target.getTargets");
    const { targetId } = targetInfos.find((t) => t.type === "page");
    const { result: { sessionId } } = await send("Target.attachToTarget", { targetId, flatten: true });
    await send("Page.enable", {}, sessionId);
    await send("Page.navigate", { url }, sessionId);
    while (!events.some((e) => e.method === "Page.loadEventFired")) await new Promise((r) => setTimeout(r, 20));
    const ms = [];
    let bytes = 0;
    for (let run = 0; run < reps + 1; ++run) {
      const started = process.hrtime.bigint();
      const reply = await send("Runtime.evaluate",
        { expression: "document.documentElement.outerHTML", returnByValue: true }, sessionId);
      await send("Target.getTargetInfo", { targetId });
      if (run > 0) ms.push(Number(process.hrtime.bigint() - started) / 1e6);
      bytes = Buffer.byteLength(reply.result.result.value);
    }
    ms.sort((a, b) => a - b);
    console.log(JSON.stringify({ side: "bare client", bytes, median_ms: +ms[ms.length >> 1].toFixed(1),
      min_ms: +ms[0].toFixed(1) }));
    socket.close();
  } catch (e) {
    console.log(JSON.stringify({ side: "bare client", error: String(e.message || e) }));
  } finally {
    const ended = new Promise((resolve) => chrome.once("exit", resolve));
    process.kill(-chrome.pid, "SIGTERM");
    await ended;
    fs.rmSync(profile, { recursive: true, force: true, maxRetries: 10 });
  }
})();
