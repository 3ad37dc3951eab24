// start, stop and the waiter with the fake llama-server answering on the record's child
// port, a free one of each test's own, so these run beside each other.
#include <cerrno>
#include <filesystem>
#include <future>

#include "common/json.h"
#include "supervisor/child_fixture.h"
#include "supervisor/lifecycle.h"
#include "supervisor/llama_server.h"
#include "supervisor/readiness.h"
#include "support/test_system.h"

namespace ombrix::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class LifecycleLaunchTest : public ChildTest {
 protected:
  void SetUp() override {
    ChildTest::SetUp();
    waitPortFree(port);
    setEnv("OMBRIX_AI_LOAD_SECONDS", "10");  // a regression fails here instead of waiting 120 s
  }

  static std::string loaded(engine& e) {
    auto snapshot = std::get<json::Map>(e.status().v);
    return json::writeJson(snapshot["loaded"]);
  }

  static bool quietlyGone(long pid) {
    return eventually([&] { return reaped(pid); }, 3s);
  }
};

TEST_F(LifecycleLaunchTest, SlowChildIsStartingThenReadyAndASecondStartLaunchesNothing) {
  setEnv("FAKE_LLAMA_HEALTH_DELAY_MS", "800");
  setEnv("FAKE_LLAMA_INFO", tmp.file("info"));
  // A proxy that refuses everything: loopback calls must not go through it.
  for (const char* proxy : {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"}) setEnv(proxy, "http://127.0.0.1:9");
  setEnv("NO_PROXY", std::nullopt);
  setEnv("no_proxy", std::nullopt);
  engine& e = makeEngine("data with blanks");
  auto began = Clock::now();

  auto pending = std::async(std::launch::async, [&] { return startHoldingGenLock(e); });
  ASSERT_TRUE(eventually([&] { return stateOf(e) == "starting"; }, 2s));
  EXPECT_EQ(loaded(e), "true");
  Status st = pending.get();

  ASSERT_TRUE(st.succeeded()) << st.text();
  EXPECT_GE(Clock::now() - began, 800ms);
  EXPECT_EQ(stateOf(e), "ready");
  ChildInfo info = readChildInfo(tmp.file("info"));
  std::vector<std::string> expected = {"-m",     tmp.file("data with blanks/qwen2.5-1.5b-instruct-q4_k_m.gguf"),
                                       "-c",     "2048",
                                       "-t",     std::to_string(e.threads),
                                       "-np",    "1",
                                       "--host", "127.0.0.1",
                                       "--port", std::to_string(port)};
  EXPECT_EQ(info.args, expected);
  long pid = childPid(e);

  EXPECT_TRUE(startHoldingGenLock(e).succeeded());
  EXPECT_EQ(childPid(e), pid);
  ASSERT_EQ(recent().size(), 1u);
  EXPECT_EQ(recent()[0].Msg, loadingLine);

  stop(e);
  EXPECT_EQ(stateOf(e), "idle");
  EXPECT_EQ(loaded(e), "false");
  EXPECT_TRUE(logged(askedUnloadLine));
  EXPECT_TRUE(quietlyGone(pid));
}

// The install and the child are separate machines: the install's state shows while it
// runs, and the child's again once it has ended.
TEST_F(LifecycleLaunchTest, InstallStartedWhileLoadingShowsWhileItRunsAndTheChildAfterwards) {
  setEnv("FAKE_LLAMA_HEALTH_DELAY_MS", "600");
  engine& e = makeEngine("data");
  auto pending = std::async(std::launch::async, [&] { return startHoldingGenLock(e); });
  ASSERT_TRUE(eventually([&] { return stateOf(e) == "starting"; }, 10s));
  ASSERT_TRUE(e.installer.begin());  // what POST /install does meanwhile
  EXPECT_TRUE(pending.get().succeeded());
  EXPECT_EQ(stateOf(e), "downloading");
  EXPECT_EQ(loaded(e), "true");

  e.installer.succeed();
  EXPECT_EQ(stateOf(e), "ready");
  EXPECT_EQ(loaded(e), "true");

  ASSERT_TRUE(e.installer.begin());
  stop(e);
  EXPECT_EQ(stateOf(e), "downloading");
  EXPECT_EQ(loaded(e), "false");
}

TEST_F(LifecycleLaunchTest, ChildThatNeverAnswersIsKilledAtTheLoadLimit) {
  setEnv("OMBRIX_AI_LOAD_SECONDS", "1");
  for (const char* control : {"FAKE_LLAMA_NEVER_READY", "FAKE_LLAMA_HEALTH_HANG"}) {
    clearActivityForTests();
    EnvOverride behaviour(control, "1");
    engine& e = makeEngine(control);
    auto began = Clock::now();
    long pid = -1;
    auto watcher = std::async(std::launch::async, [&] { eventually([&] { return (pid = childPid(e)) > 0; }, 2s); });

    Status st = startHoldingGenLock(e);

    auto took = Clock::now() - began;
    watcher.get();
    ASSERT_TRUE(st.failed()) << control;
    EXPECT_EQ(st.text(), "el modelo tarda demasiado en cargar");
    EXPECT_GE(took, 1s);
    EXPECT_LT(took, 2500ms) << control;  // a hanging probe is not waited for
    EXPECT_FALSE(hasChild(e));
    EXPECT_EQ(stateOf(e), "idle");
    EXPECT_TRUE(logged(askedUnloadLine));
    EXPECT_TRUE(logged("ERROR: el modelo tarda demasiado en cargar")) << control;
    EXPECT_TRUE(quietlyGone(pid)) << control;
    waitPortFree(port);
  }
}

TEST_F(LifecycleLaunchTest, ChildRemovedWhileLoadingFailsTheStart) {
  setEnv("FAKE_LLAMA_NEVER_READY", "1");
  setEnv("FAKE_LLAMA_INFO", tmp.file("info"));
  const std::string probes = tmp.file("health.log");
  setEnv("FAKE_LLAMA_HEALTH_LOG", probes);
  struct Case {
    const char* how;
    bool unload;            // else the child ends by itself
    const char* exitAfter;  // ms
  };
  const Case cases[] = {
      {"unload", true, nullptr},
      {"ends by itself", false, "400"},
      {"ends at once", false, "0"},  // a model the server cannot load
  };
  for (const Case& c : cases) {
    clearActivityForTests();
    std::filesystem::remove(probes);
    EnvOverride exitAfter("FAKE_LLAMA_EXIT_AFTER_MS",
                          c.exitAfter ? std::optional<std::string>(c.exitAfter) : std::nullopt);
    engine& e = makeEngine(c.how);
    long pid = -1;
    auto other = std::async(std::launch::async, [&] {
      eventually([&] { return (pid = childPid(e)) > 0; }, 2s);
      if (c.unload) {
        // Unloaded while the start waits for the model: the child has answered a readiness
        // probe "not yet".
        EXPECT_TRUE(eventually([&] { return fileExists(probes) && readFile(probes).rfind("503\n", 0) == 0; }));
        stop(e);  // what POST /unload does
      }
    });

    Status st = startHoldingGenLock(e);

    other.get();
    if (pid <= 0) pid = std::stol(readChildInfo(tmp.file("info")).facts["pid"]);  // gone before it was seen
    ASSERT_TRUE(st.failed()) << c.how;
    EXPECT_EQ(st.text(), "el motor se cerró al cargar el modelo");
    EXPECT_FALSE(hasChild(e));
    EXPECT_EQ(stateOf(e), "idle");
    EXPECT_EQ(logged(askedUnloadLine), c.unload) << c.how;
    // The panel's log says it failed, whatever the state shows.
    EXPECT_TRUE(logged("ERROR: el motor se cerró al cargar el modelo")) << c.how;
    EXPECT_TRUE(fileExists(e.modelPath())) << c.how;  // a sound model is never removed
    EXPECT_TRUE(quietlyGone(pid)) << c.how;
    waitPortFree(port);
  }
}

// A child that ends while loading a model that fails its check: the model goes, so the
// state says "missing" and the install fetches it again. (A sound model that a child
// cannot load stays: ChildRemovedWhileLoadingFailsTheStart.)
TEST_F(LifecycleLaunchTest, AChildThatEndsLoadingADamagedModelHasItRemoved) {
  setEnv("FAKE_LLAMA_NEVER_READY", "1");
  EnvOverride exitAtOnce("FAKE_LLAMA_EXIT_AFTER_MS", "0");
  engine& e = makeEngine("damaged", false);
  writeFile(e.modelPath(), "<html>Acceso denegado</html>");

  Status st = startHoldingGenLock(e);

  ASSERT_TRUE(st.failed());
  EXPECT_EQ(st.text(), "el modelo está dañado; se descargará de nuevo");
  EXPECT_TRUE(logged("ERROR: el modelo está dañado; se descargará de nuevo"));
  EXPECT_FALSE(fileExists(e.modelPath()));
  EXPECT_EQ(stateOf(e), "missing");
  waitPortFree(port);
}

TEST_F(LifecycleLaunchTest, ChildEndingWhileReadyIsForgottenQuietlyAndTheNextStartLaunchesAgain) {
  auto exitAfter = std::make_unique<EnvOverride>("FAKE_LLAMA_EXIT_AFTER_MS", "700");
  engine& e = makeEngine();
  ASSERT_TRUE(startHoldingGenLock(e).succeeded());
  ASSERT_EQ(stateOf(e), "ready");
  long first = childPid(e);

  ASSERT_TRUE(eventually([&] { return !hasChild(e); }, 3s));
  EXPECT_EQ(stateOf(e), "idle");
  EXPECT_EQ(loaded(e), "false");
  EXPECT_FALSE(logged(unloadLine) || logged(askedUnloadLine));
  EXPECT_TRUE(quietlyGone(first));

  exitAfter.reset();
  waitPortFree(port);
  ASSERT_TRUE(startHoldingGenLock(e).succeeded());
  EXPECT_EQ(stateOf(e), "ready");
  long second = childPid(e);
  EXPECT_NE(second, first);
  stop(e);
  EXPECT_TRUE(quietlyGone(second));
}

// A child killed a moment ago is still held until its waiter wakes; a generation queued
// behind the one that failed must get a new child, not the dead one's closed port.
TEST_F(LifecycleLaunchTest, AChildThatDiedBeforeItsWaiterRanIsReplacedByTheNextStart) {
  engine& e = makeEngine();
  auto dead = platform::launchHidden(sleepProgram(), {"60"});  // held without a waiter, as if it were late
  ASSERT_TRUE(dead.succeeded());
  holdChild(e, dead.value(), ChildPhase::ready);
  platform::killChild(dead.value());
  ASSERT_TRUE(eventually([&] { return platform::childEnded(dead.value()); }, 2s));

  Status st = startHoldingGenLock(e);

  ASSERT_TRUE(st.succeeded()) << st.text();
  EXPECT_EQ(stateOf(e), "ready");
  EXPECT_NE(childPid(e), platform::childId(dead.value()));
  EXPECT_TRUE(logged(loadingLine));
  EXPECT_FALSE(logged(unloadLine) || logged(askedUnloadLine));  // a death is forgotten quietly, as the waiter does
  stop(e);
  platform::waitForExit(dead.value());
}

TEST_F(LifecycleLaunchTest, LaunchFailureSaysWhatFailedLogsItAndChangesNothing) {
  writeFile(tmp.file("not-executable"), "#!/bin/sh\n");
  namespace fs = std::filesystem;
  fs::permissions(tmp.file("not-executable"),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  struct Case {
    std::string server;
    std::string error;
  };
#ifdef _WIN32
  // A server gone from where it was found is what an antivirus's quarantine leaves.
  const std::string gone =
      "puede que el antivirus haya bloqueado o borrado el motor de IA; ábrelo, restaura o permite "
      "«llama-server.exe» y vuelve a intentarlo (" +
      systemErrorText(ENOENT, 3) + ")";
#else
  const std::string gone = systemErrorText(ENOENT, 3);
#endif
  const Case cases[] = {
      // Windows: ERROR_PATH_NOT_FOUND, and ERROR_BAD_EXE_FORMAT for a file that is no program.
      {tmp.file("absent/llama-server"), gone},
      {tmp.file("not-executable"), systemErrorText(EACCES, 193)},
  };
  for (const auto& c : cases) {
    engine& e = makeEngine("data", true, c.server);
    ASSERT_EQ(stateOf(e), "idle");  // a named server counts as found, even when absent

    Status st = startHoldingGenLock(e);

    ASSERT_TRUE(st.failed()) << c.server;
    EXPECT_EQ(st.text(), "no se pudo iniciar el motor: " + c.error);
    EXPECT_FALSE(hasChild(e));
    EXPECT_EQ(stateOf(e), "idle");
    ASSERT_EQ(recent().size(), 1u);
    EXPECT_EQ(recent()[0].Msg, "ERROR: no se pudo iniciar el motor: " + c.error);
  }
}

// Another program on the child's port: the fake llama-server run by the test, answering
// /health 200 as a loaded server would.
class PortStrangerTest : public LifecycleLaunchTest {
 protected:
  void TearDown() override {
    if (stranger_) {
      platform::killChild(stranger_);
      platform::waitForExit(stranger_);
    }
    waitPortFree(port);
  }

  // Starts the stranger with `env` added and waits until it answers.
  void strangerListens(std::vector<std::pair<std::string, std::string>> env = {}) {
    platform::LaunchOptions options;
    options.extraEnv = std::move(env);
    options.extraEnv.emplace_back("FAKE_LLAMA_INFO", tmp.file("stranger-info"));
    auto launched = platform::launchHidden(OMBRIX_FAKE_LLAMA_BIN, {"--port", std::to_string(port)}, options);
    ASSERT_TRUE(launched.succeeded()) << launched.text();
    stranger_ = launched.value();
    ASSERT_TRUE(eventually([this] { return httpRequest("GET", port, "/health").status == 200; }));
  }

  platform::Child stranger_;
};

TEST_F(PortStrangerTest, AProgramHoldingThePortFailsTheStartClearlyAndNothingIsLaunched) {
  setEnv("FAKE_LLAMA_INFO", tmp.file("launched"));
  engine& e = makeEngine();
  ASSERT_NO_FATAL_FAILURE(strangerListens());
  auto began = Clock::now();

  Status st = startHoldingGenLock(e);

  ASSERT_TRUE(st.failed());
  EXPECT_EQ(st.text(), llamaPortTaken(port));
  EXPECT_GE(Clock::now() - began, 2s);  // it had its chance to leave
  EXPECT_FALSE(hasChild(e));
  EXPECT_EQ(stateOf(e), "idle");
  EXPECT_FALSE(fileExists(tmp.file("launched")));
  ASSERT_EQ(recent().size(), 1u);
  EXPECT_EQ(recent()[0].Msg, "ERROR: " + llamaPortTaken(port));
}

// What the port holds while the engine waits is often its own child, killed a moment
// ago and not yet gone; a holder that leaves within the bound is waited for.
TEST_F(PortStrangerTest, AHolderThatLeavesSoonIsWaitedForAndTheChildStarts) {
  setEnv("FAKE_LLAMA_INFO", tmp.file("launched"));
  engine& e = makeEngine();
  ASSERT_NO_FATAL_FAILURE(strangerListens({{"FAKE_LLAMA_EXIT_AFTER_MS", "700"}}));

  Status st = startHoldingGenLock(e);

  ASSERT_TRUE(st.succeeded()) << st.text();
  EXPECT_EQ(stateOf(e), "ready");
  EXPECT_EQ(readChildInfo(tmp.file("launched")).facts["pid"], std::to_string(childPid(e)));
  EXPECT_FALSE(logged("ERROR: " + llamaPortTaken(port)));
  long pid = childPid(e);
  stop(e);
  EXPECT_TRUE(quietlyGone(pid));
}

// A stranger that takes the port after the engine looked, before the child could bind:
// its 200 is no sign of our child, which is never marked ready. The start fails with the
// same clear text whether the child gives up by itself or is still there at the limit.
TEST_F(PortStrangerTest, ReadinessCountsOnlyTheAnswerOfTheChildThatHoldsThePort) {
  setEnv("OMBRIX_AI_LOAD_SECONDS", "1");
  for (bool endsByItself : {false, true}) {
    if (!endsByItself && runningUnderWine()) {
      // Wine names no owner of a listening socket: a live child there cannot be told from
      // the stranger. The listening-port tests show what the engine asks of the system.
      continue;
    }
    engine& e = makeEngine(endsByItself ? "ends" : "stays");
    auto child = platform::launchHidden(sleepProgram(), {endsByItself ? "0.3" : "60"});  // listens nowhere
    ASSERT_TRUE(child.succeeded());
    holdChild(e, child.value(), ChildPhase::starting);
    if (!stranger_) {
      ASSERT_NO_FATAL_FAILURE(strangerListens());
    }
    if (endsByItself && runningUnderWine()) {
      // There, a live child would own the stranger's listener too, so the child is let end
      // first: what is shown is that an ended child never counts the stranger's 200.
      platform::waitForExit(child.value());
    }
    auto ender = std::async(std::launch::async, [&] {
      if (!endsByItself) return;
      platform::waitForExit(child.value());  // what the child's waiter does
      (void)e.child.takeIfHeld(child.value());
    });

    Status st;
    {
      MutexLock generation(e.child.genLock);
      st = awaitReady(e, child.value(), Clock::now() + 1s);
    }

    ender.get();
    ASSERT_TRUE(st.failed()) << endsByItself;
    EXPECT_EQ(st.text(), llamaPortTaken(port));
    EXPECT_FALSE(hasChild(e));
    EXPECT_NE(stateOf(e), "ready");
    platform::killChild(child.value());
    if (!endsByItself) platform::waitForExit(child.value());
  }
}

}  // namespace
}  // namespace ombrix::testing
