// The only file that includes the HTTP server library. It replaces the library's
// connection loop with our own (see EngineServer) to get what the library lacks: a
// deadline for the header block as a whole, an idle limit, a time limit on replies and a
// cap on connections, a thread per connection, close-on-exec sockets, a close that cuts
// every open connection without waiting for it, and every method reaching the handler.
#include "net/http_server.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <optional>
#include <thread>

#include "common/mutex.h"
#include "common/text.h"
#include "net/connection_table.h"
#include "net/reply.h"
#include "platform/platform.h"

namespace ombrix::net {
namespace {

// The most of a body beyond what its handler reads that is read and dropped to keep the
// connection usable: a moment's transfer on loopback. Anything larger costs more than a
// new connection, so its connection is closed instead (the reply says so).
constexpr size_t droppableRest = 64 * 1024;

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Why a request head was not read whole.
enum class HeadFault { none, late, tooLarge };

// What the connection loop and the request hooks share about the request in progress.
struct Connection {
  Connection(socket_t s, ConnectionTable& t, Clock::time_point deadline, milliseconds limit)
      : sock(s), table(t), headerDeadline(deadline), replyLimit(limit) {}

  socket_t sock;
  ConnectionTable& table;
  Clock::time_point headerDeadline;
  const milliseconds replyLimit;
  // Set by the reply's first send: the whole reply must be taken by then.
  std::optional<Clock::time_point> replyDeadline;
  bool inHeaders = true;
  size_t headerBytes = 0;  // of the request in progress, request line included
  HeadFault fault = HeadFault::none;
  bool closeAfterReply = false;
  bool methodScreened = false;
  std::string method;  // a method the library does not know, handed to it as TRACE
  ConnectionPhase phase = ConnectionPhase::idle;

  void enter(ConnectionPhase p) {
    if (phase == p) return;
    phase = p;
    table.setPhase(sock, p, Clock::now());
  }
};
thread_local Connection* currentConnection = nullptr;
// When the connection of this thread was accepted. Threads start in no set order, so a
// full server ranks new connections by this, not by when their threads first run.
thread_local Clock::time_point acceptedAt;

// The methods the library parses; it refuses any other before reading the headers.
bool libraryKnowsMethod(std::string_view m) {
  for (std::string_view known : {"GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH", "PRI"}) {
    if (m == known) return true;
  }
  return false;
}

// The methods that have routes in the library (see install); the rest reach the handler
// from the pre-routing hook.
bool libraryRoutesMethod(const std::string& m) {
  return m == "GET" || m == "HEAD" || m == "POST" || m == "PUT" || m == "PATCH" || m == "DELETE" || m == "OPTIONS";
}

// A token character of HTTP (RFC 9110): what a method name is made of.
bool tokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// A socket stream whose reads give up when the header deadline passes or the head grows
// beyond maxHeaderBytes; once the headers are in, reads wait as long as the client takes.
//
// The library reads request lines one byte at a time, so the stream keeps a buffer: one
// wait and one receive fetch what the client has sent, instead of a poll and a recv per
// byte. Bytes past the current request (a pipelined next request) stay in the buffer for
// the next turn of the connection loop. The head bound counts the bytes handed to the
// library, not those read ahead.
class DeadlineStream final : public httplib::Stream {
 public:
  explicit DeadlineStream(Connection& c) : c_(c) {}
  bool is_readable() const override { return true; }
  bool is_writable() const override { return true; }

