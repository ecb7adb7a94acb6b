'use strict';
// The addon as the task of the reference runner, which sets KEL_RUN_IPC_NAME
// and logs every request it takes as a JSON line. CTest starts the runner
// with --env LUMQ_A=alpha --env LUMQ_B=beta --env LUMQ_EMPTY=
// and --ipc-log <work>\ipc.jsonl. Run with --expose-gc.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { addon, binaryPath, workDir, expectedArch, throwsExactly, withIpcName, utf16 } = require('./harness.js');

const { load, RunnerClient } = addon();
const logFile = () => path.join(workDir(), 'ipc.jsonl');

// The runner's log lines written since `from` (a count of lines).
function logLines(from = 0) {
  const text = fs.existsSync(logFile()) ? fs.readFileSync(logFile(), 'utf8') : '';
  return text.split(/\r?\n/).filter(Boolean).map((line) => JSON.parse(line)).slice(from);
}

// Requests are logged as the runner takes them; a GetEnv on the same
// connection, answered only after everything sent before it, marks the end.
function logAfter(client, from) {
  client.getEnv('LUMQ_A');
  const lines = logLines(from);
  assert.equal(lines.at(-1).kind, 'GetEnv');
  return lines.slice(0, -1);
}

describe('load inside a task', () => {
  it('runs in a node.exe of the bitness the test is for, with that bitness\'s package', () => {
    assert.equal(process.arch, expectedArch());
    assert.ok(require.cache[binaryPath()], binaryPath());
    assert.equal(path.basename(path.dirname(binaryPath())), `lum_client_napi-win32-${process.arch}`);
  });

  it('connects to the runner named by KEL_RUN_IPC_NAME', () => {
    assert.match(process.env.KEL_RUN_IPC_NAME, /^\\\\\.\\pipe\\/);
    const client = load();
    assert.ok(client instanceof RunnerClient);
    assert.equal(client.getEnv('LUMQ_A'), 'alpha');
  });

  it('still loads after new RunnerClient() was refused', () => {
    throwsExactly(() => new RunnerClient(), 'Class contains no `constructor`, can not new it!', null);
    assert.equal(load().getEnv('LUMQ_B'), 'beta');
  });

  it('keeps two clients on two connections', () => {
    const from = logLines().length;
    const first = load();
    const second = load();
    assert.notEqual(first, second);
    assert.equal(first.getEnv('LUMQ_A'), 'alpha');
    assert.equal(second.getEnv('LUMQ_B'), 'beta');
    const [a, b] = logLines(from);
    assert.notEqual(a.connection, b.connection);
  });
});

describe('bytes on the wire', () => {
  it('sends GetEnv PATH tracked as the 21-byte body of a 25-byte frame', () => {
    const client = load();
    const from = logLines().length;
    assert.equal(typeof client.getEnv('PATH'), 'string');
    const [line] = logLines(from);
    assert.deepEqual([line.kind, line.name, line.tracked], ['GetEnv', 'PATH', true]);
    assert.equal(line.body, '02000000' + '0800000000000000' + '5000410054004800' + '01');
  });

  it('sends GetEnvs prefix NODE_ untracked as a 22-byte body', () => {
    const client = load();
    const from = logLines().length;
    client.getEnvs({ prefix: 'NODE_' }, { tracked: false });
    const [line] = logLines(from);
    assert.deepEqual([line.kind, line.query_kind, line.query, line.tracked], ['GetEnvs', 'Prefix', 'NODE_', false]);
    assert.equal(line.body, '03000000' + '01000000' + '0500000000000000' + '4e4f44455f' + '00');
  });

  it('sends the tracked flag of each option form', () => {
    const client = load();
    const cases = [[[], true], [[{}], true], [[null], true], [[{ tracked: undefined }], true],
      [[{ tracked: false }], false], [[{ tracked: true }], true], [[5], true]];
    const from = logLines().length;
    for (const [options] of cases) client.getEnv('LUMQ_A', ...options);
    for (const [options] of cases) client.getEnvs('LUMQ_*', ...options);
    const lines = logLines(from);
    assert.deepEqual(lines.map((l) => l.tracked), [...cases, ...cases].map(([, tracked]) => tracked));
    assert.deepEqual(lines.slice(cases.length).map((l) => l.query_kind), cases.map(() => 'Text'));
  });
});

