#pragma once
// Every outbound HTTP request of the engine: the loopback child server, GitHub, the model
// hub and the quit handover. The client library stays inside http_client.cpp, which
// loads it on first use.
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/mutex.h"

namespace ombrix::net {

struct HttpResponse;

struct HttpRequest {
  std::string method = "GET";  // "GET", "POST" or "HEAD"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Bounds the whole exchange, body included; zero means no limit.
  std::chrono::milliseconds timeout{0};
  // Loopback calls never go through a proxy, whatever the user's proxy settings say.
  bool direct = false;
  // Follows at most ten redirects, sending the same headers again on each.
  bool followRedirects = true;
  // At most this many body bytes are kept; the rest of the body is not read.
  size_t readLimit = std::numeric_limits<size_t>::max();
  // Abandons a transfer that receives no byte for this long (counted from the request's
  // start, then from the latest byte), noticed within about a second; zero means never.
  std::chrono::seconds stallLimit{0};
  // Asked about once a second while the transfer runs (more often while bytes flow):
  // true abandons it and closes its connection, and the exchange fails with
  // cancelledText. Empty: never.
  std::function<bool()> cancelled;
  // Bytes taken from the connection per read and handed to onBody at most at once; zero
  // keeps the client's default (16 KiB). Large files go faster in larger pieces: fewer
  // receive and write calls per gigabyte.
  size_t receiveBuffer = 0;
  // Streaming: called once before the first body byte (or at the end when the body is
  // empty) with the final status and the stated length (-1 when none). Returning false
  // ends the exchange there, successfully; onBody is then never called.
  std::function<bool(long status, std::int64_t contentLength)> onResponse;
  // Streaming: receives the body in chunks instead of HttpResponse::body. Returning
  // false fails the exchange with the Error from bodyError.
  std::function<bool(const char* data, size_t size)> onBody;
  std::function<Error()> bodyError;
  // Streaming, like onResponse but with the final reply's headers too (validators and
  // Content-Range for resumed downloads); the body of `head` is empty. Called right after
  // onResponse when both are set; returning false ends the exchange the same way.
  std::function<bool(const HttpResponse& head)> onHead;
};

struct HttpResponse {
  long status = 0;
  std::int64_t contentLength = -1;
  std::string body;
  bool truncated = false;  // the body went beyond readLimit and was cut there
  // Header lines of the final reply (after redirects), names in lower case, in order.
  std::vector<std::pair<std::string, std::string>> headers;
  // Header lines of the first reply, the one from the address asked for: a redirect
  // may carry facts about the file that the host it points to does not repeat. The same
  // as headers when nothing redirected; interim (1xx) replies are skipped.
  std::vector<std::pair<std::string, std::string>> firstHeaders;

  // The first value of a header (name in lower case); "" when absent.
  std::string header(const std::string& lowerName) const;
  // The same, from the first reply's headers.
  std::string firstHeader(const std::string& lowerName) const;
};

// The error of an exchange abandoned through HttpRequest::cancelled.
inline constexpr const char* cancelledText = "petición cancelada";

// Sends one request with a fresh connection. The first request of the process loads the
// client library; when that fails, this and every later request fail with its reason.
Result<HttpResponse> send(const HttpRequest& request);

// A client that keeps its connections for reuse; one request at a time.
class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  Result<HttpResponse> send(const HttpRequest& request);

 private:
  Mutex mu_;
  void* handle_ GUARDED_BY(mu_) = nullptr;  // made by the first request
};

}  // namespace ombrix::net
