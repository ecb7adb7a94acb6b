'use strict';
// A task runner in a page: compiles a TypeScript project with tsc, traced,
// and skips the compile when nothing it depended on has changed.
//
//   node tsc-cache.js PROJECT [--tsc PATH_TO_tsc] [--quiet] [--channel-size BYTES]
//
// The first run compiles, streaming the task's records (each one to
// PROJECT/.tsc-cache/records.jsonl as it arrives, a count on the console),
// and stores the manifest with a fingerprint (state, size, SHA-256) of every
// input, listed folder and output. A later run checks those against the
// files and says "cached" without starting tsc when all agree; otherwise it
// says what changed and compiles again.
//
// What it takes from docs/manifest.md's rules for a cache:
//  - a manifest that is not complete (or a failed compile) is never stored;
//  - an input marked changed_by_task was changed by tsc after it read it, so
//    its state after the run is not what tsc saw: the runner fingerprints the
//    project folder before it starts the task and keeps, for such an input,
//    the state it had then. One outside the project folder was not
//    fingerprinted before: the result is then not stored at all.
//  - listed folders must keep their entries, outputs their contents, and
//    deleted outputs must still be gone (this example restores nothing: it
//    reuses outputs only where they still are as the run left them).
// The system's folder is excluded from the manifest (its DLLs are the
// machine's, not the project's); everything else tsc touched counts,
// node.exe and the typescript package included.

const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { runTask } = require('..');

const FORMAT = 1;  // of the cache file below

function usage(message) {
  console.error(`tsc-cache: ${message}\nusage: node tsc-cache.js PROJECT [--tsc PATH_TO_tsc] [--quiet] [--channel-size BYTES]`);
  process.exit(2);
}

function parseArguments(args) {
  const options = { project: null, tsc: null, quiet: false, channelSize: 0 };
  for (let i = 0; i < args.length; i++) {
    if (args[i] === '--tsc' && i + 1 < args.length) options.tsc = args[++i];
    else if (args[i] === '--quiet') options.quiet = true;
    else if (args[i] === '--channel-size' && i + 1 < args.length) options.channelSize = Number(args[++i]);
    else if (args[i].startsWith('--')) usage(`unknown option ${args[i]}`);
    else if (!options.project) options.project = path.resolve(args[i]);
    else usage(`one project only (got ${args[i]} too)`);
  }
  if (!options.project) usage('no project folder given');
  if (!options.tsc) {
    try {
      options.tsc = require.resolve('typescript/bin/tsc', { paths: [options.project, process.cwd(), __dirname] });
    } catch {
      usage('typescript is not installed where the project or this script could find it; name it with --tsc');
    }
  }
  options.tsc = path.resolve(options.tsc);
  return options;
}

// Paths compare as Windows compares them: case folded, either separator.
const fold = (p) => p.replace(/\//g, '\\').toUpperCase();

function sha256(file) {
  return crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');
}

// What a path holds now: its state, and for a file its size and hash, for a
// folder its entries (a listed folder must keep them).
function fingerprint(p, withEntries) {
  let stat;
  try {
    stat = fs.statSync(p);
  } catch (error) {
    if (error.code === 'ENOENT' || error.code === 'ENOTDIR') return { state: 'absent' };
    return { state: 'unknown', error: error.code };
  }
  if (stat.isDirectory()) {
    const print = { state: 'dir' };
    if (withEntries) print.entries = fs.readdirSync(p).sort();
    return print;
  }
  return { state: 'file', size: stat.size, sha256: sha256(p) };
}

const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

// The project folder before the run, by folded path: what an input that tsc
// itself changed was when tsc read it. The cache's own folder is left out.
function snapshot(root, cacheDir) {
  const prints = new Map();
  const walk = (dir) => {
    prints.set(fold(dir), fingerprint(dir, true));
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (fold(full) === fold(cacheDir)) continue;
      if (entry.isDirectory()) walk(full);
      else prints.set(fold(full), fingerprint(full, false));
    }
  };
  walk(root);
  return prints;
}

function under(p, root) {
  const f = fold(p);
  const r = fold(root);
  return f === r || f.startsWith(r.endsWith('\\') ? r : r + '\\');
}

// The cache entry for a finished run, or the reason it cannot be stored.
function entryFor(result, before, project, argv) {
  const manifest = result.manifest;
  if (!manifest || !manifest.complete) {
    return { reason: `the manifest is incomplete (${JSON.stringify(manifest && manifest.gaps)})` };
  }
  if (result.exitCode !== 0) return { reason: `tsc failed (exit code ${result.exitCode})` };
  const inputs = [];
  for (const input of manifest.inputs) {
    let print;
    if (input.changed_by_task) {
      // As it stood before the run: known only inside the project folder.
      if (!under(input.path, project)) return { reason: `${input.path} was changed by the task and not fingerprinted before it` };
      print = before.prints.get(fold(input.path)) || { state: 'absent' };
      if (print.state === 'dir') print = { state: 'dir' };
    } else {
      print = fingerprint(input.path, false);
    }
    inputs.push({ path: input.path, changed_by_task: !!input.changed_by_task, print });
  }
  const listed = manifest.listed.map((dir) => ({ path: dir, print: fingerprint(dir, true) }));
  const outputs = manifest.outputs.map((output) => ({ path: output.path, print: fingerprint(output.path, false) }));
  if (manifest.env.length || manifest.env_queries.length) {
    // tsc asks the runner for nothing; a task that does would need the
    // values' fingerprints too, which this example does not keep.
    return { reason: 'the task asked the runner for variables' };
  }
  const program = before.program;
  return { entry: { format: FORMAT, argv, program, inputs, listed, outputs, manifest } };
}

