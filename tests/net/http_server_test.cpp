#include "net/http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "support/raw_connection.h"
#include "support/test_support.h"

namespace ombrix::net {
namespace {

using namespace std::chrono_literals;
using platform::socketClose;
using platform::socketRead;
using platform::socketWrite;
using testing::connectLoopback;
using testing::httpRequest;

// Far more than the socket buffers of both ends hold: a client that does not read stalls
// its reply.
constexpr size_t bigReply = 16 << 20;

// A server whose /slow requests are held until the test releases them. /echo answers the
// first 16 bytes of the body ("(cut short)" when it ended early), /big a bigReply, any
// other path the peer's address without reading the body.
class HeldServer {
 public:
  explicit HeldServer(std::chrono::milliseconds headerLimit = 10s) : HeldServer(ServerLimits{headerLimit}) {}
  explicit HeldServer(ServerLimits limits)
      : server([this](const ServerRequest& req, ServerResponse& res) { handle(req, res); }, limits) {
    port = server.claimAnyPort("127.0.0.1");
    thread = std::thread([this] { server.serve(); });
  }
  ~HeldServer() {
    release();
    server.close();
    thread.join();
  }
  void release() {
    std::lock_guard lock(mu);
    released = true;
    cv.notify_all();
  }
  void handle(const ServerRequest& req, ServerResponse& res) {
    if (req.path() == "/slow") {
      ++held;
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return released; });
    }
    if (req.path() == "/echo") {
      res.body = req.readBody(16).value_or("(cut short)");
    } else if (req.path() == "/big") {
      res.body.assign(bigReply, 'x');
    } else {
      res.body = req.fromLoopback() ? "from loopback" : "from elsewhere";
    }
    res.contentType = "text/plain";
  }

  HttpServer server;
  int port = -1;
  std::thread thread;
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;  // guarded by mu
  std::atomic<int> held{0};
};

TEST(HttpServer, HealthAnswersAtOnceWhileFiftyRequestsAreHeldAndBrowsersKeepConnections) {
  HeldServer s;
  ASSERT_GT(s.port, 0);
  std::vector<std::thread> clients;
  for (int i = 0; i < 50; ++i) {
    clients.emplace_back([&] { httpRequest("GET", s.port, "/slow", {}, "", 60s); });
  }
  // Idle keep-alive connections, as a browser holds them.
  std::vector<std::intptr_t> idle;
  for (int i = 0; i < 12; ++i) idle.push_back(connectLoopback(s.port));
  ASSERT_TRUE(testing::eventually([&] { return s.held == 50; }));

  auto t0 = std::chrono::steady_clock::now();
  auto reply = httpRequest("GET", s.port, "/health", {}, "", 5s);
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "from loopback");
  EXPECT_LT(took, 1s);

  s.release();
  for (auto& c : clients) c.join();
  for (std::intptr_t fd : idle) socketClose(fd);
}

TEST(HttpServer, AKeptAliveConnectionIdleBeyondTheIdleLimitIsClosedAndRepliesAnnounceTheLimit) {
  HeldServer s(ServerLimits{10s, 300ms});
  testing::RawConnection c(s.port);
  // Requests that come within the limit keep the connection.
  for (int i = 0; i < 4; ++i) {
    if (i > 0) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(c.send(testing::rawRequest("GET", s.port, "/a")));
    testing::Reply reply = c.readReply(5s);
    ASSERT_EQ(reply.status, 200) << i;
    EXPECT_EQ(reply.headers["keep-alive"].rfind("timeout=1", 0), 0u) << reply.headers["keep-alive"];
  }
  auto idleFrom = std::chrono::steady_clock::now();
  EXPECT_TRUE(c.waitClosed(10s));
  EXPECT_GE(std::chrono::steady_clock::now() - idleFrom, 250ms);
}

