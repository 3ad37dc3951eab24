#include "net/reply_bytes.h"

#include <gtest/gtest.h>

namespace ombrix::net {
namespace {

using namespace std::chrono_literals;

ServerResponse jsonReply(int status, std::string body) {
  ServerResponse r;
  r.status = status;
  r.contentType = "application/json; charset=utf-8";
  r.body = std::move(body);
  return r;
}

TEST(ReplyBytes, TheHandlersHeadersInOrderThenTheFramingThenTheBody) {
  ServerResponse r = jsonReply(200, "{}\n");
  r.setHeader("Vary", "Origin");
  r.setHeader("Cache-Control", "no-store");
  EXPECT_EQ(replyBytes(r, {false, false, false, 5s}),
            "HTTP/1.1 200 OK\r\nVary: Origin\r\nCache-Control: no-store\r\n"
            "Content-Type: application/json; charset=utf-8\r\nContent-Length: 3\r\nKeep-Alive: timeout=5\r\n\r\n{}\n");
}

TEST(ReplyBytes, FramingFollowsTheMethodTheStatusAndTheConnection) {
  struct Case {
    const char* what;
    ServerResponse response;
    ReplyFraming framing;
    const char* bytes;
  } cases[] = {
      {"HEAD: the length, no body", jsonReply(404, "{}\n"), {true, false, false, 1500ms},
       "HTTP/1.1 404 Not Found\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: 3\r\n"
       "Keep-Alive: timeout=2\r\n\r\n"},
      {"204: neither length nor body", jsonReply(204, "ignored"), {false, true, false, 5s},
       "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n"},
      {"an HTTP/1.0 client that keeps its connection", jsonReply(200, ""), {false, false, true, 100ms},
       "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: 0\r\n"
       "Connection: keep-alive\r\nKeep-Alive: timeout=1\r\n\r\n"},
      {"a status without a phrase", jsonReply(299, "x"), {false, true, false, 5s},
       "HTTP/1.1 299 \r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: 1\r\n"
       "Connection: close\r\n\r\nx"},
  };
  for (const auto& c : cases) EXPECT_EQ(replyBytes(c.response, c.framing), c.bytes) << c.what;
}

// The server alone frames the message, and no header may break the head open.
TEST(ReplyBytes, HeadersThatWouldReframeOrSplitTheReplyAreLeftOut) {
  ServerResponse r = jsonReply(200, "ok");
  r.setHeader("content-length", "999");
  r.setHeader("Connection", "keep-alive");
  r.setHeader("Transfer-Encoding", "chunked");
  r.setHeader("X-Split", "a\r\nSet-Cookie: evil");
  r.setHeader("X-Fine", "yes");
  EXPECT_EQ(replyBytes(r, {false, true, false, 5s}),
            "HTTP/1.1 200 OK\r\nX-Fine: yes\r\nContent-Type: application/json; charset=utf-8\r\n"
            "Content-Length: 2\r\nConnection: close\r\n\r\nok");
}

TEST(ReplyBytes, ARefusalHasNoBodyAndClosesTheConnection) {
  EXPECT_EQ(refusalBytes(431),
            "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

}  // namespace
}  // namespace ombrix::net
