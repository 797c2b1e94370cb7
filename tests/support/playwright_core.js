// Playwright's core from npm's playwright-core, on any Node.js that
// scripts/setup.sh may install. Playwright's entry point refuses a Node.js
// older than 20 (its bootstrap module exits), while Debian 12's Node.js is
// 18: there the same core is loaded past that one check, with a stand-in for
// the bootstrap module's only export.

'use strict';

const path = require('path');

function loadPlaywright() {
  if (Number(process.versions.node.split('.')[0]) >= 20) return require('playwright-core');
  const lib = path.join(path.dirname(require.resolve('playwright-core/package.json')), 'lib');
  const bootstrap = path.join(lib, 'bootstrap.js');
  require.cache[bootstrap] = {
    id: bootstrap, filename: bootstrap, loaded: true, exports: { processExit: (code) => process.exit(code) },
  };
  return require(path.join(lib, 'coreBundle.js')).inprocess.playwright;
}

module.exports = { loadPlaywright };
