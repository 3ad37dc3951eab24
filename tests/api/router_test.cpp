/*
 * Drives the API's request handler in memory, with no socket, and checks status, headers and body
 * of what it answers. Each test fills in a fake request and passes it through the fixture, which
 * joins one gate with a table of callbacks and returns a fresh response. The tests cover the
 * gate's checks on peer, Origin and Host, then routing, and then how callback results become JSON
 * replies. Callbacks a test doesn't set stay empty, and some expectations depend on that.
 */
#include "api/router.h"

#include <gtest/gtest.h>

#include <map>

#include "api/gate.h"

namespace ombrix {
namespace {

// By default a GET /health from a loopback peer with no headers, so a test states only what it
// changes.
struct FakeRequest : net::ServerRequest {
  std::string m = "GET", p = "/health", body;
  bool loopbackPeer = true;
  std::map<std::string, std::string> headers;
  const std::string& method() const override { return m; }
  const std::string& path() const override { return p; }
  // Looks names up with exact case, and an absent header reads as an empty string, the same as one
  // sent empty.
  std::string header(const std::string& name) const override {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
  bool fromLoopback() const override { return loopbackPeer; }
  // Cuts a longer body to the limit and never returns nullopt.
  std::optional<std::string> readBody(size_t limit) const override { return body.substr(0, limit); }
  bool clientGone() const override { return gone; }
  bool gone = false;
};

// The marker "<absent>" keeps a missing header distinct from one present with an empty value.
std::string headerOf(const net::ServerResponse& r, const std::string& name) {
  for (const auto& [k, v] : r.headers)
    if (k == name) return v;
  return "<absent>";
}

class RouterTest : public ::testing::Test {
 protected:
  // Port 8767 is the one the Host and own-origin cases below must match. Only health and quit get
  // callbacks here.
  RouterTest() : gate(makeGate("quorrel.app", 8767)) {
    routes.health = [] { return json::Map{{"state", "idle"}}; };
    routes.quit = [this] { ++quits; };
  }
  net::ServerResponse run(FakeRequest req) {
    net::ServerResponse res;
    handler(gate, routes, req, res);
    return res;
  }
  Gate gate;
  Routes routes;
  int quits = 0;
};

TEST_F(RouterTest, AllowedOriginsGetTheGateHeadersInOrder) {
  for (const char* origin : {"https://quorrel.app", "https://www.quorrel.app", "http://127.0.0.1:4176",
                             "http://localhost:4176", "http://127.0.0.1:8767"}) {
    FakeRequest req;
    req.headers["Origin"] = origin;
    auto res = run(req);
    EXPECT_EQ(res.status, 200) << origin;
    // Comparing the whole vector fixes the order and also fails on any extra header.
    std::vector<std::pair<std::string, std::string>> expected = {
        {"Access-Control-Allow-Origin", origin},
        {"Vary", "Origin"},
        {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
        {"Access-Control-Allow-Headers", "Content-Type"},
        {"Access-Control-Allow-Private-Network", "true"},
        {"Cache-Control", "no-store"},
    };
    EXPECT_EQ(res.headers, expected) << origin;
    EXPECT_EQ(res.body, "{\"state\":\"idle\"}\n");
    EXPECT_EQ(res.contentType, "application/json; charset=utf-8");
  }
}

TEST_F(RouterTest, NoOriginPassesWithoutAllowOriginOrVary) {
  auto res = run(FakeRequest{});
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(headerOf(res, "Access-Control-Allow-Origin"), "<absent>");
  EXPECT_EQ(headerOf(res, "Vary"), "<absent>");
  EXPECT_EQ(headerOf(res, "Cache-Control"), "no-store");
}

TEST_F(RouterTest, RefusalsAreBareForbiddenReplies) {
  struct Case {
    bool loopbackPeer;
    const char* origin;
  };
  // Origins are matched exactly: a trailing slash, an upper-case scheme or a longer domain is
  // refused, and localhost passes on 4176 but not on 8767. A peer outside loopback is refused even
  // with an allowed origin or none.
  const Case cases[] = {
      {true, "null"},
      {true, "http://localhost:8767"},
      {true, "https://evil.example"},
      {true, "https://quorrel.app/"},
      {true, "HTTPS://quorrel.app"},
      {true, "https://quorrel.app.evil.example"},
      {false, ""},  // a peer on the local network
      {false, "http://127.0.0.1:8767"},
  };
  for (const auto& c : cases) {
    for (const char* method : {"GET", "OPTIONS", "POST"}) {
      FakeRequest req;
      req.m = method;
      // POST aims at /quit, a route with a side effect, so the count after the loops shows whether
      // a refused request still reached its callback.
      req.p = std::string(method) == "POST" ? "/quit" : "/health";
      req.loopbackPeer = c.loopbackPeer;
      // An empty origin in the table means the header isn't sent at all.
      if (*c.origin) req.headers["Origin"] = c.origin;
      auto res = run(req);
      EXPECT_EQ(res.status, 403) << c.loopbackPeer << " " << c.origin << " " << method;
      EXPECT_EQ(res.body, "{\"error\":\"origin\"}\n");
      EXPECT_TRUE(res.headers.empty());
    }
  }
  EXPECT_EQ(quits, 0);
}

TEST_F(RouterTest, OnlyTheEngineOwnHostNamesAreServed) {
  // The host name ignores case but the port must be there and match; a request without Host
  // passes.
  const std::pair<const char*, int> cases[] = {
      {"127.0.0.1:8767", 200},
      {"localhost:8767", 200},
      {"LOCALHOST:8767", 200},
      {"", 200},
      {"evil.example:8767", 403},
      {"evil.example", 403},
      {"127.0.0.1", 403},
      {"127.0.0.1:8768", 403},
      {"localhost", 403},
      {"[::1]:8767", 403},
      {"127.0.0.1:8767.evil.example", 403},
  };
  for (auto [host, status] : cases) {
    FakeRequest req;
    if (*host) req.headers["Host"] = host;
    // An allowed origin on each request leaves Host as the only reason for a 403.
    req.headers["Origin"] = "https://quorrel.app";
    auto res = run(req);
    EXPECT_EQ(res.status, status) << host;
    if (status == 403) {
      EXPECT_TRUE(res.headers.empty()) << host;
    }
  }
}

// An allowed OPTIONS gets 204 even on a path no route serves, where other methods get 404.
TEST_F(RouterTest, PreflightToAnyPath) {
  FakeRequest req;
  req.m = "OPTIONS";
  req.p = "/anything/at/all";
  req.headers["Origin"] = "https://quorrel.app";
  auto res = run(req);
  EXPECT_EQ(res.status, 204);
  EXPECT_EQ(res.body, "");
  EXPECT_EQ(headerOf(res, "Access-Control-Max-Age"), "600");
  EXPECT_EQ(headerOf(res, "Access-Control-Allow-Private-Network"), "true");
}

TEST_F(RouterTest, UnknownRoutesAreNotFound) {
  // Paths match exactly, including case and trailing slash, and a known path with the wrong method
  // is also 404. POST /generate belongs here only because this fixture leaves its callback unset;
  // a later test sets it and gets answers.
  const std::pair<const char*, const char*> cases[] = {
      {"GET", "/health/"}, {"GET", "/Health"},    {"GET", "/quit"},    {"POST", "/health"},
      {"HEAD", "/"},       {"PUT", "/generate"},  {"GET", "/nothing"}, {"POST", "/install"},
      {"POST", "/unload"}, {"POST", "/generate"}, {"GET", "/panel/"},  {"POST", "/"},
  };
  for (auto [method, path] : cases) {
    FakeRequest req;
    req.m = method;
    req.p = path;
    auto res = run(req);
    EXPECT_EQ(res.status, 404) << method << " " << path;
    EXPECT_EQ(res.body, "{\"error\":\"not found\"}\n");
  }
}

TEST_F(RouterTest, QuitAnswersThenStartsTheSender) {
  FakeRequest req;
  req.m = "POST";
  req.p = "/quit";
  req.headers["Origin"] = "http://127.0.0.1:8767";
  auto res = run(req);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "{\"state\":\"off\"}\n");
  EXPECT_EQ(quits, 1);
}

// The failure kind picks the status: unreadableRequest gives 400 with a fixed text, while
// notGenerated gives 503 with the error's own text. A success is wrapped as a JSON string, so
// {"air":2} comes back with its quotes escaped under "text".
TEST_F(RouterTest, GenerateAnswersBecomeStatuses) {
  struct Case {
    GenerateAnswer answer;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {{std::string(R"({"air":2})")},
       200,
       R"({"text":"{\"air\":2}"})"
       "\n"},
      // The decoder's own words stay inside: the client only learns its body was refused.
      {{Error{"JSON no válido: fin inesperado"}, GenerateFailure::unreadableRequest},
       400,
       "{\"error\":\"petición no válida\"}\n"},
      {{Error{"modo no válido"}, GenerateFailure::notGenerated}, 503, "{\"error\":\"modo no válido\"}\n"},
      {{Error{"hay demasiadas peticiones en espera"}, GenerateFailure::notGenerated},
       503,
       "{\"error\":\"hay demasiadas peticiones en espera\"}\n"},
  };
  for (const auto& c : cases) {
    std::string given;
    std::vector<bool> goneSeen;
    // Captures this iteration's locals by reference, so the callback is replaced on each pass and
    // must not run after it.
    routes.generate = [&](const std::string& body, const std::function<bool()>& clientGone) {
      given = body;
      goneSeen.push_back(clientGone());
      return c.answer;
    };
    FakeRequest req;
    req.m = "POST";
    req.p = "/generate";
    req.body = R"({"mode":"fx"})";
    req.gone = &c == &cases[0];  // the route asks the request itself, whatever it says
    auto res = run(req);
    EXPECT_EQ(given, req.body);
    // Comparing with a one-element vector also proves the callback ran exactly once.
    EXPECT_EQ(goneSeen, std::vector<bool>{req.gone});
    EXPECT_EQ(res.status, c.status) << c.body;
    EXPECT_EQ(res.body, c.body);
    EXPECT_EQ(res.contentType, "application/json; charset=utf-8");
  }
}

TEST_F(RouterTest, SnapshotTextsAreEscapedForHtml) {
  routes.health = [] { return json::Map{{"dir", "C:\\a<b>&c"}}; };
  EXPECT_EQ(run(FakeRequest{}).body, "{\"dir\":\"C:\\\\a\\u003cb\\u003e\\u0026c\"}\n");
}

}  // namespace
}  // namespace ombrix
