// Types of the ES module entry (index.mjs): the named exports load and
// RunnerClient, and no default export, exactly as index.mjs gives them.
export { load, RunnerClient } from './index.js';
export type { GetEnvOptions, GetEnvsPrefixQuery } from './index.js';
