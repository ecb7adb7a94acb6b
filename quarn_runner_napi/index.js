'use strict';
// quarn_runner: run a task with its whole process tree traced. The native
// addon (one package per platform, an optional dependency of this one; a
// development build named quarn_runner.win32-x64.node beside this file is
// taken first) starts the task, serves its pipe and waits for it on a thread
// of its own; what it learns arrives here as events, and this file turns them
// into the task's promise, its request callback and its record stream.

const fs = require('fs');
const path = require('path');

const PACKAGES = {
  'win32-x64': () => require('quarn_runner-win32-x64'),
};

function platformError(message, code, cause) {
  const error = new Error(`quarn_runner: ${message}`);
  error.code = code;
  if (cause) error.cause = cause;
  return error;
}

// The addon, or the error that runTask is to throw: on another platform, or
// without the platform's package, require('quarn_runner') still succeeds.
function loadBinding() {
  const target = `${process.platform}-${process.arch}`;
  if (!Object.prototype.hasOwnProperty.call(PACKAGES, target)) {
    return { error: platformError(`tasks run on ${Object.keys(PACKAGES).join(', ')} only; this process runs on ${target}`,
      'ERR_QUARN_RUNNER_PLATFORM') };
  }
  const beside = path.join(__dirname, `quarn_runner.${target}.node`);
  if (fs.existsSync(beside)) return { binding: require(beside) };
  try {
    return { binding: PACKAGES[target]() };
  } catch (error) {
    if (error && error.code === 'MODULE_NOT_FOUND' && String(error.message).includes(`quarn_runner-${target}`)) {
      return { error: platformError(`the native addon for ${target} is not installed: the package ` +
        `quarn_runner-${target}, an optional dependency, is missing`, 'ERR_QUARN_RUNNER_NOT_INSTALLED', error) };
    }
    throw error;
  }
}

const { binding, error: bindingError } = loadBinding();

const GRACE_MAX_MS = 4294966000;

function invalid(message) {
  const error = new TypeError(`quarn_runner: ${message}`);
  error.code = 'ERR_INVALID_ARG_VALUE';
  return error;
}

function stringArray(value, name) {
  if (value === undefined) return [];
  if (!Array.isArray(value) || !value.every((item) => typeof item === 'string')) {
    throw invalid(`${name} must be an array of strings`);
  }
  return value.slice();
}

// env: an object { NAME: value } (undefined or null values are skipped) or
// an array of "NAME=VALUE" strings, set over this process's environment.
function envEntries(env) {
  if (env === undefined || env === null) return [];
  if (Array.isArray(env)) {
    const entries = stringArray(env, 'env');
    for (const entry of entries) {
      if (entry.indexOf('=', 1) < 1) throw invalid(`env entry "${entry}" is not NAME=VALUE`);
    }
    return entries;
  }
  if (typeof env !== 'object') throw invalid('env must be an object or an array of NAME=VALUE strings');
  const entries = [];
  for (const [name, value] of Object.entries(env)) {
    if (value === undefined || value === null) continue;
    if (name === '' || name.includes('=')) throw invalid(`env name "${name}" is not a variable name`);
    entries.push(`${name}=${String(value)}`);
  }
  return entries;
}

// grace: milliseconds (0 to GRACE_MAX_MS), or Infinity for no limit.
function graceMs(grace) {
  if (grace === undefined) return undefined;
  if (grace === Infinity) return -1;
  if (typeof grace !== 'number' || !Number.isInteger(grace) || grace < 0 || grace > GRACE_MAX_MS) {
    throw invalid(`grace must be a whole number of milliseconds from 0 to ${GRACE_MAX_MS}, or Infinity`);
  }
  return grace;
}

function abortError(signal) {
  if (signal.reason !== undefined) return signal.reason;
  const error = new Error('The operation was aborted');
  error.name = 'AbortError';
  error.code = 'ABORT_ERR';
  return error;
}

