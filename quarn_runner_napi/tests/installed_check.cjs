'use strict';
// Run from a project that installed the packed packages (npm_install.sh):
//   node installed_check.cjs platform   another platform: require works, runTask throws why
//   node installed_check.cjs windows    a traced task through the installed addon
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const runner = require('quarn_runner');
const mode = process.argv[2];
(async () => {
  const esm = await import('quarn_runner');
  assert.equal(esm.runTask, runner.runTask, 'import and require give one module');
  if (mode === 'platform') {
    assert.throws(() => runner.runTask({ argv: ['cmd.exe'] }), (e) => e.code === 'ERR_QUARN_RUNNER_PLATFORM');
    console.log('ok require and import load; runTask throws ERR_QUARN_RUNNER_PLATFORM');
    return;
  }
  fs.writeFileSync('input.txt', 'from the install test');
  const task = runner.runTask({ argv: ['cmd.exe', '/c', 'type input.txt > output.txt'], cwd: process.cwd() });
  const records = [];
  for await (const record of task.records()) records.push(record);
  const result = await task.done;
  assert.equal(result.exitCode, 0);
  assert.equal(result.complete, true);
  const here = (name) => path.join(process.cwd(), name).toLowerCase();
  assert.ok(result.manifest.inputs.some((i) => i.path.toLowerCase() === here('input.txt')));
  assert.ok(result.manifest.outputs.some((o) => o.path.toLowerCase() === here('output.txt')));
  // The addon is the installed platform package's.
  const addon = require.resolve('quarn_runner-win32-x64');
  assert.equal(path.basename(addon), 'quarn_runner.node');
  assert.equal(result.manifest.producer, `quarn_runner ${runner.version()}`);
  console.log(`ok a traced task through the installed addon (${records.length} records, ${addon})`);
})().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
