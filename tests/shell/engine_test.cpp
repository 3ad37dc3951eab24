#include "shell/engine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "common/version.h"
#include "shell/activity_log.h"
#include "shell/config.h"
#include "support/test_support.h"
#include "support/test_system.h"

namespace ombrix {
namespace {

using testing::TempDir;
using testing::setEnvironment;
using testing::writeFile;

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setEnvironment("OMBRIX_AI_LLAMA_BIN", std::nullopt);
    setEnvironment("OMBRIX_AI_IDLE_SECONDS", std::nullopt);
    setEnvironment("OMBRIX_AI_DIR", dir.path());
    clearActivityForTests();
  }
  TempDir dir;
};

TEST_F(EngineTest, FreshDataFolderGivesMissingAndTheTwelveKeysInOrder) {
  auto e = newEngine();
  EXPECT_EQ(e->state, "missing");
  std::string snapshot = json::writeJson(e->status());
  std::string expected = "{\"activity\":null,\"dir\":" + json::writeJson(dir.path()) +
                         ",\"error\":\"\",\"idleMinutes\":5,\"loaded\":false,"
                         "\"model\":\"Qwen2.5 1.5B Instruct · Q4_K_M\",\"modelBytes\":0,"
                         "\"name\":\"OMBRIX AI ENGINE\",\"progress\":{\"file\":\"\",\"loaded\":0,\"total\":0},"
                         "\"state\":\"missing\",\"threads\":" +
                         std::to_string(e->threads) + ",\"version\":\"" + engineVersion + "\"}";
  EXPECT_EQ(snapshot, expected);

  logf("  > Cargando el modelo en memoria...");
  EXPECT_NE(json::writeJson(e->status()).find("\"activity\":[{\"t\":\""), std::string::npos);
}

TEST_F(EngineTest, DataFolderIsCreatedWithItsParents) {
  std::string nested = dir.file("a/b/c");
  setEnvironment("OMBRIX_AI_DIR", nested);
  auto e = newEngine();
  EXPECT_EQ(e->dir, nested);
  EXPECT_TRUE(std::filesystem::is_directory(nested));
}

TEST_F(EngineTest, FindsTheServerDepthFirstInByteOrder) {
  auto e = newEngine();
  EXPECT_EQ(e->findLlama(), "");
  writeFile(dir.file("llama/0/LLAMA-SERVER.EXE"), "x");
#ifdef _WIN32
  // Windows names ignore case: the upper-case name is the server.
  EXPECT_EQ(e->findLlama(), dir.file("llama/0/LLAMA-SERVER.EXE"));
  std::filesystem::remove_all(dir.file("llama/0"));
#else
  // Linux names are case-sensitive: an upper-case name is some other file here.
  EXPECT_EQ(e->findLlama(), "");
#endif
  // A folder with the server's name is passed over; "b" is searched before "c".
  std::filesystem::create_directories(dir.file("llama/a/llama-server.exe"));
  writeFile(dir.file("llama/b/deep/llama-server.exe"), "x");
  writeFile(dir.file("llama/c/llama-server"), "x");
  EXPECT_EQ(e->findLlama(), dir.file("llama/b/deep/llama-server.exe"));
  // Both names in one folder: "llama-server" sorts first.
  writeFile(dir.file("llama/b/deep/llama-server"), "x");
  EXPECT_EQ(e->findLlama(), dir.file("llama/b/deep/llama-server"));
  // A sub-folder's contents come before its later siblings.
  writeFile(dir.file("llama/a/z/llama-server.exe"), "x");
  EXPECT_EQ(e->findLlama(), dir.file("llama/a/z/llama-server.exe"));
}

TEST_F(EngineTest, LinksToFoldersAreNotSearched) {
  if (!testing::symlinksAllowed()) GTEST_SKIP() << "this system lets the tests make no symbolic links";
  auto e = newEngine();
  writeFile(dir.file("elsewhere/llama-server"), "x");
  std::filesystem::create_directories(dir.file("llama"));
  std::filesystem::create_directory_symlink(dir.file("elsewhere"), dir.file("llama/a"));
  EXPECT_EQ(e->findLlama(), "");
  writeFile(dir.file("llama/b/llama-server"), "x");
  EXPECT_EQ(e->findLlama(), dir.file("llama/b/llama-server"));
}

TEST_F(EngineTest, LlamaBinSettingIsUsedUnchecked) {
  setEnvironment("OMBRIX_AI_LLAMA_BIN", "/nowhere/llama-server");
  auto e = newEngine();
  EXPECT_EQ(e->findLlama(), "/nowhere/llama-server");
  EXPECT_EQ(e->state, "missing");  // the model is still absent
  writeFile(e->modelPath(), "gguf");
  std::lock_guard lock(e->mu);
  e->refresh();
  EXPECT_EQ(e->state, "idle");
  EXPECT_EQ(e->llamaBin, "/nowhere/llama-server");
}

