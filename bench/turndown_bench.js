// turndown 7.2.5 (npm, pinned in package.json) on the same page as
// markdownish_bench: node bench/turndown_bench.js PAGE. One JSON line.
const fs = require("fs");
const path = require("path");
const TurndownService = require(path.join(__dirname, "..", "node_modules", "turndown"));

const page = fs.readFileSync(process.argv[2], "utf8");
const bytes = Buffer.byteLength(page);
const service = new TurndownService();
const ms = [];
let outBytes = 0;
for (let run = 0; run < 3; ++run) {
  const started = process.hrtime.bigint();
  const text = service.turndown(page);
  ms.push(Number(process.hrtime.bigint() - started) / 1e6);
  outBytes = Buffer.byteLength(text);
}
ms.sort((a, b) => a - b);
const median = ms[1];
console.log(JSON.stringify({
  side: "turndown 7.2.5", bytes, out_bytes: outBytes, median_ms: +median.toFixed(2),
  mb_per_s: +(bytes / 1e6 / (median / 1e3)).toFixed(2),
  peak_rss_mb: Math.round(process.resourceUsage().maxRSS / 1024),
}));
