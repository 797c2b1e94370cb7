// Checks a HAR file against the HAR 1.2 schemas of npm's har-validator.
//   node tests/support/validate_har.js FILE
// Exit 0 and "valid" when it passes; exit 1 with the schema's complaints, one
// JSON line each, when it does not; exit 2 when the file cannot be read.

'use strict';

const fs = require('fs');
const validate = require('har-validator');

const file = process.argv[2];
let har;
try {
  har = JSON.parse(fs.readFileSync(file, 'utf8'));
} catch (e) {
  console.error(`${file}: ${e.message}`);
  process.exit(2);
}

validate.har(har).then(
  () => console.log('valid'),
  (e) => {
    for (const error of e.errors || [e]) console.log(JSON.stringify(error));
    process.exit(1);
  });
