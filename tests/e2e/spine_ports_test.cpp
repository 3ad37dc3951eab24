// The real engine binary: claiming the address, handing over, shutting down.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "common/json.h"
#include "common/version.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace ombrix {
namespace {

using namespace std::chrono_literals;
using testing::EngineProcess;
using testing::httpRequest;
using testing::TempDir;

const std::vector<std::pair<std::string, std::string>> kOwnOrigin = {{"Origin", "http://127.0.0.1:8767"}};

// Gives each test a data folder of its own and a free port 8767. Tests call env() for a fresh map,
// so one that changes an entry affects only the processes it starts with that copy.
class Spine : public ::testing::Test {
 protected:
  void SetUp() override { testing::waitPortFree(8767); }
  std::map<std::string, std::string> env() {
    // Installs are pointed at a closed port so a first run fails fast and offline.
    return {{"OMBRIX_AI_DIR", dir.path()},
            {"OMBRIX_AI_LLAMA_URL", "http://127.0.0.1:9/llama.tar.gz"},
            {"OMBRIX_AI_MODEL_URL", "http://127.0.0.1:9/model.gguf"},
            {"OMBRIX_AI_RETRY_PAUSE_MS", "0"}};
  }
  // As a fixture member it is destroyed after the test body returns, so it outlasts the engine
  // processes declared inside the body.
  TempDir dir;
};

TEST_F(Spine, ServesHealthAndStopsOnStopSwitch) {
  EngineProcess engine({"--background"}, env());
  ASSERT_TRUE(engine.waitHealthy());
  auto health = httpRequest("GET", 8767, "/health?x=1");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.headers["content-type"], "application/json; charset=utf-8");
  EXPECT_EQ(health.body.back(), '\n');
  // The path is compared in its JSON form, quotes included, so characters that JSON escapes, such
  // as backslashes, still match.
  EXPECT_NE(health.body.find("\"dir\":" + json::writeJson(dir.path())), std::string::npos);  // escaped
  EXPECT_NE(health.body.find("\"version\":\"" + std::string(engineVersion) + "\""), std::string::npos);

  // A second start in the background ends at once and changes nothing.
  EngineProcess second({"-b"}, env());
  EXPECT_EQ(second.waitExit(5s), 0);
  EXPECT_TRUE(engine.running());

  // The stopper's own exit is checked first, then the engine's: both must end with code 0, each
  // within its own limit.
  EngineProcess stopper({"--stop"}, env());
  EXPECT_EQ(stopper.waitExit(6s), 0);
  EXPECT_EQ(engine.waitExit(5s), 0);
  // Read only after the engine has exited, so that the closing line has had its chance to be
  // written.
  std::string log = testing::readFile(dir.file("engine.log"));
  EXPECT_NE(log.find(std::string("OMBRIX AI ENGINE ") + engineVersion + " en marcha · IA local, nada sale de este PC"),
            std::string::npos);
  EXPECT_NE(log.find("Apagando…"), std::string::npos);
}

// Started from a terminal on a machine where no browser opens: the address is on
// standard output from the start, and the log says to open it by hand.
TEST_F(Spine, TheTerminalShowsThePanelsAddressAndABrowserThatCannotOpenIsNoted) {
#ifdef _WIN32
  GTEST_SKIP() << "the opener is the system's rundll32, which a test cannot take away";
#else
  struct Case {
    const char* what;
    const char* opener;  // the xdg-open on PATH, or none
  } cases[] = {
      {"no opener", nullptr},
      {"an opener that finds no browser", "#!/bin/sh\nexit 3\n"},
  };
  // Every case runs a whole engine on the same port, which is why each turn ends by quitting it
  // and waiting for the port.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir bin;
    if (c.opener) {
      testing::writeFile(bin.file("xdg-open"), c.opener);
      // Without the execute permission the script could not be run, and the second case would only
      // repeat the first.
      std::filesystem::permissions(bin.file("xdg-open"), std::filesystem::perms::owner_all);
    }
    auto e = env();
    // PATH is replaced rather than extended, so an xdg-open installed on the machine is not found.
    // The script still runs because it names /bin/sh by its full path.
    e["PATH"] = bin.path();
    EngineProcess engine({}, e);
    ASSERT_TRUE(engine.waitHealthy());
    // Polled, since the engine may answer /health before the failed opener has been noted.
    EXPECT_TRUE(testing::eventually([&] {
      return engine.output().find("  ! No se pudo abrir el navegador") != std::string::npos;
    })) << engine.output();
    std::string out = engine.output();
    EXPECT_NE(out.find("\n  Panel: http://127.0.0.1:8767/\n"), std::string::npos) << out;
    EXPECT_NE(out.find("abre http://127.0.0.1:8767/ a mano"), std::string::npos) << out;
    EXPECT_TRUE(engine.running());  // the opener's failure is harmless
    httpRequest("POST", 8767, "/quit", kOwnOrigin);
    EXPECT_EQ(engine.waitExit(5s), 0);
    testing::waitPortFree(8767);
  }
#endif
}

TEST_F(Spine, TwoQuitRequestsShutDownOnce) {
  EngineProcess engine({"-b"}, env());
  ASSERT_TRUE(engine.waitHealthy());
  auto first = httpRequest("POST", 8767, "/quit", kOwnOrigin);
  // Sent straight after the first, while the engine still answers; a repeated quit gets the same
  // body as the first.
  auto second = httpRequest("POST", 8767, "/quit", kOwnOrigin);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, "{\"state\":\"off\"}\n");
  EXPECT_EQ(second.body, "{\"state\":\"off\"}\n");
  EXPECT_EQ(engine.waitExit(5s), 0);
  std::string out = engine.output();
  size_t at = out.find("  Apagando…\n");
  ASSERT_NE(at, std::string::npos) << out;
  // The match at `at` begins with two spaces, so at + 3 is just past the capital A. The search
  // therefore skips the first notice and finds only a second one.
  EXPECT_EQ(out.find("Apagando", at + 3), std::string::npos) << out;
}

