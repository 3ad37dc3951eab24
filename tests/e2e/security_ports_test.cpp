// Web pages that are not the engine's own cannot drive it: a foreign or "null" Origin
// changes nothing, and a page reached through DNS rebinding (its own host name pointing
// at 127.0.0.1) cannot even read it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/engine_fixture.h"
#include "support/raw_connection.h"

namespace ombrix::testing {
namespace {

using namespace std::chrono_literals;

class SecurityPorts : public FakeChildEngineTest {
 protected:
  void SetUp() override { startEngine({{"OMBRIX_AI_MODEL_URL", "http://127.0.0.1:9/model.gguf"}}); }
};

TEST_F(SecurityPorts, AForeignOrNullOriginChangesNothing) {
  // A loaded child, so that each refused route would leave a visible trace: a second
  // completion, an install line, an unloaded model, an ended process.
  ASSERT_EQ(httpRequest("POST", 8767, "/generate", {{"Origin", "http://127.0.0.1:4176"}}, R"({"mode":"sound"})").status,
            200);
  auto before = engineHealth();
  ASSERT_EQ(before.at("state"), "ready");
  std::string logBefore = engineLog();

  const char* origins[] = {"https://evil.example",  "null",
                           "http://localhost:8767", "https://quorrel.app.evil.example",
                           "https://QUORREL.APP",   "http://127.0.0.1:8767/"};
  const char* routes[] = {"/generate", "/install", "/unload", "/quit"};
  for (const char* origin : origins) {
    for (const char* route : routes) {
      std::string where = std::string(origin) + " " + route;
      auto reply = httpRequest("POST", 8767, route, {{"Origin", origin}, {"Content-Type", "application/json"}},
                               R"({"mode":"sound","prompt":"x"})");
      EXPECT_EQ(reply.status, 403) << where;
      EXPECT_EQ(reply.body, "{\"error\":\"origin\"}\n") << where;
      EXPECT_EQ(reply.headers.count("access-control-allow-origin"), 0u) << where;
      auto preflight =
          httpRequest("OPTIONS", 8767, route, {{"Origin", origin}, {"Access-Control-Request-Method", "POST"}});
      EXPECT_EQ(preflight.status, 403) << where;
    }
  }
  // The quit sender would have fired after 300 ms.
  std::this_thread::sleep_for(600ms);
  auto after = engineHealth();
  EXPECT_TRUE(engine_->running());
  EXPECT_EQ(after.at("state"), "ready");
  EXPECT_EQ(after.at("loaded"), true);
  EXPECT_EQ(after.at("activity"), before.at("activity"));
  EXPECT_EQ(engineLog(), logBefore);
  EXPECT_EQ(recordedCount(), 1u);
}

// A raw request whose Host header the test chooses (a rebinding page's browser sends the
// page's own host name).
Reply withHost(const std::string& method, const std::string& target, const std::string& host,
               const std::vector<std::pair<std::string, std::string>>& headers = {}, const std::string& body = "") {
  RawConnection c(8767);
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n";
  for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
  if (method == "POST") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  c.send(req + "\r\n" + body);
  return c.readReply(10s);
}

TEST_F(SecurityPorts, ARebindingPageIsRefusedWhileTheEnginesOwnNamesKeepWorking) {
  struct Case {
    const char* host;
    int healthStatus;
  } cases[] = {
      {"evil.example:8767", 403},
      {"evil.example", 403},
      {"127.0.0.1.evil.example:8767", 403},
      {"localhost.evil.example:8767", 403},
      {"127.0.0.1:80", 403},
      {"127.0.0.1", 403},
      {"127.0.0.1:8767", 200},
      {"localhost:8767", 200},
      {"LOCALHOST:8767", 200},
  };
  for (const auto& c : cases) {
    Reply h = withHost("GET", "/health", c.host);
    EXPECT_EQ(h.status, c.healthStatus) << c.host;
    Reply panel = withHost("GET", "/", c.host);
    EXPECT_EQ(panel.status, c.healthStatus == 200 ? 200 : 403) << c.host;
    if (c.healthStatus == 403) {
      // Nothing of the engine's data reaches a rebinding page.
      EXPECT_EQ(h.body, "{\"error\":\"origin\"}\n") << c.host;
      EXPECT_EQ(h.body.find(tmp.path()), std::string::npos);
      Reply generate =
          withHost("POST", "/generate", c.host, {{"Origin", "http://" + std::string(c.host)}}, R"({"mode":"sound"})");
      EXPECT_EQ(generate.status, 403) << c.host;
    }
  }
  // The panel and the web application go on working through the allowed names.
  EXPECT_NE(withHost("GET", "/panel", "127.0.0.1:8767").body.find("<html"), std::string::npos);
  Reply app = withHost("POST", "/generate", "127.0.0.1:8767", {{"Origin", "https://quorrel.app"}}, R"({"mode":"fx"})");
  EXPECT_EQ(app.status, 200) << app.body;
  EXPECT_EQ(app.headers["access-control-allow-origin"], "https://quorrel.app");
  Reply own = withHost("POST", "/unload", "127.0.0.1:8767", {{"Origin", "http://127.0.0.1:8767"}});
  EXPECT_EQ(own.status, 200);
  EXPECT_EQ(nlohmann::json::parse(own.body).at("loaded"), false);
  EXPECT_EQ(recordedCount(), 1u);  // only the allowed generation reached the child
}

}  // namespace
}  // namespace ombrix::testing