  ssize_t read(char* ptr, size_t size) override {
    if (c_.inHeaders && !c_.methodScreened) {
      c_.methodScreened = true;
      if (!screenMethod()) return -1;
    }
    if (c_.inHeaders) {
      // The library reads a head without a bound of its own: without ours, one client
      // could fill the engine's memory with header lines for ten seconds.
      if (c_.headerBytes >= maxHeaderBytes) return fail(HeadFault::tooLarge);
      size = std::min(size, maxHeaderBytes - c_.headerBytes);
    }
    if (buffered() == 0) {
      // A large read of a body goes straight into the caller's memory.
      if (!c_.inHeaders && size >= sizeof buf_ - slack) return receive(ptr, size);
      ssize_t got = receive(buf_, sizeof buf_ - slack);
      if (got <= 0) return got;
      begin_ = 0;
      end_ = static_cast<size_t>(got);
    }
    size_t n = std::min(size, buffered());
    std::memcpy(ptr, buf_ + begin_, n);
    begin_ += n;
    if (c_.inHeaders) c_.headerBytes += n;
    return static_cast<ssize_t>(n);
  }
  // One send, waiting at most until the reply's deadline for the client to take bytes: a
  // client that does not read must not hold its thread and its place for ever.
  ssize_t write(const char* ptr, size_t size) override {
    if (size == 0) return 0;
    if (!c_.replyDeadline) c_.replyDeadline = Clock::now() + c_.replyLimit;
    for (;;) {
      long sent = platform::socketWriteNow(c_.sock, ptr, size);
      if (sent != 0) {
        if (c_.phase == ConnectionPhase::sending) c_.enter(ConnectionPhase::working);
        return sent;
      }
      c_.enter(ConnectionPhase::sending);
      auto wait = std::chrono::duration_cast<milliseconds>(*c_.replyDeadline - Clock::now());
      if (wait.count() <= 0 || waitUnlessCut(platform::waitWritable, wait) <= 0) return -1;
    }
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { platform::socketPeer(c_.sock, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { platform::socketLocal(c_.sock, ip, port); }
  socket_t socket() const override { return c_.sock; }

  // Between requests of a keep-alive connection: waits up to `idle` for the next
  // request's first bytes and buffers them; false when the connection ended instead.
  bool awaitNextRequest(milliseconds idle) {
    if (buffered() > 0) return true;
    if (waitUnlessCut(platform::waitReadable, idle) <= 0) return false;
    long got = platform::socketRead(c_.sock, buf_, sizeof buf_ - slack);
    if (got <= 0) return false;
    begin_ = 0;
    end_ = static_cast<size_t>(got);
    c_.enter(ConnectionPhase::hearing);
    return true;
  }

 private:
  // Room kept at the end of the buffer, so a short method name can be replaced by a
  // longer one in place.
  static constexpr size_t slack = 8;
  static constexpr std::string_view substitute = "TRACE";
  // Longer method names are left for the library to refuse.
  static constexpr size_t longestMethod = 64;

  size_t buffered() const { return end_ - begin_; }

  // The library refuses a method it does not know with a bare 400 before reading the
  // headers, so such a request would never meet the gate. Its name is handed to the
  // library as TRACE, which has no route of its own and reaches the handler like every
  // method without one, and the real name is kept for the handler. Reads until the
  // request line's first blank is in (within the head's deadline); false when it failed.
  bool screenMethod() {
    if (begin_ > 0) {
      std::memmove(buf_, buf_ + begin_, buffered());
      end_ -= begin_;
      begin_ = 0;
    }
    size_t blank;
    while ((blank = std::string_view(buf_, end_).find_first_of(" \r\n")) == std::string_view::npos) {
      if (end_ > longestMethod) return true;
      ssize_t got = receive(buf_ + end_, sizeof buf_ - slack - end_);
      if (got <= 0) return got == 0;  // a closed connection ends in the library's own read
      end_ += static_cast<size_t>(got);
    }
    std::string_view name(buf_, blank);
    if (buf_[blank] != ' ' || name.empty() || libraryKnowsMethod(name) || !std::all_of(name.begin(), name.end(), tokenChar)) return true;
    c_.method = std::string(name);
    std::memmove(buf_ + substitute.size(), buf_ + blank, end_ - blank);
    std::memcpy(buf_, substitute.data(), substitute.size());
    end_ = end_ - blank + substitute.size();
    return true;
  }

  // One receive, after waiting for the head's deadline or, past the head, for ever.
  ssize_t receive(char* into, size_t size) {
    if (!c_.inHeaders) return receiveBody(into, size);
    auto wait = std::chrono::duration_cast<milliseconds>(c_.headerDeadline - Clock::now());
    int ready = wait.count() > 0 ? waitUnlessCut(platform::waitReadable, wait) : 0;
    if (ready == 0) return fail(HeadFault::late);
    if (ready < 0) return -1;
    ssize_t got = platform::socketRead(c_.sock, into, size);
    if (got > 0) c_.enter(ConnectionPhase::hearing);
    return got;
  }
  // While the handler waits for body bytes, the connection waits on its client, and a
  // full server may cut it.
  ssize_t receiveBody(char* into, size_t size) {
    c_.enter(ConnectionPhase::hearing);
    if (waitUnlessCut(platform::waitReadable, milliseconds(-1)) <= 0) return -1;
    ssize_t got = platform::socketRead(c_.sock, into, size);
    c_.enter(ConnectionPhase::working);
    return got;
  }
  // waitReadable or waitWritable (a negative span waits for ever) in short slices, giving
  // up with -1 once the connection is cut (a full or closing server): Wine, for one, does
  // not wake a wait on a socket that another thread shuts down, and a cut connection must
  // free its place promptly.
  int waitUnlessCut(int (*waitFor)(std::intptr_t, milliseconds), milliseconds span) {
    constexpr milliseconds slice{200};
    auto until = Clock::now() + span;
    for (;;) {
      milliseconds wait = slice;
      if (span.count() >= 0) {
        wait = std::min(slice, std::chrono::duration_cast<milliseconds>(until - Clock::now()));
        if (wait.count() <= 0) return 0;
      }
      int ready = waitFor(c_.sock, wait);
      if (ready != 0) return ready;
      if (c_.table.isCut(c_.sock)) return -1;
    }
  }
  ssize_t fail(HeadFault why) {
    c_.fault = why;
    return -1;
  }

  Connection& c_;
  char buf_[4096 + slack];
  size_t begin_ = 0;  // buf_[begin_, end_) is received and not yet handed to the library
  size_t end_ = 0;
};

// Counts the connection threads that are still running, so a server object that is
// destroyed (in tests; the engine keeps its server for the life of the process) can
// wait until none of them touches it any more.
class ConnectionCount {
 public:
  void add() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    ++running_;
  }
  void done() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    if (--running_ == 0) none_.notify_all();
  }
  void waitNone() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    while (running_ != 0) none_.wait(mu_);
  }