// Why the stored result does not hold any more, or null when it does.
function staleness(entry, argv) {
  if (!entry || entry.format !== FORMAT) return 'no stored result';
  if (!same(entry.argv, argv)) return 'the command changed';
  // The task's program is loaded before tracing begins: the trace never
  // names it, so the runner fingerprints it itself.
  if (!same(fingerprint(argv[0], false), entry.program)) return `the program ${argv[0]} changed`;
  for (const input of entry.inputs) {
    const now = fingerprint(input.path, false);
    const then = input.print;
    if (input.changed_by_task && then.state === 'absent' && now.state === 'dir' && madeFolder(entry, input.path)) {
      // A folder that was absent and that the task made (tsc probes its
      // outDir, then creates it): still the run's own output folder, whose
      // files are checked with the outputs below. The one place where this
      // cache takes a path as the run left it for the state the run read;
      // any other change to such an input is a miss.
      continue;
    }
    if (!same(now, then)) return `input ${input.path} changed (${describe(then)} -> ${describe(now)})`;
  }
  for (const dir of entry.listed) {
    const now = fingerprint(dir.path, true);
    if (!same(now, dir.print)) return `listed folder ${dir.path} changed`;
  }
  for (const output of entry.outputs) {
    const now = fingerprint(output.path, false);
    if (!same(now, output.print)) return `output ${output.path} changed (${describe(output.print)} -> ${describe(now)})`;
  }
  return null;
}

function madeFolder(entry, p) {
  return entry.outputs.some((output) => fold(output.path) === fold(p) && output.print.state === 'dir');
}

function describe(print) {
  return print.state === 'file' ? `file of ${print.size} bytes, sha256 ${print.sha256.slice(0, 12)}` : print.state;
}

async function compile(options, cacheDir, argv) {
  const before = { prints: snapshot(options.project, cacheDir), program: fingerprint(argv[0], false) };
  fs.mkdirSync(cacheDir, { recursive: true });
  const log = fs.openSync(path.join(cacheDir, 'records.jsonl'), 'w');
  const started = process.hrtime.bigint();
  const task = runTask({
    argv, cwd: options.project, channelSize: options.channelSize,
    exclude: [process.env.SystemRoot || 'C:\\windows'],
  });
  // Streamed as they arrive: every record to the log, a count to the console.
  let count = 0;
  for await (const record of task.records()) {
    fs.writeSync(log, JSON.stringify(record) + '\n');
    count++;
    if (!options.quiet && count % 1000 === 0) console.log(`  ... ${count} records`);
  }
  fs.closeSync(log);
  const result = await task.done;
  const ms = Number(process.hrtime.bigint() - started) / 1e6;
  console.log(`tsc exited with ${result.exitCode} after ${ms.toFixed(0)} ms: ${count} records, ` +
    `${result.manifest.inputs.length} inputs, ${result.manifest.outputs.length} outputs`);
  fs.writeFileSync(path.join(cacheDir, 'manifest.json'), JSON.stringify(result.manifest, null, 2) + '\n');
  const { entry, reason } = entryFor(result, before, options.project, argv);
  const cacheFile = path.join(cacheDir, 'cache.json');
  if (entry) {
    fs.writeFileSync(cacheFile, JSON.stringify(entry));
    console.log('stored: the next run with the same inputs is a cache hit');
  } else {
    fs.rmSync(cacheFile, { force: true });
    console.log(`not stored: ${reason}`);
  }
  return result.exitCode;
}

async function main() {
  const options = parseArguments(process.argv.slice(2));
  const cacheDir = path.join(options.project, '.tsc-cache');
  const argv = [process.execPath, options.tsc, '-p', options.project];
  const started = process.hrtime.bigint();
  let entry = null;
  try {
    entry = JSON.parse(fs.readFileSync(path.join(cacheDir, 'cache.json'), 'utf8'));
  } catch {
    entry = null;
  }
  const stale = staleness(entry, argv);
  if (stale === null) {
    const ms = Number(process.hrtime.bigint() - started) / 1e6;
    console.log(`cached: ${entry.inputs.length} inputs, ${entry.listed.length} listed folders and ` +
      `${entry.outputs.length} outputs as stored (checked in ${ms.toFixed(0)} ms); tsc not run`);
    return 0;
  }
  console.log(`running tsc: ${stale}`);
  return compile(options, cacheDir, argv);
}

main().then((code) => { process.exitCode = code; }, (error) => {
  console.error(`tsc-cache: ${error.stack || error}`);
  process.exitCode = 1;
});
