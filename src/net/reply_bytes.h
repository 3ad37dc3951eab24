#pragma once
// A reply as it goes on the wire: the status line, the handler's headers in the order
// set, then the framing the server owns (Content-Type, Content-Length, and whether the
// connection stays), then the body.
#include <chrono>
#include <string>

#include "net/http_server.h"

namespace ombrix::net {

struct ReplyFraming {
  bool headOnly = false;  // a reply to HEAD: the headers of the reply, without its body
  bool closes = false;    // the connection closes after this reply: "Connection: close"
  bool http10 = false;    // an HTTP/1.0 client is told that its connection stays
  // Announced in Keep-Alive while the connection stays: how long it may stay idle.
  std::chrono::milliseconds idle{5000};
};

std::string replyBytes(const ServerResponse& response, const ReplyFraming& framing);

// The reply of a request refused before any handler saw it (a malformed or late head),
// after which the connection closes.
std::string refusalBytes(int status);

// What an HTTP/1.1 client that sent "Expect: 100-continue" waits for before its body.
inline constexpr const char* continueBytes = "HTTP/1.1 100 Continue\r\n\r\n";

}  // namespace ombrix::net