// Records in arrival order, to one reader at a time: a queue that the events
// fill and an async iterator drains. Kept from the task's start, so a reader
// that comes late still sees every record.
class RecordQueue {
  constructor() {
    this.items = [];
    this.head = 0;
    this.ended = false;
    this.failure = null;
    this.wake = null;
    this.reading = false;
  }
  push(records) {
    for (const record of records) this.items.push(record);
    this.notify();
  }
  end(failure) {
    this.ended = true;
    this.failure = failure || null;
    this.notify();
  }
  notify() {
    if (this.wake) {
      const wake = this.wake;
      this.wake = null;
      wake();
    }
  }
  async *drain() {
    for (;;) {
      while (this.head < this.items.length) {
        const record = this.items[this.head];
        this.items[this.head++] = undefined;
        if (this.head > 4096 && this.head * 2 > this.items.length) {
          this.items = this.items.slice(this.head);
          this.head = 0;
        }
        yield record;
      }
      if (this.ended) {
        if (this.failure) throw this.failure;
        return;
      }
      await new Promise((resolve) => { this.wake = resolve; });
    }
  }
}

function taskError(event) {
  const error = new Error(`quarn_runner: ${event.message}`);
  error.code = event.code;
  return error;
}

function runTask(options) {
  if (bindingError) throw bindingError;
  if (options === null || typeof options !== 'object') throw invalid('runTask takes an options object');
  const { argv, cwd, env, grace, channelSize, exclude, noTrace, signal, onRequest, records } = options;
  if (!Array.isArray(argv) || argv.length === 0 || !argv.every((a) => typeof a === 'string')) {
    throw invalid('argv must be a non-empty array of strings (the program first)');
  }
  if (cwd !== undefined && typeof cwd !== 'string') throw invalid('cwd must be a string');
  if (channelSize !== undefined && (!Number.isSafeInteger(channelSize) || channelSize < 0)) {
    throw invalid('channelSize must be a whole number of bytes (0 for the default)');
  }
  if (onRequest !== undefined && typeof onRequest !== 'function') throw invalid('onRequest must be a function');
  if (signal !== undefined && (signal === null || typeof signal.aborted !== 'boolean' ||
      typeof signal.addEventListener !== 'function')) {
    throw invalid('signal must be an AbortSignal');
  }
  const settings = {
    argv: argv.slice(),
    env: envEntries(env),
    cwd,
    graceMs: graceMs(grace),
    channelSize: channelSize || 0,
    noTrace: noTrace === true,
    exclude: stringArray(exclude, 'exclude'),
    onRequest: onRequest !== undefined,
    records: records !== false && noTrace !== true,
  };

  const queue = new RecordQueue();
  let handle = null;
  let settle;
  const done = new Promise((resolve, reject) => { settle = { resolve, reject }; });
  const task = {
    done,
    records() {
      if (queue.reading) throw platformError('records() gives one reader per task', 'ERR_QUARN_RUNNER_RECORDS_TAKEN');
      queue.reading = true;
      return queue.drain();
    },
    interrupt() {
      if (handle) binding.interrupt(handle);
    },
  };
  if (signal && signal.aborted) {
    queue.end(abortError(signal));
    settle.reject(abortError(signal));
    done.catch(() => {});
    return task;
  }

  const onAbort = () => task.interrupt();
  const dispatch = (event) => {
    switch (event.type) {
      case 'records':
        queue.push(event.records);
        break;
      case 'request':
        try {
          const { type, ...request } = event;
          onRequest(request);
        } catch (error) {
          // A throwing callback must not lose the task: reported as Node
          // reports an uncaught exception, after this event.
          process.nextTick(() => { throw error; });
        }
        break;
      case 'done': {
        if (signal) signal.removeEventListener('abort', onAbort);
        queue.end();
        const result = {
          exitCode: event.exitCode,
          interrupted: event.interrupted,
          terminated: event.terminated,
          survivors: event.survivors,
          ignored: event.ignored,
          manifest: event.manifest === undefined ? null : JSON.parse(event.manifest),
          complete: event.complete === undefined ? false : event.complete,
        };
        if (event.summary) result.summary = event.summary;
        settle.resolve(result);
        break;
      }
      case 'error': {
        if (signal) signal.removeEventListener('abort', onAbort);
        const error = taskError(event);
        queue.end(error);
        settle.reject(error);
        break;
      }
    }
  };
  handle = binding.start(settings, dispatch);
  if (signal) signal.addEventListener('abort', onAbort, { once: true });
  return task;
}

function version() {
  if (bindingError) throw bindingError;
  return binding.version();
}

module.exports = { runTask, version };
