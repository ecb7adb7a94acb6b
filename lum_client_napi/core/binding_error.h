#pragma once
// The form in which every failure inside the binding travels until it is
// thrown: a Node-API status and the text JavaScript will see as `message`.

#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <js_native_api_types.h>

namespace lum_client_napi {

// Statuses the binding knows by name end at 22; anything above is kept as
// this one value so that `status_name` never reads past its table.
inline constexpr int UNKNOWN_STATUS = 1024;

struct BindingError {
  BindingError(napi_status status, std::string reason);
  int status;          // 0..22, or UNKNOWN_STATUS
  std::string reason;  // UTF-8
};

// The `code` of a thrown error: "Ok", "InvalidArg", ... "Unknown".
std::string_view status_name(int status) noexcept;

// A value or the BindingError that replaced it.
template <class T>
class [[nodiscard]] Outcome {
 public:
  Outcome(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Outcome(BindingError error) : state_(std::in_place_index<1>, std::move(error)) {}
  bool ok() const noexcept { return state_.index() == 0; }
  T& value() { return *std::get_if<0>(&state_); }
  BindingError& error() { return *std::get_if<1>(&state_); }

 private:
  std::variant<T, BindingError> state_;
};

}  // namespace lum_client_napi
