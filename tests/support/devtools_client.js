// A second DevTools client on a running browser, through npm's puppeteer-core.
//   node tests/support/devtools_client.js WS_URL
// Reads one command a line from standard input, answers one JSON line each:
//   ["open", URL]  opens a page and loads URL: {"opened": URL}
//   ["close"]      closes the newest page it opened: {"closed": true}
// Prints {"ready": true} once connected; ends at the end of its input.

'use strict';

const readline = require('readline');
const puppeteer = require('puppeteer-core');

async function main() {
  const browser = await puppeteer.connect({browserWSEndpoint: process.argv[2], defaultViewport: null});
  const pages = [];
  const answer = (value) => process.stdout.write(JSON.stringify(value) + '\n');
  answer({ready: true});
  for await (const line of readline.createInterface({input: process.stdin})) {
    const [verb, url] = JSON.parse(line);
    try {
      if (verb === 'open') {
        const page = await browser.newPage();
        await page.goto(url);
        pages.push(page);
        answer({opened: page.url()});
      } else if (verb === 'close') {
        await pages.pop().close();
        answer({closed: true});
      } else {
        answer({error: `unknown command ${verb}`});
      }
    } catch (e) {
      answer({error: String(e)});
    }
  }
  await browser.disconnect();
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
