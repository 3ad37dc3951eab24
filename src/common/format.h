#pragma once
// printf-style formatting for log lines and error texts, type-safe:
//   %s a text, %d a decimal integer, %v a value's default form (an Error's text),
//   %w a wrapped error's text, %.0f a number rounded to a whole (half to even), %% a percent.
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "common/error.h"

namespace ombrix {

using FormatArg = std::variant<std::string_view, std::int64_t, double, bool>;

std::string formatArgs(std::string_view fmt, const std::vector<FormatArg>& args);

namespace detail {
inline FormatArg toFormatArg(const std::string& s) { return std::string_view(s); }
inline FormatArg toFormatArg(std::string_view s) { return s; }
inline FormatArg toFormatArg(const char* s) { return std::string_view(s); }
inline FormatArg toFormatArg(const Error& e) { return std::string_view(e.text); }
inline FormatArg toFormatArg(bool b) { return b; }
inline FormatArg toFormatArg(double d) { return d; }
template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
FormatArg toFormatArg(T n) {
  return static_cast<std::int64_t>(n);
}
}  // namespace detail

template <class... Args>
std::string format(std::string_view fmt, const Args&... args) {
  return formatArgs(fmt, {detail::toFormatArg(args)...});
}

}  // namespace ombrix