 private:
  Mutex mu_;
  std::condition_variable_any none_;
  int running_ GUARDED_BY(mu_) = 0;
};

// One detached thread per connection: no pool to exhaust, and nothing to wait for when
// the engine ends.
class ThreadPerConnection final : public httplib::TaskQueue {
 public:
  explicit ThreadPerConnection(ConnectionCount& count) : count_(count) {}
  void enqueue(std::function<void()> fn) override {
    count_.add();
    // The queue itself is deleted when serving ends; the count outlives it.
    std::thread([&count = count_, fn = std::move(fn), accepted = Clock::now()] {
      acceptedAt = accepted;
      fn();
      count.done();
    }).detach();
  }
  void shutdown() override {}

 private:
  ConnectionCount& count_;
};

class Request final : public ServerRequest {
 public:
  // `method`, when not empty, is the request's real method (see screenMethod). `sock` is
  // the connection's socket, -1 when unknown.
  Request(const httplib::Request& req, const httplib::ContentReader* reader, const std::string& method,
          std::intptr_t sock)
      : req_(req), reader_(reader), method_(method.empty() ? req.method : method), sock_(sock) {}
  const std::string& method() const override { return method_; }
  const std::string& path() const override { return req_.path; }
  std::string header(const std::string& name) const override { return req_.get_header_value(name.c_str()); }
  bool fromLoopback() const override { return sock_ >= 0 && platform::socketPeerIsLoopback(sock_); }