TEST_F(Spine, QuitFromAForeignPageIsRefused) {
  EngineProcess engine({"-b"}, env());
  ASSERT_TRUE(engine.waitHealthy());
  auto refused = httpRequest("POST", 8767, "/quit", {{"Origin", "https://evil.example"}});
  EXPECT_EQ(refused.status, 403);
  // Leaves time for a shutdown to show itself, had the refused request started one; checking at
  // once could pass too early.
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(engine.running());
  httpRequest("POST", 8767, "/quit", kOwnOrigin);
  EXPECT_EQ(engine.waitExit(5s), 0);
}

// An engine whose every connection is busy turns a newcomer away unanswered, and the
// setup program counts on --stop to end it. A stand-in on the engine's address closes
// the first connections it takes at once; the quit request is sent again until it is
// answered.
TEST_F(Spine, StopSendsTheQuitRequestAgainWhenTurnedAwayUnanswered) {
  // Listening begins before the thread and the stopper start, so the stopper's first connection
  // already finds the port open.
  std::intptr_t listener = platform::listenOn("127.0.0.1", 8767);
  ASSERT_GE(listener, 0);
  constexpr int turnedAway = 2;
  std::string heard;
  std::thread standIn([&] {
    // With turnedAway at 2, the connections taken at counts 0 and 1 are closed unanswered. The
    // third is answered and raises the count to 3, which ends the loop. A failed accept is not
    // counted.
    for (int taken = 0; taken <= turnedAway;) {
      // The time limit lets the thread finish, and the join below return, even if the stopper
      // stops connecting.
      if (platform::waitReadable(listener, 10s) <= 0) return;
      std::intptr_t sock = platform::acceptConnection(listener);
      if (sock < 0) continue;
      platform::prepareConnection(sock);
      if (taken++ < turnedAway) {
        platform::socketClose(sock);
        continue;
      }
      char buf[4096];
      // A request may arrive in several pieces, so reading goes on until the blank line that ends
      // the headers, a closed connection or five quiet seconds.
      while (heard.find("\r\n\r\n") == std::string::npos && platform::waitReadable(sock, 5s) > 0) {
        long got = platform::socketRead(sock, buf, sizeof buf);
        if (got <= 0) break;
        heard.append(buf, static_cast<size_t>(got));
      }
      // Content-Length 16 is the 15 characters of the JSON object plus its newline.
      std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 16\r\nConnection: close\r\n\r\n{\"state\":\"off\"}\n";
      (void)testing::sendAll(sock, reply);
      platform::socketClose(sock);
    }
  });
  EngineProcess stopper({"--stop", "-b"}, env());
  EXPECT_EQ(stopper.waitExit(6s), 0);
  // The thread writes `heard` without a lock and uses the listener, so it must have ended before
  // the one is read and the other closed.
  standIn.join();
  platform::socketClose(listener);
  EXPECT_TRUE(heard.starts_with("POST /quit HTTP/1.1\r\n")) << heard;
  EXPECT_NE(heard.find("Origin: http://127.0.0.1:8767\r\n"), std::string::npos) << heard;
}

TEST_F(Spine, StopWithNothingRunningLeavesNoTrace) {
  // Only a name inside the temporary folder: nothing here creates it, so if it exists afterwards
  // the stopper made it.
  std::string folder = dir.file("never-made");
  auto e = env();
  e["OMBRIX_AI_DIR"] = folder;
  EngineProcess stopper({"--stop", "-b"}, e);
  EXPECT_EQ(stopper.waitExit(5s), 0);
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_EQ(stopper.output(), "");
}

TEST_F(Spine, SwitchesAreComparedWholeAndCaseSensitively) {
  EngineProcess engine({"--STOP", "--stop=1", "/stop", "-b"}, env());
  ASSERT_TRUE(engine.waitHealthy());  // none of them is the stop switch
  httpRequest("POST", 8767, "/quit", kOwnOrigin);
  EXPECT_EQ(engine.waitExit(5s), 0);
}

TEST_F(Spine, InstalledStartLineNamesThreadsAndIdleMinutes) {
  // Placeholder contents are enough here: the test expects the engine to report itself installed
  // and idle, and asks for no generation.
  testing::writeFile(dir.file("llama/bin/llama-server"), "x");
  testing::writeFile(dir.file("qwen2.5-1.5b-instruct-q4_k_m.gguf"), "model");
  auto e = env();
  // 150 seconds is two and a half minutes, and the line expected below says 2, so the part minute
  // is dropped.
  e["OMBRIX_AI_IDLE_SECONDS"] = "150";
  EngineProcess engine({"-b"}, e);
  ASSERT_TRUE(engine.waitHealthy());
  // The thread count can differ between machines, so any digit from 2 to 6 is accepted.
  EXPECT_TRUE(std::regex_search(
      engine.output(), std::regex("  IA instalada · [2-6] núcleos a prioridad baja, se libera tras 2 min sin uso\n")))
      << engine.output();
  EXPECT_NE(httpRequest("GET", 8767, "/health").body.find("\"state\":\"idle\""), std::string::npos);
  httpRequest("POST", 8767, "/quit", kOwnOrigin);
  EXPECT_EQ(engine.waitExit(5s), 0);
}

}  // namespace
}  // namespace ombrix
