#include "lum_client/pipe_name.h"

namespace lum_client {
namespace {

constexpr std::u16string_view DEVICE = u"\\\\.\\pipe\\";
constexpr std::u16string_view LEAD = u"quarn-run-";
constexpr std::u16string_view PID_MARK = u"-pid-";
constexpr std::size_t HEX_DIGITS = 2 * PIPE_NAME_RANDOM_BYTES;
constexpr std::size_t MAX_PID_DIGITS = 10;  // 4294967295

bool is_lower_hex(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); }
bool is_digit(char16_t c) { return c >= u'0' && c <= u'9'; }

}  // namespace

std::u16string runner_pipe_name(const std::array<std::uint8_t, PIPE_NAME_RANDOM_BYTES>& random,
                                std::uint32_t server_pid) {
  static constexpr char16_t digits[] = u"0123456789abcdef";
  std::u16string name(DEVICE);
  name += LEAD;
  for (std::uint8_t b : random) {
    name += digits[b >> 4];
    name += digits[b & 15];
  }
  name += PID_MARK;
  const std::string pid = std::to_string(server_pid);
  name.append(pid.begin(), pid.end());
  return name;
}

std::optional<std::uint32_t> server_pid_in_pipe_name(std::u16string_view pipe_name) {
  const std::size_t slash = pipe_name.find_last_of(u"\\/");
  const std::u16string_view last = slash == std::u16string_view::npos ? pipe_name : pipe_name.substr(slash + 1);
  if (last.size() <= LEAD.size() + HEX_DIGITS + PID_MARK.size() || last.substr(0, LEAD.size()) != LEAD)
    return std::nullopt;
  for (char16_t c : last.substr(LEAD.size(), HEX_DIGITS))
    if (!is_lower_hex(c)) return std::nullopt;
  if (last.substr(LEAD.size() + HEX_DIGITS, PID_MARK.size()) != PID_MARK) return std::nullopt;
  const std::u16string_view pid = last.substr(LEAD.size() + HEX_DIGITS + PID_MARK.size());
  if (pid.size() > MAX_PID_DIGITS || pid[0] == u'0') return std::nullopt;
  std::uint64_t value = 0;
  for (char16_t c : pid) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - u'0');
  }
  if (value > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

}  // namespace lum_client
