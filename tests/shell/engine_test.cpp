#include "shell/engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/version.h"
#include "shell/activity_log.h"
#include "shell/config.h"
#include "supervisor/llama_server.h"
#include "support/test_support.h"
#include "support/test_system.h"

namespace ombrix {
namespace {

using testing::setEnvironment;
using testing::TempDir;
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

TEST_F(EngineTest, FreshDataFolderGivesMissingAndEveryKeyInOrder) {
  auto e = newEngine();
  EXPECT_EQ(e->refresh().state, EngineState::missing);
  std::string snapshot = json::writeJson(e->status());
  std::string expected = "{\"activity\":null,\"dir\":" + json::writeJson(dir.path()) +
                         ",\"error\":\"\",\"generating\":false,\"generatingSeconds\":0,\"idleMinutes\":5,"
                         "\"lastAnswerSeconds\":0,\"loaded\":false,"
                         "\"model\":\"Qwen2.5 1.5B Instruct · Q4_K_M\",\"modelBytes\":0,"
                         "\"name\":\"OMBRIX AI ENGINE\",\"progress\":{\"file\":\"\",\"loaded\":0,\"total\":0},"
                         "\"state\":\"missing\",\"threads\":" +
                         std::to_string(e->threads) + ",\"version\":\"" + engineVersion + "\"}";
  EXPECT_EQ(snapshot, expected);

  logf("  > Cargando el modelo en memoria…");
  EXPECT_NE(json::writeJson(e->status()).find("\"activity\":[{\"t\":\""), std::string::npos);
}

// The product's record puts its child on 127.0.0.1:8768, and every address and text
// that names the child's port says so.
TEST_F(EngineTest, TheProductsChildListensOn8768) {
  auto e = newEngine();
  EXPECT_EQ(e->childPort, 8768);
  std::vector<std::string> args = llamaArgs(e->modelPath(), e->threads, e->childPort);
  ASSERT_EQ(args.size(), 12u);
  EXPECT_EQ(std::vector<std::string>(args.end() - 4, args.end()),
            (std::vector<std::string>{"--host", "127.0.0.1", "--port", "8768"}));
  EXPECT_EQ(llamaHealthURL(e->childPort), "http://127.0.0.1:8768/health");
  EXPECT_EQ(llamaCompletionURL(e->childPort), "http://127.0.0.1:8768/completion");
  EXPECT_EQ(llamaPortTaken(e->childPort),
            "el puerto 8768 está ocupado por otro programa; ciérralo y vuelve a intentarlo");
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
  EXPECT_EQ(e->refresh().state, EngineState::missing);  // the model is still absent
  writeFile(e->modelPath(), "gguf");
  StateSeen seen = e->refresh();
  EXPECT_EQ(seen.state, EngineState::idle);
  EXPECT_EQ(seen.files.llamaBin, "/nowhere/llama-server");
}

TEST(ComposeState, FollowsTheTableRowByRow) {
  using I = InstallPhase;
  using C = ChildPhase;
  struct Case {
    I install;
    C child;
    bool installed;
    const char* state;
  };
  const Case cases[] = {
      {I::running, C::none, true, "downloading"},
      {I::running, C::starting, false, "downloading"},
      {I::running, C::ready, true, "downloading"},
      {I::failed, C::none, false, "error"},
      {I::failed, C::ready, false, "error"},
      {I::failed, C::starting, false, "error"},
      {I::failed, C::none, true, "idle"},
      {I::failed, C::ready, true, "ready"},
      {I::none, C::starting, true, "starting"},
      {I::none, C::starting, false, "starting"},
      {I::none, C::ready, true, "ready"},
      {I::none, C::ready, false, "ready"},
      {I::none, C::none, true, "idle"},
      {I::none, C::none, false, "missing"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stateName(composeState(c.install, c.child, c.installed)), c.state)
        << static_cast<int>(c.install) << " " << static_cast<int>(c.child) << " " << c.installed;
  }
}

TEST_F(EngineTest, RefreshForgetsOnlyAFailureThatTheFilesMakeMoot) {
  auto e = newEngine();
  struct Case {
    InstallPhase install;
    bool installed;
    const char* state;
    const char* err;
  };
  const Case cases[] = {
      {InstallPhase::none, true, "idle", ""},           {InstallPhase::none, false, "missing", ""},
      {InstallPhase::failed, true, "idle", ""},         {InstallPhase::failed, false, "error", "old"},
      {InstallPhase::running, true, "downloading", ""}, {InstallPhase::running, false, "downloading", ""},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir.file("llama"));
    std::filesystem::remove(e->modelPath());
    if (c.installed) {
      writeFile(e->modelPath(), "m");
      writeFile(dir.file("llama/llama-server"), "x");
    }
    if (e->installer.facts().phase == InstallPhase::running) e->installer.succeed();
    if (c.install != InstallPhase::none) {
      ASSERT_TRUE(e->installer.begin());
    }
    if (c.install == InstallPhase::failed) e->installer.fail("old");

    StateSeen seen = e->refresh();
    EXPECT_EQ(stateName(seen.state), c.state) << static_cast<int>(c.install) << " " << c.installed;
    EXPECT_EQ(seen.install.err, c.err) << static_cast<int>(c.install) << " " << c.installed;
  }
  // A forgotten failure stays forgotten when the files go again.
  ASSERT_EQ(e->installer.facts().phase, InstallPhase::running);
  e->installer.fail("old");
  writeFile(e->modelPath(), "m");
  writeFile(dir.file("llama/llama-server"), "x");
  EXPECT_EQ(e->refresh().state, EngineState::idle);
  std::filesystem::remove(e->modelPath());
  EXPECT_EQ(e->refresh().state, EngineState::missing);
}

// A finished download leaves its record beside the model; a model of another size than
// recorded (cut, swapped) is no model, and an empty one never is. One without a record,
// from an older version or put there by hand, counts as before.
TEST_F(EngineTest, TheModelCountsWhenItsSizeMatchesItsRecord) {
  auto e = newEngine();
  writeFile(dir.file("llama/llama-server"), "x");
  struct Case {
    const char* what;
    std::string model;
    std::string record;  // "" for none
    const char* state;
  } cases[] = {
      {"size as recorded", "gguf", "url=u\netag=\nmodified=\ntotal=4\nsha256=\n", "idle"},
      {"cut short", "gg", "url=u\netag=\nmodified=\ntotal=4\nsha256=\n", "missing"},
      {"grown", "gguf-and-more", "url=u\netag=\nmodified=\ntotal=4\n", "missing"},
      {"no record", "gguf", "", "idle"},
      {"record without a size", "gguf", "url=u\ntotal=-1\n", "idle"},
      {"empty, no record", "", "", "missing"},
      {"empty, recorded empty", "", "url=u\ntotal=0\n", "missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(e->modelPath(), c.model);
    std::filesystem::remove(e->modelPath() + ".origin");
    if (!c.record.empty()) writeFile(e->modelPath() + ".origin", c.record);

    StateSeen seen = e->refresh();

    EXPECT_EQ(stateName(seen.state), std::string(c.state));
    EXPECT_EQ(seen.files.modelBytes, static_cast<std::int64_t>(c.model.size()));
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

// Snapshots look at the files without holding a lock. One that looked before an install
// put the files in place must not show the install's end with the files from before.
TEST_F(EngineTest, ASnapshotNeverShowsAnEndedInstallWithTheFilesFromBeforeIt) {
  auto e = newEngine();
  ASSERT_TRUE(e->installer.begin());
  std::atomic<bool> done{false};
  std::atomic<int> mixed{0};
  std::vector<std::thread> pollers;
  // Stops and joins the pollers however the test ends, so a failed step never leaves a
  // joinable thread behind.
  struct StopPollers {
    std::atomic<bool>& done;
    std::vector<std::thread>& pollers;
    ~StopPollers() {
      done = true;
      for (auto& t : pollers) {
        if (t.joinable()) t.join();
      }
    }
  } stopPollers{done, pollers};
  for (int i = 0; i < 2; ++i) {
    pollers.emplace_back([&] {
      while (!done) {
        // Once the installs have ended the files are always there.
        if (e->refresh().state == EngineState::missing) ++mixed;
      }
    });
  }
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (std::chrono::steady_clock::now() < end && mixed == 0) {
    // Windows may refuse a removal while a poller looks at the file; the next round retries.
    std::error_code ec;
    std::filesystem::remove(e->modelPath(), ec);
    std::filesystem::remove_all(dir.file("llama"), ec);
    writeFile(e->modelPath(), "m");
    writeFile(dir.file("llama/llama-server"), "x");
    e->installer.succeed();
    for (int look = 0; look < 5; ++look) {
      std::this_thread::yield();
      if (e->refresh().state != EngineState::idle) ++mixed;
    }
    ASSERT_TRUE(e->installer.begin());
  }
  done = true;
  for (auto& t : pollers) t.join();
  EXPECT_EQ(mixed, 0);
}

TEST_F(EngineTest, IdleMinutesInTheSnapshot) {
  setEnvironment("OMBRIX_AI_IDLE_SECONDS", "90");
  auto e = newEngine();
  EXPECT_NE(json::writeJson(e->status()).find("\"idleMinutes\":1.5"), std::string::npos);
}

// The panel shows "Generando… 3 s" while a reply is being written and "Última respuesta:
// 2,4 s" after it; a failed generation leaves the last answer's time as it was.
TEST_F(EngineTest, TheSnapshotTellsTheRunningGenerationAndTheLastAnswersTime) {
  auto e = newEngine();
  auto member = [&](const std::string& name) {
    std::string snapshot = json::writeJson(e->status());
    size_t at = snapshot.find("\"" + name + "\":");
    return at == std::string::npos ? "absent" : snapshot.substr(at, snapshot.find(',', at) - at);
  };
  auto start = GenerationTimes::Clock::now() - std::chrono::milliseconds(2400);
  e->generations.begin(start);
  EXPECT_EQ(member("generating"), "\"generating\":true");
  EXPECT_NE(member("generatingSeconds"), "\"generatingSeconds\":0");
  e->generations.end(start + std::chrono::milliseconds(2460), true);
  EXPECT_EQ(member("generating"), "\"generating\":false");
  EXPECT_EQ(member("generatingSeconds"), "\"generatingSeconds\":0");
  EXPECT_EQ(member("lastAnswerSeconds"), "\"lastAnswerSeconds\":2.4");

  e->generations.begin(start);
  e->generations.end(start + std::chrono::seconds(9), false);
  EXPECT_EQ(member("lastAnswerSeconds"), "\"lastAnswerSeconds\":2.4");
}

TEST(Threads, HalfTheProcessorsBetweenTwoAndSix) {
  const std::pair<int, int> cases[] = {{1, 2}, {2, 2}, {5, 2}, {6, 3}, {8, 4}, {11, 5}, {12, 6}, {16, 6}, {64, 6}};
  for (auto [processors, threads] : cases) EXPECT_EQ(threadsFor(processors), threads) << processors;
}

}  // namespace
}  // namespace ombrix
