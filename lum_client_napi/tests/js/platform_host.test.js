'use strict';
// Run by the host's own Node.js (not Windows), on the source folder as a
// package: requiring and importing it work, and load() names the platform
// instead of failing inside the loader.

const { it } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { pathToFileURL } = require('node:url');

const packageDir = path.join(__dirname, '..', '..');
const manifest = require(path.join(packageDir, 'package.json'));

function platformError(error) {
  // The platforms named are those with a package: one optional dependency each.
  const targets = Object.keys(manifest.optionalDependencies).map((name) => name.slice('lum_client_napi-'.length));
  assert.deepEqual(targets, ['win32-x64', 'win32-ia32']);
  assert.equal(Object.getPrototypeOf(error), Error.prototype);
  assert.equal(error.code, 'ERR_LUM_CLIENT_NAPI_PLATFORM');
  assert.equal(error.message,
    `lum_client_napi: the native addon is built for Windows only (${targets.join(', ')}); ` +
    `this process runs on ${process.platform}-${process.arch}`);
  return true;
}

it('loads on a platform other than Windows, and load() and new RunnerClient() throw the platform error', () => {
  const m = require(packageDir);
  assert.deepEqual(Object.keys(m), ['load', 'RunnerClient']);
  assert.throws(() => m.load(), platformError);
  assert.throws(() => new m.RunnerClient(), platformError);
  assert.equal(m.RunnerClient.name, 'RunnerClient');
});

it('gives import the same two functions as named exports, and no default', async () => {
  const m = await import(pathToFileURL(path.join(packageDir, 'index.mjs')).href);
  assert.deepEqual(Object.keys(m).sort(), ['RunnerClient', 'load']);
  assert.equal(m.load, require(packageDir).load);
  assert.equal(m.RunnerClient, require(packageDir).RunnerClient);
  assert.throws(() => m.load(), platformError);
});

it('maps require and import to those entries, and types to each', () => {
  assert.deepEqual(manifest.exports, {
    '.': {
      import: { types: './index.d.mts', default: './index.mjs' },
      require: { types: './index.d.ts', default: './index.js' },
    },
    './package.json': './package.json',
  });
  // TypeScript takes the first condition that matches, so "types" comes first.
  for (const condition of Object.values(manifest.exports['.'])) {
    assert.deepEqual(Object.keys(condition), ['types', 'default']);
  }
  assert.equal(manifest.os, undefined);
  assert.equal(manifest.cpu, undefined);
});
