'use strict';
// The client against a scripted pipe server (pipe_fixture.cpp): the bytes on
// the wire, argument forms, replies the reference runner never sends, a busy
// pipe, a server that goes away, and the pipe closing when a client is
// collected. Run with --expose-gc.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const {
  addon, throwsExactly, withIpcName, startFixture, frame, u32, u64, utf16, bytes, request, reply, requests,
} = require('./harness.js');

const { load, RunnerClient } = addon();

// Connects a client to a fixture running `steps`; the variable is restored
// at once (the connection is made by then).
function connect(steps) {
  const fixture = startFixture(steps);
  const client = withIpcName(fixture.pipe, () => load());
  return { client, finished: fixture.finished };  // call finished() to wait
}

async function fixtureLog(finished) {
  const { code, lines } = await finished();
  assert.equal(code, 0, lines.join('\n'));
  return lines;
}

describe('load inside a task', () => {
  it('returns a RunnerClient on its own connection, whatever the arguments and this', async () => {
    for (const call of [() => load(), () => load(1, 2, 3), () => load.call(null)]) {
      const fixture = startFixture([]);
      const client = withIpcName(fixture.pipe, call);
      assert.ok(client instanceof RunnerClient);
      assert.equal(Object.getPrototypeOf(client), RunnerClient.prototype);
      assert.equal(client.disableCache(), undefined);
      assert.deepEqual((await fixture.finished()).lines, ['connected', 'done']);
    }
  });

  it('finds the variable whatever the letter case of its name', () => {
    const fixture = startFixture(['eof']);
    withIpcName(undefined, () => {
      process.env.kel_run_ipc_name = fixture.pipe;
      try {
        assert.ok(load() instanceof RunnerClient);
      } finally {
        delete process.env.kel_run_ipc_name;
      }
    });
  });

  it('waits while the pipe is busy and connects once an instance is free', async () => {
    const { client, finished } = connect(['busy:300', 'read', `reply:${reply.value(utf16('abc'))}`]);
    assert.equal(client.getEnv('X'), 'abc');
    assert.equal((await fixtureLog(finished))[0], 'connected after busy');
  });

  it('still loads after new RunnerClient() was refused', () => {
    assert.throws(() => new RunnerClient());
    const { client } = connect(['eof']);
    assert.ok(client instanceof RunnerClient);
  });
});

