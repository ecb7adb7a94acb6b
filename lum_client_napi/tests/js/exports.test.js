'use strict';
// What loading the addon gives to JavaScript, and `load` where there is no
// runner to reach. Needs no runner.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const {
  addon, packageDir, binaryPath, workDir, expectedArch, throwsExactly, withIpcName,
} = require('./harness.js');

const NOT_SET =
  'kel run client: runner IPC env is not set; this module is only usable inside a `kel run` task';
const CONNECT_PREFIX = 'kel run client: failed to connect to runner IPC: ';
const NO_CONSTRUCTOR = 'Class contains no `constructor`, can not new it!';

describe('module exports', () => {
  it('has the keys load and RunnerClient, in that order', () => {
    const m = addon();
    assert.deepEqual(Object.keys(m), ['load', 'RunnerClient']);
    assert.equal(typeof m.load, 'function');
    assert.equal(typeof m.RunnerClient, 'function');
    assert.equal(m.RunnerClient.name, 'RunnerClient');
  });

  it('gives the prototype constructor and the five methods, in order, writable, enumerable and configurable', () => {
    const { RunnerClient } = addon();
    const proto = RunnerClient.prototype;
    assert.deepEqual(Object.getOwnPropertyNames(proto),
      ['constructor', 'disableCache', 'getEnv', 'getEnvs', 'ignoreInput', 'ignoreOutput']);
    assert.equal(proto.constructor, RunnerClient);
    for (const name of ['disableCache', 'getEnv', 'getEnvs', 'ignoreInput', 'ignoreOutput']) {
      const d = Object.getOwnPropertyDescriptor(proto, name);
      assert.equal(typeof d.value, 'function', name);
      assert.deepEqual([d.writable, d.enumerable, d.configurable], [true, true, true], name);
      assert.equal(d.get, undefined);
    }
    // Unlike methods of a JavaScript class, these show up in for...in.
    const enumerable = [];
    for (const key in proto) enumerable.push(key);
    assert.deepEqual(enumerable, ['disableCache', 'getEnv', 'getEnvs', 'ignoreInput', 'ignoreOutput']);
    // No static methods.
    for (const name of ['disableCache', 'getEnv', 'getEnvs', 'ignoreInput', 'ignoreOutput', 'load']) {
      assert.equal(Object.hasOwn(RunnerClient, name), false, name);
    }
  });

  it('runs on a host that offers the Node-API level the addon is built for', () => {
    assert.ok(Number(process.versions.napi) >= 8, `Node-API ${process.versions.napi}`);
  });

  it('is the same module through index.js and through the platform package\'s binary', () => {
    assert.equal(process.arch, expectedArch());
    const binary = binaryPath();
    assert.equal(path.basename(path.dirname(binary)), `lum_client_napi-win32-${process.arch}`);
    assert.equal(path.basename(binary), 'lum_client_napi.node');
    assert.equal(addon(), require(binary));
  });

  it('gives import the named exports of the same module, by the package name, and no default', async () => {
    // Written under the tree's node_modules folder, so that the name resolves
    // through the package's exports map as in a user's project.
    const file = path.join(workDir(), 'import-by-name.mjs');
    fs.writeFileSync(file, [
      "import * as ns from 'lum_client_napi';",
      "import { load, RunnerClient } from 'lum_client_napi';",
      "export { ns, load, RunnerClient };",
    ].join('\n'));
    const m = await import(pathToFileURL(file).href);
    assert.deepEqual(Object.keys(m.ns).sort(), ['RunnerClient', 'load']);
    assert.equal(m.load, addon().load);
    assert.equal(m.RunnerClient, addon().RunnerClient);
  });
});

describe('new RunnerClient()', () => {
  it('throws the no-constructor error without a code, with or without new', () => {
    const { RunnerClient } = addon();
    throwsExactly(() => new RunnerClient(), NO_CONSTRUCTOR, null);
    throwsExactly(() => new RunnerClient(1, 'two'), NO_CONSTRUCTOR, null);
    throwsExactly(() => RunnerClient(), NO_CONSTRUCTOR, null);
    throwsExactly(() => Reflect.construct(RunnerClient, [], function Sub() {}), NO_CONSTRUCTOR, null);
  });
});

