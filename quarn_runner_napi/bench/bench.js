// quarn_runner's benchmark, run by Windows node.exe (bench/win64.sh):
//   stall    the event loop's longest stall while 8 tasks run at once, each
//            writing 5,000 records: with every record read in JavaScript,
//            side by side with the same tasks keeping none, and the loop idle
//   latency  the delay from a record's publication (the moment its path
//            names) to its arrival in JavaScript, median over 10,000 records
//   node bench.js PACKAGE (stall|latency)...
'use strict';
const path = require('path');
const { monitorEventLoopDelay } = require('perf_hooks');
const { runTask } = require(process.argv[2]);

const writer = path.join(__dirname, 'writer.js');
const ms = (ns) => (Number(ns) / 1e6).toFixed(2);

// The longest gap between turns of a 1 ms timer, and the histogram's view,
// while `work` runs.
async function loopDuring(work) {
  const histogram = monitorEventLoopDelay({ resolution: 1 });
  let last = process.hrtime.bigint();
  let longest = 0n;
  const timer = setInterval(() => {
    const now = process.hrtime.bigint();
    if (now - last > longest) longest = now - last;
    last = now;
  }, 1);
  histogram.enable();
  const started = process.hrtime.bigint();
  await work();
  const elapsed = process.hrtime.bigint() - started;
  histogram.disable();
  clearInterval(timer);
  return { longest, p99: histogram.percentile(99), max: histogram.max, elapsed };
}

async function stall() {
  const tasks = 8;
  const records = 5000;
  // kept: every record handed to JavaScript and read with records();
  // dropped: the same tasks traced with records: false (the manifest alone).
  const eight = async (keep) => {
    let seen = 0;
    const loop = await loopDuring(async () => {
      const running = Array.from({ length: tasks },
        () => runTask({ argv: [process.execPath, writer, String(records)], records: keep }));
      await Promise.all(running.map(async (task) => {
        if (keep) for await (const _ of task.records()) seen++;
        const result = await task.done;
        if (result.exitCode !== 0 || !result.complete) throw new Error(`a task failed: ${JSON.stringify(result.summary)}`);
      }));
    });
    return { ...loop, seen };
  };
  // Rounds alternate, so that warming up and the machine's load fall on both.
  const rounds = 5;
  const kept = [];
  const dropped = [];
  const idle = [];
  for (let r = 0; r < rounds; r++) {
    kept.push(await eight(true));
    dropped.push(await eight(false));
    idle.push(await loopDuring(() => new Promise((resolve) => setTimeout(resolve, Number(kept[r].elapsed / 1000000n)))));
  }
  const median = (list, key) => list.map((x) => x[key]).sort((a, b) => (a < b ? -1 : a > b ? 1 : 0))[rounds >> 1];
  const list = (runs) => runs.map((x) => ms(x.longest)).join(' ');
  console.log(`stall: ${tasks} tasks at once, each writing ${records} records (${kept[0].seen} read), ${rounds} rounds; ` +
    `median time ${ms(median(kept, 'elapsed'))} ms (${ms(median(dropped, 'elapsed'))} ms without records)`);
  console.log(`  longest gap of a 1 ms timer, median: ${ms(median(kept, 'longest'))} ms with records read, ` +
    `${ms(median(dropped, 'longest'))} ms without (ratio ` +
    `${(Number(median(kept, 'longest')) / Number(median(dropped, 'longest'))).toFixed(2)}), ` +
    `${ms(median(idle, 'longest'))} ms idle`);
  console.log(`  each round: [${list(kept)}] with, [${list(dropped)}] without, [${list(idle)}] idle`);
}

async function latency() {
  const count = 10000;
  const task = runTask({ argv: [process.execPath, writer, String(count), '200'] });
  const delays = [];
  for await (const record of task.records()) {
    const arrived = process.hrtime.bigint();
    const match = /qrn-bench-(\d+)$/.exec(record.path);
    if (match) delays.push(arrived - BigInt(match[1]));
  }
  await task.done;
  delays.sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  const at = (q) => delays[Math.min(delays.length - 1, Math.floor(q * delays.length))];
  console.log(`latency: ${delays.length} records, publication to JavaScript: median ${ms(at(0.5))} ms, ` +
    `p90 ${ms(at(0.9))} ms, p99 ${ms(at(0.99))} ms, max ${ms(delays[delays.length - 1])} ms`);
}

(async () => {
  for (const which of process.argv.slice(3)) {
    if (which === 'stall') await stall();
    else if (which === 'latency') await latency();
    else throw new Error(`unknown benchmark ${which}`);
  }
})().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
