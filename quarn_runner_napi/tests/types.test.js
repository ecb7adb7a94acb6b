'use strict';
// The package's types, checked by the workspace's TypeScript with node's
// module resolution (nodenext): an ES module consumer gets index.d.mts, a
// CommonJS one index.d.ts. Each `@ts-expect-error` line must be an error.
// Run by the host's Node.js: node types.test.js TSC

const { it } = require('node:test');
const path = require('node:path');
const { checkConsumers } = require('../../lum_client_napi/tests/js/type_check.js');

const packageDir = path.join(__dirname, '..');
const tsc = process.argv[2];

const ESM_CONSUMER = `
import { runTask, version } from 'quarn_runner';
import type { AccessRecord, PipeRequest, TaskResult, Manifest } from 'quarn_runner';
// @ts-expect-error: index.mjs has no default export
import runner from 'quarn_runner';

const seen: PipeRequest[] = [];
const task = runTask({
  argv: ['cmd.exe', '/c', 'exit'], cwd: 'C:\\\\w', env: { A: 'x', B: undefined }, grace: Infinity,
  exclude: ['C:\\\\windows'], signal: new AbortController().signal, onRequest: (r) => { seen.push(r); },
});
async function use(): Promise<number> {
  for await (const record of task.records()) {
    const r: AccessRecord = record;
    // @ts-expect-error: modes are the six names
    const wrong: 'Delete' = r.mode;
  }
  const result: TaskResult = await task.done;
  const manifest: Manifest | null = result.manifest;
  // @ts-expect-error: without tracing there is no manifest
  const always: Manifest = result.manifest;
  return manifest ? manifest.inputs.filter((i) => i.changed_by_task).length + result.exitCode : result.survivors.length;
}
// @ts-expect-error: argv is required
runTask({ cwd: 'C:\\\\w' });
const v: string = version();
export { runner, use, v };
`;

const CJS_CONSUMER = `
import quarn = require('quarn_runner');
const task: quarn.Task = quarn.runTask({ argv: ['cmd.exe'], env: ['A=B'], noTrace: true, records: false });
task.interrupt();
// @ts-expect-error: env values are text, numbers or booleans
quarn.runTask({ argv: ['cmd.exe'], env: { A: {} } });
export { task };
`;

it('type-checks an ES module and a CommonJS consumer against the entries', () => {
  checkConsumers({ tsc, packageDir, name: 'quarn_runner', esm: ESM_CONSUMER, cjs: CJS_CONSUMER });
});