TEST(HttpServer, AFullServerCutsItsOldestIdleConnectionsSoNewClientsAreServed) {
  HeldServer s(ServerLimits{10s, 60s, 4});
  std::vector<std::unique_ptr<testing::RawConnection>> idle;
  for (int i = 0; i < 12; ++i) {
    idle.push_back(std::make_unique<testing::RawConnection>(s.port));
    ASSERT_TRUE(idle.back()->send(testing::rawRequest("GET", s.port, "/a")));
    ASSERT_EQ(idle.back()->readReply(10s).status, 200) << i;
  }
  // Connections that never sent a byte count as idle too.
  std::vector<std::unique_ptr<testing::RawConnection>> silent;
  for (int i = 0; i < 12; ++i) silent.push_back(std::make_unique<testing::RawConnection>(s.port));

  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(httpRequest("GET", s.port, "/health", {}, "", 10s).status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  for (int i = 0; i < 12; ++i) EXPECT_TRUE(idle[i]->waitClosed(10s)) << i;
  // A new client keeps its connection for further requests.
  testing::RawConnection next(s.port);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(next.send(testing::rawRequest("GET", s.port, "/b")));
    EXPECT_EQ(next.readReply(10s).status, 200) << i;
  }
}

TEST(HttpServer, WhileEveryConnectionIsBeingAnsweredANewcomerIsClosedUntilOneEnds) {
  HeldServer s(ServerLimits{10s, 60s, 2});
  std::vector<std::thread> clients;
  for (int i = 0; i < 2; ++i) clients.emplace_back([&] { httpRequest("GET", s.port, "/slow", {}, "", 60s); });
  ASSERT_TRUE(testing::eventually([&] { return s.held == 2; }));
  testing::RawConnection newcomer(s.port);
  (void)newcomer.send(testing::rawRequest("GET", s.port, "/a"));
  EXPECT_TRUE(newcomer.waitClosed(10s));
  EXPECT_EQ(newcomer.received(), "");
  s.release();
  for (auto& c : clients) c.join();
  EXPECT_EQ(httpRequest("GET", s.port, "/a", {}, "", 10s).status, 200);
}

TEST(HttpServer, AReplyItsClientDoesNotTakeWithinTheReplyLimitIsCut) {
  HeldServer s(ServerLimits{10s, 60s, 0, 300ms});
  testing::RawConnection c(s.port);
  ASSERT_TRUE(c.send(testing::rawRequest("GET", s.port, "/big")));
  // The client reads nothing until well past the limit: only the limit can end the stall.
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(c.waitClosed(10s));
  EXPECT_LT(c.received().size(), bigReply);
}

// A connection stalled on a client that does not read costs least to lose: a newcomer to
// a full server takes its place at once rather than after the reply limit, and a closing
// server ends it without waiting either.
TEST(HttpServer, AFullServerCutsConnectionsWhoseClientsStoppedReadingToServeNewcomers) {
  auto s = std::make_unique<HeldServer>(ServerLimits{10s, 60s, 2, 60s});
  int port = s->port;
  testing::RawConnection first(port), second(port);
  ASSERT_TRUE(first.send(testing::rawRequest("GET", port, "/big")));
  ASSERT_TRUE(second.send(testing::rawRequest("GET", port, "/big")));
  // Until both replies stall, the newcomer finds them being answered and is turned away.
  auto healthy = [&] { return httpRequest("GET", port, "/health", {}, "", 2s).status == 200; };
  EXPECT_TRUE(testing::eventually(healthy, 5s));

  auto t0 = std::chrono::steady_clock::now();
  s.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  for (auto* c : {&first, &second}) {
    EXPECT_TRUE(c->waitClosed(10s));
    EXPECT_LT(c->received().size(), bigReply);
  }
}

TEST(HttpServer, SecondClaimOfTheSameAddressFails) {
  HttpServer first([](const ServerRequest&, ServerResponse&) {}, 10s);
  int port = first.claimAnyPort("127.0.0.1");
  ASSERT_GT(port, 0);
  HttpServer second([](const ServerRequest&, ServerResponse&) {}, 10s);
  EXPECT_FALSE(second.claim("127.0.0.1", port));
}

