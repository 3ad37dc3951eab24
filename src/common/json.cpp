/*
 * Serialises a Value tree by appending to one string that is passed down by reference. writeJson
 * starts it empty, appendValue picks the form from the type the variant holds, and arrays and
 * members recurse back into appendValue. Member names and string values both go through
 * appendString, so they get the same escapes. A finite, non-zero double is split into its shortest
 * digits and a decimal exponent, which one of two layout helpers then writes.
 */
#include "common/json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "common/text.h"
#include "common/utf8.h"

namespace ombrix::json {
namespace {

void appendControl(std::string& out, unsigned char c) {
  switch (c) {
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default:
      out += "\\u00" + text::lowerHex(&c, 1);
  }
}

// Shortest digits from the scientific form, laid out as plain decimal or exponent form.
void appendDigits(std::string& out, std::string_view digits, int exp10) {
  // exp10 is the power of ten of the first digit. "15" with 3 gives 1500, "1234" with 1 gives
  // 12.34, and "15" with -3 gives 0.0015.
  int n = static_cast<int>(digits.size());
  if (exp10 >= n - 1) {  // whole number: digits then zeros, no point
    out += digits;
    out.append(static_cast<size_t>(exp10 - (n - 1)), '0');
  } else if (exp10 >= 0) {
    out += digits.substr(0, static_cast<size_t>(exp10 + 1));
    out += '.';
    out += digits.substr(static_cast<size_t>(exp10 + 1));
  } else {
    out += "0.";
    out.append(static_cast<size_t>(-exp10 - 1), '0');
    out += digits;
  }
}

void appendExponentForm(std::string& out, std::string_view digits, int exp10) {
  out += digits.substr(0, 1);
  if (digits.size() > 1) {
    out += '.';
    out += digits.substr(1);
  }
  out += 'e';
  out += exp10 < 0 ? '-' : '+';
  int e = std::abs(exp10);
  if (exp10 > 0 && e < 10) out += '0';  // positive exponents keep two digits (1e+21)
  out += std::to_string(e);
}

}  // namespace

void appendString(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c < 0x20) {
        appendControl(out, c);
      } else if (c == '<' || c == '>' || c == '&') {
        out += "\\u00" + text::lowerHex(&c, 1);
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    size_t len = utf8::validSequenceLength(s, i);
    if (len == 0) {
      out += "\\ufffd";
      // Only one byte is skipped, so each byte of a broken sequence gets its own replacement.
      ++i;
      continue;
    }
    std::string_view seq = s.substr(i, len);
    // U+2028 and U+2029 are legal in JSON strings, but older JavaScript treats them as line ends
    // inside a literal.
    if (seq == "\xE2\x80\xA8") {
      out += "\\u2028";
    } else if (seq == "\xE2\x80\xA9") {
      out += "\\u2029";
    } else {
      out += seq;
    }
    i += len;
  }
  out += '"';
}

void appendNumber(std::string& out, double d) {
  // JSON has no token for infinity or NaN.
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  // Zero leaves here because the size test below would send it to the exponent form. Negative zero
  // also equals 0, so its sign has to come from signbit.
  if (d == 0) {
    out += std::signbit(d) ? "-0" : "0";
    return;
  }
  char buf[64];
  // Without a precision, to_chars writes the fewest digits that read back as the same double, at
  // most 17, so the buffer cannot run out.
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  size_t e = sci.find('e');
  int exp10 = std::atoi(std::string(sci.substr(e + 1)).c_str());
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  double mag = std::fabs(d);
  // The bounds match JavaScript's number formatting: 1e-6 is written 0.000001 and 1e-7 stays 1e-7.
  if (mag < 1e-6 || mag >= 1e21) {
    appendExponentForm(out, digits, exp10);
  } else {
    appendDigits(out, digits, exp10);
  }
}

// Serves both Map and Record, since each iterates as name and value pairs. Duplicate names in a
// Record are all written.
template <class Members>
void appendMembers(std::string& out, const Members& members) {
  out += '{';
  bool first = true;
  for (const auto& [key, member] : members) {
    if (!first) out += ',';
    first = false;
    appendString(out, key);
    out += ':';
    appendValue(out, member);
  }
  out += '}';
}

void appendValue(std::string& out, const Value& value) {
  struct Visitor {
    std::string& out;
    void operator()(std::nullptr_t) { out += "null"; }
    void operator()(bool b) { out += b ? "true" : "false"; }
    void operator()(std::int64_t n) { out += std::to_string(n); }
    void operator()(double d) { appendNumber(out, d); }
    void operator()(const std::string& s) { appendString(out, s); }
    void operator()(const Array& a) {
      out += '[';
      for (size_t i = 0; i < a.size(); ++i) {
        if (i) out += ',';
        appendValue(out, a[i]);
      }
      out += ']';
    }
    void operator()(const Map& m) { appendMembers(out, m); }
    void operator()(const Record& r) { appendMembers(out, r); }
  };
  std::visit(Visitor{out}, value.v);
}

std::string writeJson(const Value& value) {
  std::string out;
  appendValue(out, value);
  return out;
}

}  // namespace ombrix::json
