// Error values and results shared by every subsystem.
//
// Operations return a value together with an error instead of throwing across
// module boundaries. An error is just a message; wrapping adds a context in
// front ("context: cause"), and several failures reported together are joined
// by line feeds. An empty Error means success.
#pragma once

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavlo {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)), set_(true) {}

  // True when this holds a failure.
  explicit operator bool() const { return set_; }
  bool ok() const { return !set_; }
  const std::string& message() const { return message_; }

  // "context: cause"; an empty cause stays empty so callers can wrap blindly.
  Error Wrap(std::string_view context) const;

  bool operator==(const Error& other) const = default;

 private:
  std::string message_;
  bool set_ = false;
};

// fmt-style constructor: Errorf("read {}: {}", Quote(path), cause).
template <typename... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  return Error(fmt::format(format, std::forward<Args>(args)...));
}

// Joins the messages of the set errors with "\n"; no set error gives success.
Error Join(const std::vector<Error>& errors);

// A value or an error. Accessing value() of a failed result is a bug.
template <typename T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}      // NOLINT: implicit by design
  Result(Error error) : error_(std::move(error)) {}  // NOLINT

  bool ok() const { return error_.ok(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return error_; }
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }

 private:
  std::optional<T> value_;
  Error error_;
};

}  // namespace tavlo

template <>
struct fmt::formatter<tavlo::Error> : fmt::formatter<std::string_view> {
  // "%v" of an absent error prints "<nil>".
  auto format(const tavlo::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e ? std::string_view(e.message()) : "<nil>", ctx);
  }
};
