// A peer of the page-load floors: Playwright or Puppeteer on a browser of its
// own (the peer bench's flags and viewport), one navigation per line
// "nav URL" on standard input, answered with its milliseconds (the peer's
// goto to the load event), so a bench can take turns with the engine and the
// bare client in one run.
//
//   node bench/peer_navigations.js CHROMIUM PEER [route]
//
// PEER: playwright | puppeteer. With "route" every request is intercepted and
// continued, as the peer bench's route-continue-200 does.
'use strict';

const readline = require('readline');
const { performance } = require('perf_hooks');
const { loadPlaywright } = require('../tests/support/playwright_core');

const [chrome, peer, route] = process.argv.slice(2);
const args = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];
const viewport = { width: 1280, height: 720 };

async function open() {
  if (peer === 'playwright') {
    const browser = await loadPlaywright().chromium.launch({ executablePath: chrome, headless: true, args });
    const page = await browser.newPage({ viewport });
    if (route) await page.route('**/*', (r) => r.continue());
    return { browser, page };
  }
  if (peer === 'puppeteer') {
    const browser = await require('puppeteer-core').launch({ executablePath: chrome, headless: true, args,
      defaultViewport: viewport });
    const page = await browser.newPage();
    if (route) {
      await page.setRequestInterception(true);
      page.on('request', (request) => request.continue());
    }
    return { browser, page };
  }
  throw new Error(`unknown peer ${peer}`);
}

async function main() {
  const { browser, page } = await open();
  console.log('ready');
  for await (const line of readline.createInterface({ input: process.stdin })) {
    const [command, url] = line.split(' ');
    if (command !== 'nav') break;
    const started = performance.now();
    await page.goto(url, { waitUntil: 'load' });
    console.log(performance.now() - started);
  }
  await browser.close();
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