describe('load outside a task', () => {
  it('throws the not-set error with code GenericFailure, whatever its arguments or this', () => {
    const { load } = addon();
    withIpcName(undefined, () => {
      throwsExactly(() => load(), NOT_SET, 'GenericFailure');
      throwsExactly(() => load(1, 2, 3), NOT_SET, 'GenericFailure');
      throwsExactly(() => load.call(null), NOT_SET, 'GenericFailure');
    });
  });

  it('throws the connect error for a pipe that does not exist', () => {
    const { load } = addon();
    withIpcName('\\\\.\\pipe\\lum-napi-test-no-such-pipe', () => {
      const error = throwsExactly(() => load(), /^kel run client: failed to connect to runner IPC: /, 'GenericFailure');
      assert.match(error.message, / \(os error 2\)$/);
    });
  });

  it('counts an empty value as set and fails to connect to it', () => {
    const { load } = addon();
    withIpcName('', () => {
      const error = throwsExactly(() => load(), /^kel run client: failed to connect to runner IPC: /, 'GenericFailure');
      assert.match(error.message, / \(os error \d+\)$/);
      assert.ok(error.message.startsWith(CONNECT_PREFIX));
    });
  });
});

describe('index.js', () => {
  const PLATFORM_MESSAGE = (target) =>
    'lum_client_napi: the native addon is built for Windows only (win32-x64, win32-ia32); ' +
    `this process runs on ${target}`;

  // Requires a fresh index.js of `dir` as if the process ran on platform-arch.
  function requireAs(dir, platform, arch) {
    const index = require.resolve(dir);
    const saved = { platform: process.platform, arch: process.arch };
    delete require.cache[index];
    Object.defineProperty(process, 'platform', { value: platform, configurable: true });
    Object.defineProperty(process, 'arch', { value: arch, configurable: true });
    try {
      return require(index);
    } finally {
      Object.defineProperty(process, 'platform', { value: saved.platform, configurable: true });
      Object.defineProperty(process, 'arch', { value: saved.arch, configurable: true });
      delete require.cache[index];
    }
  }

  it('loads elsewhere, where load() and new RunnerClient() throw the platform error', () => {
    for (const [platform, arch] of [['linux', 'x64'], ['win32', 'arm64'], ['darwin', 'arm64'], ['linux', 'ia32']]) {
      const m = requireAs(packageDir(), platform, arch);
      assert.deepEqual(Object.keys(m), ['load', 'RunnerClient']);
      for (const call of [() => m.load(), () => new m.RunnerClient()]) {
        throwsExactly(call, PLATFORM_MESSAGE(`${platform}-${arch}`), 'ERR_LUM_CLIENT_NAPI_PLATFORM');
      }
    }
    assert.deepEqual(Object.keys(require(packageDir())), ['load', 'RunnerClient']);
  });

  it('loads without the other bitness\'s package, where load() says it is not installed', () => {
    // The tree stages the package of its own bitness only.
    const other = process.arch === 'x64' ? 'ia32' : 'x64';
    const m = requireAs(packageDir(), 'win32', other);
    const error = throwsExactly(() => m.load(),
      `lum_client_napi: the native addon for win32-${other} is not installed: the package ` +
      `lum_client_napi-win32-${other}, an optional dependency, is missing (installed with ` +
      '--omit=optional, or on another platform?)', 'ERR_LUM_CLIENT_NAPI_NOT_INSTALLED');
    assert.equal(error.cause.code, 'MODULE_NOT_FOUND');
    throwsExactly(() => new m.RunnerClient(), error.message, 'ERR_LUM_CLIENT_NAPI_NOT_INSTALLED');
  });

  it('takes a binary named for the platform beside it before the platform package', () => {
    const dev = path.join(workDir(), 'dev');
    fs.rmSync(dev, { recursive: true, force: true });
    fs.mkdirSync(dev);
    for (const file of ['index.js', 'package.json']) fs.copyFileSync(path.join(packageDir(), file), path.join(dev, file));
    const beside = path.join(dev, `lum_client_napi.win32-${process.arch}.node`);
    fs.copyFileSync(binaryPath(), beside);
    const m = require(dev);
    assert.equal(m, require(beside));
    assert.notEqual(m, addon());
    assert.deepEqual(Object.keys(m), ['load', 'RunnerClient']);
    withIpcName(undefined, () => throwsExactly(() => m.load(), NOT_SET, 'GenericFailure'));
  });
});
