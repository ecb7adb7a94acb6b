// One file operation of node's fs module in DIR, for the end-to-end test that
// checks a task's manifest against what changed in its folder. Each operation
// that makes a file takes its bytes from a file of the fixture, so that the
// test can tell which inputs reached an output.
//   node fs_ops.js DIR OPERATION
'use strict';
const fs = require('fs');
const path = require('path');

const [dir, operation] = process.argv.slice(2);
const at = (name) => path.join(dir, name);

const operations = {
  // A fresh file from a.txt, and over.txt written over from scratch.
  writeFileSync: () => {
    fs.writeFileSync(at('out.txt'), fs.readFileSync(at('a.txt')));
    fs.writeFileSync(at('over.txt'), 'new\n');
  },
  appendFileSync: () => fs.appendFileSync(at('log.txt'), fs.readFileSync(at('a.txt'))),
  renameSync: () => fs.renameSync(at('old.txt'), at('new.txt')),
  'renameSync folder': () => fs.renameSync(at('tree'), at('moved')),
  unlinkSync: () => fs.unlinkSync(at('gone.txt')),
  rmSync: () => fs.rmSync(at('tree'), { recursive: true }),
  'mkdirSync recursive': () => fs.mkdirSync(at('made/deep/er'), { recursive: true }),
  copyFileSync: () => fs.copyFileSync(at('a.txt'), at('copy.txt')),
  linkSync: () => fs.linkSync(at('a.txt'), at('link.txt')),
  // Written in place through a handle that only writes: the rest of the old
  // bytes stay.
  'write in place': () => {
    const fd = fs.openSync(at('log.txt'), fs.constants.O_WRONLY);
    fs.writeSync(fd, 'X', 0);
    fs.closeSync(fd);
  },
};

const run = operations[operation];
if (!run) {
  process.stderr.write(`unknown operation ${operation}\n`);
  process.exit(2);
}
run();
