// The ES module twin of installed_check.cjs: named imports by the package
// name, the same module as require gives.
//   node installed_check.mjs platform | task ARCH
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import * as ns from 'lum_client_napi';
import { load, RunnerClient } from 'lum_client_napi';

const require = createRequire(import.meta.url);
const { expectPlatformError, expectTask } = require('./installed_expect.cjs');

assert.deepEqual(Object.keys(ns).sort(), ['RunnerClient', 'load']);
const cjs = require('lum_client_napi');
assert.equal(load, cjs.load);
assert.equal(RunnerClient, cjs.RunnerClient);
console.log('ok import: load, RunnerClient, the same as require gives');
const [mode, arch] = process.argv.slice(2);
if (mode === 'platform') expectPlatformError({ load, RunnerClient });
else expectTask({ load, RunnerClient }, arch, require);
