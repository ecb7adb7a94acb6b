'use strict';
// Run by the host's own Node.js (not Windows): requiring the package names
// the platform instead of failing inside the loader.

const { it } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');

it('refuses to load on a platform other than 64-bit Windows', () => {
  const packageDir = path.join(__dirname, '..', '..');
  assert.throws(() => require(packageDir), (error) => {
    assert.equal(error.code, 'ERR_LUM_CLIENT_NAPI_PLATFORM');
    assert.equal(error.message,
      'lum_client_napi: the native addon is built for 64-bit Windows (win32-x64) only; ' +
      `this process runs on ${process.platform}-${process.arch}`);
    return true;
  });
});
