#pragma once
// A scriptable HTTP/1.1 server on an ephemeral loopback port that plays the outside
// world (GitHub's API, the release feed and downloads, the model hub) with the faults
// real networks have: dropped connections, stalls, missing lengths, ignored ranges.
// Every connection serves one request and closes.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ombrix::testing {

struct FakeRequest {
  std::string method;
  std::string target;                          // path and query
  std::map<std::string, std::string> headers;  // names in lower case
  std::string header(const std::string& lowerName) const;
};

struct FakeReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool sendLength = true;  // false: no Content-Length, the body ends when the connection closes
  // Declared length when it should differ from the body's (a short body).
  long long claimedLength = -1;
  size_t dropAfter = std::string::npos;   // close the connection after this many body bytes
  size_t stallAfter = std::string::npos;  // then send nothing until the client gives up
  std::chrono::milliseconds trickle{0};   // pause before each byte: slow but moving
  std::chrono::milliseconds pace{0};      // pause before each 16 KiB: a steady transfer
  // After holdAfter body bytes, hold runs on the server's thread and the rest of the body
  // waits for it to return: a test lets the reply go on once it has seen what it checks.
  size_t holdAfter = std::string::npos;
  std::function<void()> hold = {};
};

class FakeHttpServer {
 public:
  using Handler = std::function<FakeReply(const FakeRequest&)>;

  explicit FakeHttpServer(Handler handler = {});
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void setHandler(Handler handler);
  std::vector<FakeRequest> requests() const;
  // Requests whose target starts with prefix.
  std::vector<FakeRequest> requestsTo(const std::string& prefix) const;
  // Body bytes handed to the network for each request, in the order of requests().
  std::vector<size_t> bodyBytesSent() const;

 private:
  void acceptLoop();
  void serve(std::intptr_t fd);
  void sendReply(std::intptr_t fd, const FakeRequest& req, const FakeReply& reply, size_t index);
  bool sendBody(std::intptr_t fd, const char* data, size_t size, size_t index);
  bool sendBodyRange(std::intptr_t fd, const FakeReply& reply, size_t from, size_t to, size_t index);

  std::intptr_t listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;  // guards handler_, requests_, sent_, connections_, workers_
  Handler handler_;
  std::vector<FakeRequest> requests_;
  std::vector<size_t> sent_;  // body bytes sent, by request
  std::vector<std::intptr_t> connections_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// The reply of a download host for `content`: 200 with the whole file, or 206 with the
// rest for "Range: bytes=N-" (416 past the end); ETag sent, If-Range honoured.
FakeReply serveFile(const FakeRequest& req, const std::string& content, const std::string& etag = "\"v1\"");

// A 302 to another address.
FakeReply redirectTo(const std::string& location);

// Bytes that differ at every position, so a wrongly joined file never passes for right.
std::string patternBytes(size_t size, unsigned seed = 1);
// A stand-in model of `size` bytes (at least 4): the GGUF magic, then patternBytes.
std::string ggufBytes(size_t size, unsigned seed = 1);

}  // namespace ombrix::testing
