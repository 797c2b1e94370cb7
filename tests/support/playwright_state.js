// Playwright's own storage state, through npm's playwright-core on the
// Chromium it is given (never a browser of Playwright's download):
//   node tests/support/playwright_state.js CHROMIUM save FILE URL...
//     loads each URL in a fresh context, then writes the context's storage
//     state to FILE (context.storageState);
//   node tests/support/playwright_state.js CHROMIUM load FILE URL...
//     opens a context with FILE as its storage state, then loads each URL.
// Each prints one JSON line, {"cookies": [...], "localStorage": [...]}: the
// context's cookies at the end (context.cookies), and each URL's
// localStorage as the page saw it once loaded ({name: value}). A refusal (a state file Playwright does not take)
// ends it with exit 1 and the error on standard error.

'use strict';

const { loadPlaywright } = require('./playwright_core');

const { chromium } = loadPlaywright();

async function main() {
  const [executablePath, verb, file, ...urls] = process.argv.slice(2);
  if (!['save', 'load'].includes(verb) || !file) throw new Error(`usage: CHROMIUM save|load FILE URL...`);
  const browser = await chromium.launch({ executablePath });
  try {
    const context = await browser.newContext(verb === 'load' ? { storageState: file } : {});
    const page = await context.newPage();
    // Waits for the load event, which waits for the page's frames.
    const localStorage = [];
    for (const url of urls) {
      await page.goto(url);
      localStorage.push(await page.evaluate(() => Object.fromEntries(Object.entries(window.localStorage))));
    }
    if (verb === 'save') await context.storageState({ path: file });
    process.stdout.write(JSON.stringify({ cookies: await context.cookies(), localStorage }) + '\n');
  } finally {
    await browser.close();
  }
}

main().catch((e) => {
  console.error(e && e.message ? e.message : e);
  process.exit(1);
});
