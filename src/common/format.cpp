/*
 * Expands a small set of printf-like verbs from a list of typed arguments, taken in order. The
 * argument's own type decides how it is written, so %s, %d, %v and %w are interchangeable; only
 * %.0f forces a whole number.
 */
#include "common/format.h"

#include <cstdio>

namespace ombrix {
namespace {

std::string valueText(const FormatArg& a) {
  if (auto s = std::get_if<std::string_view>(&a)) return std::string(*s);
  if (auto n = std::get_if<std::int64_t>(&a)) return std::to_string(*n);
  if (auto b = std::get_if<bool>(&a)) return *b ? "true" : "false";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", std::get<double>(a));
  return buf;
}

std::string wholeNumberText(const FormatArg& a) {
  double d = 0;
  if (auto n = std::get_if<std::int64_t>(&a)) return std::to_string(*n);
  if (auto v = std::get_if<double>(&a)) d = *v;
  // The largest double has 309 digits before the point, so 400 bytes hold it with sign and
  // terminator.
  char buf[400];
  // printf rounds an exact half to the even neighbour, as the log lines want.
  std::snprintf(buf, sizeof buf, "%.0f", d);
  return buf;
}

}  // namespace

std::string formatArgs(std::string_view fmt, const std::vector<FormatArg>& args) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (c != '%' || i + 1 >= fmt.size()) {
      out += c;
      continue;
    }
    std::string_view rest = fmt.substr(i + 1);
    if (rest[0] == '%') {
      out += '%';
      ++i;
      continue;
    }
    bool whole = rest.substr(0, 3) == ".0f";
    if (!whole && rest[0] != 's' && rest[0] != 'd' && rest[0] != 'v' && rest[0] != 'w') {
      // An unknown verb stays as written and uses up no argument: the percent sign goes out here,
      // its letter on the next turn.
      out += c;
      continue;
    }
    const FormatArg* arg = next < args.size() ? &args[next++] : nullptr;
    if (!arg) {
      out += "%!(MISSING)";
    } else {
      out += whole ? wholeNumberText(*arg) : valueText(*arg);
    }
    // Skips the verb's letters after the percent sign; the loop's own step passes the sign itself.
    i += whole ? 3 : 1;
  }
  return out;
}

}  // namespace ombrix