describe('environment queries', () => {
  it('gives values, the empty string for an empty value, undefined for a missing one', () => {
    const client = load();
    assert.equal(client.getEnv('LUMQ_A'), 'alpha');
    assert.equal(client.getEnv('LUMQ_EMPTY'), '');
    assert.equal(client.getEnv('LUMQ_MISSING'), undefined);
  });

  it('gives the variables a prefix or a text query selects as a plain object', () => {
    const client = load();
    const expected = { LUMQ_A: 'alpha', LUMQ_B: 'beta', LUMQ_EMPTY: '' };
    const byPrefix = client.getEnvs({ prefix: 'LUMQ_' });
    assert.equal(Object.getPrototypeOf(byPrefix), Object.prototype);
    assert.deepEqual(byPrefix, expected);
    assert.deepEqual(client.getEnvs('LUMQ_*'), expected);
    assert.deepEqual(client.getEnvs({ prefix: 'LUMQ_NONE_' }), {});
  });
});

describe('ignoreInput and ignoreOutput', () => {
  it('send the path made absolute against the current directory, absolute paths unchanged', () => {
    const client = load();
    const cwd = process.cwd();
    const cases = [
      ['ignoreInput', 'rel\\in.txt', 'IgnoreInput', `${cwd}\\rel\\in.txt`],
      ['ignoreOutput', 'out/x', 'IgnoreOutput', `${cwd}\\out/x`],
      ['ignoreInput', 'C:\\abs\\in.txt', 'IgnoreInput', 'C:\\abs\\in.txt'],
      ['ignoreOutput', 'C:/abs/../out', 'IgnoreOutput', 'C:/abs/../out'],
    ];
    const from = logLines().length;
    for (const [method, p] of cases) assert.equal(client[method](p), undefined);
    const lines = logAfter(client, from);
    assert.deepEqual(lines.map((l) => [l.kind, l.path]), cases.map(([, , kind, absolute]) => [kind, absolute]));
    // 13 units, 26 bytes: tag 0, the byte count, the units.
    assert.equal(lines[2].body, '00000000' + '1a00000000000000' + utf16('C:\\abs\\in.txt'));
  });

  it('follows a change of the current directory', () => {
    const client = load();
    const saved = process.cwd();
    try {
      process.chdir(workDir());
      const from = logLines().length;
      client.ignoreInput('f');
      assert.deepEqual(logAfter(client, from).map((l) => l.path), [`${process.cwd()}\\f`]);
    } finally {
      process.chdir(saved);
    }
  });
});

describe('disableCache', () => {
  it('returns undefined and sends nothing', () => {
    const client = load();
    const from = logLines().length;
    assert.equal(client.disableCache(), undefined);
    assert.equal(client.disableCache('a', 'b'), undefined);
    assert.deepEqual(logAfter(client, from), []);
  });
});

describe('failures inside a task', () => {
  it('throws before anything is sent for bad arguments and a foreign this', () => {
    const client = load();
    const from = logLines().length;
    throwsExactly(() => client.getEnv(42), /into a string$/, 'StringExpected');
    throwsExactly(() => client.getEnv('N', { tracked: null }), / on GetEnvOptions\.tracked$/, 'BooleanExpected');
    throwsExactly(() => client.getEnvs([]), 'Value is none of these types `String`, `GetEnvsPrefixQuery`, ',
      'InvalidArg');
    throwsExactly(() => RunnerClient.prototype.getEnv.call({}, 'N'),
      'Failed to unwrap exclusive reference of `RunnerClient` type from napi value', 'InvalidArg');
    const boom = new Error('from a getter');
    assert.throws(() => client.getEnv('N', { get tracked() { throw boom; } }), (e) => e === boom);
    assert.deepEqual(logAfter(client, from), []);
  });

  it('throws the not-set error when the variable is taken away', () => {
    withIpcName(undefined, () => {
      throwsExactly(() => load(),
        'kel run client: runner IPC env is not set; this module is only usable inside a `kel run` task',
        'GenericFailure');
    });
    assert.ok(load() instanceof RunnerClient);
  });
});

describe('connection lifetime', () => {
  it('lets a collected client go without disturbing the others', async () => {
    const keep = load();
    (() => { load().getEnv('LUMQ_A'); })();
    gc();
    await new Promise(setImmediate);
    gc();
    assert.equal(keep.getEnv('LUMQ_B'), 'beta');
  });
});
