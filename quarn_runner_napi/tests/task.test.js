'use strict';
// runTask under Wine with the pinned node.exe, through the staged package as
// a user loads it. CTest passes the places (Windows paths):
//   QUARN_NAPI_PACKAGE  the staged main package
//   QUARN_NAPI_WORK     a scratch folder of this test
//   QUARN_NAPI_SOURCE   the source tree (for lum_client_napi's staged package)

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const setting = (name) => {
  if (!process.env[name]) throw new Error(`${name} is not set; run this test through CTest`);
  return process.env[name];
};
const { runTask, version } = require(setting('QUARN_NAPI_PACKAGE'));
const work = setting('QUARN_NAPI_WORK');
const lumClient = path.join(setting('QUARN_NAPI_PACKAGE'), '..', '..', '..', 'lum_client_napi', 'node_modules',
  'lum_client_napi');

function folder(name) {
  const dir = path.join(work, name);
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

const spelled = (record) => record.path.replace(/^\\\?\?\\/, '').toLowerCase();

describe('runTask', () => {
  it('traces the whole tree: records from the start, the result, the manifest as an object', async () => {
    const dir = folder('copy');
    fs.writeFileSync(path.join(dir, 'a.txt'), 'alpha');
    const task = runTask({
      argv: ['cmd.exe', '/c', 'copy a.txt b.txt > nul & cmd /c type missing.txt & exit 3'],
      cwd: dir, exclude: ['C:\\windows'],
    });
    const records = [];
    for await (const record of task.records()) records.push(record);
    const result = await task.done;
    assert.equal(result.exitCode, 3);
    assert.equal(result.interrupted, false);
    assert.equal(result.complete, true);
    assert.deepEqual(result.survivors, []);
    assert.equal(result.manifest.version, 1);
    assert.equal(result.manifest.producer, `quarn_runner ${version()}`);
    const inputs = result.manifest.inputs.map((i) => i.path.toLowerCase());
    const outputs = result.manifest.outputs.map((o) => o.path.toLowerCase());
    for (const name of ['a.txt', 'missing.txt']) assert.ok(inputs.includes(path.join(dir, name).toLowerCase()), name);
    assert.ok(outputs.includes(path.join(dir, 'b.txt').toLowerCase()));
    // Slots in order, every mode named, the copy's source read by the task.
    assert.deepEqual(records.map((r) => r.slot), records.map((_, i) => i));
    assert.equal(result.summary.records, records.length);
    assert.ok(records.every((r) => ['Read', 'Write', 'ReadWrite', 'ReadDir', 'RenameTarget', 'CreateDir'].includes(r.mode)));
    assert.ok(records.some((r) => r.mode === 'Read' && spelled(r) === path.join(dir, 'a.txt').toLowerCase()));
  });

  it('hands records on while the task runs: the task waits for an answer to its own record', async () => {
    const dir = folder('live');
    const tool = path.join(dir, 'tool.js');
    // Touches a marker, then waits (at most 30 s) for go.txt, which only a
    // runner that has already seen the marker's record makes.
    fs.writeFileSync(tool, [
      `const fs = require('fs');`,
      `fs.existsSync('marker-${process.pid}');`,
      `const until = Date.now() + 30000;`,
      `const poll = () => fs.existsSync('go.txt') ? process.exit(0) :`,
      `  Date.now() > until ? process.exit(9) : setTimeout(poll, 10);`,
      `poll();`,
    ].join('\n'));
    const task = runTask({ argv: [process.execPath, tool], cwd: dir });
    let ended = false;
    task.done.then(() => { ended = true; }, () => {});
    let sawMarker = false;
    let slots = [];
    for await (const record of task.records()) {
      slots.push(record.slot);
      if (!sawMarker && record.path.endsWith(`marker-${process.pid}`)) {
        sawMarker = true;
        assert.equal(ended, false);
        fs.writeFileSync(path.join(dir, 'go.txt'), 'go');
      }
    }
    const result = await task.done;
    assert.equal(sawMarker, true);
    assert.equal(result.exitCode, 0);
    assert.deepEqual(slots, slots.map((_, i) => i));
    assert.equal(result.summary.records, slots.length);
  });

  it('rejects a task that cannot start, with the library status as code, and leaves nothing running', async () => {
    const cases = [
      [{ argv: ['no_such_program_anywhere.exe'] }, 'QUARN_ERR_PROGRAM_NOT_FOUND'],
      [{ argv: ['cmd.exe', '/c', 'exit'], cwd: path.join(work, 'no', 'such', 'folder') }, 'QUARN_ERR_NO_DIRECTORY'],
    ];
    for (const [options, code] of cases) {
      const task = runTask(options);
      await assert.rejects(task.done, (error) => error.code === code);
      // The reader sees the same failure.
      await assert.rejects(async () => { for await (const _ of task.records()); }, (error) => error.code === code);
    }
  });

  it('throws on options it cannot pass on, before anything starts', () => {
    const cases = [
      [undefined, /options object/],
      [{ argv: [] }, /argv/],
      [{ argv: ['cmd.exe', 1] }, /argv/],
      [{ argv: ['cmd.exe'], env: { 'A=B': 'x' } }, /env name/],
      [{ argv: ['cmd.exe'], env: ['NOVALUE'] }, /NAME=VALUE/],
      [{ argv: ['cmd.exe'], grace: -1 }, /grace/],
      [{ argv: ['cmd.exe'], grace: 1.5 }, /grace/],
      [{ argv: ['cmd.exe'], exclude: 'C:\\windows' }, /exclude/],
      [{ argv: ['cmd.exe'], signal: {} }, /AbortSignal/],
      [{ argv: ['cmd.exe'], onRequest: 'log' }, /onRequest/],
      [{ argv: ['cmd.exe'], channelSize: -5 }, /channelSize/],
    ];
    for (const [options, message] of cases) assert.throws(() => runTask(options), message);
  });

  it('interrupts the whole tree when the signal aborts; an aborted signal starts nothing', async () => {
    const controller = new AbortController();
    const dir = folder('abort');
    const task = runTask({
      argv: ['cmd.exe', '/c', 'cmd /c ping -n 60 127.0.0.1 > nul & echo late > late.txt'],
      cwd: dir, signal: controller.signal,
    });
    setTimeout(() => controller.abort(), 300);
    const result = await task.done;
    assert.equal(result.interrupted, true);
    assert.equal(result.exitCode, 0xFFFFFFFF);
    assert.equal(fs.existsSync(path.join(dir, 'late.txt')), false);

    const reason = new Error('not today');
    const aborted = runTask({ argv: ['cmd.exe', '/c', 'echo x > never.txt'], cwd: dir, signal: AbortSignal.abort(reason) });
    await assert.rejects(aborted.done, (error) => error === reason);
    aborted.interrupt();  // nothing to end: does nothing
    assert.equal(fs.existsSync(path.join(dir, 'never.txt')), false);
  });

  it('ends what outlives the root by the grace period and names it; the manifest is then incomplete', async () => {
    const dir = folder('grace');
    // The root starts a ping of a minute and ends.
    const task = runTask({ argv: ['cmd.exe', '/c', 'start /b ping -n 60 127.0.0.1 > nul & exit 4'], cwd: dir, grace: 300 });
    let records = 0;
    for await (const _ of task.records()) records++;
    const result = await task.done;
    assert.equal(result.exitCode, 4);
    assert.equal(result.terminated, true);
    assert.equal(result.survivors.length, 1);
    assert.ok(result.survivors.every((s) => s.pid > 0 && /\\ping\.exe$/i.test(s.image)), JSON.stringify(result.survivors));
    assert.equal(result.complete, false);
    assert.ok(result.manifest.gaps.some((g) => g.gap === 'terminated'));
    assert.ok(records > 0);
  });

  it('ends the tasks of a worker that goes away', async () => {
    const dir = folder('worker');
    const { Worker } = require('node:worker_threads');
    const worker = new Worker(`
      const { parentPort, workerData } = require('node:worker_threads');
      const { runTask } = require(workerData.package);
      const task = runTask({ argv: ['cmd.exe', '/c', 'ping -n 5 127.0.0.1 > nul & echo late > late.txt'],
                             cwd: workerData.dir });
      (async () => { for await (const r of task.records()) { parentPort.postMessage('running'); break; } })();
    `, { eval: true, workerData: { package: setting('QUARN_NAPI_PACKAGE'), dir } });
    await new Promise((resolve, reject) => { worker.once('message', resolve); worker.once('error', reject); });
    await worker.terminate();
    await new Promise((resolve) => setTimeout(resolve, 6000));
    assert.equal(fs.existsSync(path.join(dir, 'late.txt')), false);
  });

  it('shows each pipe request to onRequest without values; the tool gets its answer', async () => {
    const dir = folder('requests');
    const tool = path.join(dir, 'tool.js');
    fs.writeFileSync(tool, [
      `const runner = require(${JSON.stringify(lumClient)}).load();`,
      `require('fs').writeFileSync('answer.txt', String(runner.getEnv('QUARN_NAPI_SECRET')));`,
      `runner.getEnvs({ prefix: 'QUARN_NAPI_SEC' }, { tracked: false });`,
      `runner.ignoreOutput('scratch');`,
    ].join('\n'));
    const requests = [];
    const task = runTask({
      argv: [process.execPath, tool], cwd: dir, env: { QUARN_NAPI_SECRET: 'hunter2', UNSET_ME: undefined },
      onRequest: (request) => requests.push(request),
    });
    const result = await task.done;
    assert.equal(result.exitCode, 0);
    assert.equal(fs.readFileSync(path.join(dir, 'answer.txt'), 'utf8'), 'hunter2');
    assert.deepEqual(requests, [
      { kind: 'getEnv', connection: 1, text: 'QUARN_NAPI_SECRET', tracked: true },
      { kind: 'getEnvs', connection: 1, text: 'QUARN_NAPI_SEC', tracked: false, queryKind: 'prefix' },
      { kind: 'ignoreOutput', connection: 1, text: path.join(dir, 'scratch') },
    ]);
    assert.ok(!JSON.stringify(requests).includes('hunter2'));
    assert.deepEqual(result.ignored, { inputs: [], outputs: [path.join(dir, 'scratch')] });
    assert.deepEqual(result.manifest.env, [{ name: 'QUARN_NAPI_SECRET', tracked: true }]);
  });

  it('runs many tasks at once, each with its own result, without tracing when asked', async () => {
    const dir = folder('many');
    const tasks = Array.from({ length: 8 }, (_, i) => runTask({
      argv: ['cmd.exe', '/c', `echo ${i} > out${i}.txt & exit ${i}`], cwd: dir, noTrace: i % 2 === 1,
    }));
    const results = await Promise.all(tasks.map((t) => t.done));
    results.forEach((result, i) => {
      assert.equal(result.exitCode, i);
      if (i % 2 === 1) {
        assert.equal(result.manifest, null);
        assert.equal(result.complete, false);
      } else {
        assert.deepEqual(result.manifest.outputs.map((o) => path.basename(o.path)), [`out${i}.txt`]);
      }
    });
  });
});
