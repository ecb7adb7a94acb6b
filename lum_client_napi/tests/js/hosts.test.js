'use strict';
// The addon in other hosts than the main thread of node.exe: several
// worker_threads at once, each with its own class and clients, and a copy of
// node.exe under another name.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { Worker } = require('node:worker_threads');
const { addon, packageDir, workDir, startFixture, withIpcName, utf16, reply } = require('./harness.js');

// Runs in each worker: load the addon in this environment and connect (the
// main thread has pointed KEL_RUN_IPC_NAME at this worker's fixture), then,
// once every worker is connected, check the class and ask the runner.
const WORKER = `
const { parentPort, workerData } = require('node:worker_threads');
const m = require(workerData.packageDir);
const client = m.load();
parentPort.postMessage('loaded');
parentPort.once('message', () => {
  const result = { keys: Object.keys(m) };
  try { new m.RunnerClient(); } catch (e) { result.refused = e.message; }
  result.isInstance = client instanceof m.RunnerClient;
  result.value = client.getEnv('N');
  result.methods = Object.keys(Object.getPrototypeOf(client));
  // The client stays alive: the environment's teardown must finalise it.
  globalThis.keep = client;
  parentPort.postMessage(result);
});
`;

function startWorker() {
  return new Promise((resolve, reject) => {
    const worker = new Worker(WORKER, { eval: true, workerData: { packageDir: packageDir() } });
    const done = new Promise((resolveDone, rejectDone) => {
      let result;
      worker.on('message', (m) => { if (m === 'loaded') resolve({ worker, done }); else result = m; });
      worker.on('error', (e) => { reject(e); rejectDone(e); });
      worker.on('exit', (code) => (code === 0 ? resolveDone(result) : rejectDone(new Error(`worker exit ${code}`))));
    });
  });
}

describe('worker_threads', () => {
  it('loads and works in several workers at once, each with its own class', async () => {
    const main = addon();
    const fixtures = [0, 1, 2, 3].map((i) => startFixture(['read', `reply:${reply.value(utf16(`w${i}`))}`, 'eof']));
    const workers = [];
    // One at a time up to the connection: the variable is process-wide.
    const saved = process.env.KEL_RUN_IPC_NAME;
    try {
      for (const fixture of fixtures) {
        process.env.KEL_RUN_IPC_NAME = fixture.pipe;
        workers.push(await startWorker());
      }
    } finally {
      if (saved === undefined) delete process.env.KEL_RUN_IPC_NAME;
      else process.env.KEL_RUN_IPC_NAME = saved;
    }
    for (const { worker } of workers) worker.postMessage('go');
    const results = await Promise.all(workers.map(({ done }) => done));
    results.forEach((result, i) => {
      assert.deepEqual(result.keys, ['load', 'RunnerClient']);
      assert.equal(result.refused, 'Class contains no `constructor`, can not new it!');
      assert.equal(result.isInstance, true);
      assert.equal(result.value, `w${i}`);
      assert.deepEqual(result.methods, ['disableCache', 'getEnv', 'getEnvs', 'ignoreInput', 'ignoreOutput']);
    });
    // Each worker's live client was finalised with its environment: its pipe ended.
    for (const fixture of fixtures) {
      const { code, lines } = await fixture.finished();
      assert.equal(code, 0);
      assert.deepEqual(lines.slice(-2), ['end', 'done']);
    }
    // The main thread's module is untouched by the workers' coming and going.
    assert.deepEqual(Object.keys(main), ['load', 'RunnerClient']);
    assert.throws(() => new main.RunnerClient(), { message: 'Class contains no `constructor`, can not new it!' });
  });
});

describe('a renamed host executable', () => {
  it('loads the addon and talks to the runner from a copy of node.exe under another name', async () => {
    const host = path.join(workDir(), 'renamed-host.exe');
    fs.copyFileSync(process.execPath, host);
    const out = path.join(workDir(), 'renamed-host.json');
    const script = `
      const m = require(${JSON.stringify(packageDir())});
      const client = m.load();
      require('node:fs').writeFileSync(${JSON.stringify(out)}, JSON.stringify({
        execPath: process.execPath, keys: Object.keys(m), value: client.getEnv('N') }));
    `;
    const fixture = startFixture(['read', `reply:${reply.value(utf16('renamed'))}`]);
    const code = await new Promise((resolve, reject) => {
      const child = withIpcName(fixture.pipe, () => childProcess.spawn(host, ['-e', script], { stdio: 'ignore' }));
      child.on('error', reject);
      child.on('exit', resolve);
    });
    assert.equal(code, 0);
    const result = JSON.parse(fs.readFileSync(out, 'utf8'));
    assert.equal(path.basename(result.execPath), 'renamed-host.exe');
    assert.deepEqual(result.keys, ['load', 'RunnerClient']);
    assert.equal(result.value, 'renamed');
    assert.equal((await fixture.finished()).code, 0);
  });
});
