#include "supervisor/idle_watcher.h"

#include <thread>

#include "shell/config.h"
#include "supervisor/lifecycle.h"

namespace ombrix {

using Clock = std::chrono::steady_clock;

bool stopIfIdle(engine& e, Clock::time_point now) {
  // A generation holds genLock from loading the model to the end of its reply: however
  // long that reply takes, its child is in use, not idle. Never waits for it.
  if (!e.child.genLock.try_lock()) return false;
  platform::Child child = e.child.takeIfIdle(now, e.idle);
  e.child.genLock.unlock();
  unloadChild(child, UnloadCause::idle);
  return child != nullptr;
}

void watchIdle(engine& e) {
  const auto tick = config::idleTick();
  auto next = Clock::now() + tick;
  for (;;) {
    std::this_thread::sleep_until(next);
    Clock::time_point now = Clock::now();
    // Ticks at a fixed period; ticks missed while a stop ran are dropped, not bunched.
    next += tick;
    if (next <= now) next = now + tick;
    stopIfIdle(e, now);
  }
}

}  // namespace ombrix
