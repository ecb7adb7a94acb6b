#include "quarn_runner/command_line.h"

#include "lum_ipc_str/utf.h"

namespace quarn::runner {

namespace {
bool needs_quotes(const std::u16string& s) {
  // Unquoted, an empty argument would vanish between the spaces.
  if (s.empty()) return true;
  for (char16_t c : s)
    if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'"') return true;
  return false;
}
}  // namespace

void append_quoted_argument(std::u16string& out, const std::u16string& argument) {
  if (!needs_quotes(argument)) {
    out += argument;
    return;
  }
  out += u'"';
  std::size_t backslashes = 0;
  for (char16_t c : argument) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    if (c == u'"') {
      // One backslash before a quote becomes 2 * 1 + 1 = 3: two for itself, one to escape the
      // quote.
      out.append(2 * backslashes + 1, u'\\');
    } else {
      out.append(backslashes, u'\\');
    }
    backslashes = 0;
    out += c;
  }
  // Doubled so that a trailing backslash does not escape the closing quote.
  out.append(2 * backslashes, u'\\');
  out += u'"';
}

std::optional<std::u16string> build_command_line(const std::vector<std::u16string>& command) {
  if (command.empty() || command[0].empty() || command[0].find(u'"') != std::u16string::npos)
    return std::nullopt;
  std::u16string line;
  const std::u16string& program = command[0];
  if (program.find_first_of(u" \t") != std::u16string::npos) {
    line += u'"';
    line += program;
    line += u'"';
  } else {
    line += program;
  }
  for (std::size_t i = 1; i < command.size(); ++i) {
    line += u' ';
    append_quoted_argument(line, command[i]);
  }
  return line;
}

std::variant<std::u16string, ApiError> task_command_line(const std::vector<std::u16string>& command) {
  if (auto line = build_command_line(command)) return *std::move(line);
  return ApiError{QUARN_ERR_INVALID_ARGUMENT,
                  "the program name '" + lum_ipc_str::utf16_to_utf8_lossy(command.empty() ? u"" : command[0]) +
                      "' cannot be written on a command line"};
}

}  // namespace quarn::runner
