#pragma once
// How long generations take, for the panel: whether one is being answered now and since
// when, and how long the last answer took. Generations run one at a time (genLock), so
// one start time is enough.
#include <chrono>
#include <optional>

#include "common/mutex.h"

namespace ombrix {

class GenerationTimes {
 public:
  using Clock = std::chrono::steady_clock;

  struct Facts {
    std::optional<Clock::duration> running;  // time since the running one began
    std::optional<Clock::duration> last;     // the last answer's time; none before the first
  };

  void begin(Clock::time_point now) EXCLUDES(mu_);
  // `answered`: the child gave a reply; a failed or abandoned one leaves the last time as it was.
  void end(Clock::time_point now, bool answered) EXCLUDES(mu_);
  Facts facts(Clock::time_point now) const EXCLUDES(mu_);

 private:
  mutable Mutex mu_;
  std::optional<Clock::time_point> started_ GUARDED_BY(mu_);
  std::optional<Clock::duration> last_ GUARDED_BY(mu_);
};

}  // namespace ombrix
