#include "api/router.h"

#include "api/gate.h"
#include "net/reply.h"

namespace ombrix {
namespace {

void notFound(net::ServerResponse& res) { net::errorOut(res, 404, "not found"); }

void preflight(net::ServerResponse& res) {
  res.setHeader("Access-Control-Max-Age", "600");
  res.status = 204;
}

// 200 {"text"}; a body that does not decode is the client's fault (400, without the
// decoder's detail); any other failure is the engine's, told in the user's words (503).
// A body cut short is never generated: its prompt may end anywhere.
void generateRoute(const Routes& routes, const net::ServerRequest& req, net::ServerResponse& res) {
  std::optional<std::string> body = req.readBody(generateBodyLimit);
  if (!body) return net::errorOut(res, 400, "petición no válida");
  GenerateAnswer answer = routes.generate(*body, [&req] { return req.clientGone(); });
  if (answer.text.succeeded()) return net::jsonOut(res, 200, json::Map{{"text", answer.text.value()}});
  switch (answer.failure) {
    case GenerateFailure::unreadableRequest: return net::errorOut(res, 400, "petición no válida");
    case GenerateFailure::notGenerated: return net::errorOut(res, 503, answer.text.text());
  }
}

// The page's buttons switch the engine off and free its memory: no other site may frame
// it and trick a click onto them.
void panelRoute(const Routes& routes, net::ServerResponse& res) {
  res.setHeader("X-Frame-Options", "DENY");
  res.setHeader("Content-Security-Policy",
                routes.panelPolicy.empty() ? "default-src 'none'; frame-ancestors 'none'" : routes.panelPolicy);
  res.status = 200;
  res.contentType = "text/html; charset=utf-8";
  res.body = routes.panelPage;
}

}  // namespace

void handler(const Gate& gate, const Routes& routes, const net::ServerRequest& req, net::ServerResponse& res) {
  if (!passGate(gate, req, res)) return;
  const std::string& m = req.method();
  const std::string& p = req.path();
  if (m == "OPTIONS") return preflight(res);
  if (m == "GET" && p == "/health" && routes.health) return net::jsonOut(res, 200, routes.health());
  if (m == "POST" && p == "/install" && routes.install) return net::jsonOut(res, 202, routes.install());
  if (m == "POST" && p == "/unload" && routes.unload) return net::jsonOut(res, 200, routes.unload());
  if (m == "POST" && p == "/generate" && routes.generate) return generateRoute(routes, req, res);
  if (m == "GET" && (p == "/" || p == "/panel") && !routes.panelPage.empty()) return panelRoute(routes, res);
  if (m == "POST" && p == "/quit" && routes.quit) {
    net::jsonOut(res, 200, json::Map{{"state", "off"}});
    routes.quit();  // starts the quit sender, which waits before closing anything
    return;
  }
  notFound(res);
}

}  // namespace ombrix
