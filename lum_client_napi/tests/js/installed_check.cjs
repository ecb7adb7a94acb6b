'use strict';
// Run from a project that npm installed lum_client_napi into: what a user's
// CommonJS tool gets by the package name.
//   node installed_check.cjs platform   outside Windows: require works, load() throws
//   node installed_check.cjs task ARCH  inside a task: load() talks to the runner,
//                                       through the package for ARCH
// Prints one line per check and exits 1 at the first that fails.
const assert = require('node:assert/strict');
const { expectPlatformError, expectTask } = require('./installed_expect.cjs');

const m = require('lum_client_napi');
assert.deepEqual(Object.keys(m), ['load', 'RunnerClient']);
console.log('ok require: load, RunnerClient');
const [mode, arch] = process.argv.slice(2);
if (mode === 'platform') expectPlatformError(m);
else expectTask(m, arch, require);
