#include <algorithm>
#include <cstdio>
#include <cstring>

#include "api.h"

namespace quarn::runner {

namespace {

// The longest prefix of `text` of at most `limit` bytes that does not end in
// the middle of a UTF-8 sequence.
std::size_t utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t n = limit;
  // Step back over continuation bytes to the start of the cut character.
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

}  // namespace

void fill_error(quarn_error* error, quarn_status status, std::string_view message, std::uint32_t os_error) {
  if (error == nullptr) return;
  error->status = status;
  error->os_error = os_error;
  constexpr std::size_t room = QUARN_MESSAGE_CAPACITY - 1;
  std::size_t n = message.size();
  if (n > room) {
    constexpr std::string_view ellipsis = "...";
    n = utf8_prefix(message, room - ellipsis.size());
    std::memcpy(error->message, message.data(), n);
    std::memcpy(error->message + n, ellipsis.data(), ellipsis.size());
    n += ellipsis.size();
  } else if (n != 0) {
    std::memcpy(error->message, message.data(), n);
  }
  error->message[n] = '\0';
}

void fill_fault(quarn_error* error, quarn_status status, const char* function, const char* what) noexcept {
  if (error == nullptr) return;
  error->status = status;
  error->os_error = 0;
  std::snprintf(error->message, sizeof error->message, "%s %s", function, what);
}

}  // namespace quarn::runner
