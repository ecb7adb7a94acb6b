// The ES module entry: the CommonJS entry's exports, so that `import` and
// `require` in one process share one addon.
import runner from './index.js';

export const { runTask, version } = runner;
