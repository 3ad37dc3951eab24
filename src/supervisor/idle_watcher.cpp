#include "supervisor/idle_watcher.h"

#include <thread>

#include "shell/config.h"
#include "supervisor/lifecycle.h"

namespace ombrix {

using Clock = std::chrono::steady_clock;

bool stopIfIdle(engine& e, Clock::time_point now) {
  // A generation holds genLock from loading the model to the end of its reply: however
  // long that reply takes, its child is in use, not idle. Never waits for it.
  std::unique_lock generation(e.genLock, std::try_to_lock);
  if (!generation.owns_lock()) return false;
  platform::Child child;
  {
    std::lock_guard lock(e.mu);
    if (!e.cmd || e.state != "ready" || now - e.lastUse <= e.idle) return false;
    child = takeChild(e);
  }
  unloadChild(child);
  return true;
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
