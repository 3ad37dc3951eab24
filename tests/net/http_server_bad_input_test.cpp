// Request heads the server refuses: the client gets one clear 4xx, the connection
// closes, and what was left of the head is never read as a further request. Methods of
// every name reach the handler, whose gate answers them.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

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
  std::thread sender([&] { (void)testing::sendAll(fd, bytes); });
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

// A head the server cannot read, or one that leaves the body's end unclear: read on, the
// connection would take the rest of the head, or a body (which may hold a request of its
// own), for the next request.
TEST(HttpServerBadInput, RefusedHeadsGetOneClearErrorAndTheConnectionCloses) {
  EchoServer s;
  ASSERT_GT(s.port, 0);
  const std::string post = "POST /a HTTP/1.1\r\nHost: x\r\n";
  const std::string body = "{\"mode\":\"x\"}";  // 12 bytes
  // A chunked body whose last chunk is followed by a request of its own.
  const std::string smuggling = "0\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
  std::string thousandLines = "GET /many HTTP/1.1\r\nHost: x\r\n";
  for (int i = 0; i < 1000; ++i) thousandLines += "X-H" + std::to_string(i) + ": " + std::string(1000, 'b') + "\r\n";
  struct Case {
    std::string what;
    std::string head;  // and what follows it
    const char* status;
  };
  std::vector<Case> cases = {
      {"a 100 KB header line", "GET /a HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(100000, 'a') + "\r\n\r\n", "431"},
      {"a head beyond 64 KB in a thousand lines", thousandLines + "\r\n", "431"},
      {"a 20 KB request target", "GET /a?" + std::string(20000, 'q') + " HTTP/1.1\r\nHost: x\r\n\r\n", "414"},
      {"a request line of one word", "GARBAGE\r\n\r\n", "400"},
      {"two lengths", post + "Content-Length: 12\r\nContent-Length: 5\r\n\r\n" + body, "400"},
      {"an unknown encoding", post + "Transfer-Encoding: gzip\r\n\r\nabc", "400"},
      {"two encodings", post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "400"},
      {"an encoding and a length",
       post + "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n3\r\nabc\r\n0\r\n\r\n", "400"},
  };
  for (const char* length : {"abc", "-1", "1e3", "12, 12", "99999999999999999999999"}) {
    cases.push_back({std::string("length ") + length, post + "Content-Length: " + length + "\r\n\r\n" + body, "400"});
  }
  // Taken for unknown headers, these would leave the body to be served as a request.
  for (const char* header :
       {"Transfer-Encoding : chunked", "Transfer-Encoding\t: chunked", "Content-Length : 37", "X-A b: c"}) {
    cases.push_back({std::string("header ") + header, post + header + "\r\n\r\n" + smuggling, "400"});
  }
  // A valid request follows each bad head on the same connection: it must not be served.
  const std::string next = "GET /next HTTP/1.1\r\nHost: x\r\n\r\n";
  for (const auto& c : cases) {
    bool closed = false;
    std::string replies = exchange(s.port, c.head + next, closed, 30s);
    EXPECT_EQ(replies.rfind(std::string("HTTP/1.1 ") + c.status + " ", 0), 0u)
        << c.what << ": " << replies.substr(0, 200);
    EXPECT_EQ(statusLines(replies), 1u) << c.what << ": " << replies.substr(0, 400);
    for (const char* served : {"/a:", "/many:", "/smuggled:", "/next:"}) {
      EXPECT_EQ(replies.find(served), std::string::npos) << c.what << ": " << served << " was served";
    }
    EXPECT_TRUE(closed) << c.what << ": the connection stayed open";
  }
  // The server keeps serving.
  EXPECT_EQ(testing::httpRequest("GET", s.port, "/after").body, "/after:");
}

TEST(HttpServerBadInput, EveryMethodReachesTheHandlerHoweverItIsSpelt) {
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

}  // namespace
}  // namespace ombrix::net
