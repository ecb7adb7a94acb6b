// Types of the ES module entry (index.mjs): the named exports runTask and
// version, and no default export, exactly as index.mjs gives them; every
// type is index.d.ts's, so that `import` and `require` cannot drift apart.
export { runTask, version } from './index.js';
export type {
  RecordMode, AccessRecord, PipeRequest, RunTaskOptions, Survivor, RecordsSummary, Manifest, TaskResult, Task,
} from './index.js';
