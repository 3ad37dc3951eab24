// A model loaded, or loading, when an install runs is still unloaded once nobody uses it:
// the install and the child are separate machines, and the idle rule looks at the child
// alone. Tried as a user would: the real engine, the fake child, a one-second idle span.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>

#include "shell/engine.h"
#include "support/engine_fixture.h"
#include "support/test_support.h"

namespace ombrix::testing {
namespace {

using namespace std::chrono_literals;

class HeldChild : public FakeChildEngineTest {
 protected:
  void startWithShortIdleSpan(int healthDelayMs) {
    startEngine({{"OMBRIX_AI_IDLE_SECONDS", "1"},
                 {"OMBRIX_AI_TICK_MS", "100"},
                 {"FAKE_LLAMA_HEALTH_DELAY_MS", std::to_string(healthDelayMs)},
                 {"FAKE_LLAMA_INFO", tmp.file("child-info")},
                 // A model download that fails at once, without leaving the machine.
                 {"OMBRIX_AI_MODEL_URL", "http://127.0.0.1:9/model.gguf"},
                 {"OMBRIX_AI_RETRY_PAUSE_MS", "0"}});
  }
  long childPid() {
    if (!eventually([&] { return fileExists(tmp.file("child-info")); })) return -1;
    return std::stol(readFile(tmp.file("child-info")).substr(4));
  }
  std::future<Reply> generateInBackground() {
    return std::async(std::launch::async,
                      [] { return httpRequest("POST", 8767, "/generate", appOrigin, R"({"mode":"sound"})", 60s); });
  }
  // A snapshot that still shows the child must show the child's state.
  static void expectChildShownAs(const nlohmann::json& snapshot, const std::string& state) {
    if (snapshot.value("loaded", false)) {
      EXPECT_EQ(snapshot.value("state", ""), state) << snapshot.dump();
    }
  }
  // After a successful install beside the child: the snapshot shows the child while it is
  // held, and the idle span and a tick later the watcher unloads it.
  void expectInstalledThenUnloaded() {
    ASSERT_TRUE(eventually([&] { return engineLog().find("OK IA lista.") != std::string::npos; }));
    expectChildShownAs(engineHealth(), "ready");
    expectUnloadedAfterTheSpan(childPid(), "idle");
  }
  // The idle span and a tick later the child is unloaded by the watcher, not by itself.
  void expectUnloadedAfterTheSpan(long pid, const std::string& state) {
    ASSERT_TRUE(eventually([] { return engineHealth().value("loaded", true) == false; }, 20s)) << engineHealth().dump();
    EXPECT_EQ(engineHealth().value("state", ""), state);
    EXPECT_TRUE(eventually([&] { return processGone(pid); }));
    EXPECT_TRUE(
        eventually([&] { return engineLog().find("Modelo liberado de la memoria (sin uso).") != std::string::npos; }));
  }
};

TEST_F(HeldChild, AnInstallDuringTheLoadLeavesTheChildToTheIdleRule) {
  ASSERT_NO_FATAL_FAILURE(startWithShortIdleSpan(1500));
  auto generation = generateInBackground();
  ASSERT_TRUE(eventually([] { return engineHealth().value("state", "") == "starting"; }, 20s));

  auto installing = httpRequest("POST", 8767, "/install", appOrigin);
  EXPECT_EQ(installing.status, 202);
  // With both files present the install may already have ended when the reply is taken.
  std::string replied = nlohmann::json::parse(installing.body).value("state", "");
  EXPECT_TRUE(replied == "downloading" || replied == "starting") << replied;
  ASSERT_EQ(generation.get().status, 200);

  expectInstalledThenUnloaded();
}

TEST_F(HeldChild, AnInstallBesideAReadyChildLeavesItToTheIdleRule) {
  ASSERT_NO_FATAL_FAILURE(startWithShortIdleSpan(0));
  ASSERT_EQ(generateInBackground().get().status, 200);

  EXPECT_EQ(httpRequest("POST", 8767, "/install", appOrigin).status, 202);

  expectInstalledThenUnloaded();
}

TEST_F(HeldChild, AFailedInstallBesideAReadyChildShowsItsErrorAndStillUnloadsIt) {
  ASSERT_NO_FATAL_FAILURE(startWithShortIdleSpan(0));
  ASSERT_EQ(generateInBackground().get().status, 200);
  std::filesystem::remove(tmp.file("data/") + modelFile);  // the install must fetch it again, and cannot

  EXPECT_EQ(httpRequest("POST", 8767, "/install", appOrigin).status, 202);
  ASSERT_TRUE(eventually([] { return engineHealth().value("state", "") == "error"; }, 20s));
  EXPECT_EQ(engineHealth().value("error", "").rfind("MODELO Qwen2.5 1.5B: ", 0), 0u) << engineHealth().dump();

  expectUnloadedAfterTheSpan(childPid(), "error");
}

}  // namespace
}  // namespace ombrix::testing