  std::optional<std::string> readBody(size_t limit) const override {
    std::string body;
    if (!reader_ || bodyRead_ || !hasBody()) return body;
    bodyRead_ = true;
    // Past the limit the body is read on and dropped while its rest is small, so the
    // connection stays usable; a larger rest is left, and the connection closes.
    size_t stopAfter = restToDrop(limit);
    size_t taken = 0;
    bool stopped = stopAfter == 0;
    if (!stopped) {
      bodyComplete_ = (*reader_)([&](const char* data, size_t len) {
        if (body.size() < limit) body.append(data, std::min(len, limit - body.size()));
        taken += len;
        stopped = taken >= stopAfter;
        return !stopped;
      });
    }
    if (!bodyComplete_ && !stopped) return std::nullopt;  // it ended before its announced end
    return body;
  }

  // Asks the socket itself: bytes the stream has read ahead are a next request, never an
  // end, and what is still in the socket only counts when it is the end or a reset.
  bool clientGone() const override { return sock_ >= 0 && platform::peerGone(sock_); }

  // The body of a request whose handler did not read it, read and dropped when it is
  // small (see readBody).
  void dropBody() const { (void)readBody(0); }

  // A body left in the socket would be read as the next request, so such a connection
  // is closed after the reply.
  bool bodyLeftUnread() const { return hasBody() && !bodyComplete_; }

 private:
  // How much of a body is read before giving up on reading it whole (SIZE_MAX: all of
  // it): `limit` and at most droppableRest more. A length known to be larger stops at the
  // limit; a chunked body's length is only known once it is read.
  size_t restToDrop(size_t limit) const {
    if (req_.has_header("Content-Length")) {
      // bodyFramingValid has made it one plain number of at most 18 digits.
      auto length = std::stoull(req_.get_header_value("Content-Length"));
      return length <= std::min(limit, SIZE_MAX / 2) + droppableRest ? SIZE_MAX : limit;
    }
    return std::min(limit, SIZE_MAX / 2) + droppableRest + 1;
  }

  // A request states its body; without Content-Length or Transfer-Encoding it has none,
  // and reading "until the connection closes" would hold a keep-alive client for ever.
  bool hasBody() const {
    return req_.get_header_value_count("Transfer-Encoding") > 0 ||
           (req_.has_header("Content-Length") && req_.get_header_value("Content-Length") != "0");
  }

  const httplib::Request& req_;
  const httplib::ContentReader* reader_;
  const std::string& method_;
  const std::intptr_t sock_;
  mutable bool bodyRead_ = false;
  mutable bool bodyComplete_ = false;
};

// A header name with white space in it ("Transfer-Encoding : chunked") would be taken
// for an unknown header, and a body it announces read as the next request.
bool headerNamesValid(const httplib::Request& req) {
  for (const auto& header : req.headers) {
    if (header.first.empty() || header.first.find_first_of(" \t") != std::string::npos) return false;
  }
  return true;
}

// A body's end must be known before anything is read: one plain decimal Content-Length
// (18 digits at most), or Transfer-Encoding "chunked" alone. A negative or garbled
// length would otherwise leave the server waiting for bytes that never come.
bool bodyFramingValid(const httplib::Request& req) {
  size_t lengths = req.get_header_value_count("Content-Length");
  size_t encodings = req.get_header_value_count("Transfer-Encoding");
  if (encodings > 0) {
    return encodings == 1 && lengths == 0 && text::equalFoldASCII(req.get_header_value("Transfer-Encoding"), "chunked");
  }
  if (lengths == 0) return true;
  std::string first = req.get_header_value("Content-Length");
  for (size_t i = 1; i < lengths; ++i) {
    if (req.get_header_value("Content-Length", i) != first) return false;
  }
  return text::decimalCount(first).has_value();
}

// Hands a reply, whether a handler's or the server's own, to the library.
void deliver(const ServerResponse& response, httplib::Response& res) {
  res.status = response.status;
  for (const auto& [name, value] : response.headers) res.set_header(name, value);
  if (!response.contentType.empty()) res.set_content(response.body, response.contentType);
}

}  // namespace

void ServerResponse::setHeader(const std::string& name, const std::string& value) {
  for (auto& h : headers) {
    if (h.first == name) {
      h.second = value;
      return;
    }
  }
  headers.emplace_back(name, value);
}

// The library answers 500 to a connection whose descriptor number reaches FD_SETSIZE
// (1024 on Linux), and the engine needs descriptors of its own (log, child, downloads).
constexpr size_t libraryDescriptorCeiling = 1024;
constexpr size_t descriptorsKeptForTheEngine = 64;

// The cap on open connections. The table lets cut connections that are still closing
// reach twice the cap, so the cap is at most half the descriptors left to connections.
static size_t connectionCap(const ServerLimits& limits) {
  if (limits.connections > 0) return limits.connections;
  size_t room = std::min(platform::descriptorLimit(), libraryDescriptorCeiling);
  room = room > 2 * descriptorsKeptForTheEngine ? room - descriptorsKeptForTheEngine : descriptorsKeptForTheEngine;
  return std::clamp<size_t>(room / 2, 8, maxConnections);
}

struct HttpServer::Impl {
  explicit Impl(ServerLimits l) : limits(l), table(connectionCap(l), platform::socketShutdown) {}

