'use strict';
// Loads the native addon. It is built for 64-bit Windows only; elsewhere the
// failure names the platform instead of a missing-file error from the loader.

const path = require('path');

function unsupported(platform, arch) {
  const error = new Error(
    `lum_client_napi: the native addon is built for 64-bit Windows (win32-x64) only; ` +
      `this process runs on ${platform}-${arch}`
  );
  error.code = 'ERR_LUM_CLIENT_NAPI_PLATFORM';
  return error;
}

function loadBinding(platform = process.platform, arch = process.arch) {
  if (platform !== 'win32' || arch !== 'x64') throw unsupported(platform, arch);
  return require(path.join(__dirname, 'lum_client_napi.node'));
}

module.exports = loadBinding();
