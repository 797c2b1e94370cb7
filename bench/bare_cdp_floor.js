// A bare DevTools client for the floor of the page-load ops: one WebSocket to
// a browser, the page's first tab, the protocol traffic of a mode, then one
// navigation per line "nav URL" on standard input, answered with its
// milliseconds (Page.navigate to the load event).
//
//   node bench/bare_cdp_floor.js WS_URL MODE
//
// MODE: plain   the page's domains only (Page, Runtime, Network)
//       read    the same, each navigation with the engine's traffic around
//               it as its parts prescribe: the liveness probe
//               (Browser.getVersion) first, then after the load event the
//               page's address and title, each read by a Runtime.evaluate
//       route   plus every request of the page's session paused and
//               continued (Fetch.enable with the catch-all pattern), as a
//               route of every address without a response does
//       filter  plus the allowed-domain filter on the page's session: every
//               request paused and continued, the filter script registered
//       filter-every-session  the filter as the engine installs it: the
//               browser-level auto-attach gives the page a second session,
//               equipped like the first, so every request pauses on both
const fs = require('fs');
const path = require('path');
const readline = require('readline');
// Node's own WebSocket client where it has one (22 on), else the ws package.
const WebSocket = globalThis.WebSocket || require('ws');

const [wsUrl, mode] = process.argv.slice(2);
const script = fs.readFileSync(path.join(__dirname, '../cli/src/native/network/domain_filter.js'), 'utf8')
  .replace('__HOSTS__', '["127.0.0.1"]');
const autoAttach = { autoAttach: true, waitForDebuggerOnStart: true, flatten: true };

const ws = new WebSocket(wsUrl);
let next = 0;
const waiting = new Map();
const handlers = new Set();
ws.onmessage = (message) => {
  const m = JSON.parse(message.data);
  if (m.id !== undefined) {
    const settle = waiting.get(m.id);
    waiting.delete(m.id);
    if (settle) settle(m);
  } else {
    for (const handler of [...handlers]) handler(m);
  }
};

function post(method, params, sessionId) {
  const id = ++next;
  ws.send(JSON.stringify({ id, method, params, sessionId }));
  return new Promise((resolve) => waiting.set(id, resolve));
}

async function send(method, params, sessionId) {
  const reply = await post(method, params, sessionId);
  if (reply.error) throw new Error(`${method}: ${JSON.stringify(reply.error)}`);
  return reply.result;
}

function once(method, sessionId) {
  return new Promise((resolve) => {
    const handler = (m) => {
      if (m.method === method && m.sessionId === sessionId) {
        handlers.delete(handler);
        resolve(m);
      }
    };
    handlers.add(handler);
  });
}

// Interception of every request and the filter script, on one session.
async function equip(sessionId) {
  await send('Fetch.enable', { patterns: [{ urlPattern: '*' }] }, sessionId);
  await send('Page.addScriptToEvaluateOnNewDocument', { source: script }, sessionId);
  await send('Runtime.evaluate', { expression: script }, sessionId);
}

async function enable(sessionId) {
  for (const domain of ['Page.enable', 'Runtime.enable', 'Network.enable']) await send(domain, undefined, sessionId);
}

ws.onopen = async () => {
  const { targetInfos } = await send('Target.getTargets');
  const page = targetInfos.find((t) => t.type === 'page');
  const { sessionId } = await send('Target.attachToTarget', { targetId: page.targetId, flatten: true });
  await enable(sessionId);
  if (mode !== 'plain' && mode !== 'read') {
    handlers.add((m) => {
      if (m.method !== 'Fetch.requestPaused') return;
      const allowed = new URL(m.params.request.url).hostname === '127.0.0.1';
      if (allowed) post('Fetch.continueRequest', { requestId: m.params.requestId }, m.sessionId);
      else post('Fetch.failRequest', { requestId: m.params.requestId, errorReason: 'BlockedByClient' }, m.sessionId);
    });
  }
  if (mode === 'filter-every-session') {
    const second = new Promise((resolve) => handlers.add(async (m) => {
      if (m.method !== 'Target.attachedToTarget' || m.sessionId) return;
      const attached = m.params.sessionId;
      if (m.params.targetInfo.type === 'page') {
        await enable(attached);
        await send('Target.setAutoAttach', autoAttach, attached);
        await equip(attached);
      }
      await send('Runtime.runIfWaitingForDebugger', undefined, attached);
      if (m.params.targetInfo.targetId === page.targetId) resolve();
    }));
    await send('Target.setAutoAttach', autoAttach);
    await send('Target.setAutoAttach', autoAttach, sessionId);
    await equip(sessionId);
    await second;
  } else if (mode === 'filter') {
    await send('Target.setAutoAttach', autoAttach, sessionId);
    await equip(sessionId);
  } else if (mode === 'route') {
    await send('Fetch.enable', { patterns: [{ urlPattern: '*' }] }, sessionId);
  }
  console.log('ready');
  for await (const line of readline.createInterface({ input: process.stdin })) {
    const [command, url] = line.split(' ');
    if (command !== 'nav') break;
    const started = process.hrtime.bigint();
    if (mode === 'read') await send('Browser.getVersion');
    const loaded = once('Page.loadEventFired', sessionId);
    await send('Page.navigate', { url }, sessionId);
    await loaded;
    if (mode === 'read') {
      for (const expression of ['location.href', 'document.title'])
        await send('Runtime.evaluate', { expression, returnByValue: true, awaitPromise: true }, sessionId);
    }
    console.log(Number(process.hrtime.bigint() - started) / 1e6);
  }
  ws.close();
  process.exit(0);
};
