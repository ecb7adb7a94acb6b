#include "napi_functions.h"

#include <windows.h>

#include <cstdio>
#include <string>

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

bool bind_napi_or_throw(napi_env env, const char* addon) {
  const NapiBinding& binding = bind_napi();
  if (binding.functions) return true;
  const std::string message =
      std::string(addon) + ": the host process does not export the Node-API function " + binding.missing;
  if (auto throw_error = host_throw_error()) {
    throw_error(env, "GenericFailure", message.c_str());
  } else {
    std::fprintf(stderr, "%s\n", message.c_str());
  }
  return false;
}

napi_status read_utf8(napi_env env, napi_value value, std::string& out) {
  const NapiFunctions& n = napi();
  std::size_t length = 0;
  napi_status status = n.napi_get_value_string_utf8(env, value, nullptr, 0, &length);
  if (status != napi_ok) return status;
  out.assign(length + 1, '\0');
  status = n.napi_get_value_string_utf8(env, value, out.data(), out.size(), &length);
  if (status != napi_ok) return status;
  out.resize(length);
  return napi_ok;
}

}  // namespace lum_client_napi
