'use strict';
// packaging/stage.js, run by the host's Node.js: the manifests and files of
// the main and the platform packages as npm packs them.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const sourceDir = path.join(__dirname, '..', '..');
const stageJs = path.join(sourceDir, 'packaging', 'stage.js');
const source = JSON.parse(fs.readFileSync(path.join(sourceDir, 'package.json'), 'utf8'));

function stage(...args) {
  return childProcess.spawnSync(process.execPath, [stageJs, ...args], { encoding: 'utf8' });
}
const readJson = (file) => JSON.parse(fs.readFileSync(file, 'utf8'));

let work;
before(() => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'lum-napi-stage-'));
});
after(() => fs.rmSync(work, { recursive: true, force: true }));

describe('the main package', () => {
  it('holds the entries, the types and the README, at the version, each platform pinned to it', () => {
    const out = path.join(work, 'main');
    fs.mkdirSync(out);
    fs.writeFileSync(path.join(out, 'stale.node'), 'from an earlier build');
    const run = stage('main', sourceDir, '1.2.3-rc.1', out);
    assert.equal(run.status, 0, run.stderr);
    assert.deepEqual(fs.readdirSync(out).sort(),
      ['README.md', 'index.d.mts', 'index.d.ts', 'index.js', 'index.mjs', 'package.json']);
    const manifest = readJson(path.join(out, 'package.json'));
    assert.deepEqual(Object.keys(manifest).slice(0, 2), ['name', 'version']);
    assert.equal(manifest.version, '1.2.3-rc.1');
    assert.deepEqual(manifest.optionalDependencies,
      { 'lum_client_napi-win32-x64': '1.2.3-rc.1', 'lum_client_napi-win32-ia32': '1.2.3-rc.1' });
    // Everything else as written in the source, the exports map in its order.
    assert.deepEqual({ ...manifest, version: undefined, optionalDependencies: undefined },
      { ...source, version: undefined, optionalDependencies: undefined });
    assert.deepEqual(JSON.stringify(manifest.exports), JSON.stringify(source.exports));
    for (const file of manifest.files) assert.ok(fs.existsSync(path.join(out, file)), file);
  });
});

describe('a platform package', () => {
  it('holds the binary, a README and a manifest with os and cpu', () => {
    const binary = path.join(work, 'built.node');
    fs.writeFileSync(binary, 'MZ binary');
    const out = path.join(work, 'x64');
    const run = stage('platform', sourceDir, '1.2.3', 'win32-x64', binary, out);
    assert.equal(run.status, 0, run.stderr);
    assert.deepEqual(fs.readdirSync(out).sort(), ['README.md', 'lum_client_napi.node', 'package.json']);
    assert.equal(fs.readFileSync(path.join(out, 'lum_client_napi.node'), 'utf8'), 'MZ binary');
    const manifest = readJson(path.join(out, 'package.json'));
    assert.deepEqual(
      [manifest.name, manifest.version, manifest.main, manifest.files, manifest.os, manifest.cpu],
      ['lum_client_napi-win32-x64', '1.2.3', 'lum_client_napi.node', ['lum_client_napi.node'], ['win32'], ['x64']]);
    assert.deepEqual([manifest.engines, manifest.license, manifest.private],
      [source.engines, source.license, source.private]);
    assert.equal(manifest.optionalDependencies, undefined);
    const readme = fs.readFileSync(path.join(out, 'README.md'), 'utf8');
    assert.match(readme, /^# lum_client_napi-win32-x64\n/);
    assert.ok(readme.includes('`UNLICENSED`'));
    assert.doesNotMatch(readme, /@[A-Z]+@/);
  });

  it('refuses a platform the main package does not list, a bad version and bad usage', () => {
    const binary = path.join(work, 'built.node');
    const cases = [
      [['platform', sourceDir, '1.2.3', 'linux-x64', binary, path.join(work, 'no1')],
        'stage.js: lum_client_napi-linux-x64 is not an optional dependency of lum_client_napi: add it to its package.json'],
      [['main', sourceDir, '1.2', path.join(work, 'no2')], 'stage.js: bad version "1.2"'],
      [['main', sourceDir, '1.2.3'], /^stage\.js: usage: /],
      [['other', sourceDir, '1.2.3', path.join(work, 'no3')], /^stage\.js: usage: /],
    ];
    for (const [args, message] of cases) {
      const run = stage(...args);
      assert.equal(run.status, 1, args.join(' '));
      if (message instanceof RegExp) assert.match(run.stderr.trim(), message);
      else assert.equal(run.stderr.trim(), message);
    }
    for (const dir of ['no1', 'no2', 'no3']) assert.equal(fs.existsSync(path.join(work, dir)), false, dir);
  });
});
