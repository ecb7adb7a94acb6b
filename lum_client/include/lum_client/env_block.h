#pragma once
// Finding one variable in an environment block (as GetEnvironmentStringsW
// returns it: NUL-terminated name=value entries ended by an empty entry).

#include <optional>
#include <string>
#include <string_view>

namespace lum_client {

inline constexpr std::u16string_view RUNNER_IPC_VARIABLE = u"KEL_RUN_IPC_NAME";

// The value of the first entry whose name equals `name` (ASCII letters
// compared without regard to case, any other unit exactly; a unit outside
// ASCII never matches a letter). An entry's separator is the first '=' at or
// after its second unit, so a leading '=' belongs to the name; entries without
// one are passed over. The value is copied out unit for unit.
std::optional<std::u16string> find_env_value(const char16_t* block, std::u16string_view name);

}  // namespace lum_client
