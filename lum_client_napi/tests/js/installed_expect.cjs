'use strict';
// The checks installed_check.cjs and installed_check.mjs share.
const assert = require('node:assert/strict');
const path = require('node:path');

function expectPlatformError({ load, RunnerClient }) {
  const message = 'lum_client_napi: the native addon is built for Windows only (win32-x64, win32-ia32); ' +
    `this process runs on ${process.platform}-${process.arch}`;
  for (const call of [() => load(), () => new RunnerClient()]) {
    assert.throws(call, (error) => {
      assert.equal(error.code, 'ERR_LUM_CLIENT_NAPI_PLATFORM');
      assert.equal(error.message, message);
      return true;
    });
  }
  console.log('ok load() throws ERR_LUM_CLIENT_NAPI_PLATFORM');
}

// Inside a task that the runner started with --env LUMQ_A=alpha.
function expectTask({ load, RunnerClient }, arch, require) {
  assert.equal(process.arch, arch);
  const client = load();
  assert.ok(client instanceof RunnerClient);
  assert.equal(client.getEnv('LUMQ_A'), 'alpha');
  assert.equal(client.getEnv('LUMQ_MISSING'), undefined);
  // The project's own install, run from the project's folder.
  const binary = path.join(process.cwd(), 'node_modules', `lum_client_napi-win32-${arch}`, 'lum_client_napi.node');
  assert.ok(Object.keys(require.cache).some((file) => file.toLowerCase() === binary.toLowerCase()),
    `${binary} not loaded`);
  console.log(`ok load() in a task on ${arch}, through ${binary}`);
}

module.exports = { expectPlatformError, expectTask };
