#pragma once
// A client connection under the test's full control: several requests on one keep-alive
// connection, bytes sent one at a time, and the moment the server closes it. This is how
// browsers, hostile pages and broken clients look to the engine's HTTP server.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/test_support.h"

namespace ombrix::testing {

class RawConnection {
 public:
  explicit RawConnection(int port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  // Sends every byte; false when the server has closed the connection.
  bool send(std::string_view bytes);
  // Sends nothing more (a half-close); replies still arrive.
  void halfClose();
  // Reads one reply framed by its Content-Length (no body when absent); status 0 when
  // the connection closed or the limit passed first.
  Reply readReply(std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Waits until the server closes the connection; false when it is still open after
  // the limit. Whatever arrived meanwhile is kept in received().
  bool waitClosed(std::chrono::milliseconds limit);
  const std::string& received() const { return buffer_; }

 private:
  bool fill(std::chrono::steady_clock::time_point end);

  std::intptr_t fd_ = -1;
  bool closed_ = false;
  std::string buffer_;  // received and not yet taken by readReply
};

// A keep-alive request: "METHOD target HTTP/1.1", Host 127.0.0.1:<port>, the headers,
// and a Content-Length for a body.
std::string rawRequest(const std::string& method, int port, const std::string& target,
                       const std::vector<std::pair<std::string, std::string>>& headers = {},
                       const std::string& body = "");

}  // namespace ombrix::testing
