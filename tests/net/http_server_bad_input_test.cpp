// Request heads the HTTP library refuses: the client gets one clear 4xx, the connection
// closes, and what was left of the head is never read as a further request.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "net/http_server.h"
#include "platform/platform.h"
#include "support/raw_connection.h"
#include "support/test_support.h"

namespace ombrix::net {
namespace {

using namespace std::chrono_literals;

class EchoServer {
 public:
  EchoServer()
      : server_(
            [](const ServerRequest& req, ServerResponse& res) {
              res.body = req.path() + ":" + req.readBody(100).value_or("(cut short)");
              res.contentType = "text/plain";
            },
            10s) {
    port = server_.claimAnyPort("127.0.0.1");
    thread_ = std::thread([this] { server_.serve(); });
  }
  ~EchoServer() {
    server_.close();
    thread_.join();
  }
  int port = -1;

 private:
  HttpServer server_;
  std::thread thread_;
};

// Sends the bytes (from a second thread, so a server that stops reading cannot block the
// test), then reads until the server closes or `limit` passes. `closed` tells which.
std::string exchange(int port, const std::string& bytes, bool& closed, std::chrono::milliseconds limit = 5s) {
  std::intptr_t fd = testing::connectLoopback(port);
  if (fd < 0) return "<no connection>";
  std::thread sender([&] { (void)platform::socketWrite(fd, bytes.data(), bytes.size()); });
  std::string got;
  closed = false;
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (platform::waitReadable(fd, 50ms) <= 0) continue;
    char buf[4096];
    long n = platform::socketRead(fd, buf, sizeof buf);
    if (n <= 0) {
      closed = true;
      break;
    }
    got.append(buf, static_cast<size_t>(n));
  }
  platform::socketShutdown(fd);  // unblocks the sender if the server stopped reading
  sender.join();
  platform::socketClose(fd);
  return got;
}

size_t statusLines(const std::string& replies) {
  size_t n = 0;
  for (size_t at = replies.find("HTTP/1.1 "); at != std::string::npos; at = replies.find("HTTP/1.1 ", at + 1)) ++n;
  return n;
}

TEST(HttpServerBadInput, RefusedHeadsGetOneClearErrorAndTheConnectionCloses) {
  EchoServer s;
  ASSERT_GT(s.port, 0);
  // A valid request follows each bad head on the same connection: it must not be served,
  // and neither may the rest of the bad head.
  const std::string next = "GET /next HTTP/1.1\r\nHost: x\r\n\r\n";
  struct Case {
    const char* what;
    std::string head;
    const char* status;
  };
  const Case cases[] = {
      {"a 100 KB header line", "GET /a HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(100000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 "},
      {"a 20 KB request target", "GET /a?" + std::string(20000, 'q') + " HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 414 "},
      {"a request line of one word", "GARBAGE\r\n\r\n", "HTTP/1.1 400 "},
  };
  for (const auto& c : cases) {
    bool closed = false;
    std::string replies = exchange(s.port, c.head + next, closed);
    EXPECT_EQ(replies.rfind(c.status, 0), 0u) << c.what << ": " << replies.substr(0, 200);
    EXPECT_EQ(statusLines(replies), 1u) << c.what << ": " << replies.substr(0, 400);
    EXPECT_EQ(replies.find("/next"), std::string::npos) << c.what;
    EXPECT_TRUE(closed) << c.what << ": the connection stayed open";
  }
  // The server keeps serving.
  EXPECT_EQ(testing::httpRequest("GET", s.port, "/after").body, "/after:");
}

TEST(HttpServerBadInput, ABodyWhoseLengthIsUnclearIsRefusedAndTheConnectionCloses) {
  EchoServer s;
  const std::string next = "GET /next HTTP/1.1\r\nHost: x\r\n\r\n";
  const char* lengths[] = {"abc", "-1", "1e3", "12, 12", "99999999999999999999999"};
  for (const char* length : lengths) {
    bool closed = false;
    std::string replies = exchange(
        s.port,
        std::string("POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: ") + length + "\r\n\r\n{\"mode\":\"x\"}" + next,
        closed);
    EXPECT_EQ(replies.rfind("HTTP/1.1 400 ", 0), 0u) << length << ": " << replies.substr(0, 200);
    EXPECT_EQ(statusLines(replies), 1u) << length << ": " << replies.substr(0, 400);
    EXPECT_EQ(replies.find("/a:"), std::string::npos) << length << ": the request was served";
    EXPECT_TRUE(closed) << length << ": the connection stayed open";
  }
  bool closed = false;
  std::string twice = exchange(
      s.port, "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 12\r\nContent-Length: 5\r\n\r\n{\"mode\":\"x\"}", closed);
  EXPECT_EQ(twice.rfind("HTTP/1.1 400 ", 0), 0u) << twice.substr(0, 200);
  EXPECT_TRUE(closed);
}

TEST(HttpServerBadInput, APostWithoutALengthHasAnEmptyBodyInsteadOfWaitingForTheClientToClose) {
  EchoServer s;
  bool closed = false;
  std::string replies = exchange(s.port, "POST /a HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", closed, 3s);
  EXPECT_EQ(replies.rfind("HTTP/1.1 200 ", 0), 0u) << replies.substr(0, 200);
  EXPECT_NE(replies.find("/a:"), std::string::npos);
  EXPECT_TRUE(closed);
  // With a declared length the body is read as before.
  EXPECT_EQ(testing::httpRequest("POST", s.port, "/b", {}, "body").body, "/b:body");
}

TEST(HttpServerBadInput, AHeaderNameWithBlanksIsRefusedSoItsBodyIsNeverReadAsARequest) {
  EchoServer s;
  // Taken for unknown headers, these would leave the body, a request of its own, to be
  // served as the next request.
  const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string chunk = "0\r\n\r\n" + smuggled;
  const char* heads[] = {
      "Transfer-Encoding : chunked",
      "Transfer-Encoding\t: chunked",
      "Content-Length : 37",
      "X-A b: c",
  };
  for (const char* header : heads) {
    bool closed = false;
    std::string replies =
        exchange(s.port, std::string("POST /a HTTP/1.1\r\nHost: x\r\n") + header + "\r\n\r\n" + chunk, closed);
    EXPECT_EQ(replies.rfind("HTTP/1.1 400 ", 0), 0u) << header << ": " << replies.substr(0, 200);
    EXPECT_EQ(statusLines(replies), 1u) << header << ": " << replies.substr(0, 400);
    EXPECT_EQ(replies.find("/smuggled"), std::string::npos) << header;
    EXPECT_TRUE(closed) << header << ": the connection stayed open";
  }
}

TEST(HttpServerBadInput, EveryMethodReachesTheHandlerEvenThoseTheLibraryDoesNotKnow) {
  HttpServer server(
      [](const ServerRequest& req, ServerResponse& res) {
        res.body = req.method() + " " + req.path() + " " + req.header("Origin");
        res.contentType = "text/plain";
      },
      10s);
  int port = server.claimAnyPort("127.0.0.1");
  std::thread serving([&] { server.serve(); });
  const char* methods[] = {"TRACE", "CONNECT", "FOO", "M-SEARCH", "PROPFIND", "get", "A"};
  for (const char* method : methods) {
    testing::RawConnection c(port);
    ASSERT_TRUE(c.send(testing::rawRequest(method, port, "/x", {{"Origin", "https://evil.example"}})));
    testing::Reply reply = c.readReply(5s);
    EXPECT_EQ(reply.status, 200) << method;
    EXPECT_EQ(reply.body, std::string(method) + " /x https://evil.example") << method;
    // The connection carries the next request as usual.
    ASSERT_TRUE(c.send(testing::rawRequest("GET", port, "/next")));
    EXPECT_EQ(c.readReply(5s).body, "GET /next ") << method;
  }
  server.close();
  serving.join();
}

TEST(HttpServerBadInput, AHeadBeyondSixtyFourKilobytesIsRefused) {
  EchoServer s;
  std::string head = "GET /many HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
  for (int i = 0; i < 1000; ++i) head += "X-H" + std::to_string(i) + ": " + std::string(1000, 'b') + "\r\n";
  bool closed = false;
  std::string replies = exchange(s.port, head + "\r\n", closed, 30s);
  EXPECT_EQ(replies.rfind("HTTP/1.1 431 ", 0), 0u) << replies.substr(0, 200);
  EXPECT_EQ(replies.find("/many"), std::string::npos);
}

}  // namespace
}  // namespace ombrix::net