// The whole head must arrive within the header limit, however its bytes come. A client
// whose request line never came whole is closed without a reply; one whose header lines
// dribble after the request line gets one 408 and nothing it sends after is read as a
// request. Others are served meanwhile.
TEST(HttpServer, AHeadStillArrivingAtTheHeaderLimitIsCutThere) {
  HeldServer s(600ms);
  // A byte every 50 ms: over 3 s for these header lines, far past the limit.
  const std::string headers = "Host: x\r\nX-Long: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n\r\n";
  struct Case {
    const char* name;
    std::string atOnce;
    std::string dribbled;
    const char* reply;  // how what was received begins; "" for nothing at all
  } cases[] = {
      {"silent", "", "", ""},
      {"the whole request a byte at a time", "", "GET /health HTTP/1.1\r\n" + headers, ""},
      {"the header lines a byte at a time", "GET /health HTTP/1.1\r\n", headers, "HTTP/1.1 408 "},
  };
  for (const auto& c : cases) {
    auto t0 = std::chrono::steady_clock::now();
    testing::RawConnection conn(s.port);
    ASSERT_TRUE(conn.send(c.atOnce)) << c.name;
    std::atomic<bool> stop{false};
    std::thread dribble([&] {
      for (char ch : c.dribbled) {
        if (stop || !conn.send(std::string(1, ch))) return;
        std::this_thread::sleep_for(50ms);
      }
    });
    EXPECT_EQ(httpRequest("GET", s.port, "/health", {}, "", 5s).status, 200) << c.name;
    EXPECT_TRUE(conn.waitClosed(5s)) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s) << c.name;
    stop = true;
    dribble.join();
    if (*c.reply == '\0') {
      EXPECT_EQ(conn.received(), "") << c.name;
    } else {
      EXPECT_EQ(conn.received().rfind(c.reply, 0), 0u) << c.name << ": " << conn.received();
      EXPECT_EQ(conn.received().find("HTTP/", 1), std::string::npos) << c.name << ": " << conn.received();
    }
  }
}

// A body ends at its length, at its last chunk (the encoding named in any case), or, with
// neither, at once: it is empty, and the server never waits for the client to close. The
// requests share one connection, which each reply keeps but the one that asks to close.
// (Heads whose body's end is unclear are refused: http_server_bad_input_test.cpp.)
TEST(HttpServer, ABodyEndsAtItsLengthItsLastChunkOrAtOnceWithoutEither) {
  HeldServer s;
  const std::string echo = "POST /echo HTTP/1.1\r\nHost: x\r\n";
  struct Case {
    const char* name;
    std::string request;
    const char* body;  // of the reply: what the handler read
  } cases[] = {
      {"no length", echo + "\r\n", ""},
      {"a length", echo + "Content-Length: 4\r\n\r\nbody", "body"},
      {"chunked", echo + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", "abc"},
      {"Chunked", echo + "Transfer-Encoding: Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", "abc"},
      {"no length, asking to close", echo + "Connection: close\r\n\r\n", ""},
  };
  testing::RawConnection conn(s.port);
  for (const auto& c : cases) {
    ASSERT_TRUE(conn.send(c.request)) << c.name;
    testing::Reply reply = conn.readReply(2s);
    EXPECT_EQ(reply.status, 200) << c.name;
    EXPECT_EQ(reply.body, c.body) << c.name;
  }
  EXPECT_TRUE(conn.waitClosed(2s));
}

TEST(HttpServer, BodyIsReadOnlyUpToTheLimitAndTheConnectionThenCloses) {
  HeldServer s;
  auto reply = httpRequest("POST", s.port, "/echo", {}, std::string(100000, 'a'));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, std::string(16, 'a'));
}

