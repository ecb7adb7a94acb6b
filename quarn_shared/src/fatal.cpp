#include "quarn_shared/fatal.h"

namespace quarn {
namespace {

std::string_view g_prefix = "quarn: ";

}  // namespace

void set_fatal_prefix(std::string_view prefix) { g_prefix = prefix; }
std::string_view fatal_prefix() { return g_prefix; }

}  // namespace quarn
