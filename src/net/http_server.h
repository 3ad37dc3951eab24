#pragma once
// The engine's HTTP/1.1 server on one claimed address, with its own small request reader
// (request_head.h, body_reader.h): the rest of the engine sees only these types.
//
// Connections each get a thread of their own, so requests held for minutes (a
// generation waiting for the model) never starve /health. The header block of every
// request must arrive within the header limit and hold at most maxHeaderBytes (else 408
// or 431, and the connection closes); a kept-alive connection idle for longer than the
// idle limit is closed; a reply must be taken by its client within the reply limit, or
// the connection is cut. Bodies have no time limit. The open connections are capped (see
// ConnectionTable): a full server closes idle ones, and those whose client is slow to
// send or to read, to let new clients in.
//
// A reply says "Connection: close" whenever its connection closes after it: a request
// whose body was not read whole (beyond a small rest that is read and dropped), a body
// cut short, a malformed head.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ombrix::net {

// The largest request head (request line and header lines) the server reads.
inline constexpr size_t maxHeaderBytes = 64 * 1024;

class ServerRequest {
 public:
  virtual ~ServerRequest() = default;
  virtual const std::string& method() const = 0;
  // The path after percent-decoding, without the query string.
  virtual const std::string& path() const = 0;
  // The first value of a header, "" when absent.
  virtual std::string header(const std::string& name) const = 0;
  // Whether the peer connected from a loopback address (127.0.0.0/8, ::1, or IPv4-mapped
  // 127.0.0.0/8), as the connection's socket address says.
  virtual bool fromLoopback() const = 0;
  // Reads the body, at most `limit` bytes; what lies beyond is never buffered. nullopt
  // when the body ended before its announced end (the client closed or reset the
  // connection, or sent a malformed chunk): a body cut short must not be acted on.
  virtual std::optional<std::string> readBody(size_t limit) const = 0;
  // Whether the client has gone (closed or reset its connection) while its request is
  // being answered, so work nobody waits for can be dropped. Bytes of a pipelined next
  // request do not count as gone. Cheap enough to ask every few hundred milliseconds.
  virtual bool clientGone() const { return false; }
};

struct ServerResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order set
  std::string contentType;
  std::string body;

  // Sets a header, replacing an earlier value of the same name.
  void setHeader(const std::string& name, const std::string& value);
};

using RequestHandler = std::function<void(const ServerRequest&, ServerResponse&)>;

struct ServerLimits {
  std::chrono::milliseconds header{10000};  // for a whole request head
  std::chrono::milliseconds idle{5000};     // between requests; replies announce it (Keep-Alive)
  // Open connections at most; 0: as many as the process's descriptors leave room for,
  // up to maxConnections.
  size_t connections = 0;
  // For a whole reply, from its first send: a client that does not read is cut.
  std::chrono::milliseconds reply{10000};
};

// Far more than the browsers and tools on one machine open at once (a browser opens six
// per site), and few enough that their threads stay cheap.
inline constexpr size_t maxConnections = 256;

class HttpServer {
 public:
  HttpServer(RequestHandler handler, ServerLimits limits);
  HttpServer(RequestHandler handler, std::chrono::milliseconds headerLimit)
      : HttpServer(std::move(handler), ServerLimits{headerLimit}) {}
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and listens on host:port exclusively: fails while another process listens there.
  bool claim(const std::string& host, int port);
  // Binds an ephemeral port (for tests and benchmarks); returns it, or -1.
  int claimAnyPort(const std::string& host);
  // Serves until close(); returns at once if nothing was claimed.
  void serve();
  // Closes the listening socket and every open connection at once, without waiting for
  // running handlers. Safe to call before serve() has started: serving then ends at once.
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ombrix::net