// A client still sending a body the server will not read gets its reply whole: the server
// reads on and drops the rest before it closes, where closing at once would meet the
// bytes in flight with a reset that can destroy the reply before the client reads it.
TEST(HttpServer, AClientStillSendingABodyLeftUnreadGetsItsReplyBeforeTheConnectionEnds) {
  HeldServer s;
  std::intptr_t fd = connectLoopback(s.port);
  ASSERT_GE(fd, 0);
  const std::string request = "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 8388608\r\n\r\n" +
                              std::string(8 << 20, 'b');
  bool sent = false;
  std::thread sender([&] { sent = testing::sendAll(fd, request); });
  std::string got;
  char buf[4096];
  for (long n; (n = socketRead(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  sender.join();
  socketClose(fd);
  EXPECT_TRUE(sent);  // every byte of the body, though the server read only 16 of them
  EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << got.substr(0, 200);
  EXPECT_NE(got.find("Connection: close\r\n"), std::string::npos) << got.substr(0, 200);
  EXPECT_EQ(got.substr(got.size() - 16), std::string(16, 'b'));
}

// A reply that announces keep-alive must leave its connection usable; one whose
// connection ends says "Connection: close". A small unread body, or the rest of one past
// what the handler read, is dropped so the connection stays; a large one is not waited for.
TEST(HttpServer, RepliesSayConnectionCloseExactlyWhenTheirConnectionEnds) {
  HeldServer s;
  const std::string head = "POST /a HTTP/1.1\r\nHost: x\r\n";
  const std::string echo = "POST /echo HTTP/1.1\r\nHost: x\r\n";
  const std::string chunked = "Transfer-Encoding: chunked\r\n\r\n";
  const std::string large = "Content-Length: 200000\r\n\r\n" + std::string(1000, 'a');
  struct Case {
    const char* name;
    std::string request;
    std::string body;  // of the reply
    bool kept;
  } cases[] = {
      {"unread small body", head + "Content-Length: 2\r\n\r\n{}", "from loopback", true},
      {"unread small chunked body", head + chunked + "3\r\nabc\r\n0\r\n\r\n", "from loopback", true},
      {"small rest past the handler's limit", echo + "Content-Length: 100\r\n\r\n" + std::string(100, 'b'),
       std::string(16, 'b'), true},
      {"chunked rest past the handler's limit", echo + chunked + "64\r\n" + std::string(100, 'c') + "\r\n0\r\n\r\n",
       std::string(16, 'c'), true},
      {"unread large body", head + large, "from loopback", false},
      {"large rest past the handler's limit", echo + large, std::string(16, 'a'), false},
      {"unread small body of any method", "FOO /a HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}", "from loopback",
       true},
  };
  for (const auto& c : cases) {
    testing::RawConnection conn(s.port);
    ASSERT_TRUE(conn.send(c.request)) << c.name;
    testing::Reply reply = conn.readReply(5s);
    EXPECT_EQ(reply.status, 200) << c.name;
    EXPECT_EQ(reply.body, c.body) << c.name;
    if (c.kept) {
      EXPECT_EQ(reply.headers.count("connection"), 0u) << c.name;
      ASSERT_TRUE(conn.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n")) << c.name;
      EXPECT_EQ(conn.readReply(5s).status, 200) << c.name;
    } else {
      EXPECT_EQ(reply.headers["connection"], "close") << c.name;
      EXPECT_EQ(reply.headers.count("keep-alive"), 0u) << c.name;
      EXPECT_TRUE(conn.waitClosed(5s)) << c.name;
    }
  }
}

// A client that ends its side before its body is whole: the handler learns the body was
// cut short (and must not act on it), whether the missing part is within what it reads
// or in the rest that would have been dropped.
TEST(HttpServer, ABodyEndingBeforeItsAnnouncedEndIsReportedCutShort) {
  HeldServer s;
  const std::string echo = "POST /echo HTTP/1.1\r\nHost: x\r\n";
  const std::string chunked = "Transfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* name;
    std::string request;
  } cases[] = {
      {"length 400, 29 bytes", echo + "Content-Length: 400\r\n\r\n" + std::string(29, 'a')},
      {"length 10, 5 bytes", echo + "Content-Length: 10\r\n\r\nabcde"},
      {"chunk cut short", echo + chunked + "10\r\nabc"},
      {"no last chunk", echo + chunked + "3\r\nabc\r\n"},
      {"malformed chunk size", echo + chunked + "zz\r\nabc\r\n0\r\n\r\n"},
  };
  for (const auto& c : cases) {
    testing::RawConnection conn(s.port);
    ASSERT_TRUE(conn.send(c.request)) << c.name;
    conn.halfClose();
    testing::Reply reply = conn.readReply(5s);
    EXPECT_EQ(reply.body, "(cut short)") << c.name;
    EXPECT_EQ(reply.headers["connection"], "close") << c.name;
    EXPECT_TRUE(conn.waitClosed(5s)) << c.name;
  }
}

// Reads one reply with a Content-Length from a kept-alive connection; "" on failure.
// Only one request is outstanding, so a read never takes bytes of the next reply; reads
// are whole chunks, since each receive costs a round trip to the server under Wine.
std::string readReply(std::intptr_t fd) {
  std::string got;
  char buf[4096];
  for (;;) {
    size_t end = got.find("\r\n\r\n");
    if (end != std::string::npos) {
      size_t at = got.find("Content-Length: ");
      if (at == std::string::npos || at > end) return "";
      size_t length = std::stoul(got.substr(at + 16));
      if (got.size() >= end + 4 + length) return got;
    }
    long r = socketRead(fd, buf, sizeof buf);
    if (r <= 0) return "";
    got.append(buf, static_cast<size_t>(r));
  }
}

// A reply goes out in two sends (headers, body). With Nagle's algorithm on, the body
// waits for the client's delayed ACK: about 40 ms per request, 1.6 s for these forty.
TEST(HttpServer, KeptAliveRequestsAreAnsweredWithoutWaitingForDelayedAcks) {
  HeldServer s;
  std::intptr_t fd = connectLoopback(s.port);
  ASSERT_GE(fd, 0);
  const std::string request = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(socketWrite(fd, request.data(), request.size()), static_cast<long>(request.size()));
    ASSERT_NE(readReply(fd).find("from loopback"), std::string::npos) << "request " << i;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 800ms);
  socketClose(fd);
}

// The server reads ahead of the request it parses; what it read belongs to the next one.
TEST(HttpServer, PipelinedRequestsOnOneConnectionAreEachAnsweredInOrder) {
  HeldServer s;
  std::intptr_t fd = connectLoopback(s.port);
  ASSERT_GE(fd, 0);
  const std::string requests =
      "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"
      "GET /health HTTP/1.1\r\nHost: x\r\n\r\n"
      "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 6\r\nConnection: close\r\n\r\nsecond";
  ASSERT_EQ(socketWrite(fd, requests.data(), requests.size()), static_cast<long>(requests.size()));
  std::string replies;
  char buf[4096];
  for (long n; (n = socketRead(fd, buf, sizeof buf)) > 0;) replies.append(buf, static_cast<size_t>(n));
  socketClose(fd);
  size_t hello = replies.find("\r\n\r\nhello");
  size_t peer = replies.find("\r\n\r\nfrom loopback");
  size_t second = replies.find("\r\n\r\nsecond");
  ASSERT_NE(hello, std::string::npos) << replies;
  ASSERT_NE(peer, std::string::npos) << replies;
  ASSERT_NE(second, std::string::npos) << replies;
  EXPECT_LT(hello, peer);
  EXPECT_LT(peer, second);
}

// A handler that asks whether its client has gone: once when the test says so, then
// until the answer is yes or the test lets it go.
struct GoneWatcher {
  std::mutex mu;
  std::condition_variable cv;
  bool started = false, ask = false, released = false;
  std::optional<bool> firstAnswer, lastAnswer;

  void handle(const ServerRequest& req, ServerResponse& res) {
    std::unique_lock lock(mu);
    started = true;
    cv.notify_all();
    cv.wait(lock, [&] { return ask; });
    firstAnswer = req.clientGone();
    cv.notify_all();
    bool gone = *firstAnswer;
    // Bounded, so a server that never tells fails the test instead of hanging it.
    for (auto until = std::chrono::steady_clock::now() + 10s;
         !gone && !released && std::chrono::steady_clock::now() < until;) {
      cv.wait_for(lock, 5ms);
      gone = req.clientGone();
    }
    lastAnswer = gone;
    cv.notify_all();
    res.contentType = "text/plain";
  }
  template <class F>
  bool waitFor(F done) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s, done);
  }
  void set(bool& flag) {
    std::lock_guard lock(mu);
    flag = true;
    cv.notify_all();
  }
};

