// The ANSI code page's 8-bit text: the form in which a DLL's path enters a
// child's import table (and so the kit's create-with-DLL takes it), widened
// back where a wide function needs the same name.
#pragma once

#include <string>
#include <string_view>

namespace kit {

// MultiByteToWideChar over the ANSI code page; empty for empty input or
// input the code page cannot convert.
std::wstring widen_ansi(std::string_view text);

}  // namespace kit
