// start and stop where no child server has to answer: refusals, a child already held,
// and how stop re-derives the state. Starts that reach the launch are in
// lifecycle_launch_test.cpp.
#include "supervisor/lifecycle.h"

#include <thread>

#include "supervisor/child_fixture.h"
#include "support/test_system.h"

namespace ombrix::testing {
namespace {

class LifecycleTest : public ChildTest {};

TEST_F(LifecycleTest, StartRefusesUntilInstalledAndLaunchesNothing) {
  struct Case {
    const char* state;
    InstallPhase install;
    bool withModel;
    const char* error;
  };
  const Case cases[] = {
      {"missing", InstallPhase::none, false, "la IA no está instalada todavía (missing)"},
      {"downloading", InstallPhase::running, true, "la IA no está instalada todavía (downloading)"},
      {"error", InstallPhase::failed, false, "la IA no está instalada todavía (error)"},
  };
  setEnv("FAKE_LLAMA_INFO", tmp.file("launched"));
  for (const auto& c : cases) {
    engine& e = makeEngine(std::string("data-") + c.state, c.withModel);
    putInstall(e, c.install);

    Status st = startHoldingGenLock(e);

    ASSERT_TRUE(st.failed()) << c.state;
    EXPECT_EQ(st.text(), c.error);
    EXPECT_FALSE(hasChild(e));
    EXPECT_EQ(stateOf(e), c.state);
    EXPECT_TRUE(recent().empty()) << c.state;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fileExists(tmp.file("launched")));
}

TEST_F(LifecycleTest, StartWithAChildHeldReturnsAtOnceWhateverTheState) {
  engine& e = makeEngine();
  auto held = platform::launchHidden(sleepProgram(), {"60"});
  ASSERT_TRUE(held.succeeded());
  holdChild(e, held.value(), ChildPhase::ready);
  putInstall(e, InstallPhase::running);  // start must not look at the install's state

  EXPECT_TRUE(startHoldingGenLock(e).succeeded());

  EXPECT_EQ(childPid(e), platform::childId(held.value()));
  EXPECT_EQ(stateOf(e), "downloading");
  EXPECT_TRUE(recent().empty());
  stop(e);
  platform::waitForExit(held.value());
}

TEST_F(LifecycleTest, StopRemovesTheChildLeavesTheInstallAloneAndLogsOnlyWhenItEndsAChild) {
  struct Case {
    const char* before;
    InstallPhase install;
    ChildPhase child;
    bool withModel;
    const char* after;
    const char* err;  // the install error afterwards
  };
  const Case cases[] = {
      {"idle", InstallPhase::none, ChildPhase::none, true, "idle", ""},
      {"idle", InstallPhase::failed, ChildPhase::none, true, "idle", ""},  // both files present: the error goes
      {"error", InstallPhase::failed, ChildPhase::none, false, "error", "sin red"},  // an install's failure stays
      {"ready", InstallPhase::none, ChildPhase::ready, true, "idle", ""},
      {"starting", InstallPhase::none, ChildPhase::starting, true, "idle", ""},
      {"downloading", InstallPhase::running, ChildPhase::ready, true, "downloading", ""},  // the install owns its state
  };
  for (const auto& c : cases) {
    clearActivityForTests();
    engine& e = makeEngine(
        std::string("data-") + c.before + std::to_string(static_cast<int>(c.install)) + (c.withModel ? "-m" : ""),
        c.withModel);
    platform::Child child;
    if (c.child != ChildPhase::none) {
      auto launched = platform::launchHidden(sleepProgram(), {"60"});
      ASSERT_TRUE(launched.succeeded());
      child = launched.value();
      holdChild(e, child, c.child);
    }
    putInstall(e, c.install);
    ASSERT_EQ(stateOf(e), c.before);

    stop(e);

    EXPECT_EQ(stateOf(e), c.after) << c.before;
    EXPECT_EQ(e.installer.facts().err, c.err) << c.before;
    EXPECT_FALSE(hasChild(e));
    // What POST /unload does: the line says the model was freed, not that it sat unused.
    EXPECT_EQ(logged(askedUnloadLine), child != nullptr) << c.before;
    EXPECT_FALSE(logged(unloadLine)) << c.before;
    if (child) {
      platform::waitForExit(child);  // returns only because stop killed it
      EXPECT_TRUE(reaped(platform::childId(child)));
    }
  }
}

TEST_F(LifecycleTest, AwaitingADyingChildEndsWhenItDiesOrAtTheLimit) {
  using namespace std::chrono_literals;
  engine& e = makeEngine();
  auto timed = [&](std::chrono::milliseconds limit) {
    auto t0 = std::chrono::steady_clock::now();
    awaitDyingChild(e, limit);
    return std::chrono::steady_clock::now() - t0;
  };
  EXPECT_LT(timed(5s), 2s);  // no child held: returns without waiting for the limit

  auto child = platform::launchHidden(sleepProgram(), {"60"});
  ASSERT_TRUE(child.succeeded());
  holdChild(e, child.value(), ChildPhase::ready);
  EXPECT_GE(timed(300ms), 300ms);  // alive: waits the limit out
  std::thread killer([&] {
    std::this_thread::sleep_for(100ms);
    platform::killChild(child.value());
  });
  EXPECT_LT(timed(5s), 2s);  // returns once it has died
  killer.join();
  platform::waitForExit(child.value());
}

// A child that failed a generation is replaced only while it is still the one held: a
// generation that lost its child to an unload must not end the next one.
TEST_F(LifecycleTest, RestartEndsOnlyTheChildStillHeldAndIsNoUnload) {
  engine& e = makeEngine();
  auto wedged = platform::launchHidden(sleepProgram(), {"60"});
  auto other = platform::launchHidden(sleepProgram(), {"60"});
  ASSERT_TRUE(wedged.succeeded() && other.succeeded());
  holdChild(e, other.value(), ChildPhase::ready);

  restartChild(e, wedged.value(), "el motor de IA no respondió a tiempo");  // no longer held
  EXPECT_EQ(childPid(e), platform::childId(other.value()));
  EXPECT_FALSE(platform::childEnded(wedged.value()));
  EXPECT_TRUE(recent().empty());

  stop(e);
  platform::waitForExit(other.value());
  holdChild(e, wedged.value(), ChildPhase::ready);
  clearActivityForTests();

  restartChild(e, wedged.value(), "el motor de IA no respondió a tiempo");
  EXPECT_FALSE(hasChild(e));
  EXPECT_TRUE(platform::childEnded(wedged.value()));  // waited for, so its port is free
  EXPECT_FALSE(e.child.unloaded(wedged.value()));
  ASSERT_EQ(recent().size(), 1u);
  EXPECT_EQ(recent()[0].Msg, "ERROR: el motor de IA no respondió a tiempo; se reinicia");
  EXPECT_EQ(stateOf(e), "idle");
  platform::waitForExit(wedged.value());
}

}  // namespace
}  // namespace ombrix::testing
