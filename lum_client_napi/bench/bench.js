'use strict';
// Round trips from JavaScript to the reference runner, run as its task by
// bench/win64.sh: getEnv of one variable, and getEnvs of 1,000 variables
// (LUM_BENCH_0000 .. LUM_BENCH_0999 in the runner's environment). Prints
// calls per second and the time per call; the median of several rounds.

const path = require('node:path');
const { load } = require(process.env.LUM_NAPI_PACKAGE || path.join(__dirname, '..'));

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// Seconds per call of fn, the median of `rounds` rounds of `calls` calls.
function measure(fn, calls, rounds) {
  for (let i = 0; i < Math.min(calls, 50); ++i) fn();  // warm up
  const perCall = [];
  for (let r = 0; r < rounds; ++r) {
    const start = process.hrtime.bigint();
    for (let i = 0; i < calls; ++i) fn();
    perCall.push(Number(process.hrtime.bigint() - start) / 1e9 / calls);
  }
  return median(perCall);
}

function report(label, seconds, extra = '') {
  console.log(`${label.padEnd(44)} ${(1 / seconds).toFixed(0).padStart(9)} calls/s  ` +
    `${(seconds * 1e6).toFixed(1).padStart(9)} us/call${extra}`);
}

const client = load();
if (client.getEnv('LUM_NAPI_BENCH') === undefined) throw new Error('LUM_NAPI_BENCH is not set by the runner');
const vars = client.getEnvs({ prefix: 'LUM_BENCH_' }, { tracked: false });
const count = Object.keys(vars).length;
if (count !== 1000) throw new Error(`expected 1000 LUM_BENCH_ variables, the runner has ${count}`);

report('getEnv (one variable, tracked)', measure(() => client.getEnv('LUM_NAPI_BENCH'), 2000, 5));
report('getEnv (absent variable, untracked)',
  measure(() => client.getEnv('LUM_NAPI_ABSENT', { tracked: false }), 2000, 5));
report('getEnvs (prefix query, 1 variable)',
  measure(() => client.getEnvs({ prefix: 'LUM_NAPI_BENCH' }), 500, 5));
report('getEnvs (prefix query, 1,000 variables)',
  measure(() => client.getEnvs({ prefix: 'LUM_BENCH_' }), 50, 5), '  (one reply of 1,000 entries)');
report('disableCache (no request, the call alone)', measure(() => client.disableCache(), 100000, 5));
