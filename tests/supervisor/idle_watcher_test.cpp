// The idle watcher: which children it stops, and when.
#include "supervisor/idle_watcher.h"

#include "supervisor/child_fixture.h"
#include "support/test_system.h"

namespace ombrix::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class IdleWatcherTest : public ChildTest {
 protected:
  // An engine holding a running child in `state`, last used at `lastUse`.
  engine& engineWithChild(const char* state, Clock::time_point lastUse, std::chrono::nanoseconds idle) {
    engine& e = makeEngine(std::string("data-") + state + std::to_string(++made_));
    auto launched = platform::launchHidden(sleepProgram(), {"60"});
    EXPECT_TRUE(launched.succeeded());
    std::lock_guard lock(e.mu);
    e.cmd = launched.value();
    e.state = state;
    e.lastUse = lastUse;
    e.idle = idle;
    return e;
  }

 private:
  int made_ = 0;
};

TEST_F(IdleWatcherTest, StopsOnlyAReadyChildUnusedForLongerThanTheSpan) {
  const Clock::time_point t = Clock::now();
  const auto idle = 300s;
  struct Case {
    const char* state;
    std::chrono::nanoseconds elapsed;
    bool stopped;
  };
  const Case cases[] = {
      {"ready", idle - 1s, false},
      {"ready", idle, false},  // exactly the span is not longer than it
      {"ready", idle + 1ns, true},
      {"ready", idle + 5s, true},
      {"starting", idle * 100, false},  // loading is left to the load limit
  };
  for (const auto& c : cases) {
    clearActivityForTests();
    engine& e = engineWithChild(c.state, t, idle);
    platform::Child child = e.cmd;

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

TEST_F(IdleWatcherTest, AChildIsNotStoppedWhileAGenerationHoldsIt) {
  const Clock::time_point t = Clock::now();
  engine& e = engineWithChild("ready", t, 1s);
  platform::Child child = e.cmd;
  {
    std::lock_guard generation(e.genLock);  // a reply longer than the idle span
    EXPECT_FALSE(stopIfIdle(e, t + 1h));
    EXPECT_TRUE(hasChild(e));
  }
  EXPECT_TRUE(stopIfIdle(e, t + 1h));
  EXPECT_FALSE(hasChild(e));
  platform::waitForExit(child);
}

TEST_F(IdleWatcherTest, TheTickerStopsTheChildAtTheFirstTickAfterTheSpan) {
  setEnv("OMBRIX_AI_TICK_MS", "25");
  const Clock::time_point t = Clock::now();
  engine& e = engineWithChild("ready", t, 400ms);
  platform::Child child = e.cmd;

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
