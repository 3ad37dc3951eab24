// The panel page served by the real binary, byte for byte.
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace ombrix {
namespace {

using testing::httpRequest;

// An engine whose install fails at once, so only its HTTP face is under test.
testing::EngineProcess startWithUnreachableHosts(const testing::TempDir& dir) {
  // Each test in this file starts its own engine on the fixed port 8767, so the port must be free
  // before the next process tries to claim it.
  testing::waitPortFree(8767);
  return testing::EngineProcess({"-b"}, {{"OMBRIX_AI_DIR", dir.path()},
                                         {"OMBRIX_AI_LLAMA_URL", "http://127.0.0.1:9/x"},
                                         {"OMBRIX_AI_MODEL_URL", "http://127.0.0.1:9/x"},
                                         {"OMBRIX_AI_RETRY_PAUSE_MS", "0"}});
}

// Compares the served bytes with the page in the source tree, then checks that near misses of its
// routes get 404, and ends the engine through /quit.
TEST(PanelRoutes, PageIsServedByteForByteOnBothPaths) {
  testing::TempDir dir;
  auto engine = startWithUnreachableHosts(dir);
  ASSERT_TRUE(engine.waitHealthy());
  std::string page = testing::readFile(std::string(OMBRIX_SOURCE_DIR) + "/src/panel/panel.html");
  // An empty expected text would also match an empty reply, and the body comparison below would
  // then prove nothing.
  ASSERT_FALSE(page.empty());
  // The third target shows that a query string takes no part in matching the path.
  for (const char* target : {"/", "/panel", "/panel?x=1"}) {
    auto reply = httpRequest("GET", 8767, target);
    EXPECT_EQ(reply.status, 200) << target;
    EXPECT_EQ(reply.headers["content-type"], "text/html; charset=utf-8");
    EXPECT_EQ(reply.headers["cache-control"], "no-store");
    EXPECT_EQ(reply.body, page) << target;
    // No other site may frame the page, and it loads nothing from elsewhere.
    EXPECT_EQ(reply.headers["x-frame-options"], "DENY") << target;
    std::string policy = reply.headers["content-security-policy"];
    EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos) << policy;
    EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << policy;
    EXPECT_NE(policy.find("script-src 'sha256-"), std::string::npos) << policy;
    // Here npos is the passing result: the policy may name no http or https source at all.
    EXPECT_EQ(policy.find("http"), std::string::npos) << policy;
  }
  // Paths match exactly, so a trailing slash is a different path, and HEAD is not answered as if
  // it were GET.
  for (auto [method, target] : {std::pair{"GET", "/panel/"}, {"HEAD", "/"}, {"POST", "/"}}) {
    EXPECT_EQ(httpRequest(method, 8767, target).status, 404) << method << " " << target;
  }
  httpRequest("POST", 8767, "/quit", {{"Origin", "http://127.0.0.1:8767"}});
  EXPECT_EQ(engine.waitExit(), 0);
}

TEST(PanelRoutes, MethodsWithoutARouteMeetTheGateLikeAnyOther) {
  testing::TempDir dir;
  auto engine = startWithUnreachableHosts(dir);
  ASSERT_TRUE(engine.waitHealthy());
  for (const char* method : {"TRACE", "CONNECT", "BREW", "PROPFIND"}) {
    // This request and the one below differ only in Origin, yet get 403 and 404. The origin is
    // therefore judged before the route is looked up, even for methods that no route uses.
    auto foreign = httpRequest(method, 8767, "/health", {{"Origin", "https://evil.example"}});
    EXPECT_EQ(foreign.status, 403) << method;
    EXPECT_EQ(foreign.body, "{\"error\":\"origin\"}\n") << method;
    EXPECT_EQ(foreign.headers.count("access-control-allow-origin"), 0u) << method;
    auto own = httpRequest(method, 8767, "/health", {{"Origin", "http://127.0.0.1:8767"}});
    EXPECT_EQ(own.status, 404) << method;
    EXPECT_EQ(own.body, "{\"error\":\"not found\"}\n") << method;
  }
  httpRequest("POST", 8767, "/quit", {{"Origin", "http://127.0.0.1:8767"}});
  EXPECT_EQ(engine.waitExit(), 0);
}

}  // namespace
}  // namespace ombrix
