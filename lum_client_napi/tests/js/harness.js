'use strict';
// Shared pieces of the addon's JavaScript tests. CTest passes the places as
// environment variables (Windows paths):
//   LUM_NAPI_PACKAGE  the staged main npm package (index.js ...), in a
//                     node_modules folder beside the platform's package
//   LUM_NAPI_FIXTURE  the scripted pipe server (lum_client_napi_pipe_fixture.exe)
//   LUM_NAPI_WORK     a scratch folder of this test
//   LUM_NAPI_ARCH     the process.arch of the node.exe the test is meant for

const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

function setting(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set; run this test through CTest`);
  return value;
}

const packageDir = () => setting('LUM_NAPI_PACKAGE');
const workDir = () => setting('LUM_NAPI_WORK');
const expectedArch = () => setting('LUM_NAPI_ARCH');
const addon = () => require(packageDir());
// The platform package's binary, as index.js finds it from the main package.
const binaryPath = () =>
  require.resolve(`lum_client_napi-${process.platform}-${process.arch}`, { paths: [packageDir()] });

// The call throws a plain Error (not a subclass) with exactly this message
// and, when `code` is given, exactly this own `code`; with `code` null the
// error has no own `code`. A RegExp message is matched instead.
function throwsExactly(fn, message, code) {
  let thrown;
  let threw = false;
  try {
    fn();
  } catch (error) {
    thrown = error;
    threw = true;
  }
  assert.ok(threw, 'expected the call to throw');
  assert.equal(Object.getPrototypeOf(thrown), Error.prototype, `not a plain Error: ${thrown}`);
  if (message instanceof RegExp) assert.match(thrown.message, message);
  else assert.equal(thrown.message, message);
  if (code === null) assert.equal(Object.hasOwn(thrown, 'code'), false, `unexpected code ${thrown.code}`);
  else {
    assert.equal(Object.hasOwn(thrown, 'code'), true, 'no own code');
    assert.equal(thrown.code, code);
  }
  return thrown;
}

function sleepSync(ms) {
  Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, ms);
}

// Runs fn with KEL_RUN_IPC_NAME set to `value` (deleted when undefined).
function withIpcName(value, fn) {
  const saved = process.env.KEL_RUN_IPC_NAME;
  if (value === undefined) delete process.env.KEL_RUN_IPC_NAME;
  else process.env.KEL_RUN_IPC_NAME = value;
  try {
    return fn();
  } finally {
    if (saved === undefined) delete process.env.KEL_RUN_IPC_NAME;
    else process.env.KEL_RUN_IPC_NAME = saved;
  }
}

let fixtures = 0;

// Starts the pipe fixture with its steps (see pipe_fixture.cpp) and returns
// once its pipe exists: { pipe, finished() }, finished() resolving to the
// fixture's exit code and log lines. A fixture nobody waits for does not keep
// the test process alive (it ends when the process's pipes close).
function startFixture(steps) {
  const id = `${process.pid}-${process.hrtime.bigint()}-${++fixtures}`;
  const pipe = `\\\\.\\pipe\\lum-napi-test-${id}`;
  const ready = path.join(workDir(), `fixture-${id}.ready`);
  const log = path.join(workDir(), `fixture-${id}.log`);
  const child = childProcess.spawn(setting('LUM_NAPI_FIXTURE'), [pipe, ready, log, ...steps], { stdio: 'ignore' });
  child.unref();
  const exited = new Promise((resolve, reject) => {
    child.on('error', reject);
    child.on('exit', (code) => {
      const text = fs.existsSync(log) ? fs.readFileSync(log, 'utf8') : '';
      resolve({ code, lines: text.split(/\r?\n/).filter(Boolean) });
    });
  });
  const deadline = Date.now() + 60000;
  while (!fs.existsSync(ready)) {
    if (Date.now() > deadline) throw new Error('the pipe fixture did not start');
    sleepSync(5);
  }
  const finished = () => {
    child.ref();
    return exited;
  };
  return { pipe, finished };
}

// Hex of a frame: the u32 length prefix and then the body.
function frame(bodyHex) {
  const body = Buffer.from(bodyHex.replace(/\s+/g, ''), 'hex');
  const prefix = Buffer.alloc(4);
  prefix.writeUInt32LE(body.length);
  return Buffer.concat([prefix, body]).toString('hex');
}

const u32 = (n) => { const b = Buffer.alloc(4); b.writeUInt32LE(n); return b.toString('hex'); };
const u64 = (n) => { const b = Buffer.alloc(8); b.writeBigUInt64LE(BigInt(n)); return b.toString('hex'); };
const utf16 = (text) => Buffer.from(text, 'utf16le').toString('hex');
const bytes = (hex) => u64(hex.length / 2) + hex;

// Request bodies as the client must send them.
const request = {
  ignoreInput: (path16) => frame(u32(0) + bytes(utf16(path16))),
  ignoreOutput: (path16) => frame(u32(1) + bytes(utf16(path16))),
  getEnv: (name, tracked) => frame(u32(2) + bytes(utf16(name)) + (tracked ? '01' : '00')),
  getEnvs: (kind, text, tracked) =>
    frame(u32(3) + u32(kind) + bytes(Buffer.from(text, 'utf8').toString('hex')) + (tracked ? '01' : '00')),
};

// Reply frames.
const reply = {
  absent: () => frame('00'),
  value: (unitsHex) => frame('01' + bytes(unitsHex)),
  map: (entries) => frame(u64(entries.length) + entries.map(([n, v]) => bytes(n) + bytes(v)).join('')),
};

// The "request <hex>" lines of a fixture log.
const requests = (lines) => lines.filter((l) => l.startsWith('request ')).map((l) => l.slice(8));

module.exports = {
  addon, packageDir, binaryPath, workDir, expectedArch, throwsExactly, sleepSync, withIpcName, startFixture,
  frame, u32, u64, utf16, bytes, request, reply, requests,
};
