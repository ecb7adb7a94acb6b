'use strict';
// Stages one npm package of an addon (lum_client_napi, quarn_runner) in a
// folder of its own, as npm packs and a user installs it:
//   node stage.js main SOURCE_DIR VERSION OUT_DIR
//   node stage.js platform SOURCE_DIR VERSION TARGET BINARY OUT_DIR [FILE...]
// SOURCE_DIR holds the main package.json (its name is NAME below), the files
// it lists, README.md and packaging/platform-README.md. "main" is NAME: the
// listed files (entries, types, folders such as examples/) and the README,
// with one optional dependency per platform package, all at VERSION.
// "platform" is NAME-TARGET (TARGET as `${process.platform}-${process.arch}`,
// e.g. win32-x64): the binary as NAME.node, the FILEs beside it (DLLs it
// loads), and a manifest whose os and cpu let npm install it only where it
// runs. Everything else in a platform manifest (engines,
// licence, ...) is taken from the main one, so that it is written once.
// OUT_DIR is emptied first: nothing of an earlier build stays in a package.

const fs = require('fs');
const path = require('path');


function fail(message) {
  console.error(`stage.js: ${message}`);
  process.exit(1);
}

function writeManifest(dir, manifest) {
  fs.writeFileSync(path.join(dir, 'package.json'), JSON.stringify(manifest, null, 2) + '\n');
}

function freshDir(dir) {
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
}

// The main manifest with the version set right after the name (where npm and
// readers look for it) and every optional dependency pinned to it.
function mainManifest(source, version) {
  const { name, ...rest } = source;
  const manifest = { name, version, ...rest };
  manifest.optionalDependencies = Object.fromEntries(
    Object.keys(source.optionalDependencies || {}).map((dependency) => [dependency, version]));
  return manifest;
}

function platformManifest(source, version, target, extra) {
  const name = `${source.name}-${target}`;
  if (!Object.hasOwn(source.optionalDependencies || {}, name)) {
    fail(`${name} is not an optional dependency of ${source.name}: add it to its package.json`);
  }
  const [os, cpu] = target.split('-');
  return {
    name,
    version,
    description: `The native addon of ${source.name} for ${target}; installed by ${source.name} ` +
      'as an optional dependency where it runs. Depend on ' + source.name + ', not on this package.',
    main: `${source.name}.node`,
    files: [`${source.name}.node`, ...extra],
    os: [os],
    cpu: [cpu],
    engines: source.engines,
    license: source.license,
    private: source.private,
  };
}

function platformReadme(template, manifest, mainName, target) {
  return template.replaceAll('@NAME@', manifest.name).replaceAll('@MAIN@', mainName)
    .replaceAll('@TARGET@', target).replaceAll('@LICENSE@', manifest.license);
}

const [kind, sourceDir, version, ...rest] = process.argv.slice(2);
if (!/^\d+\.\d+\.\d+(-[0-9A-Za-z.-]+)?$/.test(version || '')) fail(`bad version "${version}"`);
const source = JSON.parse(fs.readFileSync(path.join(sourceDir, 'package.json'), 'utf8'));

if (kind === 'main' && rest.length === 1) {
  const [out] = rest;
  freshDir(out);
  for (const file of [...(source.files || []), 'README.md']) {
    fs.cpSync(path.join(sourceDir, file), path.join(out, file), { recursive: true });
  }
  writeManifest(out, mainManifest(source, version));
} else if (kind === 'platform' && rest.length >= 3) {
  const [target, binary, out, ...files] = rest;
  for (const file of files) if (!fs.existsSync(file)) fail(`${file} is missing`);
  const manifest = platformManifest(source, version, target, files.map((file) => path.basename(file)));
  freshDir(out);
  fs.copyFileSync(binary, path.join(out, manifest.main));
  for (const file of files) fs.copyFileSync(file, path.join(out, path.basename(file)));
  const template = fs.readFileSync(path.join(sourceDir, 'packaging', 'platform-README.md'), 'utf8');
  fs.writeFileSync(path.join(out, 'README.md'), platformReadme(template, manifest, source.name, target));
  writeManifest(out, manifest);
} else {
  fail('usage: stage.js main SOURCE_DIR VERSION OUT_DIR | platform SOURCE_DIR VERSION TARGET BINARY OUT_DIR [FILE...]');
}
