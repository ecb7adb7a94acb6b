// Where the tracing DLL is: by default next to the module that holds this
// code (quarn_runner.dll, or the program it is linked into, such as
// quarn_run.exe), named by its full path in 8-bit characters (the form in
// which it enters a child's import table).
#pragma once

#include <string>
#include <variant>

namespace quarn::runner {

inline constexpr wchar_t TRACING_DLL_NAME[] = L"quarn_preload_windows.dll";

struct DllPathError {
  std::string message;  // names the place searched
};

// `path`: the DLL the caller names (made absolute); empty for the default.
std::variant<std::string, DllPathError> locate_tracing_dll(const std::wstring& path = {});

}  // namespace quarn::runner
