/*
 * Speaks HTTP/1.1 over a plain loopback socket and keeps what arrives in buffer_. readReply and
 * waitClosed both draw on fill, which appends one read at a time until a shared deadline.
 * readReply cuts its reply off the front, so bytes of a following reply wait for the next call.
 */
#include "support/raw_connection.h"

#include <cstdlib>

#include "platform/platform.h"
#include "support/test_support.h"
#include "support/test_system.h"

namespace ombrix::testing {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

RawConnection::RawConnection(int port) : fd_(connectLoopback(port)) {}

RawConnection::~RawConnection() {
  if (fd_ >= 0) platform::socketClose(fd_);
}

bool RawConnection::send(std::string_view bytes) { return sendAll(fd_, bytes); }

void RawConnection::halfClose() { platform::socketShutdownSend(fd_); }

// Receives more bytes; false when the connection closed or time ran out.
bool RawConnection::fill(Clock::time_point end) {
  if (closed_ || fd_ < 0) return false;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  if (left < 0) left = 0;  // time is up: look once without waiting
  // Running out of time leaves closed_ unset, which is how waitClosed tells a quiet connection
  // from a closed one.
  if (platform::waitReadable(fd_, std::chrono::milliseconds(left)) <= 0) return false;
  char buf[65536];
  long n = platform::socketRead(fd_, buf, sizeof buf);
  // A read of 0 is the server's close; a failed read counts as one too.
  if (n <= 0) {
    closed_ = true;
    return false;
  }
  buffer_.append(buf, static_cast<size_t>(n));
  return true;
}

Reply RawConnection::readReply(std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  size_t headEnd;
  while ((headEnd = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill(end)) return {};
  }
  // The +2 keeps the line end of the last header and drops the blank line.
  Reply r = parseReplyHead(buffer_.substr(0, headEnd + 2));
  size_t length =
      r.headers.count("content-length") ? std::strtoul(r.headers["content-length"].c_str(), nullptr, 10) : 0;
  // With headEnd 80 and a length of 5, this waits for 89 bytes, takes 5 from offset 84 and erases
  // 89.
  while (buffer_.size() < headEnd + 4 + length) {
    if (!fill(end)) return {};
  }
  r.body = buffer_.substr(headEnd + 4, length);
  buffer_.erase(0, headEnd + 4 + length);
  return r;
}

bool RawConnection::waitClosed(std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  while (fill(end)) {
  }
  return closed_;
}

std::string rawRequest(const std::string& method, int port, const std::string& target,
                       const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body) {
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
  // A POST with an empty body still states a length of 0.
  if (!body.empty() || method == "POST") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return req + "\r\n" + body;
}

}  // namespace ombrix::testing
