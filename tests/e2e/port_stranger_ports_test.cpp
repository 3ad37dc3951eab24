// Another program that listens on the child's port and answers /health like a ready
// llama-server is never taken for the child: it is sent no prompt and no key, the user is
// told why the generation failed, and once it has gone the child starts as usual.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/platform.h"
#include "support/engine_fixture.h"

namespace ombrix::testing {
namespace {

using namespace std::chrono_literals;

const char* const portTaken = "el puerto 8768 está ocupado por otro programa; ciérralo y vuelve a intentarlo";

using PortStranger = FakeChildEngineTest;

TEST_F(PortStranger, IsSentNothingTheUserIsToldAndTheChildStartsOnceItLeaves) {
  std::map<std::string, std::string> settings = steerableChild();
  ASSERT_NO_FATAL_FAILURE(startEngine(settings));
  // Like llama-server with no key: it would answer any completion it were sent.
  std::filesystem::create_directories(tmp.file("stranger"));
  platform::LaunchOptions strangers;
  strangers.extraEnv = {{"FAKE_LLAMA_RECORD_DIR", tmp.file("stranger")}, {"FAKE_LLAMA_INFO", tmp.file("stranger-info")}};
  auto stranger = platform::launchHidden(OMBRIX_FAKE_LLAMA_BIN, {"--port", "8768"}, strangers);
  ASSERT_TRUE(stranger.succeeded()) << stranger.text();
  ASSERT_TRUE(eventually([] { return httpRequest("GET", 8768, "/health").status == 200; }));
  const std::vector<std::pair<std::string, std::string>> app = {{"Origin", "http://127.0.0.1:4176"}};

  auto refused = httpRequest("POST", 8767, "/generate", app, R"({"mode":"sound","prompt":"bajo"})", 30s);

  EXPECT_EQ(refused.status, 503);
  EXPECT_NE(refused.body.find(portTaken), std::string::npos) << refused.body;
  EXPECT_TRUE(std::filesystem::is_empty(tmp.file("stranger")));  // no prompt, so no key either
  EXPECT_FALSE(fileExists(tmp.file("child-info")));              // and no child was launched
  std::string shown = httpRequest("GET", 8767, "/health").body;
  EXPECT_NE(shown.find(std::string("ERROR: ") + portTaken), std::string::npos) << shown;
  EXPECT_NE(engineLog().find(std::string("x ERROR: ") + portTaken), std::string::npos);

  platform::killChild(stranger.value());
  platform::waitForExit(stranger.value());
  waitPortFree(8768);
  auto served = httpRequest("POST", 8767, "/generate", app, R"({"mode":"sound","prompt":"bajo"})", 30s);

  EXPECT_EQ(served.status, 200) << served.body;
  EXPECT_TRUE(fileExists(tmp.file("child-info")));
  EXPECT_EQ(recordedCount(), 1u);
  EXPECT_TRUE(std::filesystem::is_empty(tmp.file("stranger")));
}

}  // namespace
}  // namespace ombrix::testing
