#pragma once
// The install task's facts: whether one runs (the one-task guard), the message of the last
// failure, and the download progress the snapshot shows.
//
// Invariants, under mu_: at most one task runs, from begin() returning true to its
// succeed() or fail(); nothing else ends it. The message is "" except after a failure,
// and a new task clears it. Progress is only ever replaced, never reset, so after a task
// ends the snapshot keeps showing its last report.
//
// Locks: mu_ is taken for single steps; nothing else is taken while it is held.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <string>

#include "common/mutex.h"
#include "shell/activity_log.h"
#include "shell/engine_state.h"

namespace ombrix {

// Download progress as the snapshot shows it.
struct progress {
  std::string File;
  std::int64_t Loaded = 0;
  std::int64_t Total = 0;
};

class InstallTask {
 public:
  struct Facts {
    InstallPhase phase = InstallPhase::none;
    std::string err;
    progress prog;
    // Counts the tasks that have ended, so a look at the files can tell whether one
    // ended (and changed them) while it looked.
    std::uint64_t endings = 0;
  };

  // Marks a task as running unless one runs, clearing the last failure; true when the
  // caller is to run it.
  bool begin() EXCLUDES(mu_);
  void succeed() EXCLUDES(mu_);
  // Records the failure; its message is capped (text::capText), as the snapshot shows it.
  // Returns the failure's ending number (Facts::endings), by which a later look can tell
  // whether it is still the last outcome.
  std::uint64_t fail(const std::string& message) EXCLUDES(mu_);
  // Forgets the failure counted as ending number `ending` (the files turned out present
  // after all); a later task's outcome is left alone.
  void forgetFailure(std::uint64_t ending) EXCLUDES(mu_);
  void setProgress(progress prog) EXCLUDES(mu_);
  // Waits up to `span` while the failure numbered `ending` is still the last outcome; a
  // task that begins meanwhile ends the wait at once. True when the failure still stands
  // at the end: the automatic try is then due.
  bool awaitRetry(std::uint64_t ending, std::chrono::milliseconds span) EXCLUDES(mu_);

  Facts facts() const EXCLUDES(mu_);

 private:
  bool failureStands(std::uint64_t ending) const REQUIRES(mu_);

  mutable Mutex mu_ ACQUIRED_BEFORE(activityLock, logFileLock);
  std::condition_variable_any began_;  // a task began
  InstallPhase phase_ GUARDED_BY(mu_) = InstallPhase::none;
  std::string err_ GUARDED_BY(mu_);
  progress prog_ GUARDED_BY(mu_);
  std::uint64_t endings_ GUARDED_BY(mu_) = 0;
};

}  // namespace ombrix
