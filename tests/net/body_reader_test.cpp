/*
 * Runs BodyReader over bodies held in memory and checks what comes out, whether the reader ended
 * complete or failed, and which bytes it left in the source. Every case is drained through a small
 * buffer from a source that yields either single bytes or large pieces, so size lines, line ends
 * and data get split in different places. The end state is asked for only after draining.
 */
#include "net/body_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace ombrix::net {
namespace {

// The bytes a client sent after a head, handed out at most `piece` at a time.
class StringSource final : public ByteSource {
 public:
  StringSource(std::string bytes, size_t piece) : bytes_(std::move(bytes)), piece_(piece) {}
  long read(char* into, size_t size) override {
    // at_ never passes the end, so the subtraction cannot wrap. Once everything is handed out n is
    // 0, and the reader sees the end of the input.
    size_t n = std::min({size, piece_, bytes_.size() - at_});
    std::memcpy(into, bytes_.data() + at_, n);
    at_ += n;
    return static_cast<long>(n);
  }
  std::string rest() const { return bytes_.substr(at_); }

 private:
  std::string bytes_;
  size_t piece_;
  size_t at_ = 0;
};

// Stops at the first read of 0 bytes, which comes after a failure as well as at a proper end, so
// the caller must ask the reader which it was.
std::string readAll(BodyReader& reader) {
  std::string body;
  char buf[7];  // small, so chunks are split across reads
  for (size_t n; (n = reader.read(buf, sizeof buf)) > 0;) body.append(buf, n);
  return body;
}

// A body ends exactly where its framing says, so the next request's bytes are left; one
// that ends early or is malformed fails instead of passing for whole.
TEST(BodyReader, ReadsABodyToItsEndAndNotOneBytePast) {
  using Kind = BodyFraming::Kind;
  const std::string next = "GET /next HTTP/1.1\r\n\r\n";
  // Chunk sizes are hexadecimal: 0A announces the ten bytes 0123456789, while 10 announces
  // sixteen, of which only abc arrives. Data read before a fault is still delivered, so body can
  // be non-empty in a failed case. A bad size line yields nothing.
  struct Case {
    const char* what;
    BodyFraming framing;
    std::string sent;
    const char* body;
    bool complete;  // else failed
  } cases[] = {
      {"none", {Kind::none}, next, "", true},
      {"a length", {Kind::length, 5}, "hello" + next, "hello", true},
      {"a length cut short", {Kind::length, 10}, "hello", "hello", false},
      {"chunks", {Kind::chunked}, "3\r\nabc\r\n0A\r\n0123456789\r\n0\r\n\r\n" + next, "abc0123456789", true},
      {"bare LFs", {Kind::chunked}, "3\nabc\n0\n\n" + next, "abc", true},
      {"extensions", {Kind::chunked}, "3;name=value\r\nabc\r\n0 ; last\r\n\r\n" + next, "abc", true},
      {"trailers", {Kind::chunked}, "3\r\nabc\r\n0\r\nX-Sum: 1\r\nX-B: 2\r\n\r\n" + next, "abc", true},
      {"a chunk cut short", {Kind::chunked}, "10\r\nabc", "abc", false},
      {"no last chunk", {Kind::chunked}, "3\r\nabc\r\n", "abc", false},
      {"a chunk longer than its size", {Kind::chunked}, "3\r\nabcd\r\n0\r\n\r\n", "abc", false},
      {"a size that is no hex", {Kind::chunked}, "zz\r\nabc\r\n0\r\n\r\n", "", false},
      {"a size with a sign", {Kind::chunked}, "+3\r\nabc\r\n0\r\n\r\n", "", false},
      {"a size of 16 digits", {Kind::chunked}, "1000000000000000\r\nabc", "", false},
      {"a size line without end", {Kind::chunked}, std::string(maxChunkLineBytes + 10, '1'), "", false},
      {"trailers without end", {Kind::chunked}, "0\r\n" + std::string(maxTrailerBytes + 10, 'x'), "", false},
  };
  for (const auto& c : cases) {
    // Single bytes split every line and chunk. At 4096 the next request is within reach of one
    // read, so asking for too much would swallow it.
    for (size_t piece : {size_t{1}, size_t{4096}}) {
      StringSource source(c.sent, piece);
      BodyReader reader(source, c.framing);
      EXPECT_EQ(readAll(reader), c.body) << c.what << ", in pieces of " << piece;
      EXPECT_EQ(reader.complete(), c.complete) << c.what << ", in pieces of " << piece;
      EXPECT_EQ(reader.failed(), !c.complete) << c.what << ", in pieces of " << piece;
      if (c.complete) {
        EXPECT_EQ(source.rest(), next) << c.what << ", in pieces of " << piece;
      }
    }
  }
}

}  // namespace
}  // namespace ombrix::net
