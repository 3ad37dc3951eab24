#pragma once
// The origin gate: only loopback peers, and only pages from allowed origins, may use
// the engine. A page from any other origin cannot drive it or read its replies.
#include <set>
#include <string>

#include "net/http_server.h"

namespace ombrix {

struct Gate {
  // The five origins allowed to call the engine: the web application's site (bare and
  // "www."), the two loopback development origins on port 4176, and the engine's own.
  std::set<std::string> origins;
  // The names under which the engine may be addressed ("127.0.0.1:8767",
  // "localhost:8767"). A page that rebinds its own domain name to 127.0.0.1 reaches the
  // engine under that name, so any other Host is refused.
  std::set<std::string> hosts;
};

Gate makeGate(const std::string& appHost, int port);

// Runs the gate. true: the request passed and the gate's headers are set on `res`.
// false: `res` holds the 403 {"error":"origin"} refusal, which carries no gate header.
bool passGate(const Gate& gate, const net::ServerRequest& req, net::ServerResponse& res);

}  // namespace ombrix
