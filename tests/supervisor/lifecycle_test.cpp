// start and stop where no child server has to answer: refusals, launch failures, a child
// already held, and how stop re-derives the state. Children that answer on the fixed
// port are in lifecycle_ports_test.cpp.
#include "supervisor/lifecycle.h"

#include <cerrno>
#include <thread>

#include "supervisor/child_fixture.h"
#include "support/test_system.h"

namespace ombrix::testing {
namespace {

class LifecycleTest : public ChildTest {};

TEST_F(LifecycleTest, StartRefusesUntilInstalledAndLaunchesNothing) {
  struct Case {
    const char* state;  // forced before start; "" keeps what newEngine derived
    bool withModel;
    const char* error;
  };
  const Case cases[] = {
      {"", false, "la IA no está instalada todavía (missing)"},
      {"downloading", true, "la IA no está instalada todavía (downloading)"},
      {"error", false, "la IA no está instalada todavía (error)"},
  };
  setEnv("FAKE_LLAMA_INFO", tmp.file("launched"));
  for (const auto& c : cases) {
    engine& e = makeEngine(std::string("data-") + c.state, c.withModel);
    if (*c.state) e.state = c.state;

    Status st = start(e);

    ASSERT_TRUE(st.failed()) << c.state;
    EXPECT_EQ(st.text(), c.error);
    EXPECT_FALSE(hasChild(e));
    EXPECT_EQ(stateOf(e), *c.state ? c.state : "missing");
    EXPECT_TRUE(recent().empty()) << c.state;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fileExists(tmp.file("launched")));
}

TEST_F(LifecycleTest, LaunchFailureReturnsTheSystemTextAndChangesNothing) {
  writeFile(tmp.file("not-executable"), "#!/bin/sh\n");
  namespace fs = std::filesystem;
  fs::permissions(tmp.file("not-executable"),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  struct Case {
    std::string server;
    std::string error;
  };
  const Case cases[] = {
      // Windows: ERROR_PATH_NOT_FOUND, and ERROR_BAD_EXE_FORMAT for a file that is no program.
      {tmp.file("absent/llama-server"), systemErrorText(ENOENT, 3)},
      {tmp.file("not-executable"), systemErrorText(EACCES, 193)},
  };
  for (const auto& c : cases) {
    engine& e = makeEngine("data", true, c.server);
    ASSERT_EQ(stateOf(e), "idle");  // a named server counts as found, even when absent

    Status st = start(e);

    ASSERT_TRUE(st.failed()) << c.server;
    EXPECT_EQ(st.text(), c.error);
    EXPECT_FALSE(hasChild(e));
    EXPECT_EQ(stateOf(e), "idle");
    EXPECT_TRUE(recent().empty());
  }
}

TEST_F(LifecycleTest, StartWithAChildHeldReturnsAtOnceWhateverTheState) {
  engine& e = makeEngine();
  auto held = platform::launchHidden(sleepProgram(), {"60"});
  ASSERT_TRUE(held.succeeded());
  {
    std::lock_guard lock(e.mu);
    e.cmd = held.value();
    e.state = "idle";  // inconsistent on purpose: start must not look at it
  }

  EXPECT_TRUE(start(e).succeeded());

  EXPECT_EQ(childPid(e), platform::childId(held.value()));
  EXPECT_EQ(stateOf(e), "idle");
  EXPECT_TRUE(recent().empty());
  stop(e);
  platform::waitForExit(held.value());
}

TEST_F(LifecycleTest, StopRederivesTheStateAndLogsOnlyWhenItEndsAChild) {
  struct Case {
    const char* before;
    bool withModel;
    bool withChild;
    const char* after;
    const char* err;  // the install error afterwards
  };
  const Case cases[] = {
      {"idle", true, false, "idle", ""},
      {"error", true, false, "idle", ""},               // both files present: the error goes
      {"error", false, false, "missing", "sin red"},    // cleared first, so no longer "error"
      {"ready", true, true, "idle", ""},
      {"starting", true, true, "idle", ""},
      {"downloading", true, true, "downloading", ""},   // the install owns its state
  };
  for (const auto& c : cases) {
    clearActivityForTests();
    engine& e = makeEngine(std::string("data-") + c.before + (c.withModel ? "-m" : ""), c.withModel);
    platform::Child child;
    if (c.withChild) {
      auto launched = platform::launchHidden(sleepProgram(), {"60"});
      ASSERT_TRUE(launched.succeeded());
      child = launched.value();
    }
    {
      std::lock_guard lock(e.mu);
      e.state = c.before;
      e.err = c.err;
      e.cmd = child;
    }

    stop(e);

    EXPECT_EQ(stateOf(e), c.after) << c.before;
    EXPECT_EQ(e.err, c.err) << c.before;
    EXPECT_FALSE(hasChild(e));
    EXPECT_EQ(logged(unloadLine), c.withChild) << c.before;
    if (child) {
      platform::waitForExit(child);  // returns only because stop killed it
      EXPECT_TRUE(reaped(platform::childId(child)));
    }
  }
}

TEST_F(LifecycleTest, AwaitingADyingChildEndsWhenItDiesOrAtTheLimit) {
  using namespace std::chrono_literals;
  using Clock = std::chrono::steady_clock;
  engine& e = makeEngine();
  auto timed = [&](std::chrono::milliseconds limit) {
    auto t0 = Clock::now();
    awaitDyingChild(e, limit);
    return Clock::now() - t0;
  };
  EXPECT_LT(timed(5s), 100ms);  // no child held

  auto child = platform::launchHidden(sleepProgram(), {"60"});
  ASSERT_TRUE(child.succeeded());
  {
    std::lock_guard lock(e.mu);
    e.cmd = child.value();
  }
  EXPECT_GE(timed(300ms), 300ms);  // alive: waits the limit out
  std::thread killer([&] {
    std::this_thread::sleep_for(100ms);
    platform::killChild(child.value());
  });
  EXPECT_LT(timed(5s), 2s);  // returns once it has died
  killer.join();
  platform::waitForExit(child.value());
}

}  // namespace
}  // namespace ombrix::testing