TEST(HttpServer, AHandlerLearnsWhenItsClientHasGoneButNotFromAPipelinedRequest) {
  for (bool pipelined : {false, true}) {
    GoneWatcher w;
    HttpServer server([&](const ServerRequest& req, ServerResponse& res) { w.handle(req, res); }, 10s);
    int port = server.claimAnyPort("127.0.0.1");
    std::thread serving([&] { server.serve(); });
    std::intptr_t fd = connectLoopback(port);
    ASSERT_GE(fd, 0);
    const std::string request = "GET /watch HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(socketWrite(fd, request.data(), request.size()), static_cast<long>(request.size()));
    ASSERT_TRUE(w.waitFor([&] { return w.started; }));
    if (pipelined) {
      // Sent while the first is answered, so it waits in the socket, not in the server's buffer.
      ASSERT_EQ(socketWrite(fd, request.data(), request.size()), static_cast<long>(request.size()));
      w.set(w.ask);
      ASSERT_TRUE(w.waitFor([&] { return w.firstAnswer.has_value(); }));
      EXPECT_FALSE(*w.firstAnswer);
      w.set(w.released);
    } else {
      w.set(w.ask);
      socketClose(fd);
      fd = -1;
    }
    ASSERT_TRUE(w.waitFor([&] { return w.lastAnswer.has_value(); }));
    EXPECT_EQ(*w.lastAnswer, !pipelined);
    if (fd >= 0) socketClose(fd);
    server.close();
    serving.join();
  }
}

