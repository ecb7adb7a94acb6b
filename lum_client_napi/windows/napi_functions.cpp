#include "napi_functions.h"

#include <windows.h>

namespace lum_client_napi {

namespace {

NapiBinding resolve() {
  static NapiFunctions table;
  // The module of the running executable: node.exe, a copy under another
  // name, or an application that embeds Node.js and exports Node-API.
  HMODULE host = GetModuleHandleW(nullptr);
  FARPROC address = nullptr;
#define LUM_NAPI_RESOLVE(name)                                                   \
  address = host ? GetProcAddress(host, #name) : nullptr;                        \
  if (!address) return NapiBinding{nullptr, #name};                              \
  table.name = reinterpret_cast<decltype(table.name)>(reinterpret_cast<void*>(address));
  LUM_NAPI_FUNCTIONS(LUM_NAPI_RESOLVE)
#undef LUM_NAPI_RESOLVE
  return NapiBinding{&table, nullptr};
}

}  // namespace

decltype(&::napi_throw_error) host_throw_error() {
  HMODULE host = GetModuleHandleW(nullptr);
  FARPROC address = host ? GetProcAddress(host, "napi_throw_error") : nullptr;
  return reinterpret_cast<decltype(&::napi_throw_error)>(reinterpret_cast<void*>(address));
}

const NapiBinding& bind_napi() {
  static const NapiBinding binding = resolve();
  return binding;
}

}  // namespace lum_client_napi