TEST_F(EngineTest, RefreshFollowsTheStateTable) {
  auto e = newEngine();
  struct Case {
    const char* before;
    bool installed;
    const char* after;
    const char* errAfter;
  };
  const Case cases[] = {
      {"", true, "idle", ""},          {"idle", false, "missing", "old"},
      {"missing", true, "idle", ""},   {"error", true, "idle", ""},
      {"error", false, "error", "old"}, {"downloading", true, "downloading", "old"},
      {"starting", false, "starting", "old"}, {"ready", true, "ready", "old"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(e->modelPath());
    if (c.installed) {
      writeFile(e->modelPath(), "m");
      writeFile(dir.file("llama/llama-server"), "x");
    }
    std::lock_guard lock(e->mu);
    e->state = c.before;
    e->err = "old";
    e->refresh();
    EXPECT_EQ(e->state, c.after) << "from '" << c.before << "'";
    EXPECT_EQ(e->err, c.errAfter) << "from '" << c.before << "'";
  }
}

TEST_F(EngineTest, SnapshotReportsModelSizeAndLatestProgress) {
  auto e = newEngine();
  writeFile(e->modelPath(), std::string(1234, 'm'));
  e->setProg("MODELO Qwen2.5 1.5B", 10, 20);
  auto snapshot = json::writeJson(e->status());
  EXPECT_NE(snapshot.find("\"modelBytes\":1234"), std::string::npos);
  // Anything of the model's name counts as the model; only a regular file has a size.
  std::filesystem::remove(e->modelPath());
  std::filesystem::create_directories(e->modelPath());
  writeFile(dir.file("llama/llama-server"), "x");
  snapshot = json::writeJson(e->status());
  EXPECT_NE(snapshot.find("\"modelBytes\":0,"), std::string::npos);
  EXPECT_NE(snapshot.find("\"state\":\"idle\""), std::string::npos);
  EXPECT_NE(snapshot.find("\"progress\":{\"file\":\"MODELO Qwen2.5 1.5B\",\"loaded\":10,\"total\":20}"),
            std::string::npos);
}

// Snapshots look at the files before taking mu. One that looked before an install put
// the files in place must not turn the install's "idle" back into "missing" afterwards.
TEST_F(EngineTest, SnapshotsRacingARefreshNeverUndoIt) {
  auto e = newEngine();
  std::atomic<bool> done{false};
  std::vector<std::thread> pollers;
  for (int i = 0; i < 2; ++i) {
    pollers.emplace_back([&] {
      while (!done) e->status();
    });
  }
  int reverted = 0;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (std::chrono::steady_clock::now() < end && reverted == 0) {
    std::filesystem::remove(e->modelPath());
    {
      std::lock_guard lock(e->mu);
      e->refresh();
    }
    writeFile(e->modelPath(), "m");
    writeFile(dir.file("llama/llama-server"), "x");
    {
      std::lock_guard lock(e->mu);
      e->refresh();
      ASSERT_EQ(e->state, "idle");
    }
    for (int look = 0; look < 5; ++look) {
      std::this_thread::yield();
      std::lock_guard lock(e->mu);
      if (e->state != "idle") ++reverted;
    }
  }
  done = true;
  for (auto& t : pollers) t.join();
  EXPECT_EQ(reverted, 0);
}

TEST(IdleSeconds, OnlyPositiveBaseTenIntegersCount) {
  using namespace std::chrono_literals;
  struct Case {
    const char* value;
    std::chrono::nanoseconds span;
  };
  const Case cases[] = {{"90", 90s},  {"+90", 90s}, {"1", 1s},    {"0", 300s},  {"-5", 300s},
                        {"1.5", 300s}, {"abc", 300s}, {" 90", 300s}, {"90 ", 300s}, {"", 300s},
                        {"+-5", 300s}, {"99999999999999999999", 300s}};
  for (const auto& c : cases) EXPECT_EQ(config::parseIdleSeconds(c.value), c.span) << c.value;
  // A span too long for 64-bit nanoseconds is capped rather than wrapping negative.
  EXPECT_GT(config::parseIdleSeconds("9223372036854775807"), 0ns);
}

TEST_F(EngineTest, IdleMinutesInTheSnapshot) {
  setEnvironment("OMBRIX_AI_IDLE_SECONDS", "90");
  auto e = newEngine();
  EXPECT_NE(json::writeJson(e->status()).find("\"idleMinutes\":1.5"), std::string::npos);
}

TEST(Threads, HalfTheProcessorsBetweenTwoAndSix) {
  const std::pair<int, int> cases[] = {{1, 2}, {2, 2}, {5, 2}, {6, 3}, {8, 4}, {11, 5}, {12, 6}, {16, 6}, {64, 6}};
  for (auto [processors, threads] : cases) EXPECT_EQ(threadsFor(processors), threads) << processors;
}

}  // namespace
}  // namespace ombrix