TEST(HttpServer, AHandlerThatThrowsGetsTheServersOwnJsonError) {
  HttpServer server(
      [](const ServerRequest&, ServerResponse& res) {
        res.setHeader("X-Half-Done", "1");  // what the handler wrote before failing is not sent
        throw std::runtime_error("boom");
      },
      10s);
  int port = server.claimAnyPort("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.serve(); });
  auto reply = httpRequest("GET", port, "/health", {}, "", 10s);
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, "{\"error\":\"error interno\"}\n");
  EXPECT_EQ(reply.headers["content-type"], "application/json; charset=utf-8");
  EXPECT_EQ(reply.headers.count("x-half-done"), 0u);
  server.close();
  serving.join();
}

TEST(HttpServer, CloseBeforeServeEndsServingAtOnce) {
  HttpServer server([](const ServerRequest&, ServerResponse&) {}, 10s);
  ASSERT_GT(server.claimAnyPort("127.0.0.1"), 0);
  server.close();
  std::thread t([&] { server.serve(); });
  t.join();  // must not block
  SUCCEED();
}

// The engine's quit closes the server while it waits for connections: serving ends
// within moments, and the address takes no more connections.
TEST(HttpServer, CloseWhileServingEndsServingWithinMoments) {
  HttpServer server([](const ServerRequest&, ServerResponse& res) { res.contentType = "text/plain"; }, 10s);
  int port = server.claimAnyPort("127.0.0.1");
  ASSERT_GT(port, 0);
  std::atomic<bool> served{false};
  std::thread serving([&] {
    server.serve();
    served = true;
  });
  ASSERT_EQ(httpRequest("GET", port, "/a", {}, "", 10s).status, 200);
  auto t0 = std::chrono::steady_clock::now();
  server.close();
  ASSERT_TRUE(testing::eventually([&] { return served.load(); }, 5s));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  serving.join();
  EXPECT_EQ(httpRequest("GET", port, "/a", {}, "", 2s).status, 0);
}

// A client that sends "Expect: 100-continue" holds its body back until asked: it is
// asked when the handler reads the body, and never when the handler does not (the
// connection then closes, since the body may still come).
TEST(HttpServer, ABodyAwaitingContinueIsAskedForOnlyWhenTheHandlerReadsIt) {
  HeldServer s;
  const std::string head = "Host: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n";
  testing::RawConnection echo(s.port);
  ASSERT_TRUE(echo.send("POST /echo HTTP/1.1\r\n" + head));
  EXPECT_EQ(echo.readReply(5s).status, 100);
  ASSERT_TRUE(echo.send("hello"));
  testing::Reply reply = echo.readReply(5s);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "hello");
  EXPECT_EQ(reply.headers.count("connection"), 0u);

  testing::RawConnection unread(s.port);
  ASSERT_TRUE(unread.send("POST /a HTTP/1.1\r\n" + head));
  reply = unread.readReply(5s);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "from loopback");
  EXPECT_EQ(reply.headers["connection"], "close");
  EXPECT_TRUE(unread.waitClosed(5s));
}

// HTTP/1.0 clients keep their connection only when they ask to; a HEAD request gets the
// headers of the reply without its body.
TEST(HttpServer, OlderClientsAndHeadRequestsGetRepliesFramedForThem) {
  HeldServer s;
  testing::RawConnection old(s.port);
  ASSERT_TRUE(old.send("GET /a HTTP/1.0\r\n\r\n"));
  EXPECT_EQ(old.readReply(5s).body, "from loopback");
  EXPECT_TRUE(old.waitClosed(5s));

  testing::RawConnection kept(s.port);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(kept.send("GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n")) << i;
    testing::Reply reply = kept.readReply(5s);
    EXPECT_EQ(reply.body, "from loopback") << i;
    EXPECT_EQ(reply.headers["connection"], "keep-alive") << i;
  }

  testing::RawConnection head(s.port);
  ASSERT_TRUE(head.send("HEAD /a HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  EXPECT_TRUE(head.waitClosed(5s));
  const std::string& got = head.received();
  EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << got;
  EXPECT_NE(got.find("Content-Length: 13\r\n"), std::string::npos) << got;
  EXPECT_EQ(got.substr(got.size() - 4), "\r\n\r\n") << got;
}

}  // namespace
}  // namespace ombrix::net