describe('bytes on the wire', () => {
  it('sends GetEnv PATH tracked as 25 bytes and reads the value reply', async () => {
    const { client, finished } = connect(['read', 'reply:0f000000010600000000000000610062006300']);
    assert.equal(client.getEnv('PATH'), 'abc');
    const sent = requests(await fixtureLog(finished));
    assert.deepEqual(sent, ['15000000' + '02000000' + '0800000000000000' + '5000410054004800' + '01']);
    assert.equal(sent[0].length / 2, 25);
  });

  it('sends GetEnvs prefix NODE_ untracked as a 22-byte body', async () => {
    const { client, finished } = connect(['read', `reply:${reply.map([])}`]);
    assert.deepEqual(client.getEnvs({ prefix: 'NODE_' }, { tracked: false }), {});
    const sent = requests(await fixtureLog(finished));
    assert.deepEqual(sent, ['16000000' + '03000000' + '01000000' + '0500000000000000' + '4e4f44455f' + '00']);
  });

  it('sends tracked true unless tracked is exactly false', async () => {
    const cases = [
      [['N'], true],
      [['N', undefined], true],
      [['N', null], true],
      [['N', {}], true],
      [['N', { tracked: undefined }], true],
      [['N', { tracked: true }], true],
      [['N', { tracked: false }], false],
      [['N', 5], true],
      [['N', 'text'], true],
      [['N', { tracked: false }, 'extra'], false],
    ];
    const steps = cases.flatMap(() => ['read', `reply:${reply.absent()}`]);
    const { client, finished } = connect(steps);
    for (const [args] of cases) assert.equal(client.getEnv(...args), undefined);
    assert.deepEqual(requests(await fixtureLog(finished)), cases.map(([, tracked]) => request.getEnv('N', tracked)));
  });

  it('sends a string query as Text and a prefix record as Prefix, both reading a map', async () => {
    const withPrefix = Object.assign(['ignored'], { prefix: 'Q' });
    const cases = [
      [['NODE_'], request.getEnvs(0, 'NODE_', true)],
      [['NODE_', { tracked: false }], request.getEnvs(0, 'NODE_', false)],
      [[{ prefix: 'NODE_' }], request.getEnvs(1, 'NODE_', true)],
      [[{ prefix: 'NODE_', other: 1 }, { tracked: false }], request.getEnvs(1, 'NODE_', false)],
      [[withPrefix], request.getEnvs(1, 'Q', true)],
      [['é€'], request.getEnvs(0, 'é€', true)],  // the query travels as UTF-8
      [[''], request.getEnvs(0, '', true)],
    ];
    const map = reply.map([[utf16('A'), utf16('1')], [utf16('B'), utf16('')]]);
    const { client, finished } = connect(cases.flatMap(() => ['read', `reply:${map}`]));
    for (const [args] of cases) assert.deepEqual(client.getEnvs(...args), { A: '1', B: '' });
    assert.deepEqual(requests(await fixtureLog(finished)), cases.map(([, sent]) => sent));
  });

  it('sends a GetEnv name as UTF-16LE, an empty name as 17 bytes', async () => {
    const { client, finished } = connect(['read', `reply:${reply.absent()}`, 'read', `reply:${reply.absent()}`]);
    assert.equal(client.getEnv(''), undefined);
    assert.equal(client.getEnv('Ä\u{1F600}'), undefined);
    const sent = requests(await fixtureLog(finished));
    assert.equal(sent[0], '0d000000' + '02000000' + '0000000000000000' + '01');
    assert.equal(sent[1], request.getEnv('Ä\u{1F600}', true));
  });

  it('sends ignore requests with the path made absolute, reads no reply for them', async () => {
    const cwd = process.cwd();
    const cases = [
      ['ignoreInput', 'x.txt', `${cwd}\\x.txt`],
      ['ignoreOutput', 'sub/y', `${cwd}\\sub/y`],
      ['ignoreInput', '..\\z', `${cwd}\\..\\z`],
      ['ignoreOutput', '', `${cwd}\\`],
      ['ignoreInput', 'C:\\data\\x.txt', 'C:\\data\\x.txt'],
      ['ignoreOutput', 'C:/data/../x', 'C:/data/../x'],
      ['ignoreInput', '\\\\server\\share\\f', '\\\\server\\share\\f'],
      ['ignoreOutput', 'D:rel', 'D:rel'],
      ['ignoreInput', `${cwd.slice(0, 2)}\\tmp\\f`.slice(2), `${cwd.slice(0, 2)}\\tmp\\f`],
    ];
    const steps = [...cases.map(() => 'read'), 'read', `reply:${reply.value(utf16('v'))}`];
    const { client, finished } = connect(steps);
    for (const [method, path] of cases) assert.equal(client[method](path), undefined);
    // The next reply on the pipe belongs to the next environment query.
    assert.equal(client.getEnv('AFTER'), 'v');
    const sent = requests(await fixtureLog(finished));
    assert.deepEqual(sent.slice(0, -1), cases.map(([method, , absolute]) => request[method](absolute)));
    assert.equal(sent.at(-1), request.getEnv('AFTER', true));
  });

  it('sends nothing for disableCache, with or without arguments', async () => {
    const { client, finished } = connect(['read', `reply:${reply.absent()}`]);
    assert.equal(client.disableCache(), undefined);
    assert.equal(client.disableCache(1, 2), undefined);
    assert.equal(client.getEnv('N'), undefined);
    assert.deepEqual(requests(await fixtureLog(finished)), [request.getEnv('N', true)]);
  });
});

