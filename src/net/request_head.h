#pragma once
// A request head as the server reads it: finding where it ends in the bytes received,
// and parsing it into what the handler and the body reader need. No socket here, so every
// rule is tested (and fuzzed) on plain bytes.
//
// The server is the only parser between the client and the handler, so it is strict
// wherever two readings of a head could disagree about where the body ends: header names
// with blanks, folded lines, several or garbled lengths and unknown encodings are refused.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ombrix::net {

// The longest request target taken (the path and query); a longer one gets 414.
inline constexpr size_t maxTargetBytes = 8192;

// Finds the end of a head in bytes that arrive in pieces. Blank lines before the request
// line are skipped (RFC 9112 2.2); lines end in CRLF or a bare LF. Each byte is looked at
// once, however the head is split.
class HeadScanner {
 public:
  // Where the head ends in `received` (the offset after its blank line), once it is
  // whole. `received` is the same bytes as before with more appended.
  std::optional<size_t> scan(std::string_view received);
  // Whether the request line has come whole: a head late after it gets a reply.
  bool requestLineSeen() const { return requestLineEnd_ != 0; }
  // The length of the request line so far, ended or not.
  size_t requestLineLength(std::string_view received) const;

 private:
  size_t scanned_ = 0;         // bytes looked at
  size_t lineStart_ = 0;       // where the line being scanned begins
  size_t requestLineEnd_ = 0;  // the end of the request line; 0 until it has come
};

struct RequestHead {
  std::string method;
  std::string path;  // percent-decoded, without the query string
  bool http10 = false;
  std::vector<std::pair<std::string, std::string>> fields;  // in order, names as sent

  // The first value of a field (names compared without case), or nothing.
  const std::string* field(std::string_view name) const;
  size_t fieldCount(std::string_view name) const;
};

// A head parsed, or the status its client gets instead: 400 (malformed), 414 (target
// too long), 505 (a version other than HTTP/1.0 and HTTP/1.1).
struct ParsedHead {
  RequestHead head;
  int refusal = 0;
};

// `bytes` is a whole head as HeadScanner found it, blank lines before it included.
ParsedHead parseRequestHead(std::string_view bytes);

// Where a request's body ends, known before any of it is read.
struct BodyFraming {
  enum class Kind { none, length, chunked } kind = Kind::none;
  std::uint64_t length = 0;  // for Kind::length
};

// One plain decimal Content-Length (repeated only with the same value), or
// Transfer-Encoding "chunked" alone (in any case); with neither, no body. Nothing when it
// is unclear: a garbled or negative length, two lengths, another encoding, or both.
std::optional<BodyFraming> bodyFraming(const RequestHead& head);

// Whether the client keeps the connection after this request: HTTP/1.1 unless it asks to
// close, HTTP/1.0 only when it asks to keep it.
bool keepsAlive(const RequestHead& head);

// Whether the client waits for "100 Continue" before it sends its body.
bool expectsContinue(const RequestHead& head);

// %XX escapes decoded to their bytes; a "%" without two hex digits after it stays as it
// is, and "+" stays "+" (it means a blank only in forms).
std::string percentDecoded(std::string_view s);

}  // namespace ombrix::net
