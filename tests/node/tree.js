// A small node.js process tree for the end-to-end tests: each level writes,
// reads, lists and renames files in DIR, then starts the next level as a
// child node process, down to level 0.
//   node tree.js DIR LEVEL
'use strict';
const fs = require('fs');
const path = require('path');
const childProcess = require('child_process');

const [dir, levelText] = process.argv.slice(2);
const level = Number(levelText);
const written = path.join(dir, `written-${level}.txt`);
fs.writeFileSync(written, `level ${level}\n`);
fs.readFileSync(path.join(dir, 'input.txt'));
fs.readdirSync(dir);
fs.renameSync(written, path.join(dir, `renamed-${level}.txt`));
if (level > 0) {
  // Standard streams of node.exe under Wine must not be pipes.
  const child = childProcess.spawnSync(process.execPath, [__filename, dir, String(level - 1)], { stdio: 'ignore' });
  process.exitCode = child.status === 0 ? 0 : 10 + level;
}
