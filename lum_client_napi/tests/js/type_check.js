'use strict';
// Type-checks consumers of an npm package as a user's project would see it:
// the package linked into node_modules under its name, TypeScript (the
// workspace's, path TSC) with node's module resolution (nodenext), so that
// an ES module consumer (esm.mts) gets the package's index.d.mts and a
// CommonJS one (cjs.cts) its index.d.ts. Each `@ts-expect-error` line must
// be an error, so a type that promised more than the runtime gives fails.
// Used by the types tests of both npm packages.

const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

function checkConsumers({ tsc, packageDir, name, esm, cjs }) {
  assert.ok(tsc && fs.existsSync(tsc), `no TypeScript compiler at ${tsc}`);
  const work = fs.mkdtempSync(path.join(os.tmpdir(), `${name}-types-`));
  try {
    fs.mkdirSync(path.join(work, 'node_modules'));
    fs.symlinkSync(packageDir, path.join(work, 'node_modules', name), 'dir');
    fs.writeFileSync(path.join(work, 'package.json'), '{ "private": true }\n');
    fs.writeFileSync(path.join(work, 'esm.mts'), esm);
    fs.writeFileSync(path.join(work, 'cjs.cts'), cjs);
    const run = childProcess.spawnSync(process.execPath, [tsc, '--noEmit', '--strict', '--module', 'nodenext',
      '--moduleResolution', 'nodenext', '--target', 'es2022', '--skipLibCheck', 'false',
      'esm.mts', 'cjs.cts'], { cwd: work, encoding: 'utf8' });
    assert.equal(run.status, 0, run.stdout + run.stderr);
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

module.exports = { checkConsumers };
