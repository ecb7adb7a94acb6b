// A small task whose manifest the end-to-end tests check: in DIR it reads a
// file, probes a missing one, writes a file under a temporary name and
// renames it, writes and deletes a scratch file, makes a folder, lists DIR,
// declares DIR\cache an ignored input and reads from it, declares a file an
// ignored output by a relative name with . and .. (the task runs in DIR) and
// writes it, and asks the runner for two variables through the addon in
// PACKAGE.
//   node manifest_task.js DIR PACKAGE
'use strict';
const fs = require('fs');
const path = require('path');

const [dir, packageDir] = process.argv.slice(2);
const client = require(packageDir).load();

client.ignoreInput(path.join(dir, 'cache'));
client.ignoreOutput('./made/../ignored.txt');
client.getEnv('MANIFEST_TRACKED');
client.getEnvs({ prefix: 'MANIFEST_' }, { tracked: false });

fs.readFileSync(path.join(dir, 'input.txt'));
fs.readFileSync(path.join(dir, 'cache', 'blob.bin'));
if (fs.existsSync(path.join(dir, 'missing.txt'))) process.exitCode = 3;
fs.writeFileSync(path.join(dir, 'out.tmp'), 'out\n');
fs.renameSync(path.join(dir, 'out.tmp'), path.join(dir, 'out.txt'));
fs.writeFileSync(path.join(dir, 'scratch.txt'), 'scratch\n');
fs.unlinkSync(path.join(dir, 'scratch.txt'));
fs.mkdirSync(path.join(dir, 'made'));
fs.writeFileSync(path.join(dir, 'ignored.txt'), 'ignored\n');
fs.readdirSync(dir);
