// The panel page served by the real binary, byte for byte.
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace ombrix {
namespace {

using testing::httpRequest;

TEST(PanelRoutes, PageIsServedByteForByteOnBothPaths) {
  testing::waitPortFree(8767);
  testing::TempDir dir;
  testing::EngineProcess engine({"-b"}, {{"OMBRIX_AI_DIR", dir.path()},
                                         {"OMBRIX_AI_LLAMA_URL", "http://127.0.0.1:9/x"},
                                         {"OMBRIX_AI_MODEL_URL", "http://127.0.0.1:9/x"},
                                         {"OMBRIX_AI_RETRY_PAUSE_MS", "0"}});
  ASSERT_TRUE(engine.waitHealthy());
  std::string page = testing::readFile(std::string(OMBRIX_SOURCE_DIR) + "/src/panel/panel.html");
  ASSERT_FALSE(page.empty());
  for (const char* target : {"/", "/panel", "/panel?x=1"}) {
    auto reply = httpRequest("GET", 8767, target);
    EXPECT_EQ(reply.status, 200) << target;
    EXPECT_EQ(reply.headers["content-type"], "text/html; charset=utf-8");
    EXPECT_EQ(reply.headers["cache-control"], "no-store");
    EXPECT_EQ(reply.body, page) << target;
  }
  for (auto [method, target] : {std::pair{"GET", "/panel/"}, {"HEAD", "/"}, {"POST", "/"}}) {
    EXPECT_EQ(httpRequest(method, 8767, target).status, 404) << method << " " << target;
  }
  httpRequest("POST", 8767, "/quit", {{"Origin", "http://127.0.0.1:8767"}});
  EXPECT_EQ(engine.waitExit(), 0);
}

}  // namespace
}  // namespace ombrix
