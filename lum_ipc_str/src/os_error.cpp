/*
 * Builds the text of operating-system errors and fills in message inserts, as pure string work
 * with no system call. The message lookup stays with the caller, which passes in its result or its
 * failure code.
 */
#include "lum_ipc_str/os_error.h"

#include "lum_ipc_str/utf.h"

namespace lum_ipc_str {
namespace {

bool is_white_space(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f' || c == 0x85 ||
         c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string format_os_error(std::uint32_t code, std::optional<std::u16string_view> system_message,
                            std::uint32_t format_error) {
  if (!system_message) {
    return "OS Error " + std::to_string(code) + " (FormatMessageW() returned error " +
           std::to_string(format_error) + ")";
  }
  std::u16string_view text = *system_message;
  while (!text.empty() && is_white_space(text.back())) text.remove_suffix(1);
  return lum_ipc_str::utf16_to_utf8_lossy(text) + " (os error " + std::to_string(code) + ")";
}

std::string fill_message_inserts(std::string_view text, std::string_view insert) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A '%' that ends the text has nothing to introduce and is copied as it is.
    if (c != '%' || i + 1 >= text.size()) {
      out += c;
      continue;
    }
    const char next = text[i + 1];
    if (next == '%') {
      out += '%';
      ++i;
      continue;
    }
    // "%0" and a '%' before any other character are not inserts: only the '%' is copied here, and
    // the next pass copies what follows.
    if (next < '1' || next > '9') {
      out += c;
      continue;
    }
    // `end` moves past the insert: in "%12!s!x" it goes from 2 to 3 for the second digit, then to
    // 6 past the closing '!'. Without a closing '!', the format text stays in the output.
    std::size_t end = i + 2;
    if (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end < text.size() && text[end] == '!') {
      const std::size_t close = text.find('!', end + 1);
      if (close != std::string_view::npos) end = close + 1;
    }
    out += insert;
    // The loop's ++i then lands on `end`.
    i = end - 1;
  }
  return out;
}

}  // namespace lum_ipc_str
