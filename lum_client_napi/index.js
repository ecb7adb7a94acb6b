'use strict';
// Loads the native addon built for this process's platform. The addon ships
// in one npm package per platform, each an optional dependency of this one,
// so that npm installs only the one that fits; a binary named for the
// platform beside this file (a development build) is taken first.
//
// On a platform without an addon, and where the platform's package was left
// out, `require` still succeeds: a tool that only talks to the runner inside a
// task can be installed and loaded anywhere, and `load()` throws the reason.

const fs = require('fs');
const path = require('path');

// Every platform with a package, as `${process.platform}-${process.arch}`,
// and how to load it; package.json names one optional dependency per entry.
// Each require names its package literally, so that a bundler sees it.
const PACKAGES = {
  'win32-x64': () => require('lum_client_napi-win32-x64'),
  'win32-ia32': () => require('lum_client_napi-win32-ia32'),
};
const PLATFORMS = Object.keys(PACKAGES);

function unsupported(platform, arch) {
  const error = new Error(
    `lum_client_napi: the native addon is built for Windows only (${PLATFORMS.join(', ')}); ` +
      `this process runs on ${platform}-${arch}`
  );
  error.code = 'ERR_LUM_CLIENT_NAPI_PLATFORM';
  return error;
}

function notInstalled(target, cause) {
  const error = new Error(
    `lum_client_napi: the native addon for ${target} is not installed: the package ` +
      `lum_client_napi-${target}, an optional dependency, is missing (installed with ` +
      `--omit=optional, or on another platform?)`
  );
  error.code = 'ERR_LUM_CLIENT_NAPI_NOT_INSTALLED';
  error.cause = cause;
  return error;
}

// The addon's exports, or the error that load() is to throw instead. A binary
// that is there but fails to load throws here: that is a broken install.
function loadBinding(platform, arch) {
  const target = `${platform}-${arch}`;
  if (!Object.prototype.hasOwnProperty.call(PACKAGES, target)) return { error: unsupported(platform, arch) };
  const beside = path.join(__dirname, `lum_client_napi.${target}.node`);
  if (fs.existsSync(beside)) return { binding: require(beside) };
  const name = `lum_client_napi-${target}`;
  try {
    return { binding: PACKAGES[target]() };
  } catch (error) {
    if (error && error.code === 'MODULE_NOT_FOUND' && String(error.message).includes(name)) {
      return { error: notInstalled(target, error) };
    }
    throw error;
  }
}

// Where there is no addon: the same two exports, both throwing the reason.
function standIn(error) {
  class RunnerClient {
    constructor() {
      throw error;
    }
  }
  return {
    load() {
      throw error;
    },
    RunnerClient,
  };
}

const { binding, error } = loadBinding(process.platform, process.arch);
module.exports = binding || standIn(error);
