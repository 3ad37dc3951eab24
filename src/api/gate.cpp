/*
 * Builds the lists of accepted origins and host names for a port, then checks each request against
 * them. A request must pass the peer, Host and Origin checks together; one failure ends it with a
 * 403 before any gate header is set.
 */
#include "api/gate.h"

#include "common/ports.h"
#include "common/text.h"
#include "net/reply.h"

namespace ombrix {

Gate makeGate(const std::string& appHost, int port) {
  std::string p = std::to_string(port);
  return {
      {"https://" + appHost, "https://www." + appHost, "http://127.0.0.1:4176", "http://localhost:4176", loopbackOrigin(static_cast<std::uint16_t>(port))},
      {"127.0.0.1:" + p, "localhost:" + p}};
}

namespace {

// A request without Host (HTTP/1.0 tools) cannot come from a rebinding page: browsers
// always send it.
bool knownHost(const Gate& gate, const std::string& host) {
  if (host.empty()) return true;
  for (const auto& allowed : gate.hosts) {
    if (text::equalFoldASCII(host, allowed)) return true;
  }
  return false;
}

}  // namespace

bool passGate(const Gate& gate, const net::ServerRequest& req, net::ServerResponse& res) {
  std::string origin = req.header("Origin");
  // A request without Origin passes this check. A given one must match exactly, unlike Host, which
  // ignores ASCII case.
  bool originOk = origin.empty() || gate.origins.count(origin);
  if (!req.fromLoopback() || !knownHost(gate, req.header("Host")) || !originOk) {
    net::errorOut(res, 403, "origin");
    return false;
  }
  if (!origin.empty()) {
    // The header can name just one origin, so the caller's own is echoed; Vary keeps a cache from
    // reusing the reply for another.
    res.setHeader("Access-Control-Allow-Origin", origin);
    res.setHeader("Vary", "Origin");
  }
  res.setHeader("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
  res.setHeader("Access-Control-Allow-Headers", "Content-Type");
  res.setHeader("Access-Control-Allow-Private-Network", "true");
  res.setHeader("Cache-Control", "no-store");
  return true;
}

}  // namespace ombrix
