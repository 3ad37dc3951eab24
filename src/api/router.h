#pragma once
// Dispatch of every request that passed the gate to its route. The entry wires each
// route to the subsystem that owns it (the tests wire their own); a route left unwired
// answers 404 like any unknown path.
#include <functional>
#include <set>
#include <string>

#include "api/gate.h"
#include "generation/generate_answer.h"
#include "common/json.h"
#include "net/http_server.h"

namespace ombrix {

struct Routes {
  std::function<json::Value()> health;                         // GET /health: the snapshot
  std::function<json::Value()> install;                        // POST /install: start, then snapshot
  std::function<json::Value()> unload;                         // POST /unload: stop, then snapshot
  // POST /generate, given the body and a way to ask whether its client has gone.
  std::function<GenerateAnswer(const std::string& body, const std::function<bool()>& clientGone)> generate;
  std::function<void()> quit;                                  // POST /quit, after the reply
  std::string panelPage;                                       // GET / and /panel ("" = none)
  std::string panelPolicy;                                     // its Content-Security-Policy
};

inline constexpr size_t generateBodyLimit = 65536;

// The engine's request handler: the gate, then the route table.
void handler(const Gate& gate, const Routes& routes, const net::ServerRequest& req, net::ServerResponse& res);

}  // namespace ombrix