  RequestHandler handler;
  const ServerLimits limits;
  std::atomic<bool> claimed{false};
  std::atomic<bool> serving{false};
  std::atomic<bool> closing{false};
  ConnectionTable table;
  ConnectionCount connectionCount;

  // The library's server with our connection loop in place of its own.
  class EngineServer final : public httplib::Server {
   public:
    explicit EngineServer(Impl& impl) : impl_(impl) {}
    // The library listens with a backlog of 5, which drops connections in a burst.
    void widenBacklog() { platform::widenListenBacklog(svr_sock_); }

   private:
    bool process_and_close_socket(socket_t sock) override { return impl_.runConnection(*this, sock); }
    Impl& impl_;

    friend struct Impl;
    bool processOne(httplib::Stream& strm, bool& closed) { return process_request(strm, false, closed, nullptr); }
  };
  EngineServer server{*this};

  bool runConnection(EngineServer& svr, socket_t sock) {
    platform::setCloseOnExec(sock);
    if (!table.admit(sock, acceptedAt)) {
      platform::socketClose(sock);
      return true;
    }
    Connection c{sock, table, Clock::now() + limits.header, limits.reply};
    currentConnection = &c;
    DeadlineStream strm(c);
    for (bool first = true;; first = false) {
      // A kept-alive connection may stay idle up to the idle limit; the header limit
      // starts with the first byte of its next request.
      if (!first) {
        c.enter(ConnectionPhase::idle);
        if (!strm.awaitNextRequest(limits.idle)) break;
        c.headerDeadline = Clock::now() + limits.header;
      }
      c.inHeaders = true;
      c.headerBytes = 0;
      c.fault = HeadFault::none;
      c.closeAfterReply = false;
      c.replyDeadline.reset();
      c.methodScreened = false;
      c.method.clear();
      bool closed = false;
      bool ok = svr.processOne(strm, closed);
      // A head that never reached a route was cut, malformed or too large: where its
      // bytes end is unknown, so nothing after them can be read as a request.
      if (!ok || closed || c.inHeaders || c.closeAfterReply || closing) break;
    }
    currentConnection = nullptr;
    table.remove(sock);
    platform::socketShutdown(sock);
    platform::socketClose(sock);
    return true;
  }

  void dispatch(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader) {
    static const std::string none;
    Request request(req, reader, currentConnection ? currentConnection->method : none,
                    currentConnection ? static_cast<std::intptr_t>(currentConnection->sock) : -1);
    // The reply's time starts with its first send (a "100 Continue" may have come before).
    if (currentConnection) currentConnection->replyDeadline.reset();
    ServerResponse response;
    handler(request, response);
    request.dropBody();
    if (currentConnection && request.bodyLeftUnread()) currentConnection->closeAfterReply = true;
    deliver(response, res);
  }

