#pragma once
// A value or the text of what went wrong. Failures inside the runner client
// travel as values carrying their final text (UTF-8) until the boundary (the
// addon) turns them into an exception.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <variant>

namespace lum_client {

struct Error {
  std::string message;
};

[[noreturn]] inline void broken_invariant(const char* what) {
  std::fputs(what, stderr);
  std::fputc('\n', stderr);
  std::abort();
}

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & { check_ok(); return *std::get_if<0>(&state_); }
  const T& value() const& { check_ok(); return *std::get_if<0>(&state_); }
  T&& value() && { check_ok(); return std::move(*std::get_if<0>(&state_)); }

  // The error text; only meaningful when !ok().
  const std::string& error() const& {
    if (ok()) broken_invariant("lum_client::Result::error() called on a value");
    return std::get_if<1>(&state_)->message;
  }

 private:
  void check_ok() const {
    if (!ok()) broken_invariant("lum_client::Result::value() called on an error");
  }
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error.message)), failed_(true) {}

  bool ok() const noexcept { return !failed_; }
  explicit operator bool() const noexcept { return ok(); }
  const std::string& error() const& {
    if (ok()) broken_invariant("lum_client::Result::error() called on a value");
    return error_;
  }

 private:
  std::string error_;
  bool failed_ = false;
};

}  // namespace lum_client
