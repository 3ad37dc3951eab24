/*
 * Finds where a request head ends in the bytes received so far, splits it into request line and
 * fields, and derives from them how the body is framed and whether the connection stays.
 * HeadScanner keeps its position between calls, while parseRequestHead takes a whole head and
 * yields either its parts or a refusal status. Both accept a bare LF as well as CRLF and skip
 * empty lines before the request line, so they agree on where a head ends. The body and connection
 * decisions only read the parsed fields.
 */
#include "net/request_head.h"

#include <cstring>

#include "common/text.h"

namespace ombrix::net {
namespace {

// A token character of HTTP (RFC 9110 5.6.2): what methods and field names are made of.
bool tokenChar(char c) {
  // strchr also finds the zero that ends its list, so a NUL byte has to be ruled out first or it
  // would pass as a token character.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || text::isAsciiDigit(c) ||
         (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!tokenChar(c)) return false;
  }
  return true;
}

// A control character other than a tab: never part of a field value or a target.
bool isControl(char c) { return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f; }

bool hasControl(std::string_view s) {
  for (char c : s) {
    if (isControl(c)) return true;
  }
  return false;
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

int hexValue(char c) {
  if (text::isAsciiDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes the next line off `rest`, without its CRLF or LF.
std::string_view takeLine(std::string_view& rest) {
  size_t lf = rest.find('\n');
  std::string_view line = rest.substr(0, lf);
  rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// "HTTP/1.1" and "HTTP/1.0" are read; another version of the same form is refused as
// unsupported (505), anything else as malformed (400). 0 when read.
int versionRefusal(std::string_view version, bool& http10) {
  http10 = version == "HTTP/1.0";
  if (http10 || version == "HTTP/1.1") return 0;
  // "HTTP/2.0" has the right form and gives 505; "HTTP/11" or "http/1.1" gives 400.
  bool wellFormed = version.size() == 8 && version.substr(0, 5) == "HTTP/" && text::isAsciiDigit(version[5]) &&
                    version[6] == '.' && text::isAsciiDigit(version[7]);
  return wellFormed ? 505 : 400;
}

// method SP target SP version, with single blanks (RFC 9112 3).
int parseRequestLine(std::string_view line, RequestHead& head) {
  size_t first = line.find(' ');
  size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos) return 400;
  std::string_view method = line.substr(0, first);
  std::string_view target = line.substr(first + 1, second - first - 1);
  std::string_view version = line.substr(second + 1);
  // Checked before the rest of the line, so an overlong target gets 414 even when the method or
  // version is bad too.
  if (target.size() > maxTargetBytes) return 414;
  // Two blanks in a row leave the target empty and are refused here. hasControl lets tabs through,
  // hence the separate search for them.
  if (!isToken(method) || target.empty() || hasControl(target) || target.find_first_of(" \t") != target.npos) {
    return 400;
  }
  if (int refusal = versionRefusal(version, head.http10)) return refusal;
  head.method = std::string(method);
  // The query is cut off before decoding, so an encoded "%3F" stays in the path as a question
  // mark.
  head.path = percentDecoded(target.substr(0, target.find('?')));
  return 0;
}

// name ":" value, the value without the blanks around it. A line that begins with a blank
// continues the one before in HTTP's obsolete folding, which is refused (RFC 9112 5.2).
bool parseFieldLine(std::string_view line, RequestHead& head) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view name = line.substr(0, colon);
  std::string_view value = trimBlanks(line.substr(colon + 1));
  // The token check also refuses folded lines and a blank between name and colon, since a blank is
  // no token character. An empty value is accepted.
  if (!isToken(name) || hasControl(value)) return false;
  head.fields.emplace_back(name, value);
  return true;
}

// Whether a comma-separated field (Connection) names `option`, of any case.
bool listsOption(const RequestHead& head, std::string_view name, std::string_view option) {
  for (const auto& [field, value] : head.fields) {
    if (!text::equalFoldASCII(field, name)) continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      size_t comma = rest.find(',');
      if (text::equalFoldASCII(trimBlanks(rest.substr(0, comma)), option)) return true;
      rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
    }
  }
  return false;
}

}  // namespace

// Each call must pass the same bytes from the start, with new ones appended: the saved offsets
// count from there and old bytes are not scanned again. The result is the head's length, its
// closing empty line included: "GET / HTTP/1.1\r\n\r\n" gives 18. Until that line arrives the
// result is nullopt.
std::optional<size_t> HeadScanner::scan(std::string_view received) {
  for (; scanned_ < received.size(); ++scanned_) {
    if (received[scanned_] != '\n') continue;
    size_t lineEnd = scanned_;
    if (lineEnd > lineStart_ && received[lineEnd - 1] == '\r') --lineEnd;
    size_t next = scanned_ + 1;
    if (lineEnd > lineStart_ && requestLineEnd_ == 0) requestLineEnd_ = next;
    // An empty line ends the head only once a request line has been seen; earlier ones are
    // skipped.
    if (lineEnd == lineStart_ && requestLineEnd_ != 0) {
      scanned_ = next;
      return next;
    }
    lineStart_ = next;
  }
  return std::nullopt;
}

// Returns the first match, or nullptr when absent, which keeps a missing field apart from an empty
// one. The pointer refers into the head's own fields, so it must not outlive them.
const std::string* RequestHead::field(std::string_view name) const {
  for (const auto& [field, value] : fields) {
    if (text::equalFoldASCII(field, name)) return &value;
  }
  return nullptr;
}

size_t RequestHead::fieldCount(std::string_view name) const {
  size_t n = 0;
  for (const auto& f : fields) n += text::equalFoldASCII(f.first, name) ? 1 : 0;
  return n;
}

ParsedHead parseRequestHead(std::string_view bytes) {
  ParsedHead parsed;
  std::string_view line;
  do {
    if (bytes.empty()) return {{}, 400};
    line = takeLine(bytes);
  } while (line.empty());
  if ((parsed.refusal = parseRequestLine(line, parsed.head)) != 0) return parsed;
  while (!(line = takeLine(bytes)).empty()) {
    if (!parseFieldLine(line, parsed.head)) return {{}, 400};
  }
  return parsed;
}

std::optional<BodyFraming> bodyFraming(const RequestHead& head) {
  size_t lengths = head.fieldCount("Content-Length");
  size_t encodings = head.fieldCount("Transfer-Encoding");
  if (encodings > 0) {
    // A length beside an encoding would give the body two possible ends, so the pair is refused,
    // as is any coding other than plain "chunked".
    if (encodings != 1 || lengths != 0 || !text::equalFoldASCII(*head.field("Transfer-Encoding"), "chunked")) {
      return std::nullopt;
    }
    return BodyFraming{BodyFraming::Kind::chunked};
  }
  if (lengths == 0) return BodyFraming{};
  const std::string& first = *head.field("Content-Length");
  for (const auto& [name, value] : head.fields) {
    // Repeated lengths must match as text: "5" twice passes, "5" with "05" does not.
    if (text::equalFoldASCII(name, "Content-Length") && value != first) return std::nullopt;
  }
  std::optional<std::int64_t> length = text::decimalCount(first);
  if (!length) return std::nullopt;
  if (*length == 0) return BodyFraming{};
  return BodyFraming{BodyFraming::Kind::length, static_cast<std::uint64_t>(*length)};
}

bool keepsAlive(const RequestHead& head) {
  if (head.http10) return listsOption(head, "Connection", "keep-alive");
  return !listsOption(head, "Connection", "close");
}

bool expectsContinue(const RequestHead& head) {
  const std::string* expect = head.field("Expect");
  return !head.http10 && expect && text::equalFoldASCII(*expect, "100-continue");
}

std::string percentDecoded(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // An escape needs two hex digits after the percent sign: "%41" becomes 4 * 16 + 1 = 65, "A",
    // while "%4" or "%zz" is copied unchanged. Decoded output is not decoded again, so "%2541"
    // yields "%41".
    int high = s[i] == '%' && i + 2 < s.size() ? hexValue(s[i + 1]) : -1;
    int low = high >= 0 ? hexValue(s[i + 2]) : -1;
    if (low < 0) {
      out += s[i];
      continue;
    }
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

}  // namespace ombrix::net
