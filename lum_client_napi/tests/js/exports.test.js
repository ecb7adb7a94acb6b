'use strict';
// What loading the addon gives to JavaScript, and `load` where there is no
// runner to reach. Needs no runner.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { addon, packageDir, throwsExactly, withIpcName } = require('./harness.js');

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

  it('is the same module through index.js and through the binary itself', () => {
    const viaIndex = addon();
    const direct = require(path.join(packageDir(), 'lum_client_napi.node'));
    assert.equal(viaIndex, direct);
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
  it('refuses a platform other than 64-bit Windows with a clear error', () => {
    const index = require.resolve(packageDir());
    const saved = { platform: process.platform, arch: process.arch };
    for (const [platform, arch] of [['linux', 'x64'], ['win32', 'ia32'], ['win32', 'arm64'], ['darwin', 'arm64']]) {
      delete require.cache[index];
      Object.defineProperty(process, 'platform', { value: platform, configurable: true });
      Object.defineProperty(process, 'arch', { value: arch, configurable: true });
      try {
        assert.throws(() => require(index), (error) => {
          assert.equal(error.code, 'ERR_LUM_CLIENT_NAPI_PLATFORM');
          assert.match(error.message, /64-bit Windows/);
          assert.ok(error.message.includes(`${platform}-${arch}`));
          return true;
        });
      } finally {
        Object.defineProperty(process, 'platform', { value: saved.platform, configurable: true });
        Object.defineProperty(process, 'arch', { value: saved.arch, configurable: true });
      }
    }
    delete require.cache[index];
    assert.deepEqual(Object.keys(require(index)), ['load', 'RunnerClient']);
  });
});
