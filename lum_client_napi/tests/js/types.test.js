'use strict';
// The package's types against what the entries give, checked by the
// workspace's TypeScript with node's own module resolution (nodenext): an ES
// module consumer gets index.d.mts (named exports, no default), a CommonJS
// consumer index.d.ts. Each `@ts-expect-error` line must be an error, so a
// type that promised more than the runtime gives fails the check.
// Run by the host's Node.js: node types.test.js TSC

const { it } = require('node:test');
const path = require('node:path');
const { checkConsumers } = require('./type_check.js');

const packageDir = path.join(__dirname, '..', '..');
const tsc = process.argv[2];

const ESM_CONSUMER = `
import { load, RunnerClient } from 'lum_client_napi';
import type { GetEnvOptions, GetEnvsPrefixQuery } from 'lum_client_napi';
// @ts-expect-error: index.mjs has no default export
import lum from 'lum_client_napi';
// @ts-expect-error: nor any export but the two
import { IpcClient } from 'lum_client_napi';

const options: GetEnvOptions = { tracked: false };
const query: GetEnvsPrefixQuery = { prefix: 'NODE_' };
const client: RunnerClient = load();
const value: string | undefined = client.getEnv('PATH', options);
const values: Record<string, string> = client.getEnvs(query, null);
const text: Record<string, string> = client.getEnvs('NODE_*');
const nothing: void = client.disableCache();
client.ignoreInput('a');
client.ignoreOutput('b');
// @ts-expect-error: only load() makes a client
new RunnerClient();
// @ts-expect-error: getEnv may give undefined
const always: string = client.getEnv('PATH');
// @ts-expect-error: tracked is a boolean
client.getEnv('PATH', { tracked: 1 });
export { lum, IpcClient, value, values, text, nothing, always };
`;

const CJS_CONSUMER = `
import lum = require('lum_client_napi');
import { load } from 'lum_client_napi';

const client: lum.RunnerClient = lum.load();
const same: typeof lum.load = load;
const value: string | undefined = client.getEnv('PATH', { tracked: true });
// @ts-expect-error: the method table has no close
client.close();
export { same, value };
`;

it('type-checks an ES module and a CommonJS consumer against what the entries give', () => {
  checkConsumers({ tsc, packageDir, name: 'lum_client_napi', esm: ESM_CONSUMER, cjs: CJS_CONSUMER });
});
