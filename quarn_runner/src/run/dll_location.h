// Where the tracing DLL is: next to quarn_run.exe, named by its full path in
// 8-bit characters (the form in which it enters a child's import table).
#pragma once

#include <string>
#include <variant>

namespace quarn::run {

inline constexpr wchar_t TRACING_DLL_NAME[] = L"quarn_preload_windows.dll";

struct DllPathError {
  std::string message;  // names the place searched
};

std::variant<std::string, DllPathError> locate_tracing_dll();

}  // namespace quarn::run
