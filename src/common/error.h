#pragma once
// Expected failures are values, not exceptions. The text of an Error reaches the user
// unchanged (the snapshot's "error" or a 503 reply), so it is written in the user's words.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace ombrix {

struct Error {
  std::string text;
};

// "label: inner text", the one way an error gains context.
inline Error wrap(std::string_view label, const Error& inner) { return Error{std::string(label) + ": " + inner.text}; }

// The outcome of an operation that yields nothing: success or one Error.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error e) : error_(std::move(e)) {}  // NOLINT: an Error converts to a failed Status
  bool failed() const { return error_.has_value(); }
  bool succeeded() const { return !error_; }
  const Error& error() const { return *error_; }
  const std::string& text() const { return error_->text; }

 private:
  std::optional<Error> error_;
};

// The outcome of an operation that yields a T: the value or one Error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT
  Result(Error e) : v_(std::move(e)) {}      // NOLINT
  bool failed() const { return std::holds_alternative<Error>(v_); }
  bool succeeded() const { return !failed(); }
  const T& value() const { return std::get<T>(v_); }
  T& value() { return std::get<T>(v_); }
  const Error& error() const { return std::get<Error>(v_); }
  const std::string& text() const { return error().text; }
  Status status() const { return failed() ? Status(error()) : Status(); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace ombrix
