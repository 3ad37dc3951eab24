#pragma once
// The llama-server child the engine holds: the process, the secret it demands, whether it
// answers yet, and when a generation last used it.
//
// Invariants, under mu_: no child ⇔ phase none ⇔ no key. A child enters only through
// hold(), which needs genLock, so only one launch can ever be under way; it leaves through
// one of the take calls, whoever gets there first (stop, the idle rule, its own waiter),
// and its key leaves with it. Only "starting" becomes "ready", and only for the child that
// is still held.
//
// Locks: genLock before mu_; mu_ is held for single steps only. The one lock taken while
// it is held is the child process's own, inside platform::childEnded; the activity log
// is always written after letting go of it.
#include <chrono>
#include <memory>
#include <string>

#include "common/mutex.h"
#include "platform/platform.h"
#include "shell/activity_log.h"
#include "shell/engine_state.h"

namespace ombrix {

class ChildSlot {
 public:
  using Clock = std::chrono::steady_clock;

  // Lets one generation run at a time, from loading the model to the end of its reply. A
  // child is never idle while it is held.
  Mutex genLock ACQUIRED_BEFORE(mu_, activityLock, logFileLock);

  // Records a freshly launched child as "starting", demanding `key`. The caller has made
  // sure no child is held.
  void hold(platform::Child child, std::string key) REQUIRES(genLock) EXCLUDES(mu_);
  // "starting" becomes "ready" if `child` is still the one held; false otherwise.
  bool markReady(const platform::Child& child) EXCLUDES(mu_);
  // A generation touched the child (or is about to launch one).
  void markUse(Clock::time_point when) EXCLUDES(mu_);

  // Removes the held child, if any, and returns it (null when none was held): an unload.
  platform::Child take() EXCLUDES(mu_);
  // Removes `child` only if it is still the one held; true when it was.
  bool takeIfHeld(const platform::Child& child) EXCLUDES(mu_);
  // Removes a held child that has already ended (its waiter has not run yet).
  void forgetIfEnded() EXCLUDES(mu_);
  // Removes the child if it is "ready" and its last use lies strictly more than `span`
  // before `now`; null otherwise. The test and the removal are one step, so a generation
  // that marks its use in between keeps its child.
  platform::Child takeIfIdle(Clock::time_point now, std::chrono::nanoseconds span) EXCLUDES(mu_);
  // Whether `child` was the last one unloaded (by take() or takeIfIdle()), as opposed to
  // ending by itself or being replaced: a generation cut short by an unload says so.
  bool unloaded(const platform::Child& child) const EXCLUDES(mu_);

  platform::Child current() const EXCLUDES(mu_);
  bool holds(const platform::Child& child) const EXCLUDES(mu_);
  ChildPhase phase() const EXCLUDES(mu_);
  // The held child's secret; "" when none is held.
  std::string key() const EXCLUDES(mu_);
  // The zero time until the first generation.
  Clock::time_point lastUse() const EXCLUDES(mu_);

 private:
  platform::Child removeLocked() REQUIRES(mu_);

  mutable Mutex mu_ ACQUIRED_BEFORE(activityLock, logFileLock);
  platform::Child child_ GUARDED_BY(mu_);
  // Never logged, shown or put on a command line.
  std::string key_ GUARDED_BY(mu_);
  ChildPhase phase_ GUARDED_BY(mu_) = ChildPhase::none;
  Clock::time_point lastUse_ GUARDED_BY(mu_){};
  // The last child an unload removed, only to be compared: weak, so its process handle is
  // let go once nobody else holds it.
  std::weak_ptr<platform::ChildProcess> unloaded_ GUARDED_BY(mu_);
};

}  // namespace ombrix
