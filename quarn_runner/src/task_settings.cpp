#include <string>

#include "handles.h"
#include "task_api.h"
#include "text.h"

namespace quarn::runner {

namespace {

Outcome bad_field(const char* function, const std::string& what) {
  return fail(QUARN_ERR_INVALID_ARGUMENT, std::string(function) + ": " + what);
}

// Null leaves `out` unset, so the default applies; an empty string is an error rather than another
// way to ask for the default.
Outcome optional_text(const char* function, const char* field, const char* text,
                      std::optional<std::u16string>& out) {
  if (text == nullptr) return std::nullopt;
  auto units = utf16_from_c(text);
  if (!units) return bad_field(function, std::string(field) + " is not UTF-8 text");
  if (units->empty()) return bad_field(function, std::string(field) + " is empty");
  out = std::move(*units);
  return std::nullopt;
}

}  // namespace

// Expects a fresh `out`: command and env are appended to, not replaced.
Outcome read_task_settings(const quarn_task_settings* in, const char* function, TaskSettings& out) {
  if (in == nullptr) return bad_field(function, "no settings");
  // Checked before any other field is read, since a different size could mean a different layout.
  if (in->struct_size != sizeof(quarn_task_settings))
    return bad_field(function, "the settings were not prepared by quarn_task_settings_init (struct_size " +
                                   std::to_string(in->struct_size) + ", expected " +
                                   std::to_string(sizeof(quarn_task_settings)) + ")");
  if (in->argc == 0 || in->argv == nullptr) return bad_field(function, "no program given (argc is 0)");
  for (std::size_t i = 0; i < in->argc; ++i) {
    auto units = utf16_from_c(in->argv[i]);
    if (!units) return bad_field(function, "argv[" + std::to_string(i) + "] is missing or not UTF-8 text");
    out.command.push_back(std::move(*units));
  }
  // Only the program must be non-empty; later arguments may be empty strings.
  if (out.command[0].empty()) return bad_field(function, "the program name is empty");
  if (in->env_count != 0 && in->env == nullptr) return bad_field(function, "env_count is set but env is NULL");
  for (std::size_t i = 0; i < in->env_count; ++i) {
    auto units = utf16_from_c(in->env[i]);
    if (!units) return bad_field(function, "env[" + std::to_string(i) + "] is missing or not UTF-8 text");
    // The first '=' after the first unit splits: "=C:=C:\x" names "=C:".
    const std::size_t eq = units->size() > 1 ? units->find(u'=', 1) : std::u16string::npos;
    // "A=" passes with an empty value, while "=X" fails because its only '=' is the first unit.
    if (eq == std::u16string::npos) return bad_field(function, "env[" + std::to_string(i) + "] is not NAME=VALUE");
    out.env.emplace_back(units->substr(0, eq), units->substr(eq + 1));
  }
  if (auto bad = optional_text(function, "working_directory", in->working_directory, out.working_directory))
    return bad;
  if (auto bad = optional_text(function, "dll_path", in->dll_path, out.dll_path)) return bad;
  if (auto bad = optional_text(function, "ipc_log_path", in->ipc_log_path, out.ipc_log)) return bad;
  out.no_trace = in->no_trace != 0;
  // An untraced task ignores a given channel and leaves `out.channel` null, so register_task
  // counts it in none.
  if (!out.no_trace) {
    if (in->channel == nullptr) return bad_field(function, "no channel given for a traced task");
    if (auto bad = lookup(HandleKind::Channel, in->channel, function, out.channel)) return bad;
  }
  // Tested ahead of the range, so that the special value is not judged as a number of
  // milliseconds. Unset means no limit, whereas 0 is kept as a real limit of 0 ms.
  if (in->grace_ms == QUARN_GRACE_FOREVER) {
    out.grace_ms.reset();
  } else if (in->grace_ms < 0 || in->grace_ms > QUARN_GRACE_MAX_MS) {
    return bad_field(function, "grace_ms must be 0 to " + std::to_string(QUARN_GRACE_MAX_MS) +
                                   " or QUARN_GRACE_FOREVER, not " + std::to_string(in->grace_ms));
  } else {
    out.grace_ms = static_cast<std::uint32_t>(in->grace_ms);
  }
  out.on_request = in->on_request;
  // Only the pointer is copied, so the context must outlive the last callback.
  out.on_request_context = in->on_request_context;
  return std::nullopt;
}

}  // namespace quarn::runner
