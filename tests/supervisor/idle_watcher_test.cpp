// The idle watcher: which children it stops, and when.
#include "supervisor/idle_watcher.h"

#include <future>
#include <thread>

#include "supervisor/child_fixture.h"
#include "support/test_system.h"

namespace ombrix::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class IdleWatcherTest : public ChildTest {
 protected:
  // An engine holding a running child in `phase`, last used at `lastUse`.
  engine& engineWithChild(ChildPhase phase, Clock::time_point lastUse, std::chrono::nanoseconds idle) {
    engine& e = makeEngine("data-" + std::to_string(++made_));
    e.idle = idle;
    auto launched = platform::launchHidden(sleepProgram(), {"60"});
    EXPECT_TRUE(launched.succeeded());
    holdChild(e, launched.value(), phase);
    e.child.markUse(lastUse);
    return e;
  }

 private:
  int made_ = 0;
};

TEST_F(IdleWatcherTest, StopsOnlyAReadyChildUnusedForLongerThanTheSpan) {
  const Clock::time_point t = Clock::now();
  const auto idle = 300s;
  struct Case {
    ChildPhase phase;
    const char* state;
    std::chrono::nanoseconds elapsed;
    bool stopped;
  };
  const Case cases[] = {
      {ChildPhase::ready, "ready", idle - 1s, false},
      {ChildPhase::ready, "ready", idle, false},  // exactly the span is not longer than it
      {ChildPhase::ready, "ready", idle + 1ns, true},
      {ChildPhase::ready, "ready", idle + 5s, true},
      {ChildPhase::starting, "starting", idle * 100, false},  // loading is left to the load limit
  };
  for (const auto& c : cases) {
    clearActivityForTests();
    engine& e = engineWithChild(c.phase, t, idle);
    platform::Child child = e.child.current();

    EXPECT_EQ(stopIfIdle(e, t + c.elapsed), c.stopped) << c.state << " " << c.elapsed.count();

    EXPECT_EQ(hasChild(e), !c.stopped);
    EXPECT_EQ(stateOf(e), c.stopped ? "idle" : c.state);
    EXPECT_EQ(logged(unloadLine), c.stopped);
    if (!c.stopped) platform::killChild(child);
    platform::waitForExit(child);
  }
}

TEST_F(IdleWatcherTest, WithoutAChildThereIsNothingToStop) {
  engine& e = makeEngine();
  EXPECT_FALSE(stopIfIdle(e, Clock::now() + 1000h));
  EXPECT_EQ(stateOf(e), "idle");
  EXPECT_TRUE(recent().empty());
}

// An install running beside the child, or one that failed or ended meanwhile, is no
// use of the model: the idle rule looks at the child alone, and the state shows what the
// install left once the child is gone.
TEST_F(IdleWatcherTest, AnIdleChildIsStoppedWhateverTheInstallIsDoing) {
  const Clock::time_point t = Clock::now();
  struct Case {
    InstallPhase install;
    bool withModel;
    const char* whileHeld;
    const char* afterwards;
  };
  const Case cases[] = {
      {InstallPhase::running, true, "downloading", "downloading"},
      {InstallPhase::failed, false, "error", "error"},
      {InstallPhase::failed, true, "ready", "idle"},  // the files are there after all
  };
  for (const auto& c : cases) {
    clearActivityForTests();
    engine& e = makeEngine("data-install-" + std::to_string(static_cast<int>(c.install)) + (c.withModel ? "m" : ""),
                           c.withModel);
    e.idle = 1s;
    auto launched = platform::launchHidden(sleepProgram(), {"60"});
    ASSERT_TRUE(launched.succeeded());
    holdChild(e, launched.value(), ChildPhase::ready);
    e.child.markUse(t);
    putInstall(e, c.install);
    EXPECT_EQ(stateOf(e), c.whileHeld);

    EXPECT_TRUE(stopIfIdle(e, t + 2s)) << c.whileHeld;

    EXPECT_FALSE(hasChild(e));
    EXPECT_EQ(stateOf(e), c.afterwards);
    EXPECT_TRUE(logged(unloadLine));
    platform::waitForExit(launched.value());
  }
}

TEST_F(IdleWatcherTest, AChildIsNotStoppedWhileAGenerationHoldsIt) {
  const Clock::time_point t = Clock::now();
  engine& e = engineWithChild(ChildPhase::ready, t, 1s);
  platform::Child child = e.child.current();
  {
    // A reply longer than the idle span, on a thread of its own as in the engine.
    std::promise<void> held, done;
    std::thread generation([&] {
      MutexLock lock(e.child.genLock);
      held.set_value();
      done.get_future().wait();
    });
    held.get_future().wait();
    EXPECT_FALSE(stopIfIdle(e, t + 1h));
    EXPECT_TRUE(hasChild(e));
    done.set_value();
    generation.join();
  }
  EXPECT_TRUE(stopIfIdle(e, t + 1h));
  EXPECT_FALSE(hasChild(e));
  platform::waitForExit(child);
}

TEST_F(IdleWatcherTest, TheTickerStopsTheChildAtTheFirstTickAfterTheSpan) {
  setEnv("OMBRIX_AI_TICK_MS", "25");
  const Clock::time_point t = Clock::now();
  engine& e = engineWithChild(ChildPhase::ready, t, 400ms);
  platform::Child child = e.child.current();

  std::thread([&e] { watchIdle(e); }).detach();  // runs for the life of the test process

  ASSERT_TRUE(eventually([&] { return !hasChild(e); }, 2s));
  auto after = Clock::now() - t;
  EXPECT_GT(after, 400ms);
  EXPECT_LT(after, 400ms + 25ms + 250ms);  // one tick, plus scheduling slack
  EXPECT_EQ(stateOf(e), "idle");
  // The watcher writes its line just after letting go of the child, so wait for it.
  EXPECT_TRUE(eventually([&] { return logged(unloadLine); }, 2s));
  platform::waitForExit(child);
}

}  // namespace
}  // namespace ombrix::testing
