// Playwright's page.content() on a page: node bench/content_peer.js URL REPS.
// Playwright comes from NODE_PATH (the peer bench's work folder). One JSON line.
const { chromium } = require("playwright-core");

const [url, reps] = [process.argv[2], Number(process.argv[3] || 5)];
const CHROME_ARGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync"];

(async () => {
  const browser = await chromium.launch({ executablePath: process.env.CHROME || "/usr/bin/chromium",
    headless: true, args: CHROME_ARGS });
  const page = await browser.newPage();
  await page.goto(url, { waitUntil: "load", timeout: 120000 });
  const ms = [];
  let bytes = 0;
  for (let run = 0; run < reps + 1; ++run) {
    const started = process.hrtime.bigint();
    const html = await page.content();
    if (run > 0) ms.push(Number(process.hrtime.bigint() - started) / 1e6);
    bytes = Buffer.byteLength(html);
  }
  ms.sort((a, b) => a - b);
  console.log(JSON.stringify({ side: "playwright content()", bytes, median_ms: +ms[ms.length >> 1].toFixed(1),
    min_ms: +ms[0].toFixed(1) }));
  await browser.close();
})().catch(e => { console.log(JSON.stringify({ side: "playwright content()", error: String(e.message || e) })); });
