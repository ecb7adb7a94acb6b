// The changes a build step makes besides writing fresh files, for the
// end-to-end records check: in DIR (which holds log.txt, old.txt, gone.txt
// and tree\sub\leaf.txt) it appends to log.txt and to the new append.txt,
// renames old.txt to new.txt, deletes gone.txt, removes tree recursively and
// writes fresh.txt.
//   node file_changes.js DIR
'use strict';
const fs = require('fs');
const path = require('path');

const dir = process.argv[2];
fs.appendFileSync(path.join(dir, 'log.txt'), 'more\n');
fs.appendFileSync(path.join(dir, 'append.txt'), 'first\n');
fs.renameSync(path.join(dir, 'old.txt'), path.join(dir, 'new.txt'));
fs.unlinkSync(path.join(dir, 'gone.txt'));
fs.rmSync(path.join(dir, 'tree'), { recursive: true });
fs.writeFileSync(path.join(dir, 'fresh.txt'), 'fresh\n');
