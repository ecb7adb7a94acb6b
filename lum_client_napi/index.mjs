// The ES module entry. It re-exports the CommonJS entry's module object, so
// that `import` and `require` in one process share one addon and one
// RunnerClient class.
import addon from './index.js';

export const { load, RunnerClient } = addon;