describe('argument failures', () => {
  const NEITHER = 'Value is none of these types `String`, `GetEnvsPrefixQuery`, ';

  it('throws StringExpected for a name or path that is not a string, before anything is sent', async () => {
    const { client, finished } = connect(['read', `reply:${reply.absent()}`]);
    for (const call of [
      () => client.getEnv(),
      () => client.getEnv(42),
      () => client.getEnv(null),
      () => client.getEnv({}),
      () => client.getEnv(Symbol('s')),
      () => client.ignoreInput(),
      () => client.ignoreOutput(7n),
      () => client.ignoreOutput(true),
    ]) {
      throwsExactly(call, /^Failed to convert .* into a string$/, 'StringExpected');
    }
    const number = throwsExactly(() => client.getEnv(42), /./, 'StringExpected');
    assert.ok(number.message.includes('Number') && number.message.includes('42'), number.message);
    assert.equal(client.getEnv('N'), undefined);
    assert.deepEqual(requests(await fixtureLog(finished)), [request.getEnv('N', true)]);
  });

  it('throws BooleanExpected for a tracked that is present but not a boolean', async () => {
    const { client, finished } = connect(['read', `reply:${reply.map([])}`]);
    for (const tracked of [null, 1, 0, 'false', {}, []]) {
      throwsExactly(() => client.getEnv('N', { tracked }), / on GetEnvOptions\.tracked$/, 'BooleanExpected');
      throwsExactly(() => client.getEnvs('N', { tracked }), / on GetEnvOptions\.tracked$/, 'BooleanExpected');
    }
    assert.deepEqual(client.getEnvs('N'), {});
    assert.deepEqual(requests(await fixtureLog(finished)), [request.getEnvs(0, 'N', true)]);
  });

  it('throws InvalidArg for a getEnvs query of neither form', () => {
    const { client } = connect(['eof']);
    const queries = [{}, { prefix: 5 }, { prefix: undefined }, { prefix: null }, [], () => {},
      Object.assign(() => {}, { prefix: 'P' }), null, undefined, 5, true];
    for (const query of queries) throwsExactly(() => client.getEnvs(query), NEITHER, 'InvalidArg');
    throwsExactly(() => client.getEnvs(), NEITHER, 'InvalidArg');
  });

  it('lets the exception of a throwing getter through unchanged', () => {
    const { client } = connect(['eof']);
    const boom = new TypeError('getter says no');
    const options = { get tracked() { throw boom; } };
    const query = { get prefix() { throw boom; } };
    for (const call of [() => client.getEnv('N', options), () => client.getEnvs('N', options),
      () => client.getEnvs(query)]) {
      assert.throws(call, (error) => error === boom);
    }
    // A thrown non-Error value is passed on too.
    assert.throws(() => client.getEnv('N', { get tracked() { throw 17; } }), (error) => error === 17);
  });

  it('throws the unwrap error for a foreign this, after reading the arguments', () => {
    const UNWRAP = 'Failed to unwrap exclusive reference of `RunnerClient` type from napi value';
    const proto = RunnerClient.prototype;
    for (const self of [{}, undefined, null, 5, 'text', Object.create(proto), RunnerClient]) {
      throwsExactly(() => proto.getEnv.call(self, 'N'), UNWRAP, 'InvalidArg');
      throwsExactly(() => proto.getEnvs.call(self, 'N'), UNWRAP, 'InvalidArg');
      throwsExactly(() => proto.ignoreInput.call(self, 'p'), UNWRAP, 'InvalidArg');
      throwsExactly(() => proto.ignoreOutput.call(self, 'p'), UNWRAP, 'InvalidArg');
      throwsExactly(() => proto.disableCache.call(self), UNWRAP, 'InvalidArg');
    }
    throwsExactly(() => proto.getEnv.call({}, 42), /into a string$/, 'StringExpected');
    throwsExactly(() => proto.getEnvs.call({}, {}), 'Value is none of these types `String`, `GetEnvsPrefixQuery`, ',
      'InvalidArg');
  });
});

