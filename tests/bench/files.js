// The file-heavy workload of the benchmark: stat and read every file of DIR
// (made by "node files.js make DIR N"), ROUNDS times over. Prints the time
// the work itself took, in milliseconds, so that start-up is left out.
'use strict';
const fs = require('fs');
const path = require('path');

const [verb, dir, countText] = process.argv.slice(2);
if (verb === 'make') {
  fs.mkdirSync(dir, { recursive: true });
  for (let i = 0; i < Number(countText); i++) {
    const sub = path.join(dir, `d${i % 20}`);
    if (i < 20) fs.mkdirSync(sub, { recursive: true });
    fs.writeFileSync(path.join(sub, `f${i}.txt`), `file ${i}\n`);
  }
  process.exit(0);
}
const rounds = Number(countText || 1);
const start = process.hrtime.bigint();
let bytes = 0;
for (let r = 0; r < rounds; r++) {
  for (const sub of fs.readdirSync(dir)) {
    const subDir = path.join(dir, sub);
    for (const name of fs.readdirSync(subDir)) {
      const file = path.join(subDir, name);
      fs.statSync(file);
      bytes += fs.readFileSync(file).length;
    }
  }
}
const ms = Number(process.hrtime.bigint() - start) / 1e6;
fs.writeFileSync(path.join(dir, '..', `work-ms-${process.pid}.txt`), `${ms.toFixed(1)}\n`);
console.log(`${ms.toFixed(1)} ms, ${bytes} bytes`);
