/*
 * Feeds a request body to its caller through a small state machine, whether the head gave a length
 * or the body is chunked. Each read consumes any framing due, then hands over data straight from
 * the source. Chunked bodies cycle through size line, data and closing line end until a zero size
 * leads to the trailers. Done and failed are final: later reads return 0 without touching the
 * source.
 */
#include "net/body_reader.h"

#include <algorithm>
#include <string>

#include "common/text.h"

namespace ombrix::net {
namespace {

// More hex digits would not fit in 64 bits; no real chunk comes near it.
constexpr size_t maxChunkSizeDigits = 15;

int hexDigit(char c) {
  if (text::isAsciiDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

BodyReader::BodyReader(ByteSource& source, BodyFraming framing)
    : source_(source),
      chunked_(framing.kind == BodyFraming::Kind::chunked),
      state_(chunked_ ? State::sizeLine : State::data),
      remaining_(framing.kind == BodyFraming::Kind::length ? framing.length : 0) {
  // Complete before any read, whereas a length of 0 becomes done only on the first read.
  if (framing.kind == BodyFraming::Kind::none) state_ = State::done;
}

size_t BodyReader::read(char* into, size_t size) {
  if (size == 0) return 0;
  while (state_ != State::done && state_ != State::failed) {
    if (state_ == State::data) {
      if (remaining_ > 0) return readData(into, size);
      state_ = chunked_ ? State::dataEnd : State::done;
    } else {
      readFraming();
    }
  }
  return 0;
}

size_t BodyReader::readData(char* into, size_t size) {
  long got = source_.read(into, static_cast<size_t>(std::min<std::uint64_t>(size, remaining_)));
  // Bytes are still owed here, so even an orderly end of stream is a failure.
  if (got <= 0) {
    state_ = State::failed;
    return 0;
  }
  remaining_ -= static_cast<std::uint64_t>(got);
  return static_cast<size_t>(got);
}

void BodyReader::readFraming() {
  std::string line;
  switch (state_) {
    case State::sizeLine:
      if (!readLine(line, maxChunkLineBytes)) return;
      return takeChunkSize(line);
    case State::dataEnd:
      // The data of a chunk ends with its own CRLF.
      if (!readLine(line, 0)) return;
      state_ = State::sizeLine;
      return;
    case State::trailers:
      if (!readLine(line, trailerBytes_ < maxTrailerBytes ? maxTrailerBytes - trailerBytes_ : 0)) return;
      // Counting 2 for the line end makes short lines use up the budget too; once it is spent,
      // only the empty closing line passes.
      trailerBytes_ += line.size() + 2;
      if (line.empty()) state_ = State::done;
      return;
    default: return;
  }
}

// Reads byte by byte so nothing after the LF leaves the source. With limit 0, "\r\n" passes but
// "x\n" fails.
bool BodyReader::readLine(std::string& line, size_t limit) {
  char c;
  for (;;) {
    if (source_.read(&c, 1) <= 0) break;
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.size() <= limit) return true;
      break;
    }
    if (line.size() > limit) break;  // one byte of room for a CR
    line += c;
  }
  state_ = State::failed;
  return false;
}

// hex digits, then nothing or extensions after ";" (RFC 9112 7.1.1), which are ignored.
void BodyReader::takeChunkSize(const std::string& line) {
  std::uint64_t size = 0;
  size_t digits = 0;
  // "1A;x" gives 1 * 16 + 10 = 26. An overlong run may wrap size, but the digit count then rejects
  // it.
  for (; digits < line.size() && hexDigit(line[digits]) >= 0; ++digits) {
    size = size * 16 + static_cast<std::uint64_t>(hexDigit(line[digits]));
  }
  std::string_view rest = std::string_view(line).substr(digits);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  if (digits == 0 || digits > maxChunkSizeDigits || (!rest.empty() && rest.front() != ';')) {
    state_ = State::failed;
    return;
  }
  remaining_ = size;
  state_ = size == 0 ? State::trailers : State::data;
}

}  // namespace ombrix::net
