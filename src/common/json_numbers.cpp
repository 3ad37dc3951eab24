#include "common/json_numbers.h"

#include <charconv>
#include <limits>
#include <system_error>

#include "common/text.h"

namespace ombrix::json {
namespace {

bool isDigit(std::string_view s, size_t i) { return i < s.size() && text::isAsciiDigit(s[i]); }

// Index just past the string that opens at s[i] (a quotation mark), or s.size().
size_t skipString(std::string_view s, size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return s.size();
}

// Decimal order of a well-formed token whose value a double cannot hold: positive for a
// value above the largest double, zero or below for one under the smallest.
long decimalOrder(std::string_view token) {
  size_t i = token.front() == '-' ? 1 : 0;
  long order = 0;
  if (token[i] != '0') {
    for (; isDigit(token, i); ++i) ++order;
  } else {
    ++i;
    if (i < token.size() && token[i] == '.') {
      for (++i; i < token.size() && token[i] == '0'; ++i) --order;
    }
  }
  size_t e = token.find_first_of("eE");
  if (e == std::string_view::npos) return order;
  bool negative = token[e + 1] == '-';
  long exponent = 0;
  for (size_t k = e + 1; k < token.size(); ++k) {
    if (isDigit(token, k) && exponent < 1'000'000) exponent = exponent * 10 + (token[k] - '0');
  }
  return order + (negative ? -exponent : exponent);
}

}  // namespace

size_t numberLength(std::string_view s, size_t i) {
  size_t k = i;
  if (k < s.size() && s[k] == '-') ++k;
  if (!isDigit(s, k)) return 0;
  if (s[k] == '0') {
    ++k;
  } else {
    while (isDigit(s, k)) ++k;
  }
  if (k < s.size() && s[k] == '.' && isDigit(s, k + 1)) {
    for (++k; isDigit(s, k);) ++k;
  }
  if (k < s.size() && (s[k] == 'e' || s[k] == 'E')) {
    size_t e = k + 1;
    if (e < s.size() && (s[e] == '+' || s[e] == '-')) ++e;
    if (isDigit(s, e)) {
      for (k = e; isDigit(s, k);) ++k;
    }
  }
  return k - i;
}

double numberValue(std::string_view token) {
  double d = 0;
  auto res = std::from_chars(token.data(), token.data() + token.size(), d);
  if (res.ec == std::errc()) return d;
  double magnitude = decimalOrder(token) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  return token.front() == '-' ? -magnitude : magnitude;
}

ScannedNumbers scanNumbers(std::string_view text) {
  ScannedNumbers out;
  out.text.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t len = 0;
    if (text[i] == '"') {
      len = skipString(text, i) - i;
    } else if (text[i] == '-' || isDigit(text, i)) {
      len = numberLength(text, i);
    }
    if (len == 0) {
      out.text += text[i++];
      continue;
    }
    std::string_view piece = text.substr(i, len);
    i += len;
    if (piece.front() == '"') {
      out.text += piece;
      continue;
    }
    double value = numberValue(piece);
    out.values.push_back(value);
    bool tooLarge =
        value == std::numeric_limits<double>::infinity() || value == -std::numeric_limits<double>::infinity();
    // Spaces keep the stand-in from joining what surrounds it into a token the text does
    // not hold: in "0.-1e999" or "1e999.5" a bare "0" would make "0.0" or "0.5" out of
    // text that is no JSON, and shift every number after it.
    out.text += tooLarge ? std::string_view(" 0 ") : piece;
  }
  return out;
}

}  // namespace ombrix::json