  void install() {
    server.new_task_queue = [this] { return new ThreadPerConnection(connectionCount); };
    server.set_socket_options([](socket_t sock) { platform::makeListenerExclusive(sock); });
    server.set_read_timeout(0, 0);
    server.set_write_timeout(0, 0);
    server.set_keep_alive_max_count(100000);
    // What replies announce in Keep-Alive; our own loop enforces it.
    server.set_keep_alive_timeout(std::max<time_t>(1, (limits.idle.count() + 999) / 1000));
    // The library writes a reply's headers and body in two sends; with Nagle's algorithm
    // the body then waits for the client's delayed ACK, about 40 ms per request on a
    // keep-alive connection. Accepted sockets inherit the option from the listener.
    server.set_tcp_nodelay(true);
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      if (currentConnection) {
        currentConnection->inHeaders = false;  // the header block is in
        currentConnection->enter(ConnectionPhase::working);
      }
      if (headerNamesValid(req) && bodyFramingValid(req)) {
        if (libraryRoutesMethod(req.method)) return httplib::Server::HandlerResponse::Unhandled;
        dispatch(req, res, nullptr);
        return httplib::Server::HandlerResponse::Handled;
      }
      // Where the body ends is unknown, so the connection cannot carry another request.
      if (currentConnection) currentConnection->closeAfterReply = true;
      res.status = 400;
      res.set_header("Connection", "close");
      return httplib::Server::HandlerResponse::Handled;
    });
    // The library answers a head it could not read with 400; say why when we know.
    server.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
      if (!currentConnection || currentConnection->fault == HeadFault::none) {
        return httplib::Server::HandlerResponse::Unhandled;
      }
      res.status = currentConnection->fault == HeadFault::late ? 408 : 431;
      res.set_header("Connection", "close");
      return httplib::Server::HandlerResponse::Handled;
    }));
    // The library announces keep-alive unless the request asked to close; a connection
    // that closes after this reply must say so, or a client reusing it fails.
    server.set_post_routing_handler([this](const httplib::Request&, httplib::Response& res) {
      if (!currentConnection || !(currentConnection->closeAfterReply || closing)) return;
      res.headers.erase("Keep-Alive");
      res.set_header("Connection", "close");
    });
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, const std::exception_ptr&) {
      ServerResponse failure;
      errorOut(failure, 500, "error interno");
      deliver(failure, res);
    });
    auto plain = [this](const httplib::Request& req, httplib::Response& res) { dispatch(req, res, nullptr); };
    auto withBody = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
      dispatch(req, res, &reader);
    };
    server.Get(".*", plain);
    server.Options(".*", plain);
    server.Post(".*", withBody);
    server.Put(".*", withBody);
    server.Patch(".*", withBody);
    server.Delete(".*", withBody);
  }
};

HttpServer::HttpServer(RequestHandler handler, ServerLimits limits) : impl_(std::make_unique<Impl>(limits)) {
  impl_->handler = std::move(handler);
  impl_->install();
}

HttpServer::~HttpServer() {
  close();
  impl_->connectionCount.waitNone();
}

bool HttpServer::claim(const std::string& host, int port) {
  impl_->claimed = impl_->server.bind_to_port(host, port);
  if (impl_->claimed) impl_->server.widenBacklog();
  return impl_->claimed;
}

int HttpServer::claimAnyPort(const std::string& host) {
  int port = impl_->server.bind_to_any_port(host);
  impl_->claimed = port > 0;
  if (impl_->claimed) impl_->server.widenBacklog();
  return impl_->claimed ? port : -1;
}

void HttpServer::serve() {
  impl_->serving = true;
  if (impl_->claimed && !impl_->closing) impl_->server.listen_after_bind();
  impl_->serving = false;
}

void HttpServer::close() {
  impl_->closing = true;
  // The library ignores a stop that comes before it runs, so wait until it does.
  while (impl_->serving && !impl_->server.is_running()) std::this_thread::sleep_for(milliseconds(1));
  impl_->server.stop();
  impl_->table.cutAll();
}

}  // namespace ombrix::net