describe('replies', () => {
  it('gives undefined for absent, the empty string for an empty value', async () => {
    const { client, finished } = connect(['read', `reply:${reply.absent()}`, 'read', `reply:${reply.value('')}`]);
    assert.equal(client.getEnv('A'), undefined);
    assert.equal(client.getEnv('B'), '');
    await fixtureLog(finished);
  });

  it('gives a map reply as a plain object; a later duplicate name wins', async () => {
    const duplicate = reply.map([[utf16('A'), utf16('1')], [utf16('A'), utf16('2')], [utf16('\u00e9'), utf16('\u{1F600}')]]);
    const { client, finished } = connect(['read', `reply:${duplicate}`]);
    const result = client.getEnvs('x');
    assert.equal(Object.getPrototypeOf(result), Object.prototype);
    assert.deepEqual(result, { A: '2', '\u00e9': '\u{1F600}' });
    await fixtureLog(finished);
  });

  it('refuses values and names with an unpaired surrogate', async () => {
    const lone = '00d8';
    const { client, finished } = connect([
      'read', `reply:${reply.value(utf16('a') + lone)}`,
      'read', `reply:${reply.map([[lone, utf16('v')]])}`,
      'read', `reply:${reply.map([[utf16('NAME'), '00dc']])}`,
      'read', `reply:${reply.value(utf16('ok'))}`,
    ]);
    throwsExactly(() => client.getEnv('LONE'), 'env value for LONE is not valid UTF-8', 'GenericFailure');
    throwsExactly(() => client.getEnvs('x'), 'env name matched by getEnvs query is not valid UTF-8', 'GenericFailure');
    throwsExactly(() => client.getEnvs('x'), 'env value for NAME is not valid UTF-8', 'GenericFailure');
    assert.equal(client.getEnv('NEXT'), 'ok');  // the client stays usable
    await fixtureLog(finished);
  });

  it('throws the decoding texts with code GenericFailure and stays usable', async () => {
    const cases = [
      ['getEnv', frame(''), 'Attempting to read 1 bytes'],
      ['getEnv', frame('02'), 'Invalid tag encoding: 2'],
      ['getEnv', frame('0000'), 'Trailing bytes remain after deserialization'],
      ['getEnv', frame('01' + u64(10) + '000102030405'), 'Attempting to read 10 bytes'],
      ['getEnv', frame('01' + '000000'), 'Attempting to read 8 bytes'],
      ['getEnvs', frame(''), 'Attempting to read 8 bytes'],
      ['getEnvs', frame(u64(131073)),
        'Encoded sequence length exceeded preallocation limit of 4194304 bytes (needed 4194336 bytes)'],
      ['getEnvs', frame(u64(0) + '00'), 'Trailing bytes remain after deserialization'],
    ];
    const steps = cases.flatMap(([, replyHex]) => ['read', `reply:${replyHex}`]);
    const { client, finished } = connect([...steps, 'read', `reply:${reply.value(utf16('fine'))}`]);
    for (const [method, , message] of cases) throwsExactly(() => client[method]('N'), message, 'GenericFailure');
    assert.equal(client.getEnv('N'), 'fine');
    await fixtureLog(finished);
  });
});

describe('the runner closing the pipe', () => {
  it('gives "failed to fill whole buffer", then OS errors; disableCache still returns', async () => {
    const { client, finished } = connect(['read', 'close']);
    throwsExactly(() => client.getEnv('N'), 'failed to fill whole buffer', 'GenericFailure');
    await fixtureLog(finished);
    for (const call of [() => client.getEnv('N'), () => client.getEnvs('N'), () => client.ignoreInput('p'),
      () => client.ignoreOutput('p')]) {
      throwsExactly(call, /^.* \(os error \d+\)$/, 'GenericFailure');
    }
    assert.equal(client.disableCache(), undefined);
  });
});

describe('connection lifetime', () => {
  it('closes the pipe of a client that is garbage-collected', async () => {
    assert.equal(typeof gc, 'function', 'run with --expose-gc');
    const fixture = startFixture(['eof']);
    withIpcName(fixture.pipe, () => { load(); });
    gc();
    await new Promise(setImmediate);
    gc();
    const { lines } = await fixture.finished();
    assert.deepEqual(lines, ['connected', 'end', 'done']);
  });

  it('keeps two clients on two connections', async () => {
    const first = connect(['read', `reply:${reply.value(utf16('one'))}`, 'eof']);
    const second = connect(['read', `reply:${reply.value(utf16('two'))}`, 'eof']);
    assert.notEqual(first.client, second.client);
    assert.equal(second.client.getEnv('N'), 'two');
    assert.equal(first.client.getEnv('N'), 'one');
  });
});
