// A DLL linked with the 32-bit deliverables' own start file, as the tracing
// DLL is: a C++ exception thrown two frames down and caught here unwinds only
// if this module's frame tables are registered with the unwinder it links.
#include <windows.h>

#include <stdexcept>
#include <string>

namespace {

[[gnu::noinline]] void throw_it(int n) { throw std::runtime_error(std::to_string(n)); }
[[gnu::noinline]] int pass_through(int n) {
  throw_it(n);
  return -1;
}

}  // namespace

extern "C" __declspec(dllexport) int thrown_and_caught(int n) {
  try {
    return pass_through(n);
  } catch (const std::runtime_error& e) {
    return std::stoi(e.what()) + 1;
  }
}
